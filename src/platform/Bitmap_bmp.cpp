// The BMP codec of TBitmap: reading every header generation (OS/2 core and 2.x headers,
// BITMAPINFOHEADER and its V2 to V5 extensions), 1 to 32 bits per pixel, RLE4, RLE8, bit
// fields, top-down rows and embedded JPEG/PNG data; writing at the bitmap's own depth.
// Icon images (a device-independent bitmap plus a transparency mask) share the reader.
#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "platform/Bitmap.h"
#include "platform/Jpeg.h"

namespace lumo {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitfields = 6;

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class BmpError {
 public:
  explicit BmpError(const char* base) : base_(base) {}
  [[noreturn]] void operator()(const std::string& detail) const {
    throw EInvalidGraphic(std::string(base_) + ": " + detail);
  }

 private:
  const char* base_;
};

// One colour channel described by a bit mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  uint8_t Extract(uint32_t value) const {
    if (max == 0) return 0;
    const uint64_t v = (value & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

struct DibHeader {
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;  // absolute
  bool top_down = false;
  int bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t colors_used = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool use_alpha_mask = false;
  size_t palette_entry = 4;
  size_t after_header = 0;  // offset of what follows header and masks
};

DibHeader ReadDibHeader(const uint8_t* d, size_t size, size_t start, bool icon,
                        const BmpError& bad) {
  DibHeader h;
  if (size < start + 4) bad("the bitmap information header is missing");
  h.header_size = Le32(d + start);
  const uint32_t hs = h.header_size;
  if (hs < 12 || hs > size - start) {
    bad("the bitmap information header of " + std::to_string(hs) + " bytes does not fit the " +
        std::to_string(size - start) + " bytes after it");
  }
  const uint8_t* p = d + start;
  int planes = 0;
  bool os2_v2 = false;
  if (hs == 12) {  // OS/2 1.x BITMAPCOREHEADER
    h.width = Le16(p + 4);
    h.height = Le16(p + 6);
    planes = Le16(p + 8);
    h.bits = Le16(p + 10);
    h.palette_entry = 3;
  } else if (hs >= 16) {
    const bool windows = hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124;
    os2_v2 = !windows && hs <= 64;
    if (!windows && !os2_v2) bad("unsupported information header size " + std::to_string(hs));
    auto field = [&](uint32_t offset) -> uint32_t {
      return offset + 4 <= hs ? Le32(p + offset) : 0;
    };
    h.width = static_cast<int32_t>(Le32(p + 4));
    const auto height = static_cast<int32_t>(Le32(p + 8));
    planes = Le16(p + 12);
    h.bits = Le16(p + 14);
    h.compression = field(16);
    h.colors_used = field(32);
    if (height == INT32_MIN) bad("the height is out of range");
    h.top_down = height < 0 && !os2_v2;
    h.height = height < 0 ? -static_cast<int64_t>(height) : height;
    if (os2_v2 && (h.compression == 3 || h.compression == 4)) {
      bad("OS/2 Huffman and RLE24 compression are not supported");
    }
    if (hs >= 52) {
      h.masks[0] = field(40);
      h.masks[1] = field(44);
      h.masks[2] = field(48);
    }
    if (hs >= 56) h.masks[3] = field(52);
  } else {
    bad("unsupported information header size " + std::to_string(hs));
  }
  h.after_header = start + hs;
  if (icon) h.height /= 2;  // the height covers the image and its mask

  if (planes != 1) bad("the header gives " + std::to_string(planes) + " planes, expected 1");
  if (h.width <= 0) bad("the width " + std::to_string(h.width) + " is not positive");
  if (h.height <= 0) bad("the height is 0");
  if (h.width > kMaxBitmapDimension || h.height > kMaxBitmapDimension ||
      h.width * h.height > MaxBitmapPixels()) {
    bad("the size " + std::to_string(h.width) + " x " + std::to_string(h.height) +
        " exceeds the limit of " + std::to_string(kMaxBitmapDimension) + " pixels a side and " +
        std::to_string(MaxBitmapPixels()) + " pixels in all");
  }

  const bool embedded = h.compression == kBiJpeg || h.compression == kBiPng;
  const int b = h.bits;
  if (!embedded && b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
    bad(std::to_string(b) + " bits per pixel are not supported");
  }
  if (hs == 12 && (b == 16 || b == 32))
    bad(std::to_string(b) + " bits per pixel need a newer header");
  switch (h.compression) {
    case kBiRgb:
    case kBiJpeg:
    case kBiPng:
      break;
    case kBiRle8:
      if (b != 8) bad("RLE8 compression needs 8 bits per pixel, not " + std::to_string(b));
      break;
    case kBiRle4:
      if (b != 4) bad("RLE4 compression needs 4 bits per pixel, not " + std::to_string(b));
      break;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (b != 16 && b != 32) {
        bad("bit-field compression needs 16 or 32 bits per pixel, not " + std::to_string(b));
      }
      const size_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
      if (hs == 40) {
        if (size < h.after_header + count * 4) bad("the colour masks are missing");
        for (size_t i = 0; i < count; ++i) h.masks[i] = Le32(d + h.after_header + i * 4);
        h.after_header += count * 4;
      }
      h.use_alpha_mask = h.masks[3] != 0 && (hs >= 56 || count == 4);
      break;
    }
    default:
      bad("compression method " + std::to_string(h.compression) + " is not supported");
  }
  if (h.compression == kBiRgb) {
    if (b == 16) {
      h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else if (b == 32) {
      h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
    }
    h.masks[3] = 0;
  }
  return h;
}

std::vector<TColor> ReadPalette(const uint8_t* d, size_t size, DibHeader& h, const BmpError& bad) {
  std::vector<TColor> palette;
  if (h.bits > 8 || h.compression == kBiJpeg || h.compression == kBiPng) return palette;
  const size_t full = size_t{1} << h.bits;
  const size_t count = h.colors_used == 0 ? full : std::min<size_t>(h.colors_used, full);
  const size_t bytes = count * h.palette_entry;
  if (size < h.after_header || size - h.after_header < bytes) {
    bad("the colour table of " + std::to_string(count) + " entries is cut off");
  }
  const uint8_t* p = d + h.after_header;
  for (size_t i = 0; i < count; ++i, p += h.palette_entry) palette.push_back(RGB(p[2], p[1], p[0]));
  // Entries beyond the 2^bits that the file still declares are skipped.
  const size_t declared = std::max<size_t>(h.colors_used, count) * h.palette_entry;
  h.after_header += std::min(declared, size - h.after_header);
  return palette;
}

class PixelSink {
 public:
  PixelSink(const DibHeader& h, const std::vector<TColor>& palette)
      : w_(static_cast<int>(h.width)),
        h_(static_cast<int>(h.height)),
        top_down_(h.top_down),
        palette_(palette),
        pixels_(TPixelBuffer::Allocate(static_cast<size_t>(w_) * h_ * 4)) {}

  int width() const { return w_; }
  int height() const { return h_; }
  // Row as stored in the file (0 = first stored row).
  uint8_t* Row(int stored_row) {
    const int r = top_down_ ? stored_row : h_ - 1 - stored_row;
    return pixels_->Data() + static_cast<size_t>(r) * w_ * 4;
  }
  void PutColor(uint8_t* dst, TColor c) {
    dst[0] = GetBValue(c), dst[1] = GetGValue(c), dst[2] = GetRValue(c), dst[3] = 0xFF;
  }
  void PutIndex(uint8_t* dst, unsigned index) {
    PutColor(dst, index < palette_.size() ? palette_[index] : clBlack);
  }
  void FillIndex(unsigned index) {
    for (int y = 0; y < h_; ++y) {
      uint8_t* row = Row(y);
      for (int x = 0; x < w_; ++x) PutIndex(row + x * 4, index);
    }
  }
  // Every decoder writes all pixels (RLE fills the picture first).
  uint8_t* data() { return pixels_->Data(); }
  size_t size() const { return pixels_->Size(); }
  std::shared_ptr<TPixelBuffer> TakePixels() { return std::move(pixels_); }

 private:
  int w_;
  int h_;
  bool top_down_;
  const std::vector<TColor>& palette_;
  std::shared_ptr<TPixelBuffer> pixels_;
};

// Bytes the uncompressed rows need; the padding of the last row may be missing.
uint64_t UncompressedSize(const DibHeader& h) {
  const uint64_t row_bytes = (static_cast<uint64_t>(h.width) * h.bits + 7) / 8;
  const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  return stride * (h.height - 1) + row_bytes;
}

// Checks that the data present can hold the picture before any pixel memory is taken.
void CheckDataPresent(const DibHeader& h, size_t size, size_t offset, const BmpError& bad) {
  const uint64_t present = size - offset;
  const uint64_t pixels = static_cast<uint64_t>(h.width) * h.height;
  if (h.compression == kBiRle4 || h.compression == kBiRle8) {
    // A run codes at most 255 pixels in 2 bytes; only skipped areas code more, and a
    // picture made mostly of them is no picture.
    if (pixels > std::max<uint64_t>(present * 256, kMinPlausiblePixels)) {
      bad("the " + std::to_string(present) + " bytes of compressed data cannot hold " +
          std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
    }
    return;
  }
  const uint64_t needed = UncompressedSize(h);
  if (present < needed) {
    bad("the pixel data ends early: " + std::to_string(present) + " of " + std::to_string(needed) +
        " bytes present");
  }
}

void DecodeUncompressed(const uint8_t* d, size_t offset, const DibHeader& h, PixelSink& sink) {
  const int w = sink.width();
  const uint64_t stride = (static_cast<uint64_t>(w) * h.bits + 31) / 32 * 4;
  const Channel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.use_alpha_mask ? h.masks[3] : 0);
  if (h.bits == 24) {
    // The common case in a loop of its own, which the compiler can vectorise.
    for (int y = 0; y < sink.height(); ++y) {
      const uint8_t* src = d + offset + y * stride;
      uint8_t* dst = sink.Row(y);
      for (int x = 0; x < w; ++x, src += 3, dst += 4) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 0xFF;
      }
    }
    return;
  }
  for (int y = 0; y < sink.height(); ++y) {
    const uint8_t* src = d + offset + y * stride;
    uint8_t* dst = sink.Row(y);
    for (int x = 0; x < w; ++x, dst += 4) {
      switch (h.bits) {
        case 1:
          sink.PutIndex(dst, (src[x >> 3] >> (7 - (x & 7))) & 1);
          break;
        case 4:
          sink.PutIndex(dst, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
          break;
        case 8:
          sink.PutIndex(dst, src[x]);
          break;
        case 24:
          dst[0] = src[x * 3], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3 + 2], dst[3] = 0xFF;
          break;
        default: {
          const uint32_t v = h.bits == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
          dst[0] = b.Extract(v), dst[1] = g.Extract(v), dst[2] = r.Extract(v);
          dst[3] = a.max ? a.Extract(v) : 0xFF;
        }
      }
    }
  }
}

void DecodeRle(const uint8_t* d, size_t size, size_t offset, const DibHeader& h, PixelSink& sink,
               const BmpError& bad) {
  const bool rle8 = h.compression == kBiRle8;
  // Pixels the stream skips keep the first palette colour.
  sink.FillIndex(0);
  int64_t x = 0;
  int64_t y = 0;
  size_t p = offset;
  auto put = [&](unsigned index) {
    if (x < sink.width() && y < sink.height())
      sink.PutIndex(sink.Row(static_cast<int>(y)) + x * 4, index);
    ++x;
  };
  while (y < sink.height()) {
    if (p + 2 > size) bad("the compressed pixel data ends early");
    const unsigned n = d[p];
    const unsigned c = d[p + 1];
    p += 2;
    if (n > 0) {
      for (unsigned k = 0; k < n; ++k) put(rle8 ? c : (k & 1) ? c & 0x0F : c >> 4);
    } else if (c == 0) {
      x = 0, ++y;
    } else if (c == 1) {
      return;
    } else if (c == 2) {
      if (p + 2 > size) bad("the compressed pixel data ends early");
      x += d[p];
      y += d[p + 1];
      p += 2;
    } else {
      const size_t bytes = rle8 ? c : (c + 1) / 2;
      if (size - p < bytes) bad("the compressed pixel data ends early");
      for (unsigned k = 0; k < c; ++k) {
        put(rle8 ? d[p + k] : (k & 1) ? d[p + k / 2] & 0x0F : d[p + k / 2] >> 4);
      }
      p += std::min(size - p, (bytes + 1) & ~size_t{1});
    }
  }
}

TPixelFormat FormatOf(const DibHeader& h) {
  switch (h.bits) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 16:
      if (h.masks[0] == 0x7C00 && h.masks[1] == 0x03E0 && h.masks[2] == 0x001F) {
        return TPixelFormat::pf15bit;
      }
      if (h.masks[0] == 0xF800 && h.masks[1] == 0x07E0 && h.masks[2] == 0x001F) {
        return TPixelFormat::pf16bit;
      }
      return TPixelFormat::pfCustom;
    case 32:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pf24bit;
  }
}

