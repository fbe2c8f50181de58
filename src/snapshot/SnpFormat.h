// The byte layer of the snapshot stream: record codes, header forms, the placeholder tags,
// and the two small classes that encode and decode the stream's primitive fields (bytes,
// words, int32s, singles, colours, length-prefixed strings, points). The writer, the
// reader and the listing all go through these, so the encoding lives in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h"

namespace lumo::snp {

// Versions and the header byte that introduces them.
inline constexpr int kWriterVersion = 5130;
inline constexpr uint8_t kHeaderQ = 'Q';  // version 1101, no version word
inline constexpr uint8_t kHeaderY = 'Y';  // version 2009, no version word
inline constexpr uint8_t kHeaderZ = 'Z';  // version word follows
inline constexpr int kVersionQ = 1101;
inline constexpr int kVersionY = 2009;

// The version from which a field is present (or wide).
inline constexpr int kVerTitle = 2010;
inline constexpr int kVerLongStrings = 2016;
inline constexpr int kVerInt32Counts = 2018;
inline constexpr int kVerBinCollateDuplex = 2000;
inline constexpr int kVerPageSize = 2000;
inline constexpr int kVerPageOrientationBin = 5130;
inline constexpr int kVerFontWidth = 2000;
inline constexpr int kVerFontCharset = 2018;
inline constexpr int kVerFontRotation = 2000;

// Record codes.
enum TRecordCode : uint8_t {
  rcArc = 1,
  rcBrushCopy = 2,
  rcChord = 3,
  rcCopyRect = 4,
  rcDraw = 5,
  rcDrawFocusRect = 6,
  rcEllipse = 7,
  rcFillRect = 8,
  rcFloodFill = 9,
  rcFrameRect = 10,
  rcLineTo = 11,
  rcMoveTo = 12,
  rcPie = 13,
  rcPolygon = 14,
  rcPolyline = 15,
  rcPrintBitmap = 16,
  rcPrintBitmapRect = 17,
  rcRectangle = 18,
  rcTabRectangle = 19,
  rcRoundRect = 20,
  rcStretchDraw = 21,
  rcTextRect = 22,
  rcCenterText = 23,
  rcLeftText = 24,
  rcRightText = 25,
  rcTextBKMode = 26,
  rcBKColor = 27,
  rcScaleX = 28,
  rcScaleY = 29,
  rcPrintData = 30,
  rcPrintDataStream = 31,
  rcBlockTextOld = 32,
  rcBlockText = 33,
  rcTransparentBitmaps = 34,
  rcFrameMode = 35,
  rcPrintImageRect = 36,
  rcVariable = 37,
  rcBrushFull = 40,
  rcBrushColor = 41,
  rcBrushStyle = 42,
  rcBrushBitmap = 43,
  rcFontFull = 50,
  rcFontName = 51,
  rcFontColor = 52,
  rcFontPitch = 53,
  rcFontSize = 54,
  rcFontBold = 55,
  rcFontUnderline = 56,
  rcFontItalic = 57,
  rcFontStrikeOut = 58,
  rcFontSuperscript = 59,
  rcFontSubscript = 60,
  rcFontRotation = 61,
  rcFontAlign = 62,
  rcFontCharset = 63,
  rcPenFull = 70,
  rcPenColor = 71,
  rcPenMode = 72,
  rcPenStyle = 73,
  rcPenWidth = 74,
  rcPageBegin = 80,
  rcPageEnd = 82,
  rcLineHeight = 83,
  rcAllowPreviewOnly = 84,
  rcAllowPrinterOnly = 85,
  rcAllowAll = 86,
  rcOrientation = 87,
  rcSelectBin = 88,
};

// Name of a record code for listings ("" for codes that are not records).
const char* RecordName(uint8_t code);
// Whether a code byte starts a record that may stand inside a page.
bool IsPageRecord(uint8_t code);

// Graphic kinds (low 7 bits of the kind byte); bit 7 marks a back reference.
inline constexpr uint8_t kGraphicBitmap = 1;
inline constexpr uint8_t kGraphicMetafile = 2;
inline constexpr uint8_t kGraphicIcon = 3;
inline constexpr uint8_t kGraphicOther = 4;
inline constexpr uint8_t kGraphicBackRef = 0x80;

// Strings: one-byte prefix up to 191 bytes, two-byte prefix up to 16383 bytes.
inline constexpr size_t kMaxShortString = 191;
inline constexpr size_t kMaxString = 16383;

// Placeholders inside strings.
inline constexpr char kPlaceholderLead = '\xFD';
inline constexpr std::string_view kMacroTag = "\xFD$KWCM";
inline constexpr std::string_view kVariableTag = "\xFD$KWCV";
inline constexpr std::string_view kPlaceholderStart = "\xFD$KWC";
inline constexpr char kVariableOpen = '\xFC';
inline constexpr char kVariableClose = '\xFB';
// Placeholder text for variable name.
std::string VariablePlaceholder(std::string_view name);
// Placeholder text for a macro code (two decimal digits).
std::string MacroPlaceholder(int code);

// Variable value fields: byte R, byte V, R bytes; V 254 or 255 marks an offset.
inline constexpr uint8_t kSlotSize = 128;
inline constexpr uint8_t kSlotUnfilled = 255;
inline constexpr uint8_t kPointerMark = 254;
inline constexpr size_t kMaxImmediate = 253;  // longest value stored in place

// The sample text whose width record 54 carries.
inline constexpr std::string_view kFontSampleText =
    "abcdefg hijklmnop qrstuv wxyz ABCDEFG HIJKLMNOP QRSTUV WXYZ 0123456789";

// Size in bytes of the length prefix of a string of n bytes (n <= kMaxString).
inline size_t StringPrefixSize(size_t n) {
  return n <= kMaxShortString ? 1 : 2;
}

// Appends the little-endian encodings of the primitive fields to a byte vector.
class TByteEncoder {
 public:
  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

