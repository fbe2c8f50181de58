// Hatch patterns of the PDF renderer (tiling patterns and their resource dictionaries)
// and the Flate compressor offered to OnCompress.
#include <vector>

#include "pdf/KwRenderPDF.h"
#include "platform/Flate.h"

namespace lumo {

namespace {

const char* StyleName(TBrushStyle style) {
  switch (style) {
    case TBrushStyle::bsSolid:
      return "bsSolid";
    case TBrushStyle::bsHorizontal:
      return "bsHorizontal";
    case TBrushStyle::bsVertical:
      return "bsVertical";
    case TBrushStyle::bsFDiagonal:
      return "bsFDiagonal";
    case TBrushStyle::bsBDiagonal:
      return "bsBDiagonal";
    case TBrushStyle::bsCross:
      return "bsCross";
    case TBrushStyle::bsDiagCross:
      return "bsDiagCross";
    default:
      return "bsClear";
  }
}

constexpr const char* kForwardDiagonal[] = {"0 0 m", "8 -8 l", "0 8 m", "8 0 l", "8 8 m", "16 0 l"};
constexpr const char* kBackwardDiagonal[] = {"0 0 m", "8 8 l", "0 -8 m",
                                             "8 0 l", "0 8 m", "8 16 l"};

std::vector<const char*> HatchLines(TBrushStyle style) {
  std::vector<const char*> lines;
  const auto add = [&lines](const auto& more) {
    lines.insert(lines.end(), std::begin(more), std::end(more));
  };
  switch (style) {
    case TBrushStyle::bsHorizontal:
      lines = {"0 4 m", "8 4 l"};
      break;
    case TBrushStyle::bsVertical:
      lines = {"4 0 m", "4 8 l"};
      break;
    case TBrushStyle::bsFDiagonal:
      add(kForwardDiagonal);
      break;
    case TBrushStyle::bsBDiagonal:
      add(kBackwardDiagonal);
      break;
    case TBrushStyle::bsCross:
      lines = {"0 4 m", "8 4 l", "4 0 m", "4 8 l"};
      break;
    case TBrushStyle::bsDiagCross:
      add(kForwardDiagonal);
      add(kBackwardDiagonal);
      break;
    default:
      break;
  }
  return lines;
}

}  // namespace

std::string PatternKey(TBrushStyle style, TColor color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(8, '0');
  if (color >= 0) {
    auto value = static_cast<uint32_t>(color);
    for (size_t i = 8; i-- > 0; value >>= 4) hex[i] = kDigits[value & 0xF];
  }
  return StyleName(style) + hex;
}

std::string PatternContent(TBrushStyle style, TColor color) {
  std::vector<std::string> lines = {"q",   ColorText(color) + " RG",  "1 i", "0 0 8 8 re",
                                    "W n", "1 J 0 j 0.5 w 10 M []0 d"};
  for (const char* line : HatchLines(style)) lines.emplace_back(line);
  lines.emplace_back("S Q");
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

void TKWPDFPatternResource::WriteObject() {
  BeginObject();
  Owner()->PrintLn("<< >>");
  EndObject();
}

TKWPDFPattern::TKWPDFPattern(TLmRenderPDF* owner, std::string resource_name, std::string content)
    : TKWPDFObject(owner),
      resource_name_(std::move(resource_name)),
      content_(std::move(content)),
      resource_(owner) {}

void TKWPDFPattern::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  if (r.Streaming()) resource_.SetObjectNumber(r.NextObjectNumber());
  r.PrintLn("<<");
  r.PrintLn("/Type /Pattern");
  r.PrintLn("/PatternType 1");
  r.PrintLn("/PaintType 1");
  r.PrintLn("/TilingType 1");
  r.PrintLn("/BBox [0 0 8 8]");
  r.PrintLn("/XStep 8");
  r.PrintLn("/YStep 8");
  r.PrintLnF("/Resources %d 0 R", resource_.ObjectNumber());
  r.PrintLnF("/Length %d", static_cast<int>(content_.size()));
  r.PrintLn(">>");
  r.PrintLn("stream");
  r.PrintLn(content_);
  r.PrintLn("endstream");
  EndObject();
}

TKWPDFPattern& TLmRenderPDF::FindPattern(const std::string& key) {
  for (size_t i = 0; i < pattern_keys_.size(); ++i)
    if (pattern_keys_[i] == key) return *pattern_list_[i];
  auto pattern = std::make_unique<TKWPDFPattern>(
      this, FormatPDF("P%d", PatternCount() + 1),
      PatternContent(draw_state_.BrushStyle, draw_state_.BrushColor));
  if (Streaming() && doc_stream_) {
    TStream* saved = OutputStream();
    WriteToDocument(*pattern);
    WriteToDocument(pattern->Resource());
    SetOutputStream(saved);
  }
  pattern_keys_.push_back(key);
  pattern_list_.push_back(std::move(pattern));
  return *pattern_list_.back();
}

void FlateCompress(TObject*, TStream& in_stream, TStream& out_stream,
                   std::string& compress_method) {
  const int64_t size = in_stream.Size() - in_stream.Position();
  std::vector<uint8_t> input(static_cast<size_t>(size));
  if (size > 0) in_stream.ReadBuffer(input.data(), size);
  const std::vector<uint8_t> output = FlateCompress(input);
  if (!output.empty()) out_stream.WriteBuffer(output.data(), static_cast<int64_t>(output.size()));
  compress_method = "FlateDecode";
}

}  // namespace lumo
