// The image components: choosing the picture (data field, linked file or stored image),
// fitting it by MatchSide, printing it or a crossed placeholder, and the bitmap and
// metafile kinds of the stored image.
#include <filesystem>
#include <system_error>

#include "canvas/KwBase.h"
#include "components/LmCsStd.h"
#include "data/LmData.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

// What a data field gives for a picture.
struct TImageFieldValue {
  enum class TKind { ikNull, ikBlob, ikFileName } Kind = TKind::ikNull;
  std::vector<uint8_t> Bytes;
  std::string FileName;
};

// The picture a data field holds: the bytes of a blob or graphic field, or the file named
// by any other field. A field the view does not have is an error.
TImageFieldValue ImageFieldValue(const TLumoComponent& image, TLumoDataObject* view,
                                 const TLumoFieldName& name) {
  TLumoDataField* field = FieldByName(view, name);
  if (!field) {
    throw ELumoException(FormatMessage("Image %s: ", image.Name()) +
                         FormatMessage("the data view has no field \"%s\"", name) + " (" +
                         view->Name() + ")");
  }
  TImageFieldValue value;
  if (field->IsNull()) return value;
  const TKWDataType type = field->DataType();
  if (type == TKWDataType::dtBlob || type == TKWDataType::dtGraphic) {
    const std::string_view bytes = field->AsBlob();
    value.Kind = TImageFieldValue::TKind::ikBlob;
    value.Bytes.assign(bytes.begin(), bytes.end());
  } else {
    value.Kind = TImageFieldValue::TKind::ikFileName;
    value.FileName = field->AsString();
  }
  return value;
}

bool IsExistingFile(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_regular_file(name, error);
}

constexpr TColor kPlaceholderGrey = 0x808080;

}  // namespace

LUMO_DEFINE_CLASS(TLumoBaseImage, TLumoControl, [](auto& c) {
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth);
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight);
  c.Prop("MatchSide", &TLumoBaseImage::MatchSide, &TLumoBaseImage::SetMatchSide)
      .Default(TMatchSide::msWidth);
  c.Prop("FileLink", &TLumoBaseImage::FileLink, &TLumoBaseImage::SetFileLink);
  c.Prop("DataField", &TLumoBaseImage::DataField, &TLumoBaseImage::SetDataField);
  c.Prop("DataView", &TLumoBaseImage::DataView, &TLumoBaseImage::SetDataView);
})
LUMO_DEFINE_CLASS(TLumoGraphicImage, TLumoBaseImage, [](auto& c) {
  c.Prop("Image", &TLumoGraphicImage::Image, &TLumoGraphicImage::SetImage);
})
LUMO_DEFINE_CLASS(TLumoBitmap, TLumoGraphicImage, kNoProperties)
LUMO_DEFINE_CLASS(TLumoMetaFile, TLumoGraphicImage, kNoProperties)

// ---- Fitting ---------------------------------------------------------------------------------

TLumoRect FitImageRect(TMatchSide side, TLumoRect r, int image_width, int image_height) {
  if (image_width <= 0 || image_height <= 0) return r;
  const double w = image_width;
  const double h = image_height;
  auto fit_width = [&] { r.Bottom = r.Top + (r.Right - r.Left) * h / w; };
  auto fit_height = [&] { r.Right = r.Left + (r.Bottom - r.Top) * w / h; };
  switch (side) {
    case TMatchSide::msWidth:
      fit_width();
      break;
    case TMatchSide::msHeight:
      fit_height();
      break;
    case TMatchSide::msBoth:
      break;
    case TMatchSide::msInside:
      // w (Y2 - Y1) / (h (X2 - X1)) > 1, compared without dividing by a zero width.
      if (w * (r.Bottom - r.Top) > h * (r.Right - r.Left)) {
        fit_width();
      } else {
        fit_height();
      }
      break;
  }
  return r;
}

// ---- Base image ------------------------------------------------------------------------------

TLumoBaseImage::TLumoBaseImage(TComponent* owner) : TLumoControl(owner) {
  SetWidth(3.0);
  SetHeight(3.0);
}

TLumoBaseImage::~TLumoBaseImage() {
  SetDataView(nullptr);
}

void TLumoBaseImage::SetMatchSide(TMatchSide side) {
  match_side_ = side;
  Invalidate();
}

void TLumoBaseImage::SetFileLink(const std::string& name) {
  const std::string trimmed = Trim(name);
  if (trimmed == file_link_) return;
  file_link_ = trimmed;
  Invalidate();
}

void TLumoBaseImage::SetDataField(const TLumoFieldName& field) {
  data_field_ = field;
  Invalidate();
}

void TLumoBaseImage::SetDataView(TLumoDataObject* view) {
  if (view == data_view_) return;
  if (data_view_) data_view_->RemoveFreeNotification(this);
  data_view_ = view;
  if (view) view->FreeNotification(this);
}

void TLumoBaseImage::Notification(TComponent* component, TOperation operation) {
  TLumoControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == data_view_) data_view_ = nullptr;
}

std::string TLumoBaseImage::ImageName() const {
  return Translate("Image");
}

std::string TLumoBaseImage::ImageFilter() const {
  return Translate("All Files") + " (*.*)|*.*";
}

void TLumoBaseImage::LoadImageFile(const std::string& file_name) {
  if (file_name.empty() || !IsExistingFile(file_name)) return;
  TFileStream stream(file_name, fmOpenRead | fmShareDenyWrite);
  LoadImageStream(stream);
}

