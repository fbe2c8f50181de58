// The record loop of Windows metafiles (WMF, with or without the placeable header). The
// device the picture plays on is its bounding box, in the box's own units, stretched over
// the target bitmap; the picture starts in MM_ANISOTROPIC with window and viewport both that
// box, so that the window its records set maps onto the target unless they set a viewport
// (in the box's units) or a fixed mapping mode too. Parameters of a record come in reverse
// order of the call they record (y before x, bottom before top).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Bitmap.h"
#include "platform/CodePage.h"
#include "platform/FontService.h"
#include "platform/Graphics.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo::metafile {

namespace {

enum : uint16_t {
  kMetaEof = 0x0000,
  kMetaSaveDC = 0x001E,
  kMetaRealizePalette = 0x0035,
  kMetaSetPalEntries = 0x0037,
  kMetaCreatePalette = 0x00F7,
  kMetaSetBkMode = 0x0102,
  kMetaSetMapMode = 0x0103,
  kMetaSetRop2 = 0x0104,
  kMetaSetRelAbs = 0x0105,
  kMetaSetPolyFillMode = 0x0106,
  kMetaSetStretchBltMode = 0x0107,
  kMetaSetTextCharExtra = 0x0108,
  kMetaRestoreDC = 0x0127,
  kMetaSelectClipRegion = 0x012C,
  kMetaSelectObject = 0x012D,
  kMetaSetTextAlign = 0x012E,
  kMetaDibCreatePatternBrush = 0x0142,
  kMetaDeleteObject = 0x01F0,
  kMetaCreatePatternBrush = 0x01F9,
  kMetaSetBkColor = 0x0201,
  kMetaSetTextColor = 0x0209,
  kMetaSetWindowOrg = 0x020B,
  kMetaSetWindowExt = 0x020C,
  kMetaSetViewportOrg = 0x020D,
  kMetaSetViewportExt = 0x020E,
  kMetaOffsetWindowOrg = 0x020F,
  kMetaOffsetViewportOrg = 0x0211,
  kMetaLineTo = 0x0213,
  kMetaBitBlt = 0x0922,
  kMetaStretchBlt = 0x0B23,
  kMetaMoveTo = 0x0214,
  kMetaCreatePenIndirect = 0x02FA,
  kMetaCreateFontIndirect = 0x02FB,
  kMetaCreateBrushIndirect = 0x02FC,
  kMetaPolygon = 0x0324,
  kMetaPolyline = 0x0325,
  kMetaScaleWindowExt = 0x0410,
  kMetaScaleViewportExt = 0x0412,
  kMetaExcludeClipRect = 0x0415,
  kMetaIntersectClipRect = 0x0416,
  kMetaEllipse = 0x0418,
  kMetaRectangle = 0x041B,
  kMetaSetPixel = 0x041F,
  kMetaTextOut = 0x0521,
  kMetaPolyPolygon = 0x0538,
  kMetaRoundRect = 0x061C,
  kMetaPatBlt = 0x061D,
  kMetaEscape = 0x0626,
  kMetaCreateRegion = 0x06FF,
  kMetaArc = 0x0817,
  kMetaPie = 0x081A,
  kMetaChord = 0x0830,
  kMetaDibBitBlt = 0x0940,
  kMetaExtTextOut = 0x0A32,
  kMetaDibStretchBlt = 0x0B41,
  kMetaSetDibToDev = 0x0D33,
  kMetaStretchDib = 0x0F43,
};

class TWmfPlayer {
 public:
  TWmfPlayer(cairo_t* cr, const uint8_t* data, size_t size, double width, double height,
             const TPlayContext& context)
      : cr_(cr), data_(data), size_(size), width_(width), height_(height), context_(context) {}

  void Play();

