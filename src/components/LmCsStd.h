// The standard report components: the shared font master, the page-number initialiser,
// single-line texts, word-wrapped memos (plain or RTF, with mail merge, continuing across
// pages), the free-form section whose OnPrint event draws on the canvas, and the image
// components (bitmaps and metafiles, from the stored image or a linked file, fitted by
// one of four rules).
#pragma once

#include <memory>
#include <string>

#include "canvas/KwDefine.h"
#include "platform/Bitmap.h"
#include "platform/Graphics.h"
#include "project/LmClass.h"

namespace lumo {

class TBaseReport;
class TMemoBuf;
class TStream;
class TLumoDataObject;

// ---- Font master and page-number initialiser -------------------------------------------------

// A named font that text components can share through their FontMirror.
class TLumoFontMaster : public TLumoComponent {
  LUMO_CLASS(TLumoFontMaster)
 public:
  explicit TLumoFontMaster(TComponent* owner);

  TLumoFont* Font() const { return font_.get(); }
  // Copies the content of font.
  void SetFont(TLumoFont* font);

 private:
  std::unique_ptr<TLumoFont> font_;
};

// Restarts the relative page number: on the page it prints on, RelativePage becomes the
// start value and counts on from there.
class TLumoPageNumInit : public TLumoComponent {
  LUMO_CLASS(TLumoPageNumInit)
 public:
  explicit TLumoPageNumInit(TComponent* owner);
  ~TLumoPageNumInit() override;

  int32_t InitValue() const { return init_value_; }
  void SetInitValue(int32_t value) { init_value_ = value; }
  TLumoDataObject* InitDataView() const { return init_data_view_; }
  void SetInitDataView(TLumoDataObject* view);
  const TLumoFieldName& InitDataField() const { return init_data_field_; }
  void SetInitDataField(const TLumoFieldName& field) { init_data_field_ = field; }

  // The start value for this print: InitValue, or the value of InitDataField.
  int32_t StartValue() const;
  void Print(TBaseReport* report) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  int32_t init_value_ = 1;
  TLumoDataObject* init_data_view_ = nullptr;
  TLumoFieldName init_data_field_;
};

// A field value as a page number: its digits, a leading minus sign and the first decimal
// point, converted and truncated; 1 when nothing convertible remains.
int32_t PageNumberFromText(const std::string& text);

// ---- Texts -----------------------------------------------------------------------------------

// Common base of text controls: text, font (or a font master's), alignment.
class TLumoCustomText : public TLumoControl {
  LUMO_CLASS(TLumoCustomText)
 public:
  // The Color a text reads while a font master supplies its font.
  static constexpr TColor kNoColor = clNone;

  explicit TLumoCustomText(TComponent* owner);
  ~TLumoCustomText() override;

  TLumoFont* Font() const { return font_.get(); }
  // Copies the content of font.
  void SetFont(TLumoFont* font);
  TLumoFontMaster* FontMirror() const { return font_mirror_; }
  void SetFontMirror(TLumoFontMaster* master);
  // The font text prints with: the master's when one is set, else the own one.
  const TLumoFont& PrintFont() const;

  void SetText(const std::string& text) override;
  std::string GetText() const override { return text_; }
  void SetFontJustify(TPrintJustify justify) override;
  TPrintJustify GetFontJustify() const override { return font_justify_; }
  // The own font's colour; kNoColor while a font master is used. Setting kNoColor (as a
  // file written with a master stores it) keeps the own colour.
  void SetForeColor(TColor color) override;
  TColor GetForeColor() const override;
  void ApplyFontPart(int part, const TLumoFont* font) override;
  TLumoFont* EditFont() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void FontChanged();

 private:
  std::unique_ptr<TLumoFont> font_;
  TPrintJustify font_justify_ = TPrintJustify::pjLeft;
  TLumoFontMaster* font_mirror_ = nullptr;
  std::string text_;
};

// One line of text; its height follows from the font (points / 60 inches).
class TLumoText : public TLumoCustomText {
  LUMO_CLASS(TLumoText)
 public:
  explicit TLumoText(TComponent* owner);

  int32_t Rotation() const { return rotation_; }
  void SetRotation(int32_t degrees);
  bool Truncate() const { return truncate_; }
  void SetTruncate(bool value);
  TLumoStringEvent* OnGetText() const { return on_get_text_.get(); }
  // Copies the content of event; nil removes the event.
  void SetOnGetText(TLumoStringEvent* event);

  double GetHeight() const override;
  // The text to print: Text passed through OnGetText.
  std::string OutputText();
  void Print(TBaseReport* report) override;

