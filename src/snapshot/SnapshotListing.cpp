// The readable listing of a snapshot stream.
#include "snapshot/SnapshotListing.h"

#include <cstdio>
#include <sstream>

#include "snapshot/SnpFormat.h"

namespace lumo {

using namespace snp;

ESnapshotListing::ESnapshotListing(const std::string& error, int64_t offset)
    : Exception(error + " (at offset " + std::to_string(offset) + ")"), offset_(offset) {}

namespace {

std::string Hex(uint8_t byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
  return buffer;
}

std::string Num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", value);
  return buffer;
}

class TLister {
 public:
  TLister(TStream& stream, std::ostream& out) : in_(stream), out_(out) {}

  void Run() {
    try {
      Header();
      while (in_.Remaining() > 0) Page();
      out_ << "End of stream at " << in_.Position() << "\n";
    } catch (const ESnapshotListing&) {
      throw;
    } catch (const std::exception& e) {
      out_.flush();
      throw ESnapshotListing(e.what(), at_);
    }
  }

 private:
  void Mark() { at_ = in_.Position(); }
  std::string Str() { return "\"" + ListingText(in_.String()) + "\""; }
  std::string Point() {
    const double x = in_.Single();
    return "(" + Num(x) + ", " + Num(in_.Single()) + ")";
  }
  std::string Points(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + Point();
    return s;
  }
  std::string Rect() { return "[" + Points(2) + "]"; }
  std::string Colour() {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<uint32_t>(in_.Colour()));
    return buffer;
  }

  void Header() {
    Mark();
    const uint8_t code = in_.Byte();
    int version = 0;
    if (code == kHeaderQ) {
      version = kVersionQ;
    } else if (code == kHeaderY) {
      version = kVersionY;
    } else if (code == kHeaderZ) {
      version = in_.Word();
    } else {
      throw ESnapshotListing(
          "Unexpected header code [" + std::to_string(code) + "] found in report file.", at_);
    }
    in_.SetVersion(version);
    out_ << "Header '" << static_cast<char>(code) << "' version " << version << "\n";
    if (version >= kVerTitle) Field("Title", Str());
    Field("PageCount", std::to_string(in_.Count()));
    Field("FirstPage", std::to_string(in_.Count()));
    Field("LastPage", std::to_string(in_.Count()));
    for (const char* name :
         {"PaperWidth", "PaperHeight", "LeftWaste", "RightWaste", "TopWaste", "BottomWaste"}) {
      Field(name, Num(in_.Single()));
    }
    Field("Orientation", std::to_string(in_.Byte()));
    if (version >= kVerBinCollateDuplex) {
      Field("Bin", std::to_string(in_.Word()));
      Field("Collate", std::to_string(in_.Byte()));
      Field("Duplex", std::to_string(in_.Byte()));
    }
    for (const char* name : {"Copies", "DMPaperSize", "DMPaperWidth", "DMPaperLength"}) {
      Field(name, std::to_string(in_.Word()));
    }
    Field("OutputName", Str());
  }

  void Field(const char* name, const std::string& value) {
    Mark();
    out_ << "  " << name << ": " << value << "\n";
  }

  void Page() {
    Mark();
    const int64_t start = at_;
    const uint8_t code = in_.Byte();
    if (code != rcPageBegin) {
      throw ESnapshotListing(
          "Unexpected code [" + std::to_string(code) + "] found where a page must start.", start);
    }
    const int version = in_.Version();
    std::ostringstream head;
    head << "Page at " << start << ": PrevPagePos " << in_.Int32();
    head << " NextPagePos " << in_.Int32();
    head << " PageNo " << in_.Count();
    if (version >= kVerPageSize) {
      head << " Width " << Num(in_.Single());
      head << " Height " << Num(in_.Single());
    } else {
      head << " Orientation " << int(in_.Byte());
    }
    if (version >= kVerPageOrientationBin) {
      head << " Orientation " << int(in_.Byte());
      head << " Bin " << in_.Word();
    }
    out_ << head.str() << "\n";
    for (;;) {
      Mark();
      const uint8_t record = in_.Byte();
      if (record == rcPageEnd) {
        out_ << "  @" << at_ << " 82 PageEnd\n";
        return;
      }
      if (!IsPageRecord(record)) {
        throw ESnapshotListing(
            "Unexpected code [" + std::to_string(record) + "] found in report file.", at_);
      }
      const std::string operands = Operands(record);
      out_ << "  @" << at_ << " " << int(record) << " " << RecordName(record)
           << (operands.empty() ? "" : " ") << operands << "\n";
    }
  }

