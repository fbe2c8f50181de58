// TKWConverter: reads a snapshot stream, selects the pages to replay through the page
// links, keeps pen, brush, font, position and variables, expands placeholders and
// formatted text, and calls the renderer's operations record by record.
//
// A damaged stream never sends the reader outside the stream or into endless work: every
// offset and size is checked against the stream before use, page-link walks and variable
// pointer chains are bounded, and placeholder expansion is capped (see SnpText.h).
#include <algorithm>
#include <cmath>
#include <set>

#include "canvas/KwFormat.h"
#include "platform/Bitmap.h"
#include "platform/DateTime.h"
#include "platform/FontService.h"
#include "platform/StrUtils.h"
#include "snapshot/KwRender.h"
#include "snapshot/SnpFormat.h"
#include "snapshot/SnpText.h"

namespace lumo {

using namespace snp;

namespace {

// Smallest page a stream of a version can hold: its page head and code 82.
int64_t MinPageBytes(int version) {
  int64_t head = 1 + 4 + 4 + (version >= kVerInt32Counts ? 4 : 2);
  head += version >= kVerPageSize ? 8 : 1;
  if (version >= kVerPageOrientationBin) head += 3;
  return head + 1;
}
// Longest chain of variable value pointers followed before the stream counts as damaged.
constexpr int kMaxValueHops = 16;

TTextMeasurer& Measurer() {
  static TTextMeasurer measurer;
  return measurer;
}

int RoundToInt(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::clamp(value, -2147483648.0, 2147483647.0);
  return static_cast<int>(std::nearbyint(value));
}

[[noreturn]] void RaiseDamaged(const std::string& what) {
  RaiseError(Translate(what));
}

std::string FormatCode(const char* format, int value) {
  return Format(Translate(format), {value});
}

}  // namespace

void SetSnapshotTextMeasurer(TTextMeasurer measurer) {
  Measurer() = std::move(measurer);
}

double MeasureSnapshotText(const TSaveFont& font, std::string_view text) {
  if (Measurer()) return Measurer()(font, text);
  constexpr double kMeasurePixelsPerInch = 1248.0;
  TFontRequest request;
  request.Name = font.Name;
  request.Bold = font.Bold;
  request.Italic = font.Italic;
  request.Pitch = font.Pitch;
  request.CharSet = font.CharSet;
  const auto resolved = TFontService::Instance().Resolve(request);
  const double em = std::nearbyint(font.Size * kMeasurePixelsPerInch / kPointsPerInch);
  return resolved->TextExtent(text, em).Width / kMeasurePixelsPerInch;
}

// The replay machinery behind TKWConverter.
class TKWConverter::TImpl {
 public:
  TImpl(TKWConverter& owner, TKWRender& render, TStream& stream)
      : c_(owner), r_(render), in_(stream) {}

  void Execute(int32_t page_num);
  std::string Expand(std::string text);

 private:
  // Keeps the notifications of the reader's pen, brush and font from reaching the
  // renderer while a record applies several values; the record calls the operation once.
  class TQuiet {
   public:
    explicit TQuiet(TImpl& impl) : impl_(impl), saved_(impl.quiet_) { impl_.quiet_ = true; }
    ~TQuiet() { impl_.quiet_ = saved_; }

   private:
    TImpl& impl_;
    bool saved_;
  };

  void ReadHeader();
  void CheckPageCount();
  void ReadPageHead();
  void GotoPage(int32_t n);
  // Number of the page whose head stands at the current position (position unchanged).
  int32_t PageNoAtCurrent();
  void ReplayPage();
  void ReplaySequence(int32_t first_goto, bool goto_first, int32_t last);
  void HandleRecord(uint8_t code);

  std::string Str() { return Expand(in_.String()); }
  TFloatPoint Point() {
    const double x = in_.Single();
    return {x, in_.Single()};
  }
  TRect Rect();
  bool Allowed() { return r_.OutputAllowed(); }

  // Graphics.
  std::unique_ptr<TGraphic> ReadGraphic();
  std::unique_ptr<TBitmap> ReadBitmap();
  // Variables.
  std::string ReadValueField();
  std::string ReadValueAt(int64_t offset, int hops, std::set<int64_t>& seen);
  void SetVariable(const std::string& name, std::string value);
  std::string Macro(int code);

  // Records.
  void Text(uint8_t code);
  void BlockTextRecord();
  void FormattedText(const std::string& text, double x, double y, int align);
  void JustifiedText(const std::string& text, double x, double y, double width);
  // One segment of formatted text: the code groups before a run of plain text, and the run.
  struct TSegment {
    std::string Codes;
    std::string Text;
  };
  static std::vector<TSegment> Segments(const std::string& text);
  void ApplyBlock(const TSegment& segment);
  void ApplyItem(char letter, const std::string& value);
  double Measure(std::string_view text) { return MeasureSnapshotText(c_.font_data_, text); }
  void SetStyle(TFontStyle style, bool on);
  void SetFontSize(double points);
  void PolyRecord(uint8_t code);
  void LineToRecord();
  void BrushRecord(uint8_t code);
  void FontRecord(uint8_t code);
  void FullFontRecord();
  void PenRecord(uint8_t code);
  void ImageRecord();
  void DataStreamRecord();

