// The metafile player's entry points and what its record loops share: the bounds-checked
// record reader, transforms, the drawing objects (with the stock objects) and the decoding
// of device-independent bitmaps.
#include "platform/MetafilePlayer.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo {

namespace metafile {

// ---- Record reader ---------------------------------------------------------------------------

void TRecordReader::Need(size_t offset, uint64_t count, size_t item_size) const {
  if (offset > size_ || count > (size_ - offset) / (item_size ? item_size : 1)) {
    throw TRecordError("the record of " + std::to_string(size_) + " bytes is too short for " +
                       std::to_string(count) + " items at offset " + std::to_string(offset));
  }
}

uint8_t TRecordReader::U8(size_t offset) const {
  Need(offset, 1, 1);
  return data_[offset];
}

uint16_t TRecordReader::U16(size_t offset) const {
  Need(offset, 1, 2);
  return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
}

uint32_t TRecordReader::U32(size_t offset) const {
  Need(offset, 1, 4);
  const uint8_t* p = data_ + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float TRecordReader::F32(size_t offset) const {
  const uint32_t bits = U32(offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

const uint8_t* TRecordReader::Bytes(size_t offset, uint64_t count) const {
  Need(offset, count, 1);
  return data_ + offset;
}

// ---- Transforms ------------------------------------------------------------------------------

TXForm Multiply(const TXForm& a, const TXForm& b) {
  TXForm r;
  r.M11 = a.M11 * b.M11 + a.M12 * b.M21;
  r.M12 = a.M11 * b.M12 + a.M12 * b.M22;
  r.M21 = a.M21 * b.M11 + a.M22 * b.M21;
  r.M22 = a.M21 * b.M12 + a.M22 * b.M22;
  r.Dx = a.Dx * b.M11 + a.Dy * b.M21 + b.Dx;
  r.Dy = a.Dx * b.M12 + a.Dy * b.M22 + b.Dy;
  return r;
}

bool Invertible(const TXForm& x) {
  const double det = x.M11 * x.M22 - x.M12 * x.M21;
  return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(x.Dx) && std::isfinite(x.Dy);
}

// ---- Objects ---------------------------------------------------------------------------------

TGdiObjectPtr MakePen(TPen pen) {
  auto o = std::make_shared<TGdiObject>();
  o->Kind = TGdiObject::TKind::koPen;
  o->Pen = std::move(pen);
  return o;
}

TGdiObjectPtr MakeBrush(TBrush brush) {
  auto o = std::make_shared<TGdiObject>();
  o->Kind = TGdiObject::TKind::koBrush;
  o->Brush = std::move(brush);
  return o;
}

TGdiObjectPtr MakeFont(TLogFont font) {
  auto o = std::make_shared<TGdiObject>();
  o->Kind = TGdiObject::TKind::koFont;
  o->Font = std::move(font);
  return o;
}

TGdiObjectPtr MakeOther() {
  return std::make_shared<TGdiObject>();
}

TGdiObjectPtr StockObject(uint32_t index) {
  auto brush = [](TColor color, uint32_t style = kBsSolid) {
    TBrush b;
    b.Style = style;
    b.Color = color;
    return MakeBrush(b);
  };
  auto pen = [](TColor color, uint32_t style = kPsSolid) {
    TPen p;
    p.Style = style;
    p.Color = color;
    return MakePen(p);
  };
  auto font = [](const char* face, bool fixed) {
    TLogFont f;
    f.Height = fixed ? 12 : 16;
    f.Face = face;
    f.PitchAndFamily = fixed ? 1 : 2;
    return MakeFont(f);
  };
  switch (index) {
    case 0:
      return brush(0xFFFFFF);  // WHITE_BRUSH
    case 1:
      return brush(0xC0C0C0);
    case 2:
      return brush(0x808080);
    case 3:
      return brush(0x404040);
    case 4:
      return brush(0x000000);  // BLACK_BRUSH
    case 5:
      return brush(0, kBsNull);
    case 6:
      return pen(0xFFFFFF);
    case 7:
      return pen(0x000000);  // BLACK_PEN
    case 8:
      return pen(0, kPsNull);
    case 10:
    case 11:
    case 16:
      return font("Courier New", true);
    case 12:
    case 13:
    case 14:
    case 17:
      return font("Arial", false);
    case 18:
      return brush(0xFFFFFF);  // DC_BRUSH
    case 19:
      return pen(0x000000);  // DC_PEN
    default:
      return nullptr;
  }
}

// ---- Device-independent bitmaps --------------------------------------------------------------

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void DecodeDib(const uint8_t* info, size_t info_size, const uint8_t* bits, size_t bits_size,
               TBitmap& bitmap) {
  // A BMP file is the file header, then the info header with colour table, then the bits.
  std::vector<uint8_t> file;
  file.reserve(14 + info_size + bits_size);
  file.push_back('B');
  file.push_back('M');
  Put32(file, static_cast<uint32_t>(14 + info_size + bits_size));
  Put32(file, 0);
  Put32(file, static_cast<uint32_t>(14 + info_size));
  file.insert(file.end(), info, info + info_size);
  file.insert(file.end(), bits, bits + bits_size);
  DecodeBmp(file.data(), file.size(), bitmap);
}

namespace {
// A brush pattern of more pixels than this is drawn in grey; all patterns of one picture
// together may hold this many pixels more.
constexpr int64_t kMaxPatternPixels = 512 * 512;
constexpr int64_t kMaxPatternPixelsTotal = int64_t{1} << 24;
}  // namespace

std::shared_ptr<TBitmap> DecodePattern(const TPlayContext& context, const uint8_t* info,
                                       size_t info_size, const uint8_t* bits, size_t bits_size) {
  if (info_size < 12) {
    context.Warn("a pattern brush without bitmap header is drawn grey");
    return nullptr;
  }
  const bool core = Le32(info) == 12;
  const int64_t width =
      core ? Le16(info + 4) : std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(info + 4))));
  const int64_t height =
      core ? Le16(info + 6) : std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(info + 8))));
  if (width * height > kMaxPatternPixels) {
    context.Warn("a pattern brush of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is drawn grey");
    return nullptr;
  }
  if (*context.PatternPixels + width * height > kMaxPatternPixelsTotal) {
    context.Warn("the pattern brushes exceed " + std::to_string(kMaxPatternPixelsTotal) +
                 " pixels: the rest are drawn grey");
    return nullptr;
  }
  *context.PatternPixels += width * height;
  auto bitmap = std::make_shared<TBitmap>();
  try {
    DecodeDib(info, info_size, bits, bits_size, *bitmap);
  } catch (const EInvalidGraphic& e) {
    context.Warn(std::string("a pattern brush is drawn grey: ") + e.what());
    return nullptr;
  }
  return bitmap;
}