  std::string Graphic() {
    const uint8_t kind = in_.Byte();
    static const char* const kKinds[] = {"kind0", "bitmap", "metafile", "icon", "other"};
    const uint8_t base = kind & 0x7F;
    const std::string name = base < 5 ? kKinds[base] : "kind" + std::to_string(base);
    if (kind & kGraphicBackRef) return name + " -> @" + std::to_string(in_.Int32());
    const int32_t size = in_.Int32();
    in_.Skip(size);
    return name + " " + std::to_string(size) + " bytes";
  }

  std::string ValueField() {
    const uint8_t reserved = in_.Byte();
    const uint8_t value_len = in_.Byte();
    in_.Require(reserved);
    std::string text;
    if (value_len == kPointerMark || value_len == kSlotUnfilled) {
      const char* form = value_len == kPointerMark ? "pointer" : "reserved unfilled";
      text = form;
      if (reserved >= 4) {
        text += " -> @" + std::to_string(in_.Int32());
        in_.Skip(reserved - 4);
      } else {
        in_.Skip(reserved);
      }
      return text;
    }
    std::string value(std::min<int>(value_len, reserved), '\0');
    in_.Raw(value.data(), static_cast<int64_t>(value.size()));
    in_.Skip(reserved - static_cast<int64_t>(value.size()));
    const char* form = reserved == kSlotSize ? "slot" : "immediate";
    return std::string(form) + " \"" + ListingText(value) + "\"";
  }