// Reads a DIB starting at `start`; `pixel_offset` 0 means right after the colour table.
void DecodeDib(const uint8_t* d, size_t size, size_t start, size_t pixel_offset, bool icon,
               TBitmap& bitmap, const BmpError& bad) {
  DibHeader h = ReadDibHeader(d, size, start, icon, bad);
  if (icon && h.bits == 32 && h.compression == kBiRgb) {
    // The fourth byte of a 32-bit icon image is its alpha channel.
    h.masks[3] = 0xFF000000;
    h.use_alpha_mask = true;
  }
  std::vector<TColor> palette = ReadPalette(d, size, h, bad);
  const size_t offset = pixel_offset ? pixel_offset : h.after_header;
  if (offset >= size) {
    bad("the pixel data offset " + std::to_string(offset) + " lies beyond the end of the data (" +
        std::to_string(size) + " bytes)");
  }
  if (offset < start + h.header_size) {
    bad("the pixel data offset " + std::to_string(offset) + " lies inside the header");
  }
  if (h.compression == kBiJpeg || h.compression == kBiPng) {
    if (h.compression == kBiJpeg) {
      JpegDecode(d + offset, size - offset, bitmap);
    } else {
      DecodePng(d + offset, size - offset, bitmap);
    }
    return;
  }
  CheckDataPresent(h, size, offset, bad);
  PixelSink sink(h, palette);
  if (h.compression == kBiRle4 || h.compression == kBiRle8) {
    DecodeRle(d, size, offset, h, sink, bad);
  } else {
    DecodeUncompressed(d, offset, h, sink);
  }
  uint8_t* px = sink.data();
  bool has_alpha = false;
  if (h.use_alpha_mask) {
    bool any_visible = false;
    for (size_t i = 3; i < sink.size(); i += 4) {
      any_visible |= px[i] != 0;
      has_alpha |= px[i] != 0xFF;
    }
    // An alpha channel that is zero everywhere is unused, not a transparent picture.
    if (!any_visible) {
      for (size_t i = 3; i < sink.size(); i += 4) px[i] = 0xFF;
      has_alpha = false;
    }
  }
  if (icon && !has_alpha) {
    // The AND mask after the pixels: a set bit is a transparent pixel.
    const uint64_t stride = (static_cast<uint64_t>(sink.width()) + 31) / 32 * 4;
    const uint64_t xor_stride = (static_cast<uint64_t>(sink.width()) * h.bits + 31) / 32 * 4;
    const uint64_t mask_at = offset + xor_stride * sink.height();
    if (mask_at <= size && size - mask_at >= stride * sink.height()) {
      for (int y = 0; y < sink.height(); ++y) {
        const uint8_t* m = d + mask_at + y * stride;
        uint8_t* row = sink.Row(y);
        for (int x = 0; x < sink.width(); ++x) {
          if ((m[x >> 3] >> (7 - (x & 7))) & 1) row[x * 4 + 3] = 0, has_alpha = true;
        }
      }
    }
  }
  bitmap.SetPixels(sink.width(), sink.height(), sink.TakePixels(), FormatOf(h), std::move(palette),
                   has_alpha);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Palette index of every colour, the nearest entry for colours not in the table.
class PaletteMapper {
 public:
  explicit PaletteMapper(const std::vector<TColor>& palette) : palette_(palette) {}
  unsigned Index(TColor c) {
    auto it = cache_.find(c);
    if (it != cache_.end()) return it->second;
    unsigned best = 0;
    int64_t best_d = INT64_MAX;
    for (unsigned i = 0; i < palette_.size(); ++i) {
      const int dr = GetRValue(palette_[i]) - GetRValue(c);
      const int dg = GetGValue(palette_[i]) - GetGValue(c);
      const int db = GetBValue(palette_[i]) - GetBValue(c);
      const int64_t dist = dr * dr + dg * dg + db * db;
      if (dist < best_d) best_d = dist, best = i;
    }
    cache_.emplace(c, best);
    return best;
  }

 private:
  const std::vector<TColor>& palette_;
  std::unordered_map<TColor, unsigned> cache_;
};

}  // namespace