size_t PackedDibHeaderSize(const uint8_t* dib, size_t size) {
  if (size < 12) return 0;
  const uint32_t header = Le32(dib);
  if (header == 12) {
    const unsigned bit_count = Le16(dib + 10);
    const size_t colors = bit_count <= 8 ? (size_t{1} << bit_count) : 0;
    const size_t total = 12 + colors * 3;
    return total <= size ? total : 0;
  }
  if (header < 40 || header > size || size < 40) return 0;
  const unsigned bit_count = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16);
  const uint32_t used = Le32(dib + 32);
  uint64_t colors = used ? used : (bit_count <= 8 ? (uint64_t{1} << bit_count) : 0);
  uint64_t total = header;
  if (header == 40 && compression == 3) total += 12;  // BI_BITFIELDS masks
  if (header == 40 && compression == 6) total += 16;  // BI_ALPHABITFIELDS masks
  total += colors * 4;
  return total <= size ? static_cast<size_t>(total) : 0;
}

// ---- Windows metafile bounds -----------------------------------------------------------------

bool WmfBounds(const uint8_t* data, size_t size, TWmfBounds& bounds) {
  constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
  bounds = {};
  if (size >= 22 && Le32(data) == kPlaceableKey) {
    const auto s16 = [&](size_t at) { return static_cast<int16_t>(Le16(data + at)); };
    bounds.Placeable = true;
    bounds.Left = s16(6);
    bounds.Top = s16(8);
    bounds.Width = static_cast<double>(s16(10)) - s16(6);
    bounds.Height = static_cast<double>(s16(12)) - s16(8);
    bounds.UnitsPerInch = Le16(data + 14);
    bounds.RecordsOffset = 22;
    return bounds.Width != 0 && bounds.Height != 0;
  }
  if (size < 18) return false;
  const size_t header_words = Le16(data + 2);
  bool have_org = false, have_ext = false;
  size_t at = header_words * 2;
  for (int records = 0; at + 6 <= size && records < 10000; ++records) {
    const uint64_t words = Le32(data + at);
    const uint16_t function = Le16(data + at + 4);
    if (words < 3 || words * 2 > size - at || function == 0) break;
    const auto s16 = [&](size_t word) {
      return static_cast<int16_t>(Le16(data + at + 6 + word * 2));
    };
    if (words >= 5 && function == 0x020B && !have_org) {  // META_SETWINDOWORG: y, x
      bounds.Top = s16(0), bounds.Left = s16(1), have_org = true;
    } else if (words >= 5 && function == 0x020C && !have_ext) {  // META_SETWINDOWEXT: y, x
      bounds.Height = s16(0), bounds.Width = s16(1), have_ext = true;
    }
    if (have_ext && have_org) break;
    at += static_cast<size_t>(words) * 2;
  }
  return have_ext && bounds.Width != 0 && bounds.Height != 0;
}

}  // namespace metafile

