// TGraphic and TBitmap: pixel storage, formats, assignment and the stored forms. The BMP
// codec is in Bitmap_bmp.cpp, PNG in Bitmap_png.cpp, metafiles and icons in
// Bitmap_meta.cpp.
#include "platform/Bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/Jpeg.h"

namespace lumo {

namespace {

std::atomic<int64_t> g_max_pixels{kDefaultMaxPicturePixels};  // 400 MB of pixels

// The reduction of an 8-bit sample to `bits` bits and back, as a file of that depth holds it.
uint8_t Quantize(uint8_t value, int bits) {
  const int max = (1 << bits) - 1;
  const int reduced = (value * max + 127) / 255;
  return static_cast<uint8_t>((reduced * 255 + max / 2) / max);
}

std::vector<TColor> DefaultPalette(int bits) {
  std::vector<TColor> palette;
  if (bits == 1) return {clBlack, clWhite};
  if (bits == 4) {
    return {clBlack,  clMaroon, clGreen, clOlive,  clNavy, clPurple,  clTeal, clGray,
            clSilver, clRed,    clLime,  clYellow, clBlue, clFuchsia, clAqua, clWhite};
  }
  // 8 bits: a 6 x 6 x 6 colour cube and a ramp of 40 greys.
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        palette.push_back(RGB(static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                              static_cast<uint8_t>(b * 51)));
      }
    }
  }
  for (int i = 0; i < 40; ++i) {
    const auto v = static_cast<uint8_t>((i * 255 + 20) / 39);
    palette.push_back(RGB(v, v, v));
  }
  return palette;
}

}  // namespace

int64_t MaxBitmapPixels() {
  return g_max_pixels.load();
}
void SetMaxBitmapPixels(int64_t pixels) {
  g_max_pixels.store(pixels > 0 ? pixels : 1);
}

// ---- TGraphic -------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TGraphic, TPersistent, kNoProperties)

void TGraphic::LoadFromStream(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(remaining, 0)));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  LoadFromBytes(bytes.data(), bytes.size());
}

std::vector<uint8_t> TGraphic::SaveToBytes() const {
  TMemoryStream stream;
  SaveToStream(stream);
  return stream.TakeBytes();
}

void TGraphic::LoadFromFile(const std::string& file_name) {
  const TFileView bytes(file_name);
  // An empty stream is an empty graphic in stored forms, but an empty file is no picture.
  if (bytes.Size() == 0) throw EInvalidGraphic("Picture file \"" + file_name + "\" is empty");
  try {
    LoadFromBytes(bytes.Data(), bytes.Size());
  } catch (EInvalidGraphic& e) {
    e.SetMessage(e.Message() + " (file \"" + file_name + "\")");
    throw;
  }
}

void TGraphic::SaveToFile(const std::string& file_name) const {
  WriteFileBytes(file_name, SaveToBytes());
}

void TGraphic::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); }, !Empty());
}

// ---- TBitmap --------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TBitmap, TGraphic, kNoProperties)

TBitmap::TBitmap(int width, int height) {
  SetSize(width, height);
}

namespace {
void CheckBitmapSize(int width, int height) {
  if (width > kMaxBitmapDimension || height > kMaxBitmapDimension ||
      static_cast<int64_t>(width) * height > MaxBitmapPixels()) {
    throw EInvalidGraphicOperation("Bitmap size " + std::to_string(width) + " x " +
                                   std::to_string(height) + " exceeds the limit of " +
                                   std::to_string(kMaxBitmapDimension) + " pixels a side and " +
                                   std::to_string(MaxBitmapPixels()) + " pixels in all");
  }
}
}  // namespace

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  CheckBitmapSize(width, height);
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  std::shared_ptr<TPixelBuffer> pixels = bytes ? TPixelBuffer::Allocate(bytes) : nullptr;
  if (pixels) std::memset(pixels->Data(), 0xFF, bytes);
  const int keep_w = std::min(width, width_);
  const int keep_h = std::min(height, height_);
  for (int y = 0; keep_w > 0 && y < keep_h; ++y) {
    std::memcpy(pixels->Data() + static_cast<size_t>(y) * width * 4,
                Pixels() + static_cast<size_t>(y) * width_ * 4, static_cast<size_t>(keep_w) * 4);
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  Changed();
}