  void Byte(uint8_t v) { bytes_.push_back(v); }
  void Word(uint16_t v);
  void Int32(int32_t v);
  void Single(double v);
  // The bits of the single a Single field holds for v.
  static uint32_t SingleBits(double v);
  void Colour(int32_t v) { Int32(v); }
  // Strings longer than kMaxString are cut to that length.
  void String(std::string_view text);
  void Point(double x, double y) {
    Single(x);
    Single(y);
  }
  void Raw(const void* data, size_t count);

 private:
  std::vector<uint8_t> bytes_;
};

// Reads primitive fields from a stream by the rules of one stream version. A read past
// the end raises the stream read error. Bytes are read ahead in blocks, so a field costs a
// copy from memory rather than a call on the stream (a file stream would make one system
// call per field). Stream() hands out the stream positioned at the next unread byte; the
// destructor leaves it there too.
class TByteDecoder {
 public:
  explicit TByteDecoder(TStream& stream, int version = kWriterVersion);
  ~TByteDecoder();
  TByteDecoder(const TByteDecoder&) = delete;
  TByteDecoder& operator=(const TByteDecoder&) = delete;

  // The stream at the decoder's position; whatever the caller reads from it is not read
  // again by the decoder.
  TStream& Stream();
  int Version() const { return version_; }
  void SetVersion(int version) { version_ = version; }
  int64_t Size() const { return size_; }
  int64_t Position() {
    return filled_ ? buffer_pos_ + static_cast<int64_t>(cursor_) : stream_.Position();
  }
  // Seeks to an absolute offset; an offset outside the stream raises the read error.
  void Seek(int64_t offset);
  int64_t Remaining() { return size_ - Position(); }
  // Raises the stream read error unless count bytes remain.
  void Require(int64_t count);

  uint8_t Byte() { return cursor_ < filled_ ? buffer_[cursor_++] : ByteSlow(); }
  uint16_t Word();
  int16_t SmallInt() { return static_cast<int16_t>(Word()); }
  int32_t Int32();
  double Single();
  int32_t Colour() { return Int32(); }
  // A page count or page number: int32 from version 2018, a signed word before.
  int32_t Count();
  // A length-prefixed string (two-byte prefixes from version 2016).
  std::string String();
  void Raw(void* buffer, int64_t count);
  void Skip(int64_t count);

 private:
  uint8_t ByteSlow();
  void RawSlow(uint8_t* out, int64_t count);
  // Puts the stream at the decoder's position and forgets the bytes read ahead.
  void Sync();

  TStream& stream_;
  int version_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  size_t cursor_ = 0;       // next unread byte of buffer_
  size_t filled_ = 0;       // bytes of buffer_ holding stream bytes; 0: nothing read ahead
  int64_t buffer_pos_ = 0;  // stream offset of buffer_[0]
};

}  // namespace lumo::snp