// ---- Entry points ----------------------------------------------------------------------------

namespace {

constexpr uint32_t kEmfSignature = 0x464D4520;

bool IsEmf(const uint8_t* data, size_t size) {
  return size >= 88 && metafile::Le32(data) == 1 && metafile::Le32(data + 40) == kEmfSignature;
}

// The bitmap's pixels as an opaque Cairo surface and back.
cairo_surface_t* SurfaceFromBitmap(const TBitmap& bitmap) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.Width(), bitmap.Height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    std::memcpy(row, bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()) * 4);
    for (int x = 0; x < bitmap.Width(); ++x) row[x * 4 + 3] = 0xFF;
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

void SurfaceToBitmap(cairo_surface_t* surface, TBitmap& bitmap) {
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = bitmap.Width();
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * bitmap.Height() * 4);
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* out = bgra.data() + static_cast<size_t>(y) * width * 4;
    std::memcpy(out, pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x) out[x * 4 + 3] = 0xFF;
  }
  bitmap.SetPixels(width, bitmap.Height(), std::move(bgra), bitmap.PixelFormat());
}

}  // namespace

TMetafilePlayback PlayMetafileBytes(const uint8_t* data, size_t size, TBitmap& target) {
  TMetafilePlayback result;
  if (!data || size == 0 || target.Empty()) return result;
  cairo_surface_t* surface = SurfaceFromBitmap(target);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    result.Warnings.push_back("no drawing surface of " + std::to_string(target.Width()) + " x " +
                              std::to_string(target.Height()) + " pixels");
    cairo_surface_destroy(surface);
    return result;
  }
  cairo_t* cr = cairo_create(surface);
  metafile::TPlayContext context;
  context.Result = &result;
  int64_t pattern_pixels = 0;
  context.PatternPixels = &pattern_pixels;
  if (IsEmf(data, size)) {
    const auto frame = [&](size_t at) { return static_cast<int32_t>(metafile::Le32(data + at)); };
    const double left = frame(24), top = frame(28);
    const double width = static_cast<double>(frame(32)) - left;
    const double height = static_cast<double>(frame(36)) - top;
    if (width > 0 && height > 0) {
      metafile::TXForm f;
      f.M11 = target.Width() / width;
      f.M22 = target.Height() / height;
      f.Dx = -left * f.M11;
      f.Dy = -top * f.M22;
      metafile::PlayEmf(cr, data, size, f, context);
    } else {
      result.Warnings.push_back("the picture's frame is empty");
    }
  } else {
    metafile::PlayWmf(cr, data, size, target.Width(), target.Height(), context);
  }
  cairo_destroy(cr);
  SurfaceToBitmap(surface, target);
  cairo_surface_destroy(surface);
  return result;
}

TMetafilePlayback PlayMetafile(const TMetafile& metafile, TBitmap& target) {
  return PlayMetafileBytes(metafile.Bytes().data(), metafile.Bytes().size(), target);
}

void StretchDrawMetafile(const TMetafile& metafile, TBitmap& target) {
  const TMetafilePlayback played = PlayMetafile(metafile, target);
  for (const std::string& warning : played.Warnings) {
    ShowMessage(std::string(metafile.Enhanced() ? "Enhanced metafile" : "Windows metafile") +
                " of " + std::to_string(metafile.Width()) + " x " +
                std::to_string(metafile.Height()) + " pixels: " + warning);
  }
}

}  // namespace lumo