  struct TFontState {
    TSaveFont Data;
    std::string Name;
    TColor Color;
    TFontPitch Pitch;
    int32_t Size;
    TFontStyles Style;
    TFontCharset Charset;
  };
  TFontState SaveFontState() const;
  void RestoreFontState(const TFontState& state);

  TKWConverter& c_;
  TKWRender& r_;
  TByteDecoder in_;
  bool quiet_ = false;
  friend class TKWConverter;
};

// ---- Stream header and page heads --------------------------------------------------------

void TKWConverter::TImpl::ReadHeader() {
  auto& h = c_.report_header_;
  in_.Seek(0);
  const uint8_t code = in_.Byte();
  if (code == kHeaderQ) {
    h.FileVer = kVersionQ;
  } else if (code == kHeaderY) {
    h.FileVer = kVersionY;
  } else if (code == kHeaderZ) {
    h.FileVer = in_.Word();
  } else {
    RaiseError(FormatCode("Unexpected header code [%d] found in report file.", code));
  }
  in_.SetVersion(h.FileVer);
  if (h.FileVer >= kVerTitle) h.Title = Str();
  h.PageCount = in_.Count();
  h.FirstPage = in_.Count();
  h.LastPage = in_.Count();
  h.PaperWidth = in_.Single();
  h.PaperHeight = in_.Single();
  h.LeftWaste = in_.Single();
  h.RightWaste = in_.Single();
  h.TopWaste = in_.Single();
  h.BottomWaste = in_.Single();
  h.Orientation = in_.Byte();
  if (h.FileVer >= kVerBinCollateDuplex) {
    h.Bin = in_.Word();
    r_.SelectBinNumber(h.Bin);
    h.Collate = in_.Byte() != 0;
    h.Duplex = in_.Byte();
  }
  h.Copies = in_.Word();
  h.DMPaperSize = in_.Word();
  h.DMPaperWidth = in_.Word();
  h.DMPaperLength = in_.Word();
  h.OutputName = Str();
  h.PageNo = 1;
  c_.curr_page_pos_ = in_.Position();
}

void TKWConverter::TImpl::CheckPageCount() {
  const int32_t count = c_.report_header_.PageCount;
  if (count <= 0) RaiseDamaged("Report file contains no pages.");
  const int64_t room = (in_.Size() - c_.curr_page_pos_) / MinPageBytes(c_.report_header_.FileVer);
  if (count > room) {
    RaiseError(
        FormatCode("Page count [%d] in report file is larger than the file can hold.", count));
  }
}

void TKWConverter::TImpl::ReadPageHead() {
  c_.curr_page_pos_ = in_.Position();
  if (in_.Byte() != rcPageBegin) throw Exception("Unexpected code found in report file.");
  auto& p = c_.page_header_;
  p.PrevPagePos = in_.Int32();
  p.NextPagePos = in_.Int32();
  p.PageNo = in_.Count();
  c_.report_header_.PageNo = p.PageNo;
  const int version = c_.report_header_.FileVer;
  if (version >= kVerPageSize) {
    p.PaperWidth = in_.Single();
    p.PaperHeight = in_.Single();
    r_.PaperWidth = p.PaperWidth;
    r_.PaperHeight = p.PaperHeight;
  } else {
    c_.report_header_.Orientation = in_.Byte();
  }
  if (version >= kVerPageOrientationBin) {
    c_.report_header_.Orientation = in_.Byte();
    c_.report_header_.Bin = in_.Word();
  }
}

// Walks the page links from the current page towards page n; the walk is bounded by the
// number of pages the stream can hold, so looping links end in an error.
void TKWConverter::TImpl::GotoPage(int32_t n) {
  in_.Seek(c_.curr_page_pos_);
  auto& h = c_.report_header_;
  if (n == h.PageNo) return;
  int64_t hops_left = in_.Size() / MinPageBytes(h.FileVer) + 1;
  auto step = [&](bool forwards) {
    for (;;) {
      if (forwards ? !(n > h.PageNo) : !(n < h.PageNo)) return;
      if (--hops_left < 0) RaiseDamaged("Page links in report file are damaged.");
      const int64_t start = in_.Position();
      ReadPageHead();
      const int32_t link = forwards ? c_.page_header_.NextPagePos : c_.page_header_.PrevPagePos;
      if (link <= 0 || n == h.PageNo) {
        in_.Seek(start);
        return;
      }
      in_.Seek(link);
    }
  };
  step(false);
  step(true);
}

int32_t TKWConverter::TImpl::PageNoAtCurrent() {
  const int64_t start = in_.Position();
  const TPageHeader saved = c_.page_header_;
  ReadPageHead();
  const int32_t page_no = c_.page_header_.PageNo;
  c_.page_header_ = saved;
  in_.Seek(start);
  return page_no;
}

void TKWConverter::TImpl::ReplayPage() {
  ReadPageHead();
  r_.PageBegin();
  for (;;) {
    const uint8_t code = in_.Byte();
    if (code == rcPageEnd) break;
    if (!IsPageRecord(code)) {
      RaiseError(FormatCode("Unexpected code [%d] found in report file.", code));
    }
    HandleRecord(code);
  }
  r_.PageEnd();
}

// Replays a page (after going to first_goto when goto_first) and then the pages that
// follow it in the stream while the last page number read is below last.
void TKWConverter::TImpl::ReplaySequence(int32_t first_goto, bool goto_first, int32_t last) {
  if (goto_first) GotoPage(first_goto);
  ReplayPage();
  while (c_.report_header_.PageNo < last) ReplayPage();
}

void TKWConverter::TImpl::Execute(int32_t page_num) {
  struct TActiveReader {
    TKWRender& Render;
    TKWConverter* Saved;
    ~TActiveReader() { Render.converter_ = Saved; }
  } active{r_, r_.converter_};
  r_.converter_ = &c_;
  if (!c_.replay_time_set_) c_.replay_time_ = RunNow();
  r_.SetOutputFilter(TKWRender::kInitialOutputFilter);
  ReadHeader();
  CheckPageCount();
  r_.DocBegin();
  try {
    const auto& h = c_.report_header_;
    if (page_num != 0) {
      GotoPage(page_num);
      ReplayPage();
    } else if (!r_.Selection().empty()) {
      const std::string selection = r_.Selection();
      for (int32_t n = 1; n <= h.PageCount; ++n) {
        if (!SelectionAccepts(selection, n)) continue;
        GotoPage(n);
        // A page the links do not reach is not replayed in place of another.
        if (PageNoAtCurrent() != n) {
          if (PageNoAtCurrent() < n) break;
          continue;
        }
        ReplayPage();
      }
    } else {
      const int32_t last = r_.LastPage();
      if (last == 9999 || last == 0 || (r_.FirstPage() == 1 && last == h.PageCount)) {
        ReplaySequence(0, false, h.PageCount);
      } else {
        if (h.PageCount < last) r_.SetLastPage(h.PageCount);
        ReplaySequence(r_.FirstPage(), true, r_.LastPage());
      }
    }
  } catch (...) {
    r_.DocEnd();
    throw;
  }
  r_.DocEnd();
}

// ---- Placeholders and variables ----------------------------------------------------------

std::string TKWConverter::TImpl::Macro(int code) {
  const auto& h = c_.report_header_;
  if (code >= 0 && code <= 7) return MacroDateText(code, c_.replay_time_);
  switch (code) {
    case 8:
      return IntToStr(h.FirstPage);
    case 9:
      return IntToStr(h.LastPage);
    case 10:
      return IntToStr(h.PageCount);
    case 11:
      return IntToStr(h.PageNo);
    case 13:
    case 14:
    case 15:
      return "Render";
    default:
      break;
  }
  if (code >= 16 && code <= 35) {
    const size_t index = static_cast<size_t>(code - 16);
    if (index < r_.MacroStrings().size()) return r_.MacroStrings()[index];
  }
  return std::string();
}

std::string TKWConverter::TImpl::Expand(std::string text) {
  return ExpandPlaceholders(
      std::move(text), [this](int code) { return Macro(code); },
      [this](std::string_view name) { return c_.Variable(name); });
}

// A value field: byte R, byte V, R bytes. V 254 or 255 makes the first four bytes an
// offset to another value field; an offset of 0 (a reserved slot never filled) is empty.
std::string TKWConverter::TImpl::ReadValueField() {
  const int64_t start = in_.Position();
  const uint8_t reserved = in_.Byte();
  const uint8_t value_len = in_.Byte();
  in_.Require(reserved);
  const int64_t end = in_.Position() + reserved;
  std::string value;
  if (value_len == kPointerMark || value_len == kSlotUnfilled) {
    if (reserved >= 4) {
      const int64_t offset = std::llabs(static_cast<int64_t>(in_.Int32()));
      std::set<int64_t> seen{start};
      value = ReadValueAt(offset, 1, seen);
    }
  } else {
    value.resize(std::min<size_t>(value_len, reserved));
    in_.Raw(value.data(), static_cast<int64_t>(value.size()));
  }
  in_.Seek(end);
  return value;
}

std::string TKWConverter::TImpl::ReadValueAt(int64_t offset, int hops, std::set<int64_t>& seen) {
  if (offset == 0) return std::string();
  if (hops > kMaxValueHops || !seen.insert(offset).second) {
    RaiseError(FormatCode("Variable value pointers loop at offset [%d] in report file.",
                          static_cast<int>(offset)));
  }
  in_.Seek(offset);
  const uint8_t reserved = in_.Byte();
  const uint8_t value_len = in_.Byte();
  in_.Require(reserved);
  if (value_len == kPointerMark || value_len == kSlotUnfilled) {
    if (reserved < 4) return std::string();
    return ReadValueAt(std::llabs(static_cast<int64_t>(in_.Int32())), hops + 1, seen);
  }
  std::string value(std::min<size_t>(value_len, reserved), '\0');
  in_.Raw(value.data(), static_cast<int64_t>(value.size()));
  return value;
}

void TKWConverter::TImpl::SetVariable(const std::string& name, std::string value) {
  for (auto& [key, existing] : c_.variables_) {
    if (SameText(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  c_.variables_.emplace_back(name, std::move(value));
}

// ---- Graphics -----------------------------------------------------------------------------

// Reads a graphic operand. Kinds other than bitmap, metafile and icon cannot be rebuilt:
// their data is skipped and the result is null, so the record draws nothing.
std::unique_ptr<TGraphic> TKWConverter::TImpl::ReadGraphic() {
  const uint8_t kind_byte = in_.Byte();
  const bool back_ref = (kind_byte & kGraphicBackRef) != 0;
  const uint8_t kind = kind_byte & 0x7F;
  int64_t resume = 0;
  if (back_ref) {
    const int64_t offset = in_.Int32();
    resume = in_.Position();
    in_.Seek(offset);
  }
  const int32_t size = in_.Int32();
  in_.Require(size);
  std::unique_ptr<TGraphic> graphic;
  switch (kind) {
    case kGraphicBitmap:
      graphic = std::make_unique<TBitmap>();
      break;
    case kGraphicMetafile:
      graphic = std::make_unique<TMetafile>();
      break;
    case kGraphicIcon:
      graphic = std::make_unique<TIcon>();
      break;
    default:
      break;
  }
  if (graphic) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in_.Raw(bytes.data(), size);
    graphic->LoadFromBytes(bytes);
  } else {
    in_.Skip(size);
  }
  if (back_ref) in_.Seek(resume);
  return graphic;
}

std::unique_ptr<TBitmap> TKWConverter::TImpl::ReadBitmap() {
  auto graphic = ReadGraphic();
  if (!graphic) return nullptr;
  auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
  if (!bitmap) RaiseInvalidCast();
  graphic.release();
  return std::unique_ptr<TBitmap>(bitmap);
}

// ---- Records ------------------------------------------------------------------------------

TRect TKWConverter::TImpl::Rect() {
  const double x1 = in_.Single();
  const double y1 = in_.Single();
  const double x2 = in_.Single();
  const double y2 = in_.Single();
  return {r_.InchToDeviceX(x1), r_.InchToDeviceY(y1), r_.InchToDeviceX(x2), r_.InchToDeviceY(y2)};
}

void TKWConverter::TImpl::HandleRecord(uint8_t code) {
  switch (code) {
    case rcArc:
    case rcChord:
    case rcPie: {
      double v[8];
      for (double& d : v) d = in_.Single();
      if (!Allowed()) return;
      if (code == rcArc) r_.Arc(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
      if (code == rcChord) r_.Chord(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
      if (code == rcPie) r_.Pie(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
      return;
    }
    case rcBrushCopy: {
      auto bitmap = ReadBitmap();
      const TRect dest = Rect();
      const TRect source = Rect();
      const TColor color = in_.Colour();
      if (bitmap && Allowed()) r_.BrushCopy(dest, *bitmap, source, color);
      return;
    }
    case rcCopyRect: {
      const TRect dest = Rect();
      const int32_t value = in_.Int32();
      const TRect source = Rect();
      if (Allowed()) r_.CopyRect(dest, value, source);
      return;
    }
    case rcDraw: {
      auto graphic = ReadGraphic();
      const TFloatPoint p = Point();
      if (graphic && Allowed()) r_.Draw(p.X, p.Y, *graphic);
      return;
    }
    case rcDrawFocusRect:
    case rcFillRect:
    case rcFrameRect: {
      const TRect rect = Rect();
      if (!Allowed()) return;
      if (code == rcDrawFocusRect) r_.DrawFocusRect(rect);
      if (code == rcFillRect) r_.FillRect(rect);
      if (code == rcFrameRect) r_.FrameRect(rect);
      return;
    }
    case rcEllipse:
    case rcRectangle:
    case rcTabRectangle: {
      const TFloatPoint a = Point();
      const TFloatPoint b = Point();
      if (!Allowed()) return;
      if (code == rcEllipse) {
        r_.Ellipse(a.X, a.Y, b.X, b.Y);
      } else {
        r_.Rectangle(a.X, a.Y, b.X, b.Y);
      }
      return;
    }
    case rcFloodFill: {
      const TFloatPoint p = Point();
      const TColor color = in_.Colour();
      const int32_t style = in_.Int32();
      if (Allowed()) r_.FloodFill(p.X, p.Y, color, style);
      return;
    }
    case rcLineTo:
      LineToRecord();
      return;
    case rcMoveTo: {
      const TFloatPoint p = Point();
      c_.curr_x_ = p.X;
      c_.curr_y_ = p.Y;
      return;
    }
    case rcPolygon:
    case rcPolyline:
      PolyRecord(code);
      return;
    case rcPrintBitmap: {
      auto bitmap = ReadBitmap();
      const TFloatPoint p = Point();
      const double sx = in_.Single();
      const double sy = in_.Single();
      if (bitmap && Allowed()) r_.PrintBitmap(p.X, p.Y, sx, sy, *bitmap);
      return;
    }
    case rcPrintBitmapRect: {
      auto bitmap = ReadBitmap();
      const TFloatPoint a = Point();
      const TFloatPoint b = Point();
      if (bitmap && Allowed()) r_.PrintBitmapRect(a.X, a.Y, b.X, b.Y, *bitmap);
      return;
    }
    case rcRoundRect: {
      const TFloatPoint a = Point();
      const TFloatPoint b = Point();
      const double x3 = in_.Single();
      const double y3 = in_.Single();
      if (Allowed()) r_.RoundRect(a.X, a.Y, b.X, b.Y, x3, y3);
      return;
    }
    case rcStretchDraw: {
      auto graphic = ReadGraphic();
      const TRect rect = Rect();
      if (graphic && Allowed()) r_.StretchDraw(rect, *graphic);
      return;
    }
    case rcTextRect: {
      const TRect rect = Rect();
      const TFloatPoint p = Point();
      const std::string text = Str();
      if (Allowed()) r_.TextRect(rect, p.X, p.Y, text);
      return;
    }
    case rcCenterText:
    case rcLeftText:
    case rcRightText:
      Text(code);
      return;
    case rcTextBKMode:
      r_.TextBKMode = in_.Byte();
      return;
    case rcBKColor:
      r_.SetBKColor(in_.Colour());
      return;
    case rcScaleX:
    case rcScaleY:
      in_.Single();
      return;
    case rcPrintData: {
      const std::string data = Str();
      if (Allowed()) r_.PrintData(data);
      return;
    }
    case rcPrintDataStream:
      DataStreamRecord();
      return;
    case rcBlockTextOld:
    case rcBlockText:
      BlockTextRecord();
      return;
    case rcTransparentBitmaps:
      r_.TransparentBitmaps = in_.Byte() != 0;
      return;
    case rcFrameMode:
      r_.FrameMode = in_.Byte();
      return;
    case rcPrintImageRect:
      ImageRecord();
      return;
    case rcVariable: {
      const std::string name = Str();
      SetVariable(name, ReadValueField());
      return;
    }
    case rcBrushFull:
    case rcBrushColor:
    case rcBrushStyle:
    case rcBrushBitmap:
      BrushRecord(code);
      return;
    case rcFontFull:
      FullFontRecord();
      return;
    case rcPenFull:
    case rcPenColor:
    case rcPenMode:
    case rcPenStyle:
    case rcPenWidth:
      PenRecord(code);
      return;
    case rcLineHeight:
      c_.font_data_.Ascent = in_.Single();
      c_.font_data_.Descent = in_.Single();
      c_.line_height_ = in_.Single();
      return;
    case rcAllowPreviewOnly:
      r_.AllowPreviewOnly();
      return;
    case rcAllowPrinterOnly:
      r_.AllowPrinterOnly();
      return;
    case rcAllowAll:
      r_.AllowAll();
      return;
    case rcOrientation:
      c_.report_header_.Orientation = in_.Byte();
      return;
    case rcSelectBin:
      r_.SelectBin(Str());
      return;
    default:
      FontRecord(code);
      return;
  }
}

void TKWConverter::TImpl::LineToRecord() {
  const TFloatPoint p = Point();
  if (Allowed()) {
    const TBrushStyle style = c_.brush_.Style();
    const TColor color = c_.brush_.Color();
    c_.brush_.SetStyle(TBrushStyle::bsClear);
    r_.MoveTo(c_.curr_x_, c_.curr_y_);
    r_.LineTo(p.X, p.Y);
    c_.brush_.SetColor(color);
    c_.brush_.SetStyle(style);
  }
  c_.curr_x_ = p.X;
  c_.curr_y_ = p.Y;
}

void TKWConverter::TImpl::PolyRecord(uint8_t code) {
  const int high = in_.SmallInt();
  const int64_t count = high < 0 ? 0 : int64_t(high) + 1;
  in_.Require(count * 8);
  std::vector<TFloatPoint> points;
  points.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) points.push_back(Point());
  if (!Allowed()) return;
  if (!points.empty()) r_.MoveTo(points[0].X, points[0].Y);
  if (code == rcPolygon) {
    r_.Polygon(points, high < 0 ? -1 : high);
  } else {
    r_.Polyline(points, high < 0 ? -1 : high);
  }
}

void TKWConverter::TImpl::Text(uint8_t code) {
  const double y = in_.Single();
  const std::string text = Str();
  const double x = in_.Single();
  if (text.find(kCodeStart) != std::string::npos) {
    FormattedText(text, x, y, code == rcCenterText ? 1 : code == rcRightText ? 2 : 0);
    return;
  }
  if (!Allowed()) return;
  if (code == rcCenterText) r_.CenterText(text, x, y);
  if (code == rcLeftText) r_.LeftText(text, x, y);
  if (code == rcRightText) r_.RightText(text, x, y);
}

void TKWConverter::TImpl::BlockTextRecord() {
  const double y = in_.Single();
  const std::string text = Str();
  const double x = in_.Single();
  const double width = in_.Single();
  if (text.find(kCodeStart) != std::string::npos) {
    JustifiedText(text, x, y, width);
  } else if (Allowed()) {
    r_.BlockText(text, x, y, width);
  }
}

TKWConverter::TImpl::TFontState TKWConverter::TImpl::SaveFontState() const {
  const TFont& f = c_.font_;
  return {c_.font_data_, f.Name(), f.Color(), f.Pitch(), f.Size(), f.Style(), f.Charset()};
}

void TKWConverter::TImpl::RestoreFontState(const TFontState& s) {
  TQuiet quiet(*this);
  c_.font_data_ = s.Data;
  c_.font_.SetName(s.Name);
  c_.font_.SetColor(s.Color);
  c_.font_.SetPitch(s.Pitch);
  c_.font_.SetSize(s.Size);
  c_.font_.SetStyle(s.Style);
  c_.font_.SetCharset(s.Charset);
}

std::vector<TKWConverter::TImpl::TSegment> TKWConverter::TImpl::Segments(const std::string& text) {
  std::vector<TSegment> segments;
  size_t pos = 0;
  while (pos < text.size()) {
    TSegment segment;
    NextSegment(text, pos, segment.Text, segment.Codes);
    segments.push_back(std::move(segment));
  }
  return segments;
}

// The measuring pass applies every code block; the font is restored before drawing, so
// that the first segment is drawn in the font it was measured in.
void TKWConverter::TImpl::FormattedText(const std::string& text, double x, double y, int align) {
  const auto segments = Segments(text);
  if (align != 0) {
    const TFontState saved = SaveFontState();
    double total = 0;
    for (const auto& segment : segments) {
      ApplyBlock(segment);
      total += Measure(segment.Text);
    }
    RestoreFontState(saved);
    x -= align == 1 ? total / 2 : total;
  }
  for (const auto& segment : segments) {
    ApplyBlock(segment);
    r_.FontChanged(c_.font_);
    if (Allowed()) r_.LeftText(segment.Text, x, y);
    x += Measure(segment.Text);
  }
}

namespace {

size_t LeadingBlanks(const std::string& word) {
  return std::min(word.find_first_not_of(' '), word.size());
}

}  // namespace

// Every blank between the first and the last visible character of the line is widened
// by the same gap, also a blank that begins a segment (its word is the segment's first
// and is drawn from the left), so that the line ends exactly at x + width. Blanks before
// the first or after the last visible character keep their natural width.
void TKWConverter::TImpl::JustifiedText(const std::string& text, double x, double y, double width) {
  const auto segments = Segments(text);
  std::string plain;
  double total = 0;
  const TFontState saved = SaveFontState();
  for (const auto& segment : segments) {
    ApplyBlock(segment);
    plain += segment.Text;
    total += Measure(segment.Text);
  }
  RestoreFontState(saved);
  const size_t first_visible = plain.find_first_not_of(' ');
  const size_t last_visible = plain.find_last_not_of(' ');
  int blanks = 0;
  if (first_visible != std::string::npos) {
    for (size_t i = first_visible; i < last_visible; ++i) blanks += plain[i] == ' ' ? 1 : 0;
  }
  const double gap = blanks == 0 ? width - total : (width - total) / blanks;
  // The widened blanks among the leading blanks of a word that starts at offset `at`.
  auto widened = [&](size_t at, size_t count) {
    if (first_visible == std::string::npos) return 0.0;
    size_t n = 0;
    for (size_t i = at; i < at + count; ++i) n += i > first_visible && i < last_visible ? 1 : 0;
    return static_cast<double>(n) * gap;
  };
  size_t offset = 0;  // of the segment's text within the plain line
  for (const auto& segment : segments) {
    ApplyBlock(segment);
    std::string rest = segment.Text;
    std::string word;
    size_t at = offset;
    r_.NextWord(rest, word);
    r_.FontChanged(c_.font_);
    const double lead = widened(at, LeadingBlanks(word));
    if (lead != 0) r_.AdvancePos(x, y, lead);
    if (Allowed()) r_.LeftText(word, x, y);
    r_.AdvancePos(x, y, Measure(word));
    at += word.size();
    while (!rest.empty()) {
      const size_t before = rest.size();
      r_.NextWord(rest, word);
      if (!word.empty()) {
        r_.AdvancePos(x, y, Measure(word) + widened(at, LeadingBlanks(word)));
        if (Allowed()) r_.RightText(word, x, y);
      }
      if (rest.size() >= before) break;  // a renderer's NextWord that takes nothing
      at += before - rest.size();
    }
    offset += segment.Text.size();
  }
}

void TKWConverter::TImpl::ApplyBlock(const TSegment& segment) {
  if (segment.Codes.empty()) return;
  TQuiet quiet(*this);
  size_t pos = 0;
  char letter = ' ';
  std::string value;
  while (ReadCode(segment.Codes, pos, letter, value)) ApplyItem(letter, value);
}

void TKWConverter::TImpl::SetStyle(TFontStyle style, bool on) {
  TFontStyles styles = c_.font_.Style();
  if (on) {
    styles.Include(style);
  } else {
    styles.Exclude(style);
  }
  c_.font_.SetStyle(styles);
  auto& d = c_.font_data_;
  switch (style) {
    case TFontStyle::fsBold:
      d.Bold = on;
      break;
    case TFontStyle::fsItalic:
      d.Italic = on;
      break;
    case TFontStyle::fsUnderline:
      d.Underline = on;
      break;
    case TFontStyle::fsStrikeOut:
      d.Strikeout = on;
      break;
  }
}

void TKWConverter::TImpl::SetFontSize(double points) {
  const int size = RoundToInt(points);
  c_.font_.SetSize(size);
  c_.font_data_.Size = size;
  c_.font_data_.Height = size / kPointsPerInch;
}

void TKWConverter::TImpl::ApplyItem(char letter, const std::string& value) {
  auto& d = c_.font_data_;
  const bool on = value == "1";
  switch (letter) {
    case 'B':
      SetStyle(TFontStyle::fsBold, on);
      break;
    case 'I':
      SetStyle(TFontStyle::fsItalic, on);
      break;
    case 'U':
      SetStyle(TFontStyle::fsUnderline, on);
      break;
    case 'K':
      SetStyle(TFontStyle::fsStrikeOut, on);
      break;
    case 'C': {
      const TColor color = StrToIntDef(value, 0);
      c_.font_.SetColor(color);
      d.Color = color;
      break;
    }
    case 'H': {
      const char first = value.empty() ? 'D' : value[0];
      const uint8_t pitch = first == 'F' ? 2 : first == 'V' ? 1 : 0;
      c_.font_.SetPitch(static_cast<TFontPitch>(pitch));
      d.Pitch = pitch;
      break;
    }
    case 'N':
      c_.font_.SetName(value);
      d.SetName(value);
      break;
    case 'P':
      d.Superscript = on;
      break;
    case 'S':
      d.Subscript = on;
      break;
    case 'Z':
      SetFontSize(StrToFloatDef(value, d.Size));
      break;
    case 'R':
      c_.font_.SetName("Arial");
      d.SetName("Arial");
      SetFontSize(12);
      [[fallthrough]];
    case 'r':
      c_.font_.SetStyle(TFontStyles());
      d.Bold = d.Underline = d.Italic = d.Strikeout = false;
      c_.font_.SetColor(clBlack);
      d.Color = clBlack;
      c_.font_.SetPitch(TFontPitch::fpDefault);
      d.Pitch = 0;
      c_.font_.SetCharset(TFontService::ResolveDefaultCharSet(DEFAULT_CHARSET));
      d.CharSet = DEFAULT_CHARSET;
      d.Superscript = d.Subscript = false;
      d.Rotation = 0;
      d.Width = 0;
      d.Align = 0;
      break;
    default:
      break;
  }
}

void TKWConverter::TImpl::BrushRecord(uint8_t code) {
  TBrush& brush = c_.brush_;
  auto load_pattern = [&]() {
    auto bitmap = ReadBitmap();
    if (!bitmap) return;
    c_.brush_bitmap_ = std::move(bitmap);
    brush.SetBitmap(c_.brush_bitmap_.get());
  };
  auto drop_pattern = [&]() {
    brush.SetBitmap(nullptr);
    c_.brush_bitmap_.reset();
  };
  {
    TQuiet quiet(*this);
    switch (code) {
      case rcBrushFull: {
        const TColor color = in_.Colour();
        const uint8_t style = in_.Byte();
        const uint8_t has_bitmap = in_.Byte();
        brush.SetColor(color);
        brush.SetStyle(static_cast<TBrushStyle>(std::min<uint8_t>(style, 7)));
        if (has_bitmap != 0) load_pattern();
        break;
      }
      case rcBrushColor: {
        const TColor color = in_.Colour();
        drop_pattern();
        brush.SetColor(color);
        break;
      }
      case rcBrushStyle:
        brush.SetStyle(static_cast<TBrushStyle>(std::min<uint8_t>(in_.Byte(), 7)));
        break;
      default:
        // A cleared flag removes the pattern (the writer records 0 when it was removed).
        if (in_.Byte() != 0) {
          load_pattern();
        } else {
          drop_pattern();
        }
        break;
    }
  }
  r_.BrushChanged(brush);
}

void TKWConverter::TImpl::FontRecord(uint8_t code) {
  TFont& font = c_.font_;
  auto& d = c_.font_data_;
  {
    TQuiet quiet(*this);
    switch (code) {
      case rcFontName: {
        const std::string name = Str();
        font.SetName(name);
        d.SetName(name);
        break;
      }
      case rcFontColor:
        d.Color = in_.Colour();
        font.SetColor(d.Color);
        break;
      case rcFontPitch:
        d.Pitch = std::min<uint8_t>(in_.Byte(), 2);
        font.SetPitch(static_cast<TFontPitch>(d.Pitch));
        break;
      case rcFontSize: {
        d.Height = in_.Single();
        if (c_.report_header_.FileVer >= kVerFontWidth) d.Width = in_.Single();
        const int size = RoundToInt(d.Height * kPointsPerInch);
        d.Size = d.Height * kPointsPerInch;
        font.SetSize(size);
        break;
      }
      case rcFontBold:
        SetStyle(TFontStyle::fsBold, in_.Byte() != 0);
        break;
      case rcFontUnderline:
        SetStyle(TFontStyle::fsUnderline, in_.Byte() != 0);
        break;
      case rcFontItalic:
        SetStyle(TFontStyle::fsItalic, in_.Byte() != 0);
        break;
      case rcFontStrikeOut:
        SetStyle(TFontStyle::fsStrikeOut, in_.Byte() != 0);
        break;
      case rcFontSuperscript:
        d.Superscript = in_.Byte() != 0;
        break;
      case rcFontSubscript:
        d.Subscript = in_.Byte() != 0;
        break;
      case rcFontRotation:
        d.Rotation = in_.SmallInt();
        break;
      case rcFontAlign:
        d.Align = in_.Byte();
        break;
      case rcFontCharset:
        d.CharSet = in_.Byte();
        font.SetCharset(TFontService::ResolveDefaultCharSet(d.CharSet));
        break;
      default:
        RaiseError(FormatCode("Unexpected code [%d] found in report file.", code));
    }
  }
  r_.FontChanged(font);
}

// The older full font record. It replaces the whole font, so the style is exactly the
// record's flags, and the renderer hears of the change like for any other font record.
void TKWConverter::TImpl::FullFontRecord() {
  TFont& font = c_.font_;
  auto& d = c_.font_data_;
  const int version = c_.report_header_.FileVer;
  {
    TQuiet quiet(*this);
    const std::string name = Str();
    font.SetName(name);
    d.SetName(name);
    d.Color = in_.Colour();
    font.SetColor(d.Color);
    d.Pitch = std::min<uint8_t>(in_.Byte(), 2);
    font.SetPitch(static_cast<TFontPitch>(d.Pitch));
    d.CharSet = version >= kVerFontCharset ? in_.Byte() : DEFAULT_CHARSET;
    font.SetCharset(TFontService::ResolveDefaultCharSet(d.CharSet));
    d.Height = in_.Single();
    font.SetSize(RoundToInt(r_.GetXDPI() * d.Height));
    d.Size = d.Height * kPointsPerInch;
    const bool bold = in_.Byte() != 0;
    const bool italic = in_.Byte() != 0;
    const bool strike = in_.Byte() != 0;
    in_.Byte();
    SetStyle(TFontStyle::fsBold, bold);
    SetStyle(TFontStyle::fsItalic, italic);
    SetStyle(TFontStyle::fsStrikeOut, strike);
    d.Rotation = version >= kVerFontRotation ? in_.SmallInt() : 0;
  }
  r_.FontChanged(font);
}

void TKWConverter::TImpl::PenRecord(uint8_t code) {
  TPen& pen = c_.pen_;
  {
    TQuiet quiet(*this);
    switch (code) {
      case rcPenFull: {
        const TColor color = in_.Colour();
        const uint8_t mode = in_.Byte();
        const uint8_t style = in_.Byte();
        const double width = in_.Single();
        pen.SetColor(color);
        pen.SetMode(static_cast<TPenMode>(std::min<uint8_t>(mode, 15)));
        pen.SetStyle(static_cast<TPenStyle>(std::min<uint8_t>(style, 8)));
        pen.SetWidth(RoundToInt(width / 10000));
        break;
      }
      case rcPenColor:
        pen.SetColor(in_.Colour());
        break;
      case rcPenMode:
        pen.SetMode(static_cast<TPenMode>(std::min<uint8_t>(in_.Byte(), 15)));
        break;
      case rcPenStyle:
        pen.SetStyle(static_cast<TPenStyle>(std::min<uint8_t>(in_.Byte(), 8)));
        break;
      default:
        r_.PenWidth = in_.Single();
        break;
    }
  }
  r_.PenChanged(pen);
}

void TKWConverter::TImpl::ImageRecord() {
  const int32_t size = in_.Int32();
  in_.Require(size);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in_.Raw(bytes.data(), size);
  TMemoryStream image(std::move(bytes));
  const std::string type = Str();
  const TFloatPoint a = Point();
  const TFloatPoint b = Point();
  if (Allowed()) r_.PrintImageRect(a.X, a.Y, b.X, b.Y, image, type);
}

// The renderer consumes exactly the record's bytes; the reader continues after them
// whatever the renderer did with the stream position.
void TKWConverter::TImpl::DataStreamRecord() {
  const int32_t size = in_.Int32();
  in_.Require(size);
  const int64_t end = in_.Position() + size;
  if (Allowed()) r_.PrintDataStream(in_.Stream(), size);
  in_.Seek(end);
}

// ---- TKWConverter -------------------------------------------------------------------------

TKWConverter::TKWConverter(TStream& stream, TKWRender& render)
    : impl_(std::make_unique<TImpl>(*this, render, stream)), render_(render) {
  brush_.OnChange = [this](TObject*) {
    if (!impl_->quiet_) render_.BrushChanged(brush_);
  };
  font_.OnChange = [this](TObject*) {
    if (!impl_->quiet_) render_.FontChanged(font_);
  };
  pen_.OnChange = [this](TObject*) {
    if (!impl_->quiet_) render_.PenChanged(pen_);
  };
  // The font starts as the font record describes it (10-point Arial, black).
  impl_->quiet_ = true;
  font_.SetName(font_data_.Name);
  font_.SetColor(font_data_.Color);
  font_.SetSize(RoundToInt(font_data_.Size));
  impl_->quiet_ = false;
}

TKWConverter::~TKWConverter() {
  brush_.SetBitmap(nullptr);
}

void TKWConverter::Execute(int32_t page_num) {
  impl_->Execute(page_num);
}

std::string TKWConverter::Expand(std::string text) {
  return impl_->Expand(std::move(text));
}

std::string TKWConverter::Variable(std::string_view name) const {
  for (const auto& [key, value] : variables_) {
    if (SameText(key, name)) return value;
  }
  return std::string();
}

}  // namespace lumo
