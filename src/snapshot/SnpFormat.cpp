// Encoding and decoding of the snapshot stream's primitive fields.
#include "snapshot/SnpFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace lumo::snp {

namespace {
struct TRecordNameEntry {
  uint8_t Code;
  const char* Name;
};
constexpr TRecordNameEntry kRecordNames[] = {
    {rcArc, "Arc"},
    {rcBrushCopy, "BrushCopy"},
    {rcChord, "Chord"},
    {rcCopyRect, "CopyRect"},
    {rcDraw, "Draw"},
    {rcDrawFocusRect, "DrawFocusRect"},
    {rcEllipse, "Ellipse"},
    {rcFillRect, "FillRect"},
    {rcFloodFill, "FloodFill"},
    {rcFrameRect, "FrameRect"},
    {rcLineTo, "LineTo"},
    {rcMoveTo, "MoveTo"},
    {rcPie, "Pie"},
    {rcPolygon, "Polygon"},
    {rcPolyline, "Polyline"},
    {rcPrintBitmap, "PrintBitmap"},
    {rcPrintBitmapRect, "PrintBitmapRect"},
    {rcRectangle, "Rectangle"},
    {rcTabRectangle, "TabRectangle"},
    {rcRoundRect, "RoundRect"},
    {rcStretchDraw, "StretchDraw"},
    {rcTextRect, "TextRect"},
    {rcCenterText, "CenterText"},
    {rcLeftText, "LeftText"},
    {rcRightText, "RightText"},
    {rcTextBKMode, "TextBKMode"},
    {rcBKColor, "BKColor"},
    {rcScaleX, "ScaleX"},
    {rcScaleY, "ScaleY"},
    {rcPrintData, "PrintData"},
    {rcPrintDataStream, "PrintDataStream"},
    {rcBlockTextOld, "BlockTextOld"},
    {rcBlockText, "BlockText"},
    {rcTransparentBitmaps, "TransparentBitmaps"},
    {rcFrameMode, "FrameMode"},
    {rcPrintImageRect, "PrintImageRect"},
    {rcVariable, "Variable"},
    {rcBrushFull, "BrushFull"},
    {rcBrushColor, "BrushColor"},
    {rcBrushStyle, "BrushStyle"},
    {rcBrushBitmap, "BrushBitmap"},
    {rcFontFull, "FontFull"},
    {rcFontName, "FontName"},
    {rcFontColor, "FontColor"},
    {rcFontPitch, "FontPitch"},
    {rcFontSize, "FontSize"},
    {rcFontBold, "FontBold"},
    {rcFontUnderline, "FontUnderline"},
    {rcFontItalic, "FontItalic"},
    {rcFontStrikeOut, "FontStrikeOut"},
    {rcFontSuperscript, "FontSuperscript"},
    {rcFontSubscript, "FontSubscript"},
    {rcFontRotation, "FontRotation"},
    {rcFontAlign, "FontAlign"},
    {rcFontCharset, "FontCharset"},
    {rcPenFull, "PenFull"},
    {rcPenColor, "PenColor"},
    {rcPenMode, "PenMode"},
    {rcPenStyle, "PenStyle"},
    {rcPenWidth, "PenWidth"},
    {rcPageBegin, "PageBegin"},
    {rcPageEnd, "PageEnd"},
    {rcLineHeight, "LineHeight"},
    {rcAllowPreviewOnly, "AllowPreviewOnly"},
    {rcAllowPrinterOnly, "AllowPrinterOnly"},
    {rcAllowAll, "AllowAll"},
    {rcOrientation, "Orientation"},
    {rcSelectBin, "SelectBin"},
};

// Record names by code; "" for codes that are not records.
const std::array<const char*, 256>& NameTable() {
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> names{};
    names.fill("");
    for (const auto& entry : kRecordNames) names[entry.Code] = entry.Name;
    return names;
  }();
  return table;
}

}  // namespace

const char* RecordName(uint8_t code) {
  return NameTable()[code];
}

bool IsPageRecord(uint8_t code) {
  return code != rcPageBegin && *NameTable()[code] != '\0';
}

std::string VariablePlaceholder(std::string_view name) {
  std::string text(kVariableTag);
  text += kVariableOpen;
  text += name;
  text += kVariableClose;
  return text;
}

std::string MacroPlaceholder(int code) {
  std::string text(kMacroTag);
  text += static_cast<char>('0' + (code / 10) % 10);
  text += static_cast<char>('0' + code % 10);
  return text;
}

// ---- TByteEncoder -----------------------------------------------------------------------

void TByteEncoder::Word(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void TByteEncoder::Int32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
}