bool TLumoBaseImage::LoadSource() {
  if (!data_view_ || data_field_.empty()) {
    LoadImageFile(file_link_);
    return true;
  }
  TImageFieldValue value = ImageFieldValue(*this, data_view_, data_field_);
  switch (value.Kind) {
    case TImageFieldValue::TKind::ikNull:
      return false;
    case TImageFieldValue::TKind::ikBlob: {
      TMemoryStream stream;
      if (!value.Bytes.empty()) {
        stream.Write(value.Bytes.data(), static_cast<int64_t>(value.Bytes.size()));
      }
      stream.SetPosition(0);
      LoadImageStream(stream);
      return true;
    }
    case TImageFieldValue::TKind::ikFileName: {
      std::error_code error;
      const auto full = std::filesystem::absolute(value.FileName, error);
      LoadImageFile(error ? value.FileName : full.string());
      return true;
    }
  }
  return true;
}

void TLumoBaseImage::PrintPlaceholder(TBaseReport* report, const TLumoRect& r) const {
  report->SetPen(kPlaceholderGrey, TPenStyle::psSolid, 1, TPenMode::pmCopy);
  report->SetBrush(clBlack, TBrushStyle::bsClear, nullptr);
  report->Rectangle(r.Left, r.Top, r.Right, r.Bottom);
  report->MoveTo(r.Left, r.Top);
  report->LineTo(r.Right, r.Bottom);
  report->MoveTo(r.Left, r.Bottom);
  report->LineTo(r.Right, r.Top);
}

void TLumoBaseImage::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  try {
    if (LoadSource()) {
      const TLumoRect page{PageLeft(), PageTop(), PageRight(), PageBottom()};
      if (HasImage()) {
        const TLumoRect r = FitImageRect(match_side_, page, ImageWidth(), ImageHeight());
        PrintImage(report, r.Left, r.Top, r.Right, r.Bottom);
      } else {
        PrintPlaceholder(report, page);
      }
    }
  } catch (...) {
    ClearLoadedImage();
    throw;
  }
  ClearLoadedImage();
}

// ---- Graphic image ---------------------------------------------------------------------------

TLumoGraphicImage::TLumoGraphicImage(TComponent* owner) : TLumoBaseImage(owner) {}

TLumoGraphicImage::~TLumoGraphicImage() = default;

void TLumoGraphicImage::InitImage() {
  stored_ = CreateGraphic();
}

TGraphic* TLumoGraphicImage::Image() const {
  return stored_.get();
}

void TLumoGraphicImage::SetImage(TGraphic* graphic) {
  if (graphic == stored_.get()) return;
  auto fresh = CreateGraphic();
  if (graphic) fresh->Assign(graphic);
  stored_ = std::move(fresh);
  Invalidate();
}

TGraphic* TLumoGraphicImage::CurrentImage() const {
  return loaded_ ? loaded_.get() : stored_.get();
}

void TLumoGraphicImage::LoadImageStream(TStream& stream) {
  loaded_.reset();
  loaded_ = CreateGraphic();
  loaded_->LoadFromStream(stream);
  if (!HasImage()) loaded_.reset();
}

void TLumoGraphicImage::ClearLoadedImage() {
  loaded_.reset();
}

int TLumoGraphicImage::ImageWidth() const {
  const TGraphic* image = CurrentImage();
  return image ? image->Width() : 0;
}

int TLumoGraphicImage::ImageHeight() const {
  const TGraphic* image = CurrentImage();
  return image ? image->Height() : 0;
}

// ---- Bitmap and metafile ---------------------------------------------------------------------

TLumoBitmap::TLumoBitmap(TComponent* owner) : TLumoGraphicImage(owner) {
  InitImage();
}

bool TLumoBitmap::HasImage() const {
  const auto* bitmap = dynamic_cast<const TBitmap*>(CurrentImage());
  return bitmap && !bitmap->Empty();
}

void TLumoBitmap::PrintImage(TBaseReport* report, double x1, double y1, double x2, double y2) {
  report->PrintBitmapRect(x1, y1, x2, y2, dynamic_cast<TBitmap*>(CurrentImage()));
}

std::string TLumoBitmap::ImageName() const {
  return Translate("Bitmap");
}

std::string TLumoBitmap::ImageFilter() const {
  return Translate("Bitmap Files") + " (*.bmp)|*.bmp";
}

std::unique_ptr<TGraphic> TLumoBitmap::CreateGraphic() const {
  return std::make_unique<TBitmap>();
}

TLumoMetaFile::TLumoMetaFile(TComponent* owner) : TLumoGraphicImage(owner) {
  InitImage();
}

bool TLumoMetaFile::HasImage() const {
  const auto* metafile = dynamic_cast<const TMetafile*>(CurrentImage());
  return metafile && !metafile->Empty();
}

void TLumoMetaFile::PrintImage(TBaseReport* report, double x1, double y1, double x2, double y2) {
  report->StretchDraw(report->DeviceRect(x1, y1, x2, y2), CurrentImage());
}

std::string TLumoMetaFile::ImageName() const {
  return Translate("MetaFile");
}

std::string TLumoMetaFile::ImageFilter() const {
  return Translate("MetaFile Files") + "(*.emf;*.wmf)|*.emf;*.wmf";
}

std::unique_ptr<TGraphic> TLumoMetaFile::CreateGraphic() const {
  return std::make_unique<TMetafile>();
}

}  // namespace lumo
