// The record loop of enhanced metafiles (EMF): the header's frame and reference device,
// then every record in order, each checked against its own size before it is played.
#include <cmath>
#include <numbers>

#include "platform/Bitmap.h"
#include "platform/CodePage.h"
#include "platform/FontService.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo::metafile {

namespace {

enum : uint32_t {
  kEmrHeader = 1,
  kEmrPolyBezier = 2,
  kEmrPolygon = 3,
  kEmrPolyline = 4,
  kEmrPolyBezierTo = 5,
  kEmrPolylineTo = 6,
  kEmrPolyPolyline = 7,
  kEmrPolyPolygon = 8,
  kEmrSetWindowExtEx = 9,
  kEmrSetWindowOrgEx = 10,
  kEmrSetViewportExtEx = 11,
  kEmrSetViewportOrgEx = 12,
  kEmrSetBrushOrgEx = 13,
  kEmrEof = 14,
  kEmrSetPixelV = 15,
  kEmrSetMapMode = 17,
  kEmrSetBkMode = 18,
  kEmrSetPolyFillMode = 19,
  kEmrSetRop2 = 20,
  kEmrSetStretchBltMode = 21,
  kEmrSetTextAlign = 22,
  kEmrSetTextColor = 24,
  kEmrSetBkColor = 25,
  kEmrMoveToEx = 27,
  kEmrExcludeClipRect = 29,
  kEmrIntersectClipRect = 30,
  kEmrScaleViewportExtEx = 31,
  kEmrScaleWindowExtEx = 32,
  kEmrSaveDC = 33,
  kEmrRestoreDC = 34,
  kEmrSetWorldTransform = 35,
  kEmrModifyWorldTransform = 36,
  kEmrSelectObject = 37,
  kEmrCreatePen = 38,
  kEmrCreateBrushIndirect = 39,
  kEmrDeleteObject = 40,
  kEmrAngleArc = 41,
  kEmrEllipse = 42,
  kEmrRectangle = 43,
  kEmrRoundRect = 44,
  kEmrArc = 45,
  kEmrChord = 46,
  kEmrPie = 47,
  kEmrCreatePalette = 49,
  kEmrLineTo = 54,
  kEmrArcTo = 55,
  kEmrPolyDraw = 56,
  kEmrSetArcDirection = 57,
  kEmrSetMiterLimit = 58,
  kEmrBeginPath = 59,
  kEmrEndPath = 60,
  kEmrCloseFigure = 61,
  kEmrFillPath = 62,
  kEmrStrokeAndFillPath = 63,
  kEmrStrokePath = 64,
  kEmrFlattenPath = 65,
  kEmrWidenPath = 66,
  kEmrSelectClipPath = 67,
  kEmrAbortPath = 68,
  kEmrGdiComment = 70,
  kEmrFillRgn = 71,
  kEmrPaintRgn = 74,
  kEmrExtSelectClipRgn = 75,
  kEmrBitBlt = 76,
  kEmrStretchBlt = 77,
  kEmrMaskBlt = 78,
  kEmrPlgBlt = 79,
  kEmrSetDIBitsToDevice = 80,
  kEmrStretchDIBits = 81,
  kEmrExtCreateFontIndirectW = 82,
  kEmrExtTextOutA = 83,
  kEmrExtTextOutW = 84,
  kEmrPolyTextOutA = 96,
  kEmrPolyTextOutW = 97,
  kEmrPolyBezier16 = 85,
  kEmrPolygon16 = 86,
  kEmrPolyline16 = 87,
  kEmrPolyBezierTo16 = 88,
  kEmrPolylineTo16 = 89,
  kEmrPolyPolyline16 = 90,
  kEmrPolyPolygon16 = 91,
  kEmrPolyDraw16 = 92,
  kEmrCreateMonoBrush = 93,
  kEmrCreateDibPatternBrushPt = 94,
  kEmrExtCreatePen = 95,
  kEmrSmallTextOut = 108,
  kEmrAlphaBlend = 114,
  kEmrTransparentBlt = 116,
  kEmrGradientFill = 118,
};

constexpr uint32_t kEmfSignature = 0x464D4520;
constexpr uint32_t kCommentEmfPlus = 0x2B464D45;  // "EMF+"
constexpr uint32_t kCommentPublic = 0x43494447;   // "GDIC"
constexpr uint32_t kCommentMultiFormats = 0x40000004;

class TEmfPlayer {
 public:
  TEmfPlayer(cairo_t* cr, const uint8_t* data, size_t size, const TXForm& frame_to_target,
             const TPlayContext& context)
      : cr_(cr), data_(data), size_(size), frame_to_target_(frame_to_target), context_(context) {}

  void Play();