int TBitmap::BitsPerPixel() const {
  switch (pixel_format_) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pf32bit:
      return 32;
    default:
      return has_alpha_ ? 32 : 24;
  }
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pixel_format_) return;
  pixel_format_ = format;
  const int bits = BitsPerPixel();
  if (bits <= 8) {
    if (palette_.empty() || palette_.size() > (size_t{1} << bits)) palette_ = DefaultPalette(bits);
    // Map every pixel to its nearest palette colour, as the written file will.
    std::unordered_map<uint32_t, TColor> nearest;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const TColor c = Pixel(x, y);
        auto it = nearest.find(static_cast<uint32_t>(c));
        if (it == nearest.end()) {
          TColor best = palette_[0];
          int64_t best_d = INT64_MAX;
          for (TColor p : palette_) {
            const int dr = GetRValue(p) - GetRValue(c);
            const int dg = GetGValue(p) - GetGValue(c);
            const int db = GetBValue(p) - GetBValue(c);
            const int64_t d = dr * dr + dg * dg + db * db;
            if (d < best_d) best_d = d, best = p;
          }
          it = nearest.emplace(static_cast<uint32_t>(c), best).first;
        }
        SetPixel(x, y, it->second);
      }
    }
    has_alpha_ = false;
  } else {
    palette_.clear();
    if (bits == 16) {
      const int green_bits = format == TPixelFormat::pf16bit ? 6 : 5;
      uint8_t* px = MutablePixels();
      for (size_t i = 0; i < PixelBytes(); i += 4) {
        px[i] = Quantize(px[i], 5);
        px[i + 1] = Quantize(px[i + 1], green_bits);
        px[i + 2] = Quantize(px[i + 2], 5);
        px[i + 3] = 0xFF;
      }
      has_alpha_ = false;
    } else if (bits == 24) {
      uint8_t* px = MutablePixels();
      for (size_t i = 3; i < PixelBytes(); i += 4) px[i] = 0xFF;
      has_alpha_ = false;
    }
  }
  Changed();
}

uint8_t* TBitmap::MutablePixels() {
  if (!pixels_) return nullptr;
  if (pixels_.use_count() > 1) pixels_ = TPixelBuffer::CopyOf(pixels_->Data(), pixels_->Size());
  // The buffer is this bitmap's alone now; only shared buffers are kept unchanged.
  return const_cast<TPixelBuffer&>(*pixels_).Data();
}

uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= height_ || width_ == 0) throw EInvalidGraphicOperation(messages::kScanLine);
  return MutablePixels() + static_cast<size_t>(row) * width_ * 4;
}

const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= height_ || width_ == 0) throw EInvalidGraphicOperation(messages::kScanLine);
  return Pixels() + static_cast<size_t>(row) * width_ * 4;
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
  const uint8_t* p = Pixels() + (static_cast<size_t>(y) * width_ + x) * 4;
  return RGB(p[2], p[1], p[0]);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const TColor rgb = ColorToRGB(color);
  uint8_t* p = MutablePixels() + (static_cast<size_t>(y) * width_ + x) * 4;
  p[0] = GetBValue(rgb);
  p[1] = GetGValue(rgb);
  p[2] = GetRValue(rgb);
  p[3] = 0xFF;
}

void TBitmap::Fill(TColor color) {
  const TColor rgb = ColorToRGB(color);
  // A shared buffer is left to its other holders rather than copied only to be overwritten.
  if (pixels_ && pixels_.use_count() > 1) pixels_ = TPixelBuffer::Allocate(PixelBytes());
  uint8_t* px = MutablePixels();
  for (size_t i = 0; i < PixelBytes(); i += 4) {
    px[i] = GetBValue(rgb);
    px[i + 1] = GetGValue(rgb);
    px[i + 2] = GetRValue(rgb);
    px[i + 3] = 0xFF;
  }
  has_alpha_ = false;
  Changed();
}

