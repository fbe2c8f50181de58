// The PNG codec of TBitmap, through libpng's simplified interface (every colour type, bit
// depth and interlacing; transparency kept as alpha).
#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/Bitmap.h"

namespace lumo {

namespace {

[[noreturn]] void BadPng(const std::string& detail) {
  throw EInvalidGraphic(std::string(messages::kInvalidPng) + ": " + detail);
}

// Frees libpng's state however the decoder leaves.
class ImageGuard {
 public:
  explicit ImageGuard(png_image& image) : image_(image) {}
  ~ImageGuard() { png_image_free(&image_); }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;

 private:
  png_image& image_;
};

}  // namespace

void DecodePng(const uint8_t* data, size_t size, TBitmap& bitmap) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard(image);
  if (!png_image_begin_read_from_memory(&image, data, size)) BadPng(image.message);
  const int64_t w = image.width;
  const int64_t h = image.height;
  if (w <= 0 || h <= 0) BadPng("the picture has no pixels");
  if (w > kMaxBitmapDimension || h > kMaxBitmapDimension || w * h > MaxBitmapPixels()) {
    BadPng("the size " + std::to_string(w) + " x " + std::to_string(h) + " exceeds the limit of " +
           std::to_string(kMaxBitmapDimension) + " pixels a side and " +
           std::to_string(MaxBitmapPixels()) + " pixels in all");
  }
  // Deflate expands at most about 1032 times, and a sample may be a single bit.
  if (w * h > std::max<int64_t>(static_cast<int64_t>(size) * 8448, kMinPlausiblePixels)) {
    BadPng("the " + std::to_string(size) + " bytes of data cannot hold " + std::to_string(w) +
           " x " + std::to_string(h) + " pixels");
  }
  const bool source_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), static_cast<png_int_32>(w * 4),
                             nullptr)) {
    BadPng(image.message);
  }
  bool has_alpha = false;
  if (source_alpha) {
    for (size_t i = 3; i < pixels.size() && !has_alpha; i += 4) has_alpha = pixels[i] != 0xFF;
  }
  bitmap.SetPixels(static_cast<int>(w), static_cast<int>(h), std::move(pixels),
                   has_alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, {}, has_alpha);
}

std::vector<uint8_t> EncodePng(const TBitmap& bitmap) {
  if (bitmap.Empty()) throw EInvalidGraphicOperation("Cannot write an empty bitmap as PNG");
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.Width());
  image.height = static_cast<png_uint_32>(bitmap.Height());
  std::vector<uint8_t> buffer;
  png_int_32 stride = 0;
  if (bitmap.HasAlpha()) {
    image.format = PNG_FORMAT_BGRA;
    buffer.assign(bitmap.ScanLine(0),
                  bitmap.ScanLine(0) + size_t{4} * bitmap.Width() * bitmap.Height());
    stride = bitmap.Width() * 4;
  } else {
    image.format = PNG_FORMAT_RGB;
    buffer = bitmap.RGBPixels();
    stride = bitmap.Width() * 3;
  }
  ImageGuard guard(image);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer.data(), stride, nullptr)) {
    throw EInvalidGraphicOperation(std::string("PNG writing failed: ") + image.message);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer.data(), stride, nullptr)) {
    throw EInvalidGraphicOperation(std::string("PNG writing failed: ") + image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace lumo