void DecodeBmp(const uint8_t* data, size_t size, TBitmap& bitmap) {
  const BmpError bad(messages::kInvalidBitmap);
  if (size < 14 + 12) bad("the file is too short (" + std::to_string(size) + " bytes)");
  if (data[0] != 'B' || data[1] != 'M') bad("the file does not start with \"BM\"");
  const uint32_t off_bits = Le32(data + 10);
  DecodeDib(data, size, 14, off_bits, false, bitmap, bad);
}

void DecodeIconImage(const uint8_t* data, size_t size, TBitmap& bitmap) {
  static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
  if (size >= 4 && std::memcmp(data, kPng, 4) == 0) {
    DecodePng(data, size, bitmap);
    return;
  }
  DecodeDib(data, size, 0, 0, true, bitmap, BmpError(messages::kInvalidIcon));
}

std::vector<uint8_t> EncodeBmp(const TBitmap& bitmap) {
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  const TPixelFormat format = bitmap.PixelFormat();
  int bits = bitmap.BitsPerPixel();
  const bool alpha = bits == 32 && bitmap.HasAlpha();
  std::vector<TColor> palette;
  if (bits <= 8) {
    palette = bitmap.Palette();
    if (palette.empty()) palette = {clBlack, clWhite};
    palette.resize(std::min(palette.size(), size_t{1} << bits));
  }
  const bool bitfields = format == TPixelFormat::pf16bit || alpha;
  const uint32_t header_size = alpha ? 124 : 40;
  const uint32_t masks_size = bitfields && !alpha ? 12 : 0;
  const uint32_t palette_size = static_cast<uint32_t>(palette.size() * 4);
  const uint32_t off_bits = 14 + header_size + masks_size + palette_size;
  const uint64_t stride = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
  const uint64_t image_size = stride * h;

  std::vector<uint8_t> out;
  out.reserve(off_bits + image_size);
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(off_bits + image_size));
  Put32(out, 0);
  Put32(out, off_bits);
  Put32(out, header_size);
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));  // bottom-up
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, bitfields ? kBiBitfields : kBiRgb);
  Put32(out, static_cast<uint32_t>(image_size));
  Put32(out, 3780);  // 96 pixels per inch
  Put32(out, 3780);
  Put32(out, static_cast<uint32_t>(palette.size()));
  Put32(out, 0);
  if (alpha) {
    Put32(out, 0x00FF0000), Put32(out, 0x0000FF00), Put32(out, 0x000000FF), Put32(out, 0xFF000000);
    Put32(out, 0x73524742);                       // colour space 'sRGB'
    out.resize(out.size() + 36 + 12, 0);          // end points, gamma
    Put32(out, 4);                                // rendering intent: pictures
    Put32(out, 0), Put32(out, 0), Put32(out, 0);  // profile data, size, reserved
  } else if (masks_size) {
    Put32(out, 0xF800), Put32(out, 0x07E0), Put32(out, 0x001F);
  }
  for (TColor c : palette) {
    out.push_back(GetBValue(c));
    out.push_back(GetGValue(c));
    out.push_back(GetRValue(c));
    out.push_back(0);
  }
  PaletteMapper mapper(palette);
  // The rows are written into the file's bytes where they belong, sized once.
  const size_t rows_at = out.size();
  out.resize(rows_at + image_size, 0);
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* src = bitmap.ScanLine(y);
    uint8_t* row = out.data() + rows_at + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x, src += 4) {
      const uint8_t b = src[0], g = src[1], r = src[2];
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const unsigned index = mapper.Index(RGB(r, g, b));
          const int bit = x * bits;
          row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
          break;
        }
        case 16: {
          const uint32_t v = format == TPixelFormat::pf16bit
                                 ? ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 |
                                       ((b * 31 + 127) / 255)
                                 : ((r * 31 + 127) / 255) << 10 | ((g * 31 + 127) / 255) << 5 |
                                       ((b * 31 + 127) / 255);
          row[x * 2] = static_cast<uint8_t>(v);
          row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          break;
        }
        case 24:
          row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
          break;
        default:
          row[x * 4] = b, row[x * 4 + 1] = g, row[x * 4 + 2] = r;
          row[x * 4 + 3] = alpha ? src[3] : 0;
      }
    }
  }
  return out;
}

}  // namespace lumo