 private:
  void Record(uint32_t type, const TRecordReader& r);
  std::vector<TPointD> Points(const TRecordReader& r, size_t offset, uint64_t count, bool small);
  void Poly(uint32_t type, const TRecordReader& r, bool small);
  void PolyPoly(uint32_t type, const TRecordReader& r, bool small);
  void PolyDraw(const TRecordReader& r, bool small);
  // The text of the EMRTEXT at `at`.
  void Text(const TRecordReader& r, bool wide, size_t at = 36);
  void PolyText(const TRecordReader& r, bool wide);
  void SmallText(const TRecordReader& r);
  void Gradient(const TRecordReader& r);
  void Font(const TRecordReader& r);
  void ExtPen(const TRecordReader& r);
  void PatternBrush(const TRecordReader& r, bool mono);
  std::vector<TPointD> RegionRects(const TRecordReader& r, size_t offset, size_t size);
  // `dib_rows`: the source rectangle counts rows as the DIB stores them (bottom-up when
  // its height is positive), as StretchDIBits does; a blit's source is a top-down device.
  void DrawDibAt(const TRecordReader& r, size_t bmi_at, bool dib_rows, double sx, double sy,
                 double sw, double sh, double x, double y, double w, double h, uint32_t rop);
  // The DIB whose offset and size fields (header, then bits) start at `bmi_at`.
  void DecodeDibAt(const TRecordReader& r, size_t bmi_at, TBitmap& bitmap);
  void TransparentBlt(const TRecordReader& r);
  void MaskBlt(const TRecordReader& r);
  void PlgBlt(const TRecordReader& r);
  void Comment(const TRecordReader& r);

  cairo_t* cr_;
  const uint8_t* data_;
  size_t size_;
  TXForm frame_to_target_;
  TPlayContext context_;
  std::unique_ptr<TMetaDC> dc_;
};

TPointD Pt32(const TRecordReader& r, size_t at) {
  return {static_cast<double>(r.I32(at)), static_cast<double>(r.I32(at + 4))};
}

void TEmfPlayer::Play() {
  TRecordReader header(data_, size_);
  const uint32_t header_size = header.U32(4);
  if (header_size < 88 || header_size > size_) {
    context_.Warn("the header record is damaged");
    return;
  }
  // The reference device: its pixels and millimetres (micrometres when given).
  double dev_x = header.I32(72), dev_y = header.I32(76);
  double mm_x = header.I32(80), mm_y = header.I32(84);
  if (header_size >= 108 && header.I32(100) > 0 && header.I32(104) > 0) {
    mm_x = header.I32(100) / 1000.0, mm_y = header.I32(104) / 1000.0;
  }
  if (dev_x <= 0 || dev_y <= 0 || mm_x <= 0 || mm_y <= 0) {
    dev_x = dev_y = 96, mm_x = mm_y = 25.4;
  }
  TXForm device_to_frame;
  device_to_frame.M11 = mm_x * 100 / dev_x;
  device_to_frame.M22 = mm_y * 100 / dev_y;
  dc_ = std::make_unique<TMetaDC>(cr_, Multiply(device_to_frame, frame_to_target_), dev_x / mm_x,
                                  dev_y / mm_y, context_);
  dc_->ResizeObjectTable(header.U16(56));

  size_t at = 0;
  for (int64_t index = 1; at + 8 <= size_; ++index) {
    const uint32_t type = TRecordReader(data_ + at, 8).U32(0);
    const uint32_t size = TRecordReader(data_ + at, 8).U32(4);
    const auto where = [&] {
      return "record " + std::to_string(index) + " (type " + std::to_string(type) + ") at byte " +
             std::to_string(at);
    };
    if (size < 8 || size % 4 != 0 || size > size_ - at) {
      context_.Warn(where() + " gives the size " + std::to_string(size) +
                    ", which does not fit the " + std::to_string(size_ - at) +
                    " bytes left: playing stopped");
      return;
    }
    if (context_.Exhausted()) {
      context_.Warn("more than " + std::to_string(kMaxMetafileRecords) +
                    " records: playing stopped at " + where());
      return;
    }
    ++context_.Result->Records;
    try {
      Record(type, TRecordReader(data_ + at, size));
    } catch (const TRecordError& e) {
      context_.Warn(where() + ": " + e.what() + ": playing stopped");
      return;
    } catch (const EInvalidGraphic& e) {
      context_.Warn(where() + ": its bitmap is left out: " + e.what());
    } catch (const Exception& e) {
      context_.Warn(where() + ": " + e.what() + ": playing stopped");
      return;
    }
    if (type == kEmrEof) return;
    at += size;
  }
}

std::vector<TPointD> TEmfPlayer::Points(const TRecordReader& r, size_t offset, uint64_t count,
                                        bool small) {
  r.Need(offset, count, small ? 4 : 8);
  std::vector<TPointD> points(static_cast<size_t>(count));
  for (size_t i = 0; i < points.size(); ++i) {
    if (small) {
      points[i] = {static_cast<double>(r.I16(offset + i * 4)),
                   static_cast<double>(r.I16(offset + i * 4 + 2))};
    } else {
      points[i] = Pt32(r, offset + i * 8);
    }
  }
  return points;
}

void TEmfPlayer::Poly(uint32_t type, const TRecordReader& r, bool small) {
  const std::vector<TPointD> pts = Points(r, 28, r.U32(24), small);
  switch (small ? type - (kEmrPolyBezier16 - kEmrPolyBezier) : type) {
    case kEmrPolyBezier:
      dc_->PolyBezier(pts);
      break;
    case kEmrPolygon:
      dc_->Polygon(pts);
      break;
    case kEmrPolyline:
      dc_->Polyline(pts);
      break;
    case kEmrPolyBezierTo:
      dc_->PolyBezierTo(pts);
      break;
    case kEmrPolylineTo:
      dc_->PolylineTo(pts);
      break;
    default:
      break;
  }
}

void TEmfPlayer::PolyPoly(uint32_t type, const TRecordReader& r, bool small) {
  const uint32_t polys = r.U32(24);
  const uint32_t total = r.U32(28);
  r.Need(32, polys, 4);
  const size_t points_at = 32 + static_cast<size_t>(polys) * 4;
  const std::vector<TPointD> pts = Points(r, points_at, total, small);
  std::vector<std::vector<TPointD>> figures;
  size_t used = 0;
  for (uint32_t i = 0; i < polys; ++i) {
    const uint32_t n = r.U32(32 + i * 4);
    if (n > pts.size() - used) throw TRecordError("the point counts exceed the points present");
    figures.emplace_back(pts.begin() + used, pts.begin() + used + n);
    used += n;
  }
  if (type == kEmrPolyPolygon || type == kEmrPolyPolygon16) {
    dc_->PolyPolygon(figures);
  } else {
    dc_->PolyPolyline(figures);
  }
}

void TEmfPlayer::PolyDraw(const TRecordReader& r, bool small) {
  const uint32_t count = r.U32(24);
  const std::vector<TPointD> pts = Points(r, 28, count, small);
  const size_t types_at = 28 + static_cast<size_t>(count) * (small ? 4 : 8);
  const uint8_t* types = r.Bytes(types_at, count);
  const bool own_path = !dc_->InPath();
  if (own_path) dc_->BeginPath();
  for (size_t i = 0; i < pts.size(); ++i) {
    const uint8_t t = types[i] & ~1u;
    if (t == 6) {
      dc_->MoveTo(pts[i].X, pts[i].Y);
    } else if (t == 2) {
      dc_->LineTo(pts[i].X, pts[i].Y);
    } else if (t == 4 && i + 2 < pts.size()) {
      dc_->PolyBezierTo({pts[i], pts[i + 1], pts[i + 2]});
      i += 2;
    }
    if (types[i] & 1) dc_->CloseFigure();
  }
  if (own_path) {
    dc_->EndPath();
    dc_->StrokePath();
  }
}

void TEmfPlayer::Font(const TRecordReader& r) {
  r.Need(0, 104, 1);
  TLogFont f;
  f.Height = r.I32(12);
  f.Width = r.I32(16);
  f.Escapement = r.I32(20);
  f.Weight = r.I32(28);
  f.Italic = r.U8(32) != 0;
  f.Underline = r.U8(33) != 0;
  f.StrikeOut = r.U8(34) != 0;
  f.CharSet = r.U8(35);
  f.PitchAndFamily = r.U8(39);
  std::string face;
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = r.U16(40 + i * 2);
    if (c == 0) break;
    AppendUtf8(face, c);
  }
  f.Face = Utf8ToAnsi(face);
  dc_->CreateObject(r.U32(8), MakeFont(std::move(f)));
}

