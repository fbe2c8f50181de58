// Images of the PDF renderer: every bitmap or graphic the snapshot draws becomes a JPEG
// (baseline, 8-bit RGB, at ImageQuality) image object placed on the page by a "cm" matrix.
// Placements of the same pixels at the same quality share one image object.
#include <cmath>
#include <cstring>

#include "pdf/KwRenderPDF.h"
#include "platform/FontService.h"
#include "platform/Jpeg.h"

namespace lumo {

namespace {

// Stretches the graphic onto the whole bitmap. Metafiles have no
// rasteriser on this platform: they are shown as their white background.
void GraphicToBitmap(const TGraphic& graphic, TBitmap& result) {
  result.Fill(0xFFFFFF);
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) {
    if (!bitmap->Empty()) result.StretchDraw(*bitmap);
  } else if (const auto* icon = dynamic_cast<const TIcon*>(&graphic)) {
    TBitmap picture;
    icon->ToBitmap(picture);
    if (!picture.Empty()) result.StretchDraw(picture);
  }
}

}  // namespace

TKWPDFXObject::TKWPDFXObject(TLmRenderPDF* owner, std::string name, int width, int height,
                             std::vector<uint8_t> jpeg)
    : TKWPDFObject(owner),
      name_(std::move(name)),
      width_(width),
      height_(height),
      jpeg_(std::move(jpeg)) {}

void TKWPDFXObject::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /XObject");
  r.PrintLn("/Subtype /Image");
  r.PrintLnF("/Name /%s", name_);
  r.PrintLnF("/Width %d /Height %d ", width_, height_);
  r.PrintLn("/BitsPerComponent 8");
  r.PrintLnF("/ColorSpace /DeviceRGB /Length %d /Filter [/DCTDecode ]",
             static_cast<int64_t>(jpeg_.size()));
  r.PrintLn(">>");
  r.PrintLn("stream");
  r.Print(std::string_view(reinterpret_cast<const char*>(jpeg_.data()), jpeg_.size()));
  // The line end keeps "endstream" on its own line; /Length counts only the JPEG bytes.
  r.PrintLn();
  r.PrintLn("endstream");
  EndObject();
}

void TKWPDFXObject::SetWritten() {
  written_ = true;
  jpeg_ = {};
}

namespace {

uint64_t PixelHash(const TBitmap& picture) {
  const size_t row_bytes = static_cast<size_t>(picture.Width()) * 4;
  TPdfHash hash;
  for (int row = 0; row < picture.Height(); ++row) hash.Add(picture.ScanLine(row), row_bytes);
  return hash.Value();
}

bool SamePixels(const std::vector<uint8_t>& pixels, const TBitmap& picture) {
  const size_t row_bytes = static_cast<size_t>(picture.Width()) * 4;
  if (pixels.size() != row_bytes * static_cast<size_t>(picture.Height())) return false;
  for (int row = 0; row < picture.Height(); ++row)
    if (std::memcmp(pixels.data() + row_bytes * static_cast<size_t>(row), picture.ScanLine(row),
                    row_bytes) != 0)
      return false;
  return true;
}

std::vector<uint8_t> CopyPixels(const TBitmap& picture) {
  const size_t row_bytes = static_cast<size_t>(picture.Width()) * 4;
  std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(picture.Height()));
  for (int row = 0; row < picture.Height(); ++row)
    std::memcpy(pixels.data() + row_bytes * static_cast<size_t>(row), picture.ScanLine(row),
                row_bytes);
  return pixels;
}

}  // namespace

TKWPDFXObject* TLmRenderPDF::FindSameImage(const TBitmap& picture, uint64_t hash) const {
  for (size_t i = 0; i < image_keys_.size(); ++i) {
    const TPdfImageKey& known = image_keys_[i];
    if (known.Hash == hash && known.Width == picture.Width() && known.Height == picture.Height() &&
        known.Quality == image_quality_ && SamePixels(known.Pixels, picture))
      return image_list_[i].get();
  }
  return nullptr;
}

void TLmRenderPDF::AddImage(const TBitmap& picture, double x1, double y1, double x2, double y2) {
  // An empty picture has nothing to show (and no JPEG form): it is left out rather than
  // ending the document.
  if (picture.Empty()) return;
  const uint64_t hash = PixelHash(picture);
  TKWPDFXObject* image = FindSameImage(picture, hash);
  if (!image) {
    const int number = Streaming() ? ++image_counter_ : ImageCount() + 1;
    image_list_.push_back(std::make_unique<TKWPDFXObject>(this, FormatPDF("G%d", number),
                                                          picture.Width(), picture.Height(),
                                                          JpegCompress(picture, image_quality_)));
    image_keys_.push_back(
        {hash, picture.Width(), picture.Height(), image_quality_, CopyPixels(picture)});
    kept_pixel_bytes_ += image_keys_.back().Pixels.size();
    ForgetOldestPixels();
    image = image_list_.back().get();
  }
  DrawImage(*image, x1, y1, x2, y2);
}

void TLmRenderPDF::ForgetOldestPixels() {
  // A picture whose pixels are gone no longer matches; it keeps its image object.
  for (; oldest_kept_ < image_keys_.size() && kept_pixel_bytes_ > image_memory_; ++oldest_kept_) {
    kept_pixel_bytes_ -= image_keys_[oldest_kept_].Pixels.size();
    image_keys_[oldest_kept_].Pixels = {};
  }
}

void TLmRenderPDF::WriteUnwrittenImages() {
  for (const auto& image : image_list_) {
    if (image->Written()) continue;
    WriteToDocument(*image);
    image->SetWritten();
  }
}

void TLmRenderPDF::DrawImage(TKWPDFXObject& image, double x1, double y1, double x2, double y2) {
  TStream* saved = OutputStream();
  TargetContent();
  TKWPDFPage& page = Page();
  page.UseImage(&image);
  PrintLn("q");
  PrintLnF("%.4f 0 0 %.4f %.4f %.4f cm", (x2 - x1) * 72.0, (y2 - y1) * 72.0, page.XToPDF(x1),
           page.YToPDF(y2));
  PrintLnF("/%s Do", image.Name());
  PrintLn("Q");
  SetOutputStream(saved);
}

void TLmRenderPDF::PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap& bitmap) {
  AddImage(bitmap, x1, y1, x2, y2);
}

void TLmRenderPDF::PrintBitmap(double x, double y, double scale_x, double scale_y,
                               TBitmap& bitmap) {
  AddImage(bitmap, x, y, x + bitmap.Width() / 72.0 * scale_x, y + bitmap.Height() / 72.0 * scale_y);
}

void TLmRenderPDF::Draw(double x, double y, TGraphic& graphic) {
  const int width = graphic.Width();
  const int height = graphic.Height();
  if (width <= 0 || height <= 0) return;
  TBitmap picture(width, height);
  GraphicToBitmap(graphic, picture);
  AddImage(picture, x, y, x + width / 72.0, y + height / 72.0);
}

void TLmRenderPDF::StretchDraw(const TRect& rect, TGraphic& graphic) {
  const int width = RoundHalfEven((rect.Right - rect.Left) / 72.0 * metafile_dpi_);
  const int height = RoundHalfEven((rect.Bottom - rect.Top) / 72.0 * metafile_dpi_);
  if (width <= 0 || height <= 0 || width > kMaxBitmapDimension || height > kMaxBitmapDimension)
    return;
  TBitmap picture(width, height);
  GraphicToBitmap(graphic, picture);
  AddImage(picture, rect.Left / 72.0, rect.Top / 72.0, rect.Right / 72.0, rect.Bottom / 72.0);
}

}  // namespace lumo