 private:
  int32_t rotation_ = 0;
  bool truncate_ = false;
  std::unique_ptr<TLumoStringEvent> on_get_text_;
};

// One search-and-replace pair of a memo's mail merge.
class TLumoMailMergeItem : public TPersistent {
  LUMO_CLASS(TLumoMailMergeItem)
 public:
  TLumoMailMergeItem() = default;
  void Assign(const TPersistent* source) override;

  const std::string& SearchToken() const { return search_token_; }
  void SetSearchToken(const std::string& v) { search_token_ = v; }
  const std::string& ReplaceString() const { return replace_string_; }
  void SetReplaceString(const std::string& v) { replace_string_ = v; }
  bool CaseMatters() const { return case_matters_; }
  void SetCaseMatters(bool v) { case_matters_ = v; }

 private:
  std::string search_token_;
  std::string replace_string_;
  bool case_matters_ = false;
};

class TLumoMailMergeList : public TLumoPersistentList {
  LUMO_CLASS(TLumoMailMergeList)
 public:
  TLumoMailMergeList() = default;
  // Every item is a mail-merge item, whatever class name a file gives.
  TPersistent* MakeItem(const std::string& class_name, TComponent* owner) override;
  TLumoMailMergeItem* Item(int index) const;
};

// Word-wrapped text of any length, plain, format-coded or RTF, with mail merge. A memo
// whose text does not fit its height continues where it stopped when printed again.
class TLumoMemo : public TLumoCustomText {
  LUMO_CLASS(TLumoMemo)
 public:
  explicit TLumoMemo(TComponent* owner);
  ~TLumoMemo() override;

  bool ExpandParent() const { return expand_parent_; }
  void SetExpandParent(bool value) { expand_parent_ = value; }
  bool Truncate() const { return truncate_; }
  void SetTruncate(bool value) { truncate_ = value; }
  TLumoMailMergeList* MailMergeItems() const { return mail_merge_items_.get(); }
  // Empties the list and appends a copy of every item of list.
  void SetMailMergeItems(TLumoMailMergeList* list);
  // The text is RTF whatever it begins with (not stored).
  bool ContainsRTF() const { return contains_rtf_; }
  void SetContainsRTF(bool value) { contains_rtf_ = value; }

  // The memo buffer while printing, or null.
  TMemoBuf* MemoBuf() const { return buffer_.get(); }

  void SetText(const std::string& text) override;
  void Changed() override;
  void BeforeReport() override;
  void AfterReport() override;
  void PrepareContent() override;
  void Print(TBaseReport* report) override;
  bool Finished() const override;
  double NeededHeight() const override;

 private:
  // Creates and loads the buffer for the running canvas unless it is prepared already.
  void PrepareBuffer(TBaseReport* report);
  void FreeBuffer();
  TBaseReport* RunningCanvas() const;

  bool expand_parent_ = true;
  bool truncate_ = false;
  std::unique_ptr<TLumoMailMergeList> mail_merge_items_;
  bool contains_rtf_ = false;
  std::unique_ptr<TMemoBuf> buffer_;
  bool prepared_ = false;
  TLumoAnchor saved_anchor_ = 0;
};

// ---- Section ---------------------------------------------------------------------------------

// The event type of a section's OnPrint: the script draws on Report.
class TLumoPrintEvent : public TLumoSimpleEvent {
  LUMO_CLASS(TLumoPrintEvent)
 public:
  TLumoPrintEvent() = default;

  TBaseReport* Report() const { return report_; }
  void SetReport(TBaseReport* report) { report_ = report; }

  bool CanSuspend() const override { return true; }
  void PushParams(TLumoModule& module) override;
  std::string ParamText() const override { return "Report: TBaseReport"; }

 private:
  TBaseReport* report_ = nullptr;
};

// A rectangle in which the OnPrint script draws with coordinates relative to its corner.
class TLumoSection : public TLumoContainerControl {
  LUMO_CLASS(TLumoSection)
 public:
  explicit TLumoSection(TComponent* owner);

  bool WasteFit() const { return waste_fit_; }
  void SetWasteFit(bool value) { waste_fit_ = value; }
  TLumoPrintEvent* OnPrint() const { return on_print_.get(); }
  // Copies the content of event; nil removes the event.
  void SetOnPrint(TLumoPrintEvent* event);

  void BeforePrint() override;
  void Print(TBaseReport* report) override;
  bool Finished() const override;

 private:
  void FitIntoPrintableArea(TBaseReport& report);

