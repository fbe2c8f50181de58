// Pictures of the class library stand-in: the abstract TGraphic, TBitmap (pixels in
// memory, read from BMP, PNG and JPEG files, written as BMP), and TMetafile and TIcon,
// which keep their file's bytes and the picture size read from its header.
//
// Every reader checks its input: a damaged or truncated file raises EInvalidGraphic
// ("Bitmap image is not valid: " and what was wrong) and never allocates more than the
// picture limits allow and the data present justifies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/PixelBuffer.h"
#include "platform/Streams.h"

namespace lumo {

LUMO_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
LUMO_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

namespace messages {
inline constexpr const char* kInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* kInvalidMetafile = "Metafile is not valid";
inline constexpr const char* kInvalidIcon = "Icon image is not valid";
inline constexpr const char* kInvalidPng = "PNG image is not valid";
inline constexpr const char* kInvalidJpeg = "JPEG image is not valid";
inline constexpr const char* kScanLine = "Scan line index out of range";
}  // namespace messages

// Largest width or height of a bitmap.
inline constexpr int kMaxBitmapDimension = 30000;
// Largest pixel count of a bitmap (each pixel takes 4 bytes in memory), checked by every
// decoder before it allocates the pixels; adjustable by the user (`--max-picture-pixels`)
// and by a fuzzing harness that runs with little memory.
inline constexpr int64_t kDefaultMaxPicturePixels = 100'000'000;
int64_t MaxBitmapPixels();
// Compressed data may claim a picture larger than its bytes could plausibly code; up to this
// many pixels are accepted whatever the data size.
inline constexpr int64_t kMinPlausiblePixels = int64_t{1} << 22;
void SetMaxBitmapPixels(int64_t pixels);
// Sets the pixel limit for the life of the object (one run) and restores the previous one.
class TPictureLimitScope {
 public:
  explicit TPictureLimitScope(int64_t pixels) : previous_(MaxBitmapPixels()) {
    SetMaxBitmapPixels(pixels);
  }
  ~TPictureLimitScope() { SetMaxBitmapPixels(previous_); }
  TPictureLimitScope(const TPictureLimitScope&) = delete;
  TPictureLimitScope& operator=(const TPictureLimitScope&) = delete;

 private:
  int64_t previous_;
};

class TGraphic : public TPersistent {
  LUMO_CLASS(TGraphic)
 public:
  // Size in the picture's own pixels.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;

  // Reads the picture from the stream's position to its end. On failure the graphic keeps
  // its previous picture.
  void LoadFromStream(TStream& stream);
  virtual void LoadFromBytes(const uint8_t* data, size_t size) = 0;
  void LoadFromBytes(const std::vector<uint8_t>& bytes) {
    LoadFromBytes(bytes.data(), bytes.size());
  }
  // Writes the picture in its file format (nothing for an empty graphic).
  virtual void SaveToStream(TStream& stream) const = 0;
  virtual std::vector<uint8_t> SaveToBytes() const;
  // As the stream forms; errors name the file, and an empty file is an error.
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

  // The defined property "Data" of stored forms: ReadData/WriteData.
  void DefineProperties(TFiler& filer) override;
  virtual void ReadData(TStream& stream) { LoadFromStream(stream); }
  virtual void WriteData(TStream& stream) const { SaveToStream(stream); }

  TNotifyEvent OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange(this);
  }
};

enum class TPixelFormat : uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};
LUMO_ENUM_INFO(TPixelFormat, "pfDevice", "pf1bit", "pf4bit", "pf8bit", "pf15bit", "pf16bit",
               "pf24bit", "pf32bit", "pfCustom")