  std::string Operands(uint8_t code) {
    const int version = in_.Version();
    switch (code) {
      case rcArc:
      case rcChord:
      case rcPie:
        return Points(4);
      case rcBrushCopy: {
        std::string s = Graphic();
        s += " " + Rect();
        s += " " + Rect();
        return s + " " + Colour();
      }
      case rcCopyRect: {
        std::string s = Rect();
        s += " " + std::to_string(in_.Int32());
        return s + " " + Rect();
      }
      case rcDraw: {
        std::string s = Graphic();
        return s + " " + Point();
      }
      case rcDrawFocusRect:
      case rcFillRect:
      case rcFrameRect:
        return Rect();
      case rcEllipse:
      case rcRectangle:
      case rcTabRectangle:
        return Points(2);
      case rcFloodFill: {
        std::string s = Point();
        s += " " + Colour();
        return s + " style " + std::to_string(in_.Int32());
      }
      case rcLineTo:
      case rcMoveTo:
        return Point();
      case rcPolygon:
      case rcPolyline: {
        const int high = in_.SmallInt();
        const int count = high < 0 ? 0 : high + 1;
        in_.Require(int64_t(count) * 8);
        return "high " + std::to_string(high) + " " + Points(count);
      }
      case rcPrintBitmap: {
        std::string s = Graphic();
        s += " " + Point();
        s += " scale " + Num(in_.Single());
        return s + " " + Num(in_.Single());
      }
      case rcPrintBitmapRect:
      case rcStretchDraw: {
        std::string s = Graphic();
        return s + " " + (code == rcStretchDraw ? Rect() : Points(2));
      }
      case rcRoundRect: {
        std::string s = Points(2);
        s += " corner " + Num(in_.Single());
        return s + " " + Num(in_.Single());
      }
      case rcTextRect: {
        std::string s = Rect();
        s += " " + Point();
        return s + " " + Str();
      }
      case rcCenterText:
      case rcLeftText:
      case rcRightText:
      case rcBlockTextOld:
      case rcBlockText: {
        const double y = in_.Single();
        const std::string text = Str();
        const double x = in_.Single();
        std::string s = "x " + Num(x) + " y " + Num(y);
        if (code == rcBlockText || code == rcBlockTextOld) s += " width " + Num(in_.Single());
        return s + " " + text;
      }
      case rcTextBKMode:
      case rcTransparentBitmaps:
      case rcFrameMode:
      case rcOrientation:
      case rcBrushStyle:
      case rcFontPitch:
      case rcFontBold:
      case rcFontUnderline:
      case rcFontItalic:
      case rcFontStrikeOut:
      case rcFontSuperscript:
      case rcFontSubscript:
      case rcFontAlign:
      case rcFontCharset:
      case rcPenMode:
      case rcPenStyle:
        return std::to_string(in_.Byte());
      case rcBKColor:
      case rcBrushColor:
      case rcFontColor:
      case rcPenColor:
        return Colour();
      case rcScaleX:
      case rcScaleY:
      case rcPenWidth:
        return Num(in_.Single());
      case rcPrintData:
      case rcFontName:
      case rcSelectBin:
        return Str();
      case rcPrintDataStream: {
        const int32_t size = in_.Int32();
        in_.Skip(size);
        return std::to_string(size) + " bytes";
      }
      case rcPrintImageRect: {
        const int32_t size = in_.Int32();
        in_.Skip(size);
        std::string s = std::to_string(size) + " bytes";
        s += " type " + Str();
        return s + " " + Points(2);
      }
      case rcVariable: {
        std::string s = Str();
        return s + " " + ValueField();
      }
      case rcBrushFull: {
        std::string s = Colour();
        s += " style " + std::to_string(in_.Byte());
        const uint8_t has_bitmap = in_.Byte();
        return has_bitmap ? s + " pattern " + Graphic() : s;
      }
      case rcBrushBitmap: {
        const uint8_t has_bitmap = in_.Byte();
        return has_bitmap ? "1 " + Graphic() : "0";
      }
      case rcFontFull: {
        std::string s = Str();
        s += " " + Colour();
        s += " pitch " + std::to_string(in_.Byte());
        if (version >= kVerFontCharset) s += " charset " + std::to_string(in_.Byte());
        s += " height " + Num(in_.Single());
        s += " bold " + std::to_string(in_.Byte());
        s += " italic " + std::to_string(in_.Byte());
        s += " strikeout " + std::to_string(in_.Byte());
        in_.Byte();
        if (version >= kVerFontRotation) s += " rotation " + std::to_string(in_.SmallInt());
        return s;
      }
      case rcFontSize: {
        std::string s = "height " + Num(in_.Single());
        if (version >= kVerFontWidth) s += " width " + Num(in_.Single());
        return s;
      }
      case rcFontRotation:
        return std::to_string(in_.SmallInt());
      case rcPenFull: {
        std::string s = Colour();
        s += " mode " + std::to_string(in_.Byte());
        s += " style " + std::to_string(in_.Byte());
        return s + " width " + Num(in_.Single());
      }
      case rcLineHeight: {
        std::string s = "ascent " + Num(in_.Single());
        s += " descent " + Num(in_.Single());
        return s + " height " + Num(in_.Single());
      }
      default:
        return std::string();
    }
  }

  TByteDecoder in_;
  std::ostream& out_;
  int64_t at_ = 0;
};

}  // namespace

std::string ListingText(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest(text.data() + i, text.size() - i);
    if (rest.substr(0, kMacroTag.size()) == kMacroTag) {
      const std::string digits(rest.substr(kMacroTag.size(), 2));
      out +=
          "\xC2\xAB"
          "macro " +
          ListingText(digits) + "\xC2\xBB";
      i += kMacroTag.size() + digits.size();
      continue;
    }
    if (rest.substr(0, kVariableTag.size()) == kVariableTag) {
      const size_t close = rest.find(kVariableClose, kVariableTag.size());
      const size_t end = close == std::string_view::npos ? rest.size() : close;
      const size_t name_at = std::min(end, kVariableTag.size() + 1);
      out +=
          "\xC2\xAB"
          "var " +
          ListingText(std::string(rest.substr(name_at, end - name_at))) + "\xC2\xBB";
      i += close == std::string_view::npos ? rest.size() : close + 1;
      continue;
    }
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || byte == '"' || byte == '\\') {
      out += byte == '"' ? "\\\"" : byte == '\\' ? "\\\\" : Hex(byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  return out;
}

void WriteSnapshotListing(TStream& stream, std::ostream& out) {
  stream.SetPosition(0);
  TLister(stream, out).Run();
}

}  // namespace lumo