void TEmfPlayer::Gradient(const TRecordReader& r) {
  const uint32_t vertex_count = r.U32(24), shape_count = r.U32(28), mode = r.U32(32);
  r.Need(36, vertex_count, 16);
  std::vector<TMetaDC::TGradientVertex> vertices(vertex_count);
  for (uint32_t i = 0; i < vertex_count; ++i) {
    const size_t v = 36 + static_cast<size_t>(i) * 16;
    vertices[i] = {static_cast<double>(r.I32(v)), static_cast<double>(r.I32(v + 4)),
                   r.U16(v + 8) / 65535.0, r.U16(v + 10) / 65535.0, r.U16(v + 12) / 65535.0};
  }
  const size_t shapes_at = 36 + static_cast<size_t>(vertex_count) * 16;
  const size_t shape_size = mode == 2 ? 12 : 8;
  r.Need(shapes_at, shape_count, shape_size);
  std::vector<std::array<uint32_t, 3>> shapes(shape_count);
  for (uint32_t i = 0; i < shape_count; ++i) {
    const size_t s = shapes_at + i * shape_size;
    shapes[i] = {r.U32(s), r.U32(s + 4), mode == 2 ? r.U32(s + 8) : 0};
  }
  dc_->GradientFill(vertices, shapes, mode);
}

void TEmfPlayer::SmallText(const TRecordReader& r) {
  constexpr uint32_t kNoRect = 0x100, kSmallChars = 0x200;
  TMetaDC::TTextRun run;
  run.X = r.I32(8);
  run.Y = r.I32(12);
  const uint32_t chars = r.U32(16);
  run.Options = r.U32(20);
  run.Advanced = r.U32(24) == 2;
  size_t text_at = 36;
  if (!(run.Options & kNoRect)) {
    run.HasRect = true;
    run.RectL = r.I32(36), run.RectT = r.I32(40), run.RectR = r.I32(44), run.RectB = r.I32(48);
    text_at = 52;
  }
  if (run.Options & kSmallChars) {
    // Low bytes of UTF-16 code units.
    const uint8_t* bytes = r.Bytes(text_at, chars);
    for (uint32_t i = 0; i < chars; ++i) run.Text.push_back(bytes[i]);
  } else {
    r.Need(text_at, chars, 2);
    for (uint32_t i = 0; i < chars; ++i) run.Text.push_back(r.U16(text_at + i * 2));
  }
  dc_->TextOut(run);
}

