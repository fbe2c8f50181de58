// Pieces of report projects in the text form for the band and calculation tests.
#pragma once

#include <string>

namespace lumo::reporttest {

inline std::string Num(double value) {
  std::string text = std::to_string(value);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// A string literal of the text form (quotes doubled).
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  return quoted + "'";
}

inline std::string Text(const std::string& name, const std::string& text, double left,
                        double top = 0.02) {
  return "object " + name + ": TLumoText\n Text = '" + text + "'\n Left = " + Num(left) +
         "\n Top = " + Num(top) + "\n Width = 1.5\nend\n";
}

inline std::string DataText(const std::string& name, const std::string& view,
                            const std::string& field, double left, const std::string& extra = "",
                            double top = 0.02) {
  return "object " + name + ": TLumoDataText\n DataView = " + view +
         "\n DataField = " + Quoted(field) + "\n Left = " + Num(left) + "\n Top = " + Num(top) +
         "\n Width = 1.5\n" + extra + "end\n";
}

inline std::string CalcText(const std::string& name, const std::string& controller,
                            const std::string& view, const std::string& field,
                            const std::string& calc_type, double left,
                            const std::string& extra = "") {
  return "object " + name + ": TLumoCalcText\n CalcType = " + calc_type +
         "\n Controller = " + controller + "\n DataView = " + view + "\n DataField = '" + field +
         "'\n DisplayFormat = '0.00'\n Left = " + Num(left) + "\n Top = 0.02\n Width = 1.2\n" +
         extra + "end\n";
}

inline std::string PlainBand(const std::string& name, double height, const std::string& children,
                             const std::string& extra = "") {
  return "object " + name + ": TLumoBand\n Height = " + Num(height) + "\n" + extra + children +
         "end\n";
}

inline std::string DataBand(const std::string& name, const std::string& view, double height,
                            const std::string& children, const std::string& extra = "") {
  return "object " + name + ": TLumoDataBand\n Height = " + Num(height) + "\n DataView = " + view +
         "\n" + extra + children + "end\n";
}

// A band that controller prints at locs ("plBodyHeader" ...) in the occurrences occs.
inline std::string Controlled(const std::string& name, const std::string& controller,
                              const std::string& locs, double height, const std::string& children,
                              const std::string& extra = "", const std::string& occs = "poFirst") {
  return "object " + name + ": TLumoBand\n Height = " + Num(height) +
         "\n BandStyle = (\n  PrintLoc = [" + locs + "]\n  PrintOcc = [" + occs +
         "]\n )\n ControllerBand = " + controller + "\n" + extra + children + "end\n";
}

inline std::string RegionOf(const std::string& bands, double height = 3,
                            const std::string& extra = "") {
  return "object Region1: TLumoRegion\n Left = 1\n Top = 1\n Width = 6.5\n Height = " +
         Num(height) + "\n" + extra + bands + "end\n";
}

}  // namespace lumo::reporttest
