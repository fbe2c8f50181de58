// TPicture and the choice of a graphic class by file content.
#include "platform/Picture.h"

#include <cstring>

#include "platform/StrUtils.h"

namespace lumo {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::unique_ptr<TGraphic> CreateGraphic(const TClassInfo& info) {
  return std::unique_ptr<TGraphic>(static_cast<TGraphic*>(info.Create(nullptr)));
}

// The stored class names a picture knows. A TJPEGImage of older stored forms (int32 size
// and a JPEG file) is read as a bitmap, whose stored form has the same layout.
const TClassInfo* GraphicClassByName(const std::string& name) {
  for (const TClassInfo* info :
       {&TBitmap::StaticClass(), &TMetafile::StaticClass(), &TIcon::StaticClass()}) {
    if (SameText(name, info->Name())) return info;
  }
  if (SameText(name, "TJPEGImage")) return &TBitmap::StaticClass();
  return nullptr;
}

}  // namespace

const TClassInfo* GraphicClassOfContent(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return &TBitmap::StaticClass();
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return &TBitmap::StaticClass();
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return &TBitmap::StaticClass();
  }
  if (size >= 44 && Le32(data) == 1 && Le32(data + 40) == 0x464D4520) {
    return &TMetafile::StaticClass();
  }
  if (size >= 4 && Le32(data) == 0x9AC6CDD7) return &TMetafile::StaticClass();
  if (size >= 18 && (data[0] == 1 || data[0] == 2) && data[1] == 0 && data[2] == 9 &&
      data[3] == 0) {
    return &TMetafile::StaticClass();  // a plain Windows metafile
  }
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0) {
    return &TIcon::StaticClass();
  }
  return nullptr;
}

std::unique_ptr<TGraphic> LoadGraphic(const uint8_t* data, size_t size) {
  const TClassInfo* info = GraphicClassOfContent(data, size);
  if (!info) {
    throw EInvalidGraphic(
        "Unknown picture format: expected a BMP, PNG, JPEG, EMF, WMF or ICO file");
  }
  std::unique_ptr<TGraphic> graphic = CreateGraphic(*info);
  graphic->LoadFromBytes(data, size);
  return graphic;
}

LUMO_DEFINE_CLASS(TPicture, TPersistent, kNoProperties)

TPicture::~TPicture() = default;

void TPicture::Hold(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  if (graphic_) graphic_->OnChange = [this](TObject*) { Changed(); };
  Changed();
}

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (!graphic) {
    Hold(nullptr);
    return;
  }
  if (graphic == graphic_.get()) return;
  std::unique_ptr<TGraphic> copy = CreateGraphic(graphic->ClassType());
  copy->Assign(graphic);
  Hold(std::move(copy));
}

template <class G>
G* TPicture::Force() {
  auto* held = dynamic_cast<G*>(graphic_.get());
  if (held) return held;
  auto fresh = std::make_unique<G>();
  G* result = fresh.get();
  Hold(std::move(fresh));
  return result;
}

TBitmap* TPicture::Bitmap() {
  return Force<TBitmap>();
}
TMetafile* TPicture::Metafile() {
  return Force<TMetafile>();
}
TIcon* TPicture::Icon() {
  return Force<TIcon>();
}

void TPicture::LoadFromFile(const std::string& file_name) {
  const TFileView bytes(file_name);
  try {
    Hold(LoadGraphic(bytes.Data(), bytes.Size()));
  } catch (EInvalidGraphic& e) {
    e.SetMessage(e.Message() + " (file \"" + file_name + "\")");
    throw;
  }
}

void TPicture::LoadFromStream(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::vector<uint8_t> bytes(static_cast<size_t>(remaining > 0 ? remaining : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  LoadFromBytes(bytes.data(), bytes.size());
}

void TPicture::LoadFromBytes(const uint8_t* data, size_t size) {
  Hold(LoadGraphic(data, size));
}

void TPicture::SaveToFile(const std::string& file_name) const {
  TMemoryStream stream;
  SaveToStream(stream);
  WriteFileBytes(file_name, stream.Bytes());
}

void TPicture::SaveToStream(TStream& stream) const {
  if (graphic_) graphic_->SaveToStream(stream);
}

void TPicture::Assign(const TPersistent* source) {
  if (!source) {
    SetGraphic(nullptr);
  } else if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    if (picture != this) SetGraphic(picture->graphic_.get());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    SetGraphic(graphic);
  } else {
    TPersistent::Assign(source);
  }
}

void TPicture::AssignTo(TPersistent* dest) const {
  if (graphic_ && dynamic_cast<TGraphic*>(dest)) {
    dest->Assign(graphic_.get());
    return;
  }
  TPersistent::AssignTo(dest);
}

void TPicture::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); },
      graphic_ != nullptr);
}

void TPicture::ReadData(TStream& stream) {
  const auto length = stream.ReadValue<uint8_t>();
  std::string name(length, '\0');
  if (length) stream.ReadBuffer(name.data(), length);
  if (name.empty()) {
    Hold(nullptr);
    return;
  }
  const TClassInfo* info = GraphicClassByName(name);
  if (!info) {
    // A graphic class this program does not have: its data is taken by content, directly
    // or after an int32 size.
    const int64_t remaining = stream.Size() - stream.Position();
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining > 0 ? remaining : 0));
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    size_t skip = 0;
    if (!GraphicClassOfContent(bytes.data(), bytes.size()) && bytes.size() > 4 &&
        GraphicClassOfContent(bytes.data() + 4, bytes.size() - 4)) {
      skip = 4;
    }
    if (!GraphicClassOfContent(bytes.data() + skip, bytes.size() - skip)) {
      throw EInvalidGraphic("Unknown picture class " + name +
                            " in stored picture data, and its data is no known picture format");
    }
    Hold(LoadGraphic(bytes.data() + skip, bytes.size() - skip));
    return;
  }
  std::unique_ptr<TGraphic> graphic = CreateGraphic(*info);
  graphic->ReadData(stream);
  Hold(std::move(graphic));
}

void TPicture::WriteData(TStream& stream) const {
  const std::string name = graphic_ ? graphic_->ClassName() : std::string();
  stream.WriteValue(static_cast<uint8_t>(name.size()));
  stream.WriteString(name);
  if (graphic_) graphic_->WriteData(stream);
}

}  // namespace lumo