void TEmfPlayer::PolyText(const TRecordReader& r, bool wide) {
  // The bounds, graphics mode and scales, then the count and that many EMRTEXTs of 40 bytes,
  // whose offsets count from the record's start.
  const uint32_t count = r.U32(36);
  r.Need(40, count, 40);
  for (uint32_t i = 0; i < count; ++i) Text(r, wide, 40 + size_t{i} * 40);
}

void TEmfPlayer::Text(const TRecordReader& r, bool wide, size_t at) {
  TMetaDC::TTextRun run;
  run.Advanced = r.U32(24) == 2;
  run.X = r.I32(at);
  run.Y = r.I32(at + 4);
  const uint32_t chars = r.U32(at + 8);
  const uint32_t text_at = r.U32(at + 12);
  run.Options = r.U32(at + 16);
  size_t dx_at_field = at + 36;
  if (run.Options & 0x100) {  // ETO_NO_RECT: no rectangle in the record
    dx_at_field = at + 20;
  } else {
    run.HasRect = true;
    run.RectL = r.I32(at + 20), run.RectT = r.I32(at + 24), run.RectR = r.I32(at + 28),
    run.RectB = r.I32(at + 32);
  }
  const uint32_t dx_at = r.U32(dx_at_field);
  if (wide) {
    r.Need(text_at, chars, 2);
    for (uint32_t i = 0; i < chars; ++i) {
      char32_t c = r.U16(text_at + i * 2);
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
        const char32_t low = r.U16(text_at + (i + 1) * 2);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      run.Text.push_back(c);
    }
  } else {
    const uint8_t* bytes = r.Bytes(text_at, chars);
    const std::string ansi(reinterpret_cast<const char*>(bytes), chars);
    const uint8_t char_set = dc_->State().Font ? dc_->State().Font->Font.CharSet : 1;
    const uint16_t code_page = CodePageOfCharSet(TFontService::ResolveDefaultCharSet(char_set));
    const std::string utf8 = AnsiToUtf8(ansi, code_page);
    for (size_t pos = 0; pos < utf8.size();) run.Text.push_back(NextUtf8(utf8, pos));
  }
  if (dx_at != 0 && chars > 0) {
    const uint64_t entries = static_cast<uint64_t>(chars) * ((run.Options & kEtoPdy) ? 2 : 1);
    r.Need(dx_at, entries, 4);
    run.Dx.resize(static_cast<size_t>(entries));
    for (size_t i = 0; i < run.Dx.size(); ++i) run.Dx[i] = r.I32(dx_at + i * 4);
  }
  dc_->TextOut(run);
}

void TEmfPlayer::ExtPen(const TRecordReader& r) {
  TPen pen;
  pen.Style = r.U32(28);
  pen.Width = r.U32(32);
  if (r.U32(36) == kBsNull) pen.Style = (pen.Style & ~kPsStyleMask) | kPsNull;
  pen.Color = static_cast<TColor>(r.U32(40) & 0xFFFFFF);
  const uint32_t entries = r.U32(48);
  if ((pen.Style & kPsStyleMask) == kPsUserStyle) {
    r.Need(52, entries, 4);
    for (uint32_t i = 0; i < entries && i < 32; ++i) pen.UserStyle.push_back(r.U32(52 + i * 4));
  }
  if (!(pen.Style & kPsGeometric) && pen.Width > 1) pen.Width = 1;
  dc_->CreateObject(r.U32(8), MakePen(std::move(pen)));
}

void TEmfPlayer::PatternBrush(const TRecordReader& r, bool mono) {
  TBrush brush;
  brush.Style = kBsDibPatternPt;
  brush.Monochrome = mono;
  const uint32_t bmi_at = r.U32(16), bmi_size = r.U32(20);
  const uint32_t bits_at = r.U32(24), bits_size = r.U32(28);
  brush.Color = 0x808080;  // without a usable pattern
  brush.Pattern = DecodePattern(context_, r.Bytes(bmi_at, bmi_size), bmi_size,
                                r.Bytes(bits_at, bits_size), bits_size);
  dc_->CreateObject(r.U32(8), MakeBrush(std::move(brush)));
}

std::vector<TPointD> TEmfPlayer::RegionRects(const TRecordReader& r, size_t offset, size_t size) {
  std::vector<TPointD> corners;
  if (size < 32) return corners;
  const uint32_t count = r.U32(offset + 8);
  r.Need(offset + 32, count, 16);
  if (static_cast<uint64_t>(count) * 16 + 32 > size) throw TRecordError("the region is cut off");
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + 32 + static_cast<size_t>(i) * 16;
    corners.push_back(Pt32(r, at));
    corners.push_back(Pt32(r, at + 8));
  }
  return corners;
}