// A picture held as 32-bit pixels (bytes B, G, R, A; rows top-down) together with the
// pixel format it came in (and is written in) and, for palette formats, its colour table.
// Copies of a bitmap share its pixel buffer until one of them changes its pixels.
class TBitmap : public TGraphic {
  LUMO_CLASS(TBitmap)
 public:
  TBitmap() = default;
  TBitmap(int width, int height);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Empty() const override { return width_ == 0 || height_ == 0; }
  // Resizing keeps the pixels that stay inside and fills new ones white; a negative value
  // counts as 0; a size over the limits raises EInvalidGraphicOperation.
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);

  // The format the picture was read in (pf24bit for a new bitmap). Choosing a palette or
  // 15/16-bit format reduces the pixels to what that format can hold.
  TPixelFormat PixelFormat() const { return pixel_format_; }
  void SetPixelFormat(TPixelFormat format);
  // Bits per pixel of the format as written to a BMP file.
  int BitsPerPixel() const;
  const std::vector<TColor>& Palette() const { return palette_; }
  // Whether the alpha bytes carry transparency (else they are all 255).
  bool HasAlpha() const { return has_alpha_; }

  // Row `row` (0 = top): Width() pixels of 4 bytes B, G, R, A. A row outside the bitmap
  // raises EInvalidGraphicOperation "Scan line index out of range". The writable row is the
  // bitmap's own: a buffer shared with other bitmaps is first copied.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  // The pixel buffer (null for an empty bitmap), for readers that share it or tell whether
  // two bitmaps hold the same buffer.
  std::shared_ptr<const TPixelBuffer> SharedPixels() const { return pixels_; }
  // Whether the other bitmap holds this one's pixel buffer in the same size and format, so
  // that both are the same picture without comparing pixels.
  bool SharesPictureWith(const TBitmap& other) const;
  // The colour of a pixel as 0x00BBGGRR, or -1 outside the bitmap.
  TColor Pixel(int x, int y) const;
  // Sets a pixel (opaque); outside the bitmap nothing happens.
  void SetPixel(int x, int y, TColor color);
  void Fill(TColor color);
  // Top-down rows of 8-bit R, G, B samples; transparent pixels are blended onto white.
  std::vector<uint8_t> RGBPixels() const;

  // Replaces the picture; bgra must hold width * height * 4 bytes.
  void SetPixels(int width, int height, std::vector<uint8_t> bgra,
                 TPixelFormat format = TPixelFormat::pf24bit, std::vector<TColor> palette = {},
                 bool has_alpha = false);
  // The same with a buffer that the bitmap shares from now on and never changes.
  void SetPixels(int width, int height, std::shared_ptr<const TPixelBuffer> bgra,
                 TPixelFormat format = TPixelFormat::pf24bit, std::vector<TColor> palette = {},
                 bool has_alpha = false);
  // Makes the bitmap a copy of `source` stretched to this bitmap's size (bilinear when
  // scaling, an exact copy at equal size).
  void StretchDraw(const TBitmap& source);

  // Copies a TBitmap (sharing its pixels); nil empties the bitmap.
  void Assign(const TPersistent* source) override;
  void LoadFromBytes(const uint8_t* data, size_t size) override;
  using TGraphic::LoadFromBytes;
  void SaveToStream(TStream& stream) const override;
  // Stored form: int32 byte count, then the BMP file. A memory stream that carries a
  // picture shelf holds the bitmap on the shelf instead (see TPictureShelf).
  std::vector<uint8_t> SaveToBytes() const override;
  void ReadData(TStream& stream) override;
  void WriteData(TStream& stream) const override;

 private:
  size_t PixelBytes() const { return pixels_ ? pixels_->Size() : 0; }
  const uint8_t* Pixels() const { return pixels_ ? pixels_->Data() : nullptr; }
  // The pixels to change: the bitmap's own buffer, copied first when it is shared.
  uint8_t* MutablePixels();

  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<const TPixelBuffer> pixels_;
  TPixelFormat pixel_format_ = TPixelFormat::pf24bit;
  std::vector<TColor> palette_;
  bool has_alpha_ = false;
};