 private:
  void Record(uint16_t function, const TRecordReader& r);
  // Parameter word `i` of the record.
  static double W(const TRecordReader& r, size_t i) { return r.I16(6 + i * 2); }
  std::vector<TPointD> Points(const TRecordReader& r, size_t offset, uint64_t count);
  void Font(const TRecordReader& r);
  void Text(const TRecordReader& r, bool extended);
  void DrawPackedDib(const TRecordReader& r, size_t dib_at, double sx, double sy, double sw,
                     double sh, double x, double y, double w, double h, uint32_t rop);
  // The device-dependent bitmap whose header (Bitmap16) is at `header_at` and whose bits
  // are at `bits_at`, as a packed DIB; 1-bit pixels take the colours `zero` and `one`.
  // False, with a warning, for a depth that cannot be told without the device.
  bool DdbAsDib(const TRecordReader& r, size_t header_at, size_t bits_at, TColor zero, TColor one,
                std::vector<uint8_t>& dib);
  void DrawDdb(const TRecordReader& r, size_t header_at, double sx, double sy, double sw, double sh,
               double x, double y, double w, double h, uint32_t rop);

  cairo_t* cr_;
  const uint8_t* data_;
  size_t size_;
  double width_, height_;
  TPlayContext context_;
  std::unique_ptr<TMetaDC> dc_;
};

void TWmfPlayer::Play() {
  TWmfBounds bounds;
  if (!WmfBounds(data_, size_, bounds)) {
    context_.Warn("the Windows metafile gives no size");
    return;
  }
  const size_t start = bounds.RecordsOffset;
  if (size_ - start < 18) {
    context_.Warn("the file ends inside its header");
    return;
  }
  TRecordReader header(data_ + start, 18);
  const double inch =
      bounds.UnitsPerInch > 0 ? bounds.UnitsPerInch : static_cast<double>(kScreenPixelsPerInch);
  TXForm box_to_target;
  box_to_target.M11 = width_ / bounds.Width;
  box_to_target.M22 = height_ / bounds.Height;
  box_to_target.Dx = -bounds.Left * box_to_target.M11;
  box_to_target.Dy = -bounds.Top * box_to_target.M22;
  const double units_per_mm = inch / 25.4;
  dc_ = std::make_unique<TMetaDC>(cr_, box_to_target, units_per_mm, units_per_mm, context_);
  dc_->ResizeObjectTable(header.U16(10));
  dc_->SetMapMode(kMmAnisotropic);
  dc_->SetWindowOrg(bounds.Left, bounds.Top);
  dc_->SetWindowExt(bounds.Width, bounds.Height);
  dc_->SetViewportOrg(bounds.Left, bounds.Top);
  dc_->SetViewportExt(bounds.Width, bounds.Height);

  size_t at = start + static_cast<size_t>(header.U16(2)) * 2;
  for (int64_t index = 1; at < size_; ++index) {
    const auto where = [&] {
      return "record " + std::to_string(index) + " at byte " + std::to_string(at);
    };
    if (size_ - at < 6) {
      context_.Warn(where() + " is cut off: playing stopped");
      return;
    }
    TRecordReader head(data_ + at, 6);
    const uint64_t words = head.U32(0);
    const uint16_t function = head.U16(4);
    if (function == kMetaEof) return;
    if (words < 3 || words > (size_ - at) / 2) {
      context_.Warn(where() + " (function 0x" +
                    [&] {
                      char hex[8];
                      std::snprintf(hex, sizeof hex, "%04X", function);
                      return std::string(hex);
                    }() +
                    ") gives the size of " + std::to_string(words) +
                    " words, which does not fit the file: playing stopped");
      return;
    }
    if (context_.Exhausted()) {
      context_.Warn("more than " + std::to_string(kMaxMetafileRecords) +
                    " records: playing stopped at " + where());
      return;
    }
    ++context_.Result->Records;
    try {
      Record(function, TRecordReader(data_ + at, static_cast<size_t>(words) * 2));
    } catch (const TRecordError& e) {
      context_.Warn(where() + ": " + e.what() + ": playing stopped");
      return;
    } catch (const EInvalidGraphic& e) {
      context_.Warn(where() + ": its bitmap is left out: " + e.what());
    } catch (const Exception& e) {
      context_.Warn(where() + ": " + e.what() + ": playing stopped");
      return;
    }
    at += static_cast<size_t>(words) * 2;
  }
}

std::vector<TPointD> TWmfPlayer::Points(const TRecordReader& r, size_t offset, uint64_t count) {
  r.Need(offset, count, 4);
  std::vector<TPointD> points(static_cast<size_t>(count));
  for (size_t i = 0; i < points.size(); ++i) {
    points[i] = {static_cast<double>(r.I16(offset + i * 4)),
                 static_cast<double>(r.I16(offset + i * 4 + 2))};
  }
  return points;
}

void TWmfPlayer::Font(const TRecordReader& r) {
  TLogFont f;
  f.Height = r.I16(6);
  f.Width = r.I16(8);
  f.Escapement = r.I16(10);
  f.Weight = r.I16(14);
  f.Italic = r.U8(16) != 0;
  f.Underline = r.U8(17) != 0;
  f.StrikeOut = r.U8(18) != 0;
  f.CharSet = r.U8(19);
  f.PitchAndFamily = r.U8(23);
  for (size_t i = 24; i < r.Size() && i < 24 + 32; ++i) {
    const char c = static_cast<char>(r.U8(i));
    if (c == 0) break;
    f.Face.push_back(c);
  }
  dc_->CreateObjectInFreeSlot(MakeFont(std::move(f)));
}

void TWmfPlayer::Text(const TRecordReader& r, bool extended) {
  TMetaDC::TTextRun run;
  size_t text_at;
  size_t count;
  if (extended) {
    run.Y = W(r, 0), run.X = W(r, 1);
    count = r.U16(10);
    run.Options = r.U16(12);
    text_at = 14;
    if (run.Options & (kEtoOpaque | kEtoClipped)) {
      run.HasRect = true;
      run.RectL = W(r, 4), run.RectT = W(r, 5), run.RectR = W(r, 6), run.RectB = W(r, 7);
      text_at = 22;
    }
  } else {
    count = r.U16(6);
    text_at = 8;
    const size_t after = text_at + ((count + 1) & ~size_t{1});
    run.Y = r.I16(after), run.X = r.I16(after + 2);
  }
  const uint8_t* bytes = r.Bytes(text_at, count);
  const std::string ansi(reinterpret_cast<const char*>(bytes), count);
  const uint8_t char_set = dc_->State().Font ? dc_->State().Font->Font.CharSet : 1;
  const uint16_t code_page = CodePageOfCharSet(TFontService::ResolveDefaultCharSet(char_set));
  const std::string utf8 = AnsiToUtf8(ansi, code_page);
  for (size_t pos = 0; pos < utf8.size();) run.Text.push_back(NextUtf8(utf8, pos));
  if (extended) {
    const size_t dx_at = text_at + ((count + 1) & ~size_t{1});
    if (dx_at + count * 2 <= r.Size()) {
      for (size_t i = 0; i < count; ++i) run.Dx.push_back(r.I16(dx_at + i * 2));
    }
  }
  dc_->TextOut(run);
}

void TWmfPlayer::DrawPackedDib(const TRecordReader& r, size_t dib_at, double sx, double sy,
                               double sw, double sh, double x, double y, double w, double h,
                               uint32_t rop) {
  const size_t dib_size = r.Size() - std::min(r.Size(), dib_at);
  const uint8_t* dib = r.Bytes(dib_at, dib_size);
  const size_t info_size = PackedDibHeaderSize(dib, dib_size);
  if (info_size == 0) throw TRecordError("the bitmap's header does not fit the record");
  TBitmap bitmap;
  DecodeDib(dib, info_size, dib + info_size, dib_size - info_size, bitmap);
  const TRecordReader info(dib, info_size);
  if (info.U32(0) == 12 || info.I32(8) > 0) sy = bitmap.Height() - sy - sh;
  dc_->DrawBitmap(bitmap, sx, sy, sw, sh, x, y, w, h, rop);
}

bool TWmfPlayer::DdbAsDib(const TRecordReader& r, size_t header_at, size_t bits_at, TColor zero,
                          TColor one, std::vector<uint8_t>& dib) {
  const int width = r.I16(header_at + 2), height = r.I16(header_at + 4);
  const int width_bytes = r.I16(header_at + 6);
  const int planes = r.U8(header_at + 8), bits_pixel = r.U8(header_at + 9);
  if (width <= 0 || height <= 0) throw TRecordError("the bitmap has no pixels");
  if (planes != 1 || (bits_pixel != 1 && bits_pixel != 24 && bits_pixel != 32)) {
    context_.Warn("a device-dependent bitmap of " + std::to_string(planes) + " planes of " +
                  std::to_string(bits_pixel) + " bits per pixel is left out");
    return false;
  }
  const size_t row_bytes = (static_cast<size_t>(width) * bits_pixel + 7) / 8;
  if (static_cast<size_t>(width_bytes) < row_bytes) {
    throw TRecordError("the bitmap's rows are shorter than its width");
  }
  const uint8_t* bits = r.Bytes(bits_at, static_cast<uint64_t>(width_bytes) * height);
  // A bottom-up DIB of the same depth: info header, colour table, rows padded to 4 bytes.
  const size_t colours = bits_pixel == 1 ? 2 : 0;
  const size_t stride = (row_bytes + 3) & ~size_t{3};
  dib.assign(40 + colours * 4 + stride * height, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40), put32(4, static_cast<uint32_t>(width)), put32(8, static_cast<uint32_t>(height));
  put32(12, 1u | static_cast<uint32_t>(bits_pixel) << 16);
  put32(32, static_cast<uint32_t>(colours));
  if (colours) {
    const auto quad = [](TColor c) {
      return static_cast<uint32_t>(GetBValue(c) | GetGValue(c) << 8 | GetRValue(c) << 16);
    };
    put32(40, quad(zero)), put32(44, quad(one));
  }
  uint8_t* rows = dib.data() + 40 + colours * 4;
  for (int y = 0; y < height; ++y) {
    std::copy_n(bits + static_cast<size_t>(y) * width_bytes, row_bytes,
                rows + static_cast<size_t>(height - 1 - y) * stride);
  }
  return true;
}

void TWmfPlayer::DrawDdb(const TRecordReader& r, size_t header_at, double sx, double sy, double sw,
                         double sh, double x, double y, double w, double h, uint32_t rop) {
  // A monochrome source takes the text colour for its 0 bits, the background for its 1s.
  const TDCState& s = dc_->State();
  std::vector<uint8_t> dib;
  if (!DdbAsDib(r, header_at, header_at + 10, s.TextColor, s.BkColor, dib)) return;
  TBitmap bitmap;
  const size_t info_size = PackedDibHeaderSize(dib.data(), dib.size());
  DecodeDib(dib.data(), info_size, dib.data() + info_size, dib.size() - info_size, bitmap);
  dc_->DrawBitmap(bitmap, sx, sy, sw, sh, x, y, w, h, rop);
}

void TWmfPlayer::Record(uint16_t function, const TRecordReader& r) {
  TMetaDC& dc = *dc_;
  TDCState& s = dc.State();
  switch (function) {
    case kMetaSaveDC:
      dc.SaveDC();
      break;
    case kMetaRestoreDC:
      dc.RestoreDC(static_cast<int>(W(r, 0)));
      break;
    case kMetaSetBkMode:
      s.BkMode = static_cast<int>(W(r, 0));
      break;
    case kMetaSetMapMode:
      dc.SetMapMode(static_cast<int>(W(r, 0)));
      break;
    case kMetaSetRop2:
      s.Rop2 = static_cast<int>(W(r, 0));
      break;
    case kMetaSetPolyFillMode:
      s.PolyFillMode = static_cast<int>(W(r, 0));
      break;
    case kMetaSetStretchBltMode:
      s.StretchMode = static_cast<int>(W(r, 0));
      break;
    case kMetaSetTextAlign:
      s.TextAlign = r.U16(6);
      break;
    case kMetaSetBkColor:
      s.BkColor = static_cast<TColor>(r.U32(6) & 0xFFFFFF);
      break;
    case kMetaSetTextColor:
      s.TextColor = static_cast<TColor>(r.U32(6) & 0xFFFFFF);
      break;
    case kMetaSetWindowOrg:
      dc.SetWindowOrg(W(r, 1), W(r, 0));
      break;
    case kMetaSetWindowExt:
      dc.SetWindowExt(W(r, 1), W(r, 0));
      break;
    case kMetaOffsetWindowOrg:
      dc.SetWindowOrg(s.WinOrgX + W(r, 1), s.WinOrgY + W(r, 0));
      break;
    case kMetaScaleWindowExt:
      dc.ScaleWindowExt(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaSetViewportOrg:
      dc.SetViewportOrg(W(r, 1), W(r, 0));
      break;
    case kMetaSetViewportExt:
      dc.SetViewportExt(W(r, 1), W(r, 0));
      break;
    case kMetaOffsetViewportOrg:
      dc.SetViewportOrg(s.VpOrgX + W(r, 1), s.VpOrgY + W(r, 0));
      break;
    case kMetaScaleViewportExt:
      dc.ScaleViewportExt(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaLineTo:
      dc.LineTo(W(r, 1), W(r, 0));
      break;
    case kMetaMoveTo:
      dc.MoveTo(W(r, 1), W(r, 0));
      break;
    case kMetaSelectObject:
      dc.SelectObject(r.U16(6));
      break;
    case kMetaDeleteObject:
      dc.DeleteObject(r.U16(6));
      break;
    case kMetaCreatePenIndirect: {
      TPen pen;
      pen.Style = r.U16(6);
      pen.Width = W(r, 1);
      pen.Color = static_cast<TColor>(r.U32(12) & 0xFFFFFF);
      dc.CreateObjectInFreeSlot(MakePen(std::move(pen)));
      break;
    }
    case kMetaCreateBrushIndirect: {
      TBrush brush;
      brush.Style = r.U16(6);
      brush.Color = static_cast<TColor>(r.U32(8) & 0xFFFFFF);
      brush.Hatch = r.U16(12);
      if (brush.Style == kBsPattern || brush.Style >= kBsDibPattern) brush.Style = kBsSolid;
      dc.CreateObjectInFreeSlot(MakeBrush(std::move(brush)));
      break;
    }
    case kMetaDibCreatePatternBrush: {
      TBrush brush;
      brush.Style = kBsDibPatternPt;
      brush.Color = 0x808080;
      if (r.U16(6) != kBsPattern) {
        const size_t dib_size = r.Size() - std::min<size_t>(r.Size(), 10);
        const uint8_t* dib = r.Bytes(10, dib_size);
        const size_t info_size = PackedDibHeaderSize(dib, dib_size);
        if (info_size > 0) {
          brush.Pattern =
              DecodePattern(context_, dib, info_size, dib + info_size, dib_size - info_size);
        }
      }
      dc.CreateObjectInFreeSlot(MakeBrush(std::move(brush)));
      break;
    }
    case kMetaCreatePatternBrush: {
      // A Bitmap16 header (with 4 bytes where its bits would be), 18 reserved bytes, the bits.
      TBrush brush;
      brush.Style = kBsPattern;
      brush.Color = 0x808080;
      std::vector<uint8_t> dib;
      if (DdbAsDib(r, 6, 38, 0x000000, 0xFFFFFF, dib)) {
        const size_t info_size = PackedDibHeaderSize(dib.data(), dib.size());
        brush.Pattern = DecodePattern(context_, dib.data(), info_size, dib.data() + info_size,
                                      dib.size() - info_size);
        brush.Monochrome = r.U8(15) == 1;
      }
      dc.CreateObjectInFreeSlot(MakeBrush(std::move(brush)));
      break;
    }
    case kMetaCreateFontIndirect:
      Font(r);
      break;
    case kMetaCreatePalette:
    case kMetaCreateRegion:
      dc.CreateObjectInFreeSlot(MakeOther());
      break;
    case kMetaPolygon:
    case kMetaPolyline: {
      const std::vector<TPointD> pts = Points(r, 8, r.U16(6));
      if (function == kMetaPolygon) {
        dc.Polygon(pts);
      } else {
        dc.Polyline(pts);
      }
      break;
    }
    case kMetaPolyPolygon: {
      const size_t polys = r.U16(6);
      r.Need(8, polys, 2);
      size_t total = 0;
      for (size_t i = 0; i < polys; ++i) total += r.U16(8 + i * 2);
      const std::vector<TPointD> pts = Points(r, 8 + polys * 2, total);
      std::vector<std::vector<TPointD>> figures;
      size_t used = 0;
      for (size_t i = 0; i < polys; ++i) {
        const size_t n = r.U16(8 + i * 2);
        figures.emplace_back(pts.begin() + used, pts.begin() + used + n);
        used += n;
      }
      dc.PolyPolygon(figures);
      break;
    }
    case kMetaRectangle:
      dc.Rectangle(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaEllipse:
      dc.Ellipse(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaRoundRect:
      dc.RoundRect(W(r, 5), W(r, 4), W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaArc:
    case kMetaPie:
    case kMetaChord: {
      const auto kind = function == kMetaArc   ? TMetaDC::TArcKind::akArc
                        : function == kMetaPie ? TMetaDC::TArcKind::akPie
                                               : TMetaDC::TArcKind::akChord;
      dc.Arc(kind, W(r, 7), W(r, 6), W(r, 5), W(r, 4), W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    }
    case kMetaSetPixel:
      dc.SetPixel(W(r, 3), W(r, 2), static_cast<TColor>(r.U32(6) & 0xFFFFFF));
      break;
    case kMetaIntersectClipRect:
      dc.IntersectClipRect(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaExcludeClipRect:
      dc.ExcludeClipRect(W(r, 3), W(r, 2), W(r, 1), W(r, 0));
      break;
    case kMetaTextOut:
      Text(r, false);
      break;
    case kMetaExtTextOut:
      Text(r, true);
      break;
    case kMetaPatBlt:
      dc.PatBlt(W(r, 5), W(r, 4), W(r, 3), W(r, 2), r.U32(6));
      break;
    case kMetaStretchDib:
      DrawPackedDib(r, 28, W(r, 6), W(r, 5), W(r, 4), W(r, 3), W(r, 10), W(r, 9), W(r, 8), W(r, 7),
                    r.U32(6));
      break;
    case kMetaDibStretchBlt:
      if (r.Size() < 26 + 40) {  // without a bitmap: rop, src h, w, y, x, reserved, dest
        dc.PatBlt(W(r, 10), W(r, 9), W(r, 8), W(r, 7), r.U32(6));
      } else {
        DrawPackedDib(r, 26, W(r, 5), W(r, 4), W(r, 3), W(r, 2), W(r, 9), W(r, 8), W(r, 7), W(r, 6),
                      r.U32(6));
      }
      break;
    case kMetaDibBitBlt:
      if (r.Size() < 22 + 40) {  // without a bitmap: rop, src y, x, reserved, h, w, y, x
        dc.PatBlt(W(r, 8), W(r, 7), W(r, 6), W(r, 5), r.U32(6));
      } else {
        DrawPackedDib(r, 22, W(r, 3), W(r, 2), W(r, 5), W(r, 4), W(r, 7), W(r, 6), W(r, 5), W(r, 4),
                      r.U32(6));
      }
      break;
    case kMetaBitBlt:  // the device-dependent forms, from before device-independent bitmaps
      if (r.Size() <= 24) {
        dc.PatBlt(W(r, 8), W(r, 7), W(r, 6), W(r, 5), r.U32(6));
      } else {
        DrawDdb(r, 22, W(r, 3), W(r, 2), W(r, 5), W(r, 4), W(r, 7), W(r, 6), W(r, 5), W(r, 4),
                r.U32(6));
      }
      break;
    case kMetaStretchBlt:
      if (r.Size() <= 28) {
        dc.PatBlt(W(r, 10), W(r, 9), W(r, 8), W(r, 7), r.U32(6));
      } else {
        DrawDdb(r, 26, W(r, 5), W(r, 4), W(r, 3), W(r, 2), W(r, 9), W(r, 8), W(r, 7), W(r, 6),
                r.U32(6));
      }
      break;
    case kMetaSetDibToDev:
      DrawPackedDib(r, 24, W(r, 4), W(r, 3), W(r, 6), W(r, 5), W(r, 8), W(r, 7), W(r, 6), W(r, 5),
                    0x00CC0020);
      break;
    default:
      break;  // unknown or without effect on the picture: skipped by its size
  }
}

}  // namespace

void PlayWmf(cairo_t* cr, const uint8_t* data, size_t size, double width, double height,
             const TPlayContext& context) {
  TWmfPlayer(cr, data, size, width, height, context).Play();
}

}  // namespace lumo::metafile