void TEmfPlayer::DrawDibAt(const TRecordReader& r, size_t bmi_at, bool dib_rows, double sx,
                           double sy, double sw, double sh, double x, double y, double w, double h,
                           uint32_t rop) {
  const uint32_t info_at = r.U32(bmi_at), info_size = r.U32(bmi_at + 4);
  const uint32_t bits_at = r.U32(bmi_at + 8), bits_size = r.U32(bmi_at + 12);
  const uint8_t* info = r.Bytes(info_at, info_size);
  const uint8_t* bits = r.Bytes(bits_at, bits_size);
  TBitmap bitmap;
  DecodeDib(info, info_size, bits, bits_size, bitmap);
  // Source rows count from the bottom in a bottom-up DIB.
  const TRecordReader header(info, info_size);
  const bool bottom_up = header.U32(0) == 12 || header.I32(8) > 0;
  if (dib_rows && bottom_up) sy = bitmap.Height() - sy - sh;
  dc_->DrawBitmap(bitmap, sx, sy, sw, sh, x, y, w, h, rop);
}

void TEmfPlayer::DecodeDibAt(const TRecordReader& r, size_t bmi_at, TBitmap& bitmap) {
  const uint32_t info_at = r.U32(bmi_at), info_size = r.U32(bmi_at + 4);
  const uint32_t bits_at = r.U32(bmi_at + 8), bits_size = r.U32(bmi_at + 12);
  DecodeDib(r.Bytes(info_at, info_size), info_size, r.Bytes(bits_at, bits_size), bits_size, bitmap);
}

namespace {

// The ternary raster operation of an operation index (the third byte of its code).
uint32_t TernaryOfIndex(uint32_t index) {
  static constexpr uint32_t kKnown[] = {0x00000042, 0x001100A6, 0x00330008, 0x00440328,
                                        0x00550009, 0x005A0049, 0x00660046, 0x008800C6,
                                        0x00AA0029, 0x00BB0226, 0x00C000CA, 0x00CC0020,
                                        0x00EE0086, 0x00F00021, 0x00FB0A09, 0x00FF0062};
  for (uint32_t rop : kKnown) {
    if (rop >> 16 == index) return rop;
  }
  return index << 16;
}

// `bitmap` with the pixels `keep` refuses made transparent.
template <typename TKeep>
void Cutout(const TBitmap& bitmap, TKeep keep, TBitmap& result) {
  std::vector<uint8_t> bgra(static_cast<size_t>(bitmap.Width()) * bitmap.Height() * 4);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      uint8_t* out = &bgra[(static_cast<size_t>(y) * bitmap.Width() + x) * 4];
      const bool kept = keep(x, y, RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]));
      for (int k = 0; k < 3; ++k) out[k] = kept ? row[x * 4 + k] : 0;
      out[3] = kept ? (bitmap.HasAlpha() ? row[x * 4 + 3] : 255) : 0;
    }
  }
  result.SetPixels(bitmap.Width(), bitmap.Height(), std::move(bgra), TPixelFormat::pf32bit, {},
                   true);
}

// Whether the mask's pixel (x, y) is set (a 1 bit, which a mask's colour table gives as its
// second colour); outside the mask nothing is.
bool MaskSet(const TBitmap& mask, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= mask.Width() || y >= mask.Height()) return false;
  const TColor c = mask.Pixel(static_cast<int>(x), static_cast<int>(y));
  if (c == TColor(-1)) return false;
  if (mask.Palette().size() >= 2) return (c & 0xFFFFFF) == (mask.Palette()[1] & 0xFFFFFF);
  return (c & 0xFFFFFF) != 0;
}

}  // namespace

void TEmfPlayer::TransparentBlt(const TRecordReader& r) {
  // The layout of EMR_STRETCHBLT, with the transparent colour where its operation is.
  TBitmap source, cut;
  DecodeDibAt(r, 84, source);
  const TColor transparent = r.U32(40) & 0xFFFFFF;
  Cutout(
      source, [&](int, int, TColor c) { return (c & 0xFFFFFF) != transparent; }, cut);
  dc_->DrawBitmap(cut, r.I32(44), r.I32(48), r.I32(100), r.I32(104), r.I32(24), r.I32(28),
                  r.I32(32), r.I32(36), 0x00CC0020);
}

void TEmfPlayer::MaskBlt(const TRecordReader& r) {
  const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
  const uint32_t rop = r.U32(40);
  const uint32_t fore = rop & 0x00FFFFFF, back = TernaryOfIndex(rop >> 24);
  const double sx = r.I32(44), sy = r.I32(48);
  if (r.U32(96) == 0) {
    // Without source bitmap the foreground operation of brush and destination applies to
    // the whole rectangle (the mask is not consulted).
    dc_->PatBlt(x, y, w, h, fore);
    return;
  }
  TBitmap source;
  DecodeDibAt(r, 84, source);
  if (r.U32(124) == 0) {  // without mask: the foreground operation everywhere
    dc_->DrawBitmap(source, sx, sy, w, h, x, y, w, h, fore);
    return;
  }
  TBitmap mask;
  DecodeDibAt(r, 112, mask);
  // The mask's pixel (xMask, yMask) lies over the source's (xSrc, ySrc): the source is cut
  // into what lies under set mask pixels (the foreground operation's) and the rest (the
  // background's).
  const int64_t dx = int64_t{r.I32(100)} - r.I32(44), dy = int64_t{r.I32(104)} - r.I32(48);
  for (const bool set : {false, true}) {
    const uint32_t op = set ? fore : back;
    if (op == 0x00AA0029) continue;  // the destination stays
    TBitmap cut;
    Cutout(
        source, [&](int u, int v, TColor) { return MaskSet(mask, u + dx, v + dy) == set; }, cut);
    dc_->DrawBitmap(cut, sx, sy, w, h, x, y, w, h, op);
  }
}