// Bitmaps passed by reference from a writer to a reader of the same memory stream in this
// process (the run copy of a report, a snapshot replayed from memory) instead of as BMP
// bytes: the stream carries the shelf, and a bitmap's stored form there is the negative
// int32 -1 - place where its byte count would stand. No file holds such a form: a negative
// byte count is refused wherever no shelf is present. The bitmaps on a shelf share the
// pixels of the ones put there.
class TPictureShelf {
 public:
  // The place of a bitmap that shares this bitmap's pixels and format; the same buffer in
  // the same format is given the same place.
  int32_t Put(const TBitmap& bitmap);
  // The bitmap at a place; a place not on the shelf raises EInvalidGraphic.
  const TBitmap& At(int32_t place) const;
  int Count() const { return static_cast<int>(bitmaps_.size()); }

  static int32_t StoredSizeOf(int32_t place) { return -1 - place; }
  static int32_t PlaceOf(int32_t stored_size) { return -1 - stored_size; }

 private:
  std::vector<std::unique_ptr<TBitmap>> bitmaps_;
};

// The codecs behind TBitmap; each raises EInvalidGraphic for bad input.
void DecodeBmp(const uint8_t* data, size_t size, TBitmap& bitmap);
std::vector<uint8_t> EncodeBmp(const TBitmap& bitmap);
void DecodePng(const uint8_t* data, size_t size, TBitmap& bitmap);
// An 8-bit RGB (or RGBA when the bitmap has alpha) PNG.
std::vector<uint8_t> EncodePng(const TBitmap& bitmap);
// An image inside an icon file (a BMP without file header, height doubled for the mask,
// or a PNG).
void DecodeIconImage(const uint8_t* data, size_t size, TBitmap& bitmap);

// A Windows metafile (WMF, placeable or plain) or enhanced metafile (EMF), kept as its bytes;
// MetafilePlayer.h draws it.
class TMetafile : public TGraphic {
  LUMO_CLASS(TMetafile)
 public:
  TMetafile() = default;

  // Size in screen pixels (96 per inch) from the header's frame.
  int Width() const override;
  int Height() const override;
  bool Empty() const override { return bytes_.empty(); }
  // Frame size in 0.01 mm.
  int MMWidth() const { return mm_width_; }
  int MMHeight() const { return mm_height_; }
  bool Enhanced() const { return enhanced_; }
  // Logical units per inch of a WMF (96 for a plain one, 0 for EMF).
  int Inch() const { return inch_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  void Assign(const TPersistent* source) override;
  void LoadFromBytes(const uint8_t* data, size_t size) override;
  using TGraphic::LoadFromBytes;
  void SaveToStream(TStream& stream) const override;
  // Stored form: int32 count including itself, then the metafile.
  void ReadData(TStream& stream) override;
  void WriteData(TStream& stream) const override;

 private:
  std::vector<uint8_t> bytes_;
  bool enhanced_ = false;
  int mm_width_ = 0;
  int mm_height_ = 0;
  int inch_ = 0;
  int logical_width_ = 0;
  int logical_height_ = 0;
};

// An icon file (.ico), kept as its bytes; the size is that of the image the platform
// would show (the 32 x 32 one when present, else the first).
class TIcon : public TGraphic {
  LUMO_CLASS(TIcon)
 public:
  TIcon() = default;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Empty() const override { return bytes_.empty(); }
  int ImageCount() const { return image_count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The shown image decoded into a bitmap (transparent where the icon's mask says so).
  void ToBitmap(TBitmap& bitmap) const;

  void Assign(const TPersistent* source) override;
  void LoadFromBytes(const uint8_t* data, size_t size) override;
  using TGraphic::LoadFromBytes;
  void SaveToStream(TStream& stream) const override;

 private:
  std::vector<uint8_t> bytes_;
  int width_ = 0;
  int height_ = 0;
  int image_count_ = 0;
  size_t image_offset_ = 0;
  size_t image_size_ = 0;
};

}  // namespace lumo