std::vector<uint8_t> TBitmap::RGBPixels() const {
  std::vector<uint8_t> rgb(static_cast<size_t>(width_) * height_ * 3);
  const uint8_t* px = Pixels();
  for (size_t i = 0, o = 0; i < PixelBytes(); i += 4, o += 3) {
    const unsigned a = has_alpha_ ? px[i + 3] : 255;
    for (int k = 0; k < 3; ++k) {
      const unsigned v = px[i + 2 - k];
      rgb[o + k] = static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return rgb;
}

void TBitmap::SetPixels(int width, int height, std::vector<uint8_t> bgra, TPixelFormat format,
                        std::vector<TColor> palette, bool has_alpha) {
  SetPixels(width, height, bgra.empty() ? nullptr : TPixelBuffer::Adopt(std::move(bgra)), format,
            std::move(palette), has_alpha);
}

void TBitmap::SetPixels(int width, int height, std::shared_ptr<const TPixelBuffer> bgra,
                        TPixelFormat format, std::vector<TColor> palette, bool has_alpha) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  CheckBitmapSize(width, height);
  const size_t size = bgra ? bgra->Size() : 0;
  if (size != static_cast<size_t>(width) * height * 4) {
    throw EInvalidGraphicOperation("Bitmap pixel data of " + std::to_string(size) +
                                   " bytes does not match the size " + std::to_string(width) +
                                   " x " + std::to_string(height));
  }
  width_ = width;
  height_ = height;
  pixels_ = size ? std::move(bgra) : nullptr;
  pixel_format_ = format;
  palette_ = std::move(palette);
  has_alpha_ = has_alpha;
  Changed();
}

void TBitmap::StretchDraw(const TBitmap& source) {
  if (Empty()) return;
  if (source.Empty()) {
    Fill(clWhite);
    return;
  }
  const int sw = source.width_;
  const int sh = source.height_;
  const bool exact = sw == width_ && sh == height_;
  if (exact) {
    // The same picture: this bitmap shares the source's pixels.
    pixels_ = source.pixels_;
    has_alpha_ = source.has_alpha_;
    Changed();
    return;
  }
  std::shared_ptr<TPixelBuffer> out = TPixelBuffer::Allocate(PixelBytes());
  const uint8_t* src = source.Pixels();
  for (int y = 0; y < height_; ++y) {
    // Sample positions at pixel centres.
    const double fy = std::clamp((y + 0.5) * sh / height_ - 0.5, 0.0, sh - 1.0);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, sh - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width_; ++x) {
      uint8_t* dst = out->Data() + (static_cast<size_t>(y) * width_ + x) * 4;
      const double fx = std::clamp((x + 0.5) * sw / width_ - 0.5, 0.0, sw - 1.0);
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, sw - 1);
      const double wx = fx - x0;
      auto at = [&](int xx, int yy, int k) {
        return static_cast<double>(src[(static_cast<size_t>(yy) * sw + xx) * 4 + k]);
      };
      for (int k = 0; k < 4; ++k) {
        const double top = at(x0, y0, k) * (1 - wx) + at(x1, y0, k) * wx;
        const double bottom = at(x0, y1, k) * (1 - wx) + at(x1, y1, k) * wx;
        dst[k] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  pixels_ = std::move(out);
  has_alpha_ = source.has_alpha_;
  Changed();
}

bool TBitmap::SharesPictureWith(const TBitmap& other) const {
  return pixels_ == other.pixels_ && width_ == other.width_ && height_ == other.height_ &&
         pixel_format_ == other.pixel_format_ && has_alpha_ == other.has_alpha_ &&
         palette_ == other.palette_;
}

void TBitmap::Assign(const TPersistent* source) {
  if (!source) {
    SetPixels(0, 0, nullptr, TPixelFormat::pf24bit);
    return;
  }
  const auto* bitmap = dynamic_cast<const TBitmap*>(source);
  if (!bitmap) {
    TGraphic::Assign(source);
    return;
  }
  if (bitmap == this) return;
  SetPixels(bitmap->width_, bitmap->height_, bitmap->pixels_, bitmap->pixel_format_,
            bitmap->palette_, bitmap->has_alpha_);
}

void TBitmap::LoadFromBytes(const uint8_t* data, size_t size) {
  TBitmap decoded;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size == 0) {
    // An empty stream is an empty bitmap, as the platform stores one.
  } else if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    DecodePng(data, size, decoded);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    JpegDecode(data, size, decoded);
  } else {
    DecodeBmp(data, size, decoded);
  }
  width_ = decoded.width_;
  height_ = decoded.height_;
  pixels_ = std::move(decoded.pixels_);
  pixel_format_ = decoded.pixel_format_;
  palette_ = std::move(decoded.palette_);
  has_alpha_ = decoded.has_alpha_;
  Changed();
}