void TEmfPlayer::PlgBlt(const TRecordReader& r) {
  // Three corners (upper-left, upper-right, lower-left) of the parallelogram the source
  // rectangle is drawn into; a mask keeps what lies under its set pixels.
  const TPointD p0 = Pt32(r, 24), p1 = Pt32(r, 32), p2 = Pt32(r, 40);
  const double sx = r.I32(48), sy = r.I32(52), sw = r.I32(56), sh = r.I32(60);
  if (r.U32(108) == 0) return;
  TBitmap source, cut;
  DecodeDibAt(r, 96, source);
  const TBitmap* drawn = &source;
  if (r.U32(136) != 0) {
    TBitmap mask;
    DecodeDibAt(r, 124, mask);
    const int64_t dx = int64_t{r.I32(112)} - r.I32(48), dy = int64_t{r.I32(116)} - r.I32(52);
    Cutout(
        source, [&](int u, int v, TColor) { return MaskSet(mask, u + dx, v + dy); }, cut);
    drawn = &cut;
  }
  // The unit square onto the parallelogram, before the world transform.
  TXForm onto;
  onto.M11 = p1.X - p0.X, onto.M12 = p1.Y - p0.Y;
  onto.M21 = p2.X - p0.X, onto.M22 = p2.Y - p0.Y;
  onto.Dx = p0.X, onto.Dy = p0.Y;
  if (!Invertible(onto)) return;
  TDCState& s = dc_->State();
  const TXForm world = s.World;
  s.World = Multiply(onto, world);
  dc_->DrawBitmap(*drawn, sx, sy, sw, sh, 0, 0, 1, 1, 0x00CC0020);
  s.World = world;
}

void TEmfPlayer::Comment(const TRecordReader& r) {
  const uint32_t data_size = r.U32(8);
  r.Need(12, data_size, 1);
  if (data_size < 4) return;
  const uint32_t ident = r.U32(12);
  if (ident == kCommentEmfPlus) return;  // EMF+ records: the EMF records beside them draw
  if (ident != kCommentPublic || data_size < 28 || r.U32(16) != kCommentMultiFormats) return;
  // A picture in several formats: the enhanced metafile among them is played into the
  // output rectangle.
  const TPointD out_lt = Pt32(r, 20), out_rb = Pt32(r, 28);
  const uint32_t formats = r.U32(36);
  r.Need(40, formats, 16);
  for (uint32_t i = 0; i < formats; ++i) {
    const size_t f = 40 + static_cast<size_t>(i) * 16;
    if (r.U32(f) != kEmfSignature) continue;
    const uint32_t nested_size = r.U32(f + 8), nested_at = r.U32(f + 12);
    const uint8_t* nested = r.Bytes(12 + static_cast<size_t>(nested_at), nested_size);
    if (context_.Depth + 1 >= kMaxMetafileNesting) {
      context_.Warn("a picture nested more than " + std::to_string(kMaxMetafileNesting) +
                    " deep is left out");
      return;
    }
    TRecordReader inner(nested, nested_size);
    if (nested_size < 88 || inner.U32(0) != kEmrHeader || inner.U32(40) != kEmfSignature) return;
    const double fl = inner.I32(24), ft = inner.I32(28);
    const double fw = static_cast<double>(inner.I32(32)) - fl;
    const double fh = static_cast<double>(inner.I32(36)) - ft;
    if (fw <= 0 || fh <= 0) return;
    TXForm to_output;
    to_output.M11 = (out_rb.X - out_lt.X) / fw;
    to_output.M22 = (out_rb.Y - out_lt.Y) / fh;
    to_output.Dx = out_lt.X - fl * to_output.M11;
    to_output.Dy = out_lt.Y - ft * to_output.M22;
    const TXForm to_target = Multiply(to_output, dc_->Transform());
    if (!Invertible(to_target)) return;
    TPlayContext inner_context = context_;
    ++inner_context.Depth;
    PlayEmf(cr_, nested, nested_size, to_target, inner_context);
    return;
  }
}

