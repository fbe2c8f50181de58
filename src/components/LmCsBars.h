// The bar-code components: a report control that owns one bar-code object, publishes its
// settings, keeps it in step with the control's position and size, takes its text from a
// data field when asked, and makes it draw when the page prints. A text the symbology
// cannot encode prints no symbol: the component prints what is wrong in its place and the
// run warns once on stderr.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "canvas/KwDefine.h"
#include "components/KwBars.h"
#include "project/LmClass.h"

namespace lumo {

class TBaseReport;
class TLumoDataObject;

class TLumoBaseBarCode : public TLumoControl {
  LUMO_CLASS(TLumoBaseBarCode)
 public:
  explicit TLumoBaseBarCode(TComponent* owner);
  ~TLumoBaseBarCode() override;

  // A new object of the component's symbology, without a report.
  virtual std::unique_ptr<TKWBarsBase> CreateBarCode() const = 0;
  TKWBarsBase& BarCode() const { return *bar_code_; }

  // ---- Published settings ----------------------------------------------------------------
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) { data_field_ = field; }
  TLumoDataObject* DataView() const { return data_view_; }
  void SetDataView(TLumoDataObject* view);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  TPrintJustify BarCodeJustify() const { return bar_code_->BarCodeJustify(); }
  void SetBarCodeJustify(TPrintJustify justify);
  double GetCenter() const { return GetLeft() + GetWidth() / 2; }
  void SetCenter(double value);
  void SetRightEdge(double value);
  TLumoFont* Font() const { return font_.get(); }
  // Copies the content of font.
  void SetFont(TLumoFont* font);
  double BarWidth() const { return bar_code_->BarWidth(); }
  void SetBarWidth(double value);
  double BarHeight() const { return bar_code_->BarHeight(); }
  void SetBarHeight(double value);
  double BarTop() const { return bar_code_->BarTop(); }
  void SetBarTop(double value);
  TPrintJustify TextJustify() const { return bar_code_->TextJustify(); }
  void SetTextJustify(TPrintJustify value) { bar_code_->SetTextJustify(value); }
  bool UseChecksum() const { return bar_code_->UseChecksum(); }
  void SetUseChecksum(bool value);
  double WideFactor() const { return bar_code_->WideFactor(); }
  void SetWideFactor(double value);
  bool PrintReadable() const { return bar_code_->PrintReadable(); }
  void SetPrintReadable(bool value) { bar_code_->SetPrintReadable(value); }
  bool PrintChecksum() const { return bar_code_->PrintChecksum(); }
  void SetPrintChecksum(bool value) { bar_code_->SetPrintChecksum(value); }
  bool PrintTop() const { return bar_code_->PrintTop(); }
  void SetPrintTop(bool value) { bar_code_->SetPrintTop(value); }
  TBarCodeRotation BarCodeRotation() const { return bar_code_->BarCodeRotation(); }
  void SetBarCodeRotation(TBarCodeRotation value) { bar_code_->SetBarCodeRotation(value); }
  // The text as it was given; the object holds the part its symbology accepts.
  void SetText(const std::string& text) override;
  std::string GetText() const override { return text_; }

  // Only the position that BarCodeJustify names is stored; a UseChecksum that differs from
  // the symbology's own default is stored.
  bool IsLeftStored() const {
    return BarCodeJustify() == TPrintJustify::pjLeft || BarCodeJustify() == TPrintJustify::pjBlock;
  }
  bool IsRightStored() const { return BarCodeJustify() == TPrintJustify::pjRight; }
  bool IsCenterStored() const { return BarCodeJustify() == TPrintJustify::pjCenter; }
  bool IsUseChecksumStored() const;

  // ---- Geometry --------------------------------------------------------------------------
  void SetLeft(double value) override;
  void SetTop(double value) override;
  void SetWidth(double value) override;
  void SetHeight(double value) override;

  // The mirror copy: the mirroring code takes everything but its own place and keeps the
  // source's justification, which the copied Right and Center would otherwise change, and
  // which would move it to the source's place.
  void AssignTo(TPersistent* dest) const override;
  // Places the object by the control's geometry and, with AutoSize, fits the width.
  void Changed() override;
  void AfterLoad() override;
  void BeforeReport() override;
  void AfterReport() override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  void Print(TBaseReport* report) override;

  // What keeps the text of this print from being encoded; empty when it can be.
  std::string PrintProblem(const std::string& text, bool from_field) const;

 protected:
  // Each concrete constructor creates its object and sets the initial size.
  void InitBarCode(double height);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // Places the object on the page for the rotation (the code's box is the component's).
  void PlaceOnPage();
  void PrintProblemText(TBaseReport& report, const std::string& problem);

  std::unique_ptr<TKWBarsBase> bar_code_;
  std::unique_ptr<TLumoFont> font_;
  bool auto_size_ = true;
  TLumoFieldName data_field_;
  TLumoDataObject* data_view_ = nullptr;
  std::string text_;
  std::string saved_text_;
  bool warned_ = false;
  bool default_checksum_ = false;
  // A right end or centre read from a file, applied when the width is final.
  std::optional<double> pending_right_;
  std::optional<double> pending_center_;
};

class TLumoPostNetBarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoPostNetBarCode)
 public:
  explicit TLumoPostNetBarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
  // The height of a POSTNET code is fixed at 0.125 inch.
  void SetHeight(double value) override;
};

class TLumoI2of5BarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoI2of5BarCode)
 public:
  explicit TLumoI2of5BarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
};

class TLumoCode39BarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoCode39BarCode)
 public:
  explicit TLumoCode39BarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
  bool Extended() const;
  void SetExtended(bool value);
};

class TLumoCode128BarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoCode128BarCode)
 public:
  explicit TLumoCode128BarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
  TCodePage128 CodePage() const;
  void SetCodePage(TCodePage128 value);
  bool Optimize() const;
  void SetOptimize(bool value);
};

class TLumoUPCBarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoUPCBarCode)
 public:
  explicit TLumoUPCBarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
};

class TLumoEANBarCode : public TLumoBaseBarCode {
  LUMO_CLASS(TLumoEANBarCode)
 public:
  explicit TLumoEANBarCode(TComponent* owner);
  std::unique_ptr<TKWBarsBase> CreateBarCode() const override;
};

}  // namespace lumo