  bool waste_fit_ = false;
  std::unique_ptr<TLumoPrintEvent> on_print_;
};

// ---- Images ----------------------------------------------------------------------------------

enum class TMatchSide : uint8_t { msWidth, msHeight, msBoth, msInside };
LUMO_ENUM_INFO(TMatchSide, "msWidth", "msHeight", "msBoth", "msInside")

// The fitted picture rectangle (inches) of a w x h pixel picture in the rectangle.
TLumoRect FitImageRect(TMatchSide side, TLumoRect rect, int image_width, int image_height);

// Sources, fitting and printing of a picture in a rectangle of the page.
class TLumoBaseImage : public TLumoControl {
  LUMO_CLASS(TLumoBaseImage)
 public:
  explicit TLumoBaseImage(TComponent* owner);
  ~TLumoBaseImage() override;

  TMatchSide MatchSide() const { return match_side_; }
  void SetMatchSide(TMatchSide side);
  const std::string& FileLink() const { return file_link_; }
  // Blanks around the name are removed.
  void SetFileLink(const std::string& name);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field);
  TLumoDataObject* DataView() const { return data_view_; }
  void SetDataView(TLumoDataObject* view);

  // Loads the named file into the loaded image; nothing for an empty name or a missing file.
  // A file that is not a picture raises an error naming it.
  void LoadImageFile(const std::string& file_name);
  // The file FileLink names: a relative name (with "/" or "\\" between folders) is taken
  // from the folder of the project file.
  std::string LinkedFileName() const;
  virtual void LoadImageStream(TStream& stream) = 0;
  virtual bool HasImage() const = 0;
  virtual void ClearLoadedImage() = 0;
  virtual int ImageWidth() const = 0;
  virtual int ImageHeight() const = 0;
  virtual void PrintImage(TBaseReport* report, double x1, double y1, double x2, double y2) = 0;
  virtual std::string ImageName() const;
  // Display text followed by the file-dialog pattern.
  virtual std::string ImageFilter() const;

  void Print(TBaseReport* report) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // Loads the picture of the data field or the linked file; false: nothing may print.
  bool LoadSource();
  void LoadLinkedFile();
  void PrintPlaceholder(TBaseReport* report, const TLumoRect& rect) const;

  TMatchSide match_side_ = TMatchSide::msWidth;
  std::string file_link_;
  std::string missing_link_warned_;  // the missing linked file already warned about
  TLumoFieldName data_field_;
  TLumoDataObject* data_view_ = nullptr;
};

// Holds the picture as a graphic: the stored image, and a loaded one while printing.
class TLumoGraphicImage : public TLumoBaseImage {
  LUMO_CLASS(TLumoGraphicImage)
 public:
  explicit TLumoGraphicImage(TComponent* owner);
  ~TLumoGraphicImage() override;

  // The stored image itself (loading a file into it changes the stored picture).
  TGraphic* Image() const;
  // Replaces the stored image by a copy of graphic (nil: an empty one).
  void SetImage(TGraphic* graphic);
  // The loaded image while printing, else the stored one.
  TGraphic* CurrentImage() const;
  TGraphic* LoadedImage() const { return loaded_.get(); }

  void LoadImageStream(TStream& stream) override;
  void ClearLoadedImage() override;
  int ImageWidth() const override;
  int ImageHeight() const override;
  virtual std::unique_ptr<TGraphic> CreateGraphic() const = 0;

 protected:
  // Creates the stored image; each concrete class calls it in its constructor.
  void InitImage();

 private:
  std::unique_ptr<TGraphic> stored_;
  std::unique_ptr<TGraphic> loaded_;
};

class TLumoBitmap : public TLumoGraphicImage {
  LUMO_CLASS(TLumoBitmap)
 public:
  explicit TLumoBitmap(TComponent* owner);

  bool HasImage() const override;
  void PrintImage(TBaseReport* report, double x1, double y1, double x2, double y2) override;
  std::string ImageName() const override;
  std::string ImageFilter() const override;
  std::unique_ptr<TGraphic> CreateGraphic() const override;
};

class TLumoMetaFile : public TLumoGraphicImage {
  LUMO_CLASS(TLumoMetaFile)
 public:
  explicit TLumoMetaFile(TComponent* owner);

  bool HasImage() const override;
  void PrintImage(TBaseReport* report, double x1, double y1, double x2, double y2) override;
  std::string ImageName() const override;
  std::string ImageFilter() const override;
  std::unique_ptr<TGraphic> CreateGraphic() const override;
};

}  // namespace lumo