void TEmfPlayer::Record(uint32_t type, const TRecordReader& r) {
  TMetaDC& dc = *dc_;
  TDCState& s = dc.State();
  const auto rect = [&](auto&& f) { f(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); };
  switch (type) {
    case kEmrHeader:
    case kEmrEof:
      break;
    case kEmrPolyBezier:
    case kEmrPolygon:
    case kEmrPolyline:
    case kEmrPolyBezierTo:
    case kEmrPolylineTo:
      Poly(type, r, false);
      break;
    case kEmrPolyBezier16:
    case kEmrPolygon16:
    case kEmrPolyline16:
    case kEmrPolyBezierTo16:
    case kEmrPolylineTo16:
      Poly(type, r, true);
      break;
    case kEmrPolyPolyline:
    case kEmrPolyPolygon:
      PolyPoly(type, r, false);
      break;
    case kEmrPolyPolyline16:
    case kEmrPolyPolygon16:
      PolyPoly(type, r, true);
      break;
    case kEmrPolyDraw:
      PolyDraw(r, false);
      break;
    case kEmrPolyDraw16:
      PolyDraw(r, true);
      break;
    case kEmrSetWindowExtEx:
      dc.SetWindowExt(r.I32(8), r.I32(12));
      break;
    case kEmrSetWindowOrgEx:
      dc.SetWindowOrg(r.I32(8), r.I32(12));
      break;
    case kEmrSetViewportExtEx:
      dc.SetViewportExt(r.I32(8), r.I32(12));
      break;
    case kEmrSetViewportOrgEx:
      dc.SetViewportOrg(r.I32(8), r.I32(12));
      break;
    case kEmrSetBrushOrgEx:
      s.BrushOrgX = r.I32(8), s.BrushOrgY = r.I32(12);
      break;
    case kEmrScaleViewportExtEx:
      dc.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
      break;
    case kEmrScaleWindowExtEx:
      dc.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
      break;
    case kEmrSetPixelV:
      dc.SetPixel(r.I32(8), r.I32(12), static_cast<TColor>(r.U32(16) & 0xFFFFFF));
      break;
    case kEmrSetMapMode:
      dc.SetMapMode(r.I32(8));
      break;
    case kEmrSetBkMode:
      s.BkMode = r.I32(8);
      break;
    case kEmrSetPolyFillMode:
      s.PolyFillMode = r.I32(8);
      break;
    case kEmrSetRop2:
      s.Rop2 = r.I32(8);
      break;
    case kEmrSetStretchBltMode:
      s.StretchMode = r.I32(8);
      break;
    case kEmrSetTextAlign:
      s.TextAlign = r.U32(8);
      break;
    case kEmrSetTextColor:
      s.TextColor = static_cast<TColor>(r.U32(8) & 0xFFFFFF);
      break;
    case kEmrSetBkColor:
      s.BkColor = static_cast<TColor>(r.U32(8) & 0xFFFFFF);
      break;
    case kEmrMoveToEx:
      dc.MoveTo(r.I32(8), r.I32(12));
      break;
    case kEmrLineTo:
      dc.LineTo(r.I32(8), r.I32(12));
      break;
    case kEmrExcludeClipRect:
      rect([&](double l, double t, double rr, double b) { dc.ExcludeClipRect(l, t, rr, b); });
      break;
    case kEmrIntersectClipRect:
      rect([&](double l, double t, double rr, double b) { dc.IntersectClipRect(l, t, rr, b); });
      break;
    case kEmrSaveDC:
      dc.SaveDC();
      break;
    case kEmrRestoreDC:
      dc.RestoreDC(r.I32(8));
      break;
    case kEmrSetWorldTransform:
    case kEmrModifyWorldTransform: {
      TXForm x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      if (type == kEmrSetWorldTransform) {
        dc.SetWorldTransform(x);
      } else {
        dc.ModifyWorldTransform(x, r.U32(32));
      }
      break;
    }
    case kEmrSelectObject:
      dc.SelectObject(r.U32(8));
      break;
    case kEmrDeleteObject:
      dc.DeleteObject(r.U32(8));
      break;
    case kEmrCreatePen: {
      TPen pen;
      pen.Style = r.U32(12);
      pen.Width = r.I32(16);
      pen.Color = static_cast<TColor>(r.U32(24) & 0xFFFFFF);
      dc.CreateObject(r.U32(8), MakePen(std::move(pen)));
      break;
    }
    case kEmrExtCreatePen:
      ExtPen(r);
      break;
    case kEmrCreateBrushIndirect: {
      TBrush brush;
      brush.Style = r.U32(12);
      brush.Color = static_cast<TColor>(r.U32(16) & 0xFFFFFF);
      brush.Hatch = r.U32(20);
      dc.CreateObject(r.U32(8), MakeBrush(std::move(brush)));
      break;
    }
    case kEmrCreateMonoBrush:
      PatternBrush(r, true);
      break;
    case kEmrCreateDibPatternBrushPt:
      PatternBrush(r, false);
      break;
    case kEmrCreatePalette:
      dc.CreateObject(r.U32(8), MakeOther());
      break;
    case kEmrExtCreateFontIndirectW:
      Font(r);
      break;
    case kEmrEllipse:
      rect([&](double l, double t, double rr, double b) { dc.Ellipse(l, t, rr, b); });
      break;
    case kEmrRectangle:
      rect([&](double l, double t, double rr, double b) { dc.Rectangle(l, t, rr, b); });
      break;
    case kEmrRoundRect:
      dc.RoundRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28));
      break;
    case kEmrArc:
    case kEmrChord:
    case kEmrPie:
    case kEmrArcTo: {
      const auto kind = type == kEmrArc     ? TMetaDC::TArcKind::akArc
                        : type == kEmrChord ? TMetaDC::TArcKind::akChord
                        : type == kEmrPie   ? TMetaDC::TArcKind::akPie
                                            : TMetaDC::TArcKind::akArcTo;
      dc.Arc(kind, r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28), r.I32(32),
             r.I32(36));
      break;
    }
    case kEmrAngleArc: {
      const double cx = r.I32(8), cy = r.I32(12), radius = r.U32(16);
      const double start = r.F32(20) * std::numbers::pi / 180,
                   sweep = r.F32(24) * std::numbers::pi / 180;
      if (!std::isfinite(start) || !std::isfinite(sweep) || radius > 1e9) break;
      const double y_sign = -1;  // angles count counter-clockwise with y down
      const double xs = cx + radius * std::cos(start), ys = cy + y_sign * radius * std::sin(start);
      const double xe = cx + radius * std::cos(start + sweep),
                   ye = cy + y_sign * radius * std::sin(start + sweep);
      const bool saved = s.Clockwise;
      s.Clockwise = sweep < 0;
      dc.Arc(TMetaDC::TArcKind::akArcTo, cx - radius, cy - radius, cx + radius, cy + radius, xs, ys,
             xe, ye);
      s.Clockwise = saved;
      break;
    }
    case kEmrSetArcDirection:
      s.Clockwise = r.I32(8) == 2;
      break;
    case kEmrSetMiterLimit:
      s.MiterLimit = r.U32(8);
      break;
    case kEmrBeginPath:
      dc.BeginPath();
      break;
    case kEmrEndPath:
      dc.EndPath();
      break;
    case kEmrCloseFigure:
      dc.CloseFigure();
      break;
    case kEmrFillPath:
      dc.FillPath();
      break;
    case kEmrStrokeAndFillPath:
      dc.StrokeAndFillPath();
      break;
    case kEmrStrokePath:
      dc.StrokePath();
      break;
    case kEmrWidenPath:
      dc.WidenPath();
      break;
    case kEmrFlattenPath:
      break;  // curves drawn flat or not look the same
    case kEmrAbortPath:
      dc.AbortPath();
      break;
    case kEmrSelectClipPath:
      dc.SelectClipPath(r.I32(8));
      break;
    case kEmrExtSelectClipRgn: {
      const uint32_t region_size = r.U32(8);
      r.Need(16, region_size, 1);
      dc.SelectClipRegion(RegionRects(r, 16, region_size), r.I32(12));
      break;
    }
    case kEmrFillRgn: {
      const uint32_t region_size = r.U32(24);
      r.Need(32, region_size, 1);
      dc.FillDeviceRects(RegionRects(r, 32, region_size), dc.Object(r.U32(28)));
      break;
    }
    case kEmrPaintRgn: {
      const uint32_t region_size = r.U32(24);
      r.Need(28, region_size, 1);
      dc.FillDeviceRects(RegionRects(r, 28, region_size), s.Brush);
      break;
    }
    case kEmrGdiComment:
      Comment(r);
      break;
    case kEmrExtTextOutA:
      Text(r, false);
      break;
    case kEmrSmallTextOut:
      SmallText(r);
      break;
    case kEmrGradientFill:
      Gradient(r);
      break;
    case kEmrExtTextOutW:
      Text(r, true);
      break;
    case kEmrPolyTextOutA:
    case kEmrPolyTextOutW:
      PolyText(r, type == kEmrPolyTextOutW);
      break;
    case kEmrTransparentBlt:
      TransparentBlt(r);
      break;
    case kEmrMaskBlt:
      MaskBlt(r);
      break;
    case kEmrPlgBlt:
      PlgBlt(r);
      break;
    case kEmrStretchDIBits:
      DrawDibAt(r, 48, true, r.I32(32), r.I32(36), r.I32(40), r.I32(44), r.I32(24), r.I32(28),
                r.I32(72), r.I32(76), r.U32(68));
      break;
    case kEmrSetDIBitsToDevice:
      DrawDibAt(r, 48, true, r.I32(32), r.I32(36), r.I32(40), r.I32(44), r.I32(24), r.I32(28),
                r.I32(40), r.I32(44), 0x00CC0020);
      break;
    case kEmrBitBlt:
    case kEmrStretchBlt:
    case kEmrAlphaBlend: {
      const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
      const uint32_t rop = type == kEmrAlphaBlend ? 0x00CC0020 : r.U32(40);
      if (r.U32(88) == 0) {  // no source bitmap: a pattern operation
        dc.PatBlt(x, y, w, h, rop);
        break;
      }
      const bool sized = type != kEmrBitBlt;
      const double sw = sized ? r.I32(100) : w, sh = sized ? r.I32(104) : h;
      DrawDibAt(r, 84, false, r.I32(44), r.I32(48), sw, sh, x, y, w, h, rop);
      break;
    }
    default:
      break;  // unknown or without effect on the picture: skipped by its size
  }
}

}  // namespace

void PlayEmf(cairo_t* cr, const uint8_t* data, size_t size, const TXForm& frame_to_target,
             const TPlayContext& context) {
  TEmfPlayer(cr, data, size, frame_to_target, context).Play();
}

}  // namespace lumo::metafile
