// The text form of report projects: a readable, hand-editable text of a whole project file
// (header, module section, item entries with their blocks, component records with every
// stored property in stored order, defined-property payloads) and its conversion back into
// the binary file. The conversion works on the file's own structure, so a text dumped from
// a file builds the same bytes again. docs/project-text-format.md describes the syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"  // ELumoException

namespace lumo {

// A fault in a project text: the message is "SOURCE:LINE:COLUMN: what", naming the text at
// fault (a class, property or identifier name, or the token found).
class ELumoTextError : public ELumoException {
 public:
  ELumoTextError(const std::string& source, int line, int column, const std::string& what);
  int Line() const { return line_; }
  int Column() const { return column_; }
  // The message without the position.
  const std::string& What() const { return what_; }

 private:
  int line_;
  int column_;
  std::string what_;
};

// The text of a project file. Raises ELumoException when the bytes do not begin with the
// project signature; every other byte sequence is dumped (parts that have no structured
// form are kept as hexadecimal bytes), so that building the text gives the bytes back.
std::string DumpProjectText(const std::vector<uint8_t>& bytes);
// The same, and where the file is damaged (one phrase per place, to follow the file's name:
// "cannot be read from byte 812 on; ...") into damage; empty for a sound file.
std::string DumpProjectText(const std::vector<uint8_t>& bytes, std::vector<std::string>* damage);

struct TProjectBuildOptions {
  // Write every block with compression method 2 (LZW), whatever the text says.
  bool ForceLzw = false;
};

// The project file of a text. `source` names the text in error messages. Raises
// ELumoTextError for any fault in the text.
std::vector<uint8_t> BuildProjectText(std::string_view text, const std::string& source,
                                      const TProjectBuildOptions& options = {});

// The listing form of script modules inside the text, supplied by the script engine (none:
// modules are shown as bytes). Dump answers the listing of module bytes, its lines indented
// by indent levels, or nullopt; Build answers the bytes of a listing and raises
// ELumoTextError positioned inside the listing.
struct TModuleListingHooks {
  std::function<std::optional<std::string>(const std::vector<uint8_t>& bytes, int indent)> Dump;
  std::function<std::vector<uint8_t>(std::string_view listing)> Build;
};
extern TModuleListingHooks ModuleListingHooks;

}  // namespace lumo