void TBitmap::SaveToStream(TStream& stream) const {
  if (Empty()) return;
  stream.WriteBytes(EncodeBmp(*this));
}

std::vector<uint8_t> TBitmap::SaveToBytes() const {
  return Empty() ? std::vector<uint8_t>{} : EncodeBmp(*this);
}

void TBitmap::ReadData(TStream& stream) {
  const auto size = stream.ReadValue<int32_t>();
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  if (size < 0 && memory && memory->PictureShelf()) {
    Assign(&memory->PictureShelf()->At(TPictureShelf::PlaceOf(size)));
    return;
  }
  if (size < 0 || size > stream.Size() - stream.Position()) {
    throw EInvalidGraphic(std::string(messages::kInvalidBitmap) + ": the stored size " +
                          std::to_string(size) + " exceeds the data present");
  }
  // A picture in memory is decoded where it stands rather than copied out first.
  if (memory) {
    const uint8_t* data = memory->Memory() + memory->Position();
    memory->Seek(size, TSeekOrigin::soCurrent);
    LoadFromBytes(data, static_cast<size_t>(size));
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) stream.ReadBuffer(bytes.data(), size);
  LoadFromBytes(bytes.data(), bytes.size());
}

void TBitmap::WriteData(TStream& stream) const {
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  if (memory && memory->PictureShelf() && !Empty()) {
    stream.WriteValue(TPictureShelf::StoredSizeOf(memory->PictureShelf()->Put(*this)));
    return;
  }
  const std::vector<uint8_t> bytes = Empty() ? std::vector<uint8_t>{} : EncodeBmp(*this);
  stream.WriteValue(static_cast<int32_t>(bytes.size()));
  stream.WriteBytes(bytes);
}

// ---- TPictureShelf --------------------------------------------------------------------------

int32_t TPictureShelf::Put(const TBitmap& bitmap) {
  for (size_t place = 0; place < bitmaps_.size(); ++place) {
    if (bitmaps_[place]->SharesPictureWith(bitmap)) return static_cast<int32_t>(place);
  }
  if (bitmaps_.size() >= static_cast<size_t>(INT32_MAX)) {
    throw EInvalidGraphicOperation("Too many pictures for one picture shelf");
  }
  auto held = std::make_unique<TBitmap>();
  held->Assign(&bitmap);
  bitmaps_.push_back(std::move(held));
  return static_cast<int32_t>(bitmaps_.size() - 1);
}

const TBitmap& TPictureShelf::At(int32_t place) const {
  if (place < 0 || static_cast<size_t>(place) >= bitmaps_.size()) {
    throw EInvalidGraphic(std::string(messages::kInvalidBitmap) + ": picture " +
                          std::to_string(place) + " is not on the shelf of " +
                          std::to_string(bitmaps_.size()));
  }
  return *bitmaps_[static_cast<size_t>(place)];
}

}  // namespace lumo
