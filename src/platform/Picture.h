// TPicture: holds one graphic of any class (bitmap, metafile, icon), picks the class from
// a file's content when loading, and stores the graphic with its class name in the
// defined property "Data" of stored forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"

namespace lumo {

// The graphic class whose reader accepts this content (TBitmap for BMP, PNG and JPEG,
// TMetafile for EMF and WMF, TIcon for ICO), or null.
const TClassInfo* GraphicClassOfContent(const uint8_t* data, size_t size);
// A new graphic of the class that the content calls for, loaded from it; unknown content
// raises EInvalidGraphic.
std::unique_ptr<TGraphic> LoadGraphic(const uint8_t* data, size_t size);

class TPicture : public TPersistent {
  LUMO_CLASS(TPicture)
 public:
  TPicture() = default;
  ~TPicture() override;

  // The held graphic (owned), or null.
  TGraphic* Graphic() const { return graphic_.get(); }
  // Holds a copy of graphic (a new graphic of its class, assigned from it); null clears.
  void SetGraphic(const TGraphic* graphic);
  // The held graphic as that class; a graphic of another class (or none) is first replaced
  // by a new empty one, as the platform does.
  TBitmap* Bitmap();
  TMetafile* Metafile();
  TIcon* Icon();

  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // Load by content; errors name the file. On failure the picture is unchanged.
  void LoadFromFile(const std::string& file_name);
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(const uint8_t* data, size_t size);
  // Writes the graphic in its file format; nothing for an empty picture.
  void SaveToFile(const std::string& file_name) const;
  void SaveToStream(TStream& stream) const;

  // Accepts a TPicture, a TGraphic or nil.
  void Assign(const TPersistent* source) override;
  // "Data": the class name as a short string (length byte and characters), then the
  // graphic's own stored form; an empty name for no graphic.
  void DefineProperties(TFiler& filer) override;
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;

  TNotifyEvent OnChange;

 protected:
  // Lets a graphic be assigned from a picture.
  void AssignTo(TPersistent* dest) const override;

 private:
  void Hold(std::unique_ptr<TGraphic> graphic);
  template <class G>
  G* Force();
  void Changed() {
    if (OnChange) OnChange(this);
  }

  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace lumo