uint32_t TByteEncoder::SingleBits(double v) {
  // Values beyond the single range become infinities rather than undefined conversions.
  constexpr double kMax = std::numeric_limits<float>::max();
  float f = static_cast<float>(std::clamp(v, -kMax, kMax));
  if (v > kMax) f = std::numeric_limits<float>::infinity();
  if (v < -kMax) f = -std::numeric_limits<float>::infinity();
  return std::bit_cast<uint32_t>(f);
}

void TByteEncoder::Single(double v) {
  Int32(static_cast<int32_t>(SingleBits(v)));
}

void TByteEncoder::String(std::string_view text) {
  const size_t n = text.size() > kMaxString ? kMaxString : text.size();
  if (n <= kMaxShortString) {
    Byte(static_cast<uint8_t>(n));
  } else {
    Byte(static_cast<uint8_t>(0xC0 + (n >> 8)));
    Byte(static_cast<uint8_t>(n & 0xFF));
  }
  Raw(text.data(), n);
}

void TByteEncoder::Raw(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + count);
}

// ---- TByteDecoder -----------------------------------------------------------------------

namespace {
constexpr size_t kReadAhead = 64 * 1024;
}  // namespace

TByteDecoder::TByteDecoder(TStream& stream, int version)
    : stream_(stream), version_(version), size_(stream.Size()) {}

TByteDecoder::~TByteDecoder() {
  try {
    Sync();
  } catch (...) {
    // Only the stream's position is lost; the replay itself is over.
  }
}

void TByteDecoder::Sync() {
  if (filled_ == 0) return;
  const int64_t at = buffer_pos_ + static_cast<int64_t>(cursor_);
  cursor_ = filled_ = 0;
  stream_.SetPosition(at);
}

TStream& TByteDecoder::Stream() {
  Sync();
  return stream_;
}

void TByteDecoder::Seek(int64_t offset) {
  if (offset < 0 || offset > size_) RaiseReadError();
  if (filled_ != 0 && offset >= buffer_pos_ &&
      offset <= buffer_pos_ + static_cast<int64_t>(filled_)) {
    cursor_ = static_cast<size_t>(offset - buffer_pos_);
    return;
  }
  cursor_ = filled_ = 0;
  stream_.SetPosition(offset);
}

void TByteDecoder::Require(int64_t count) {
  if (count < 0 || count > Remaining()) RaiseReadError();
}

uint8_t TByteDecoder::ByteSlow() {
  uint8_t v;
  RawSlow(&v, 1);
  return v;
}

uint16_t TByteDecoder::Word() {
  uint8_t b[2];
  Raw(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int32_t TByteDecoder::Int32() {
  uint8_t b[4];
  Raw(b, 4);
  const uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(u);
}

double TByteDecoder::Single() {
  return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(Int32())));
}

int32_t TByteDecoder::Count() {
  return version_ >= kVerInt32Counts ? Int32() : SmallInt();
}

std::string TByteDecoder::String() {
  size_t n = Byte();
  if (n >= 0xC0 && version_ >= kVerLongStrings) n = ((n - 0xC0) << 8) | Byte();
  std::string text(n, '\0');
  Raw(text.data(), static_cast<int64_t>(n));
  return text;
}

void TByteDecoder::Raw(void* buffer, int64_t count) {
  if (count > 0 && static_cast<uint64_t>(count) <= filled_ - cursor_) {
    std::memcpy(buffer, buffer_.data() + cursor_, static_cast<size_t>(count));
    cursor_ += static_cast<size_t>(count);
    return;
  }
  if (count < 0) RaiseReadError();
  if (count > 0) RawSlow(static_cast<uint8_t*>(buffer), count);
}

// Takes what is left of the block, then reads large requests straight from the stream and
// the rest from a new block.
void TByteDecoder::RawSlow(uint8_t* out, int64_t count) {
  const size_t left = filled_ - cursor_;
  if (left != 0) std::memcpy(out, buffer_.data() + cursor_, left);
  out += left;
  count -= static_cast<int64_t>(left);
  // The stream stands at the end of the block: nothing of it is needed any more.
  const int64_t next = filled_ ? buffer_pos_ + static_cast<int64_t>(filled_) : stream_.Position();
  cursor_ = filled_ = 0;
  if (count >= static_cast<int64_t>(kReadAhead)) {
    stream_.ReadBuffer(out, count);
    return;
  }
  buffer_.resize(kReadAhead);
  const int64_t got = stream_.Read(buffer_.data(), static_cast<int64_t>(kReadAhead));
  if (got > 0) {
    buffer_pos_ = next;
    filled_ = static_cast<size_t>(got);
  }
  if (got < count) RaiseReadError();
  std::memcpy(out, buffer_.data(), static_cast<size_t>(count));
  cursor_ = static_cast<size_t>(count);
}

void TByteDecoder::Skip(int64_t count) {
  Require(count);
  Seek(Position() + count);
}

}  // namespace lumo::snp
