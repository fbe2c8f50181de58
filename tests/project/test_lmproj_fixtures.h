// Small component classes for the tests of the component model and the project file: a
// text control, a container box, a region that takes only bands, a band that lives only in
// regions, data objects, a control with list and reference properties, and a fake script
// module that records what it runs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Extended.h"
#include "project/LmClass.h"
#include "project/LmProj.h"

namespace lumo::test {

// Builders of project-file bytes: a short string, an extended float, a concatenation.
using Bytes = std::vector<uint8_t>;
inline Bytes S(const std::string& text) {
  Bytes b;
  b.reserve(text.size() + 1);
  b.push_back(static_cast<uint8_t>(text.size()));
  for (const char c : text) b.push_back(static_cast<uint8_t>(c));
  return b;
}
inline Bytes Ext(double v) {
  const TExtendedBytes e = EncodeExtended(v);
  return Bytes(e.begin(), e.end());
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every Print and event run of the fixtures, in order.
std::vector<std::string>& PrintLog();

class TTestText : public TLumoControl {
  LUMO_CLASS(TTestText)
 public:
  explicit TTestText(TComponent* owner);

  std::string GetText() const override { return text_; }
  void SetText(const std::string& v) override { text_ = v; }
  TColor GetForeColor() const override { return color_; }
  void SetForeColor(TColor v) override { color_ = v; }
  TLumoFont* Font() const { return font_.get(); }
  void SetFont(TLumoFont* f) { font_->Assign(f); }

  void Print(TBaseReport*) override;
  void Changed() override { ++changes; }
  int changes = 0;
  bool fail_print = false;

 private:
  std::string text_;
  TColor color_ = clBlack;
  std::unique_ptr<TLumoFont> font_;
};

class TTestCircle : public TLumoControl {
  LUMO_CLASS(TTestCircle)
 public:
  using TLumoControl::TLumoControl;
};

class TTestBox : public TLumoContainerControl {
  LUMO_CLASS(TTestBox)
 public:
  using TLumoContainerControl::TLumoContainerControl;
  void Print(TBaseReport*) override;
};

class TTestBand;

class TTestRegion : public TLumoContainerControl {
  LUMO_CLASS(TTestRegion)
 public:
  using TLumoContainerControl::TLumoContainerControl;
  bool AcceptChild(const TClassInfo& child) const override;
};

class TTestBand : public TLumoContainerControl {
  LUMO_CLASS(TTestBand)
 public:
  using TLumoContainerControl::TLumoContainerControl;
  bool AcceptParent(const TClassInfo& parent) const override;
  bool ContinuingAfterSplit() const override { return continuing; }
  bool continuing = false;
};

class TTestDataView : public TLumoDataObject {
  LUMO_CLASS(TTestDataView)
 public:
  using TLumoDataObject::TLumoDataObject;
  const std::string& Query() const { return query_; }
  void SetQuery(const std::string& v) { query_ = v; }
  TLumoDataObject* Connection() const { return connection_; }
  void SetConnection(TLumoDataObject* v) { connection_ = v; }

 private:
  std::string query_;
  TLumoDataObject* connection_ = nullptr;
};

// A database connection: shared with the master project, referenced with "*".
class TTestConnection : public TLumoDataObject {
  LUMO_CLASS(TTestConnection)
 public:
  using TLumoDataObject::TLumoDataObject;
  bool LinkToMaster() const override { return true; }
};

// A persistent list item without component nature.
class TTestItem : public TPersistent {
  LUMO_CLASS(TTestItem)
 public:
  TTestItem() = default;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }

 private:
  std::string caption_;
};

// A control with every kind of value the project file stores.
class TTestRefs : public TLumoControl {
  LUMO_CLASS(TTestRefs)
 public:
  explicit TTestRefs(TComponent* owner);

  TLumoComponent* Source() const { return source_; }
  void SetSource(TLumoComponent* v) { source_ = v; }
  TLumoDataObject* View() const { return view_; }
  void SetView(TLumoDataObject* v) { view_ = v; }
  TLumoComponentList* Targets() const { return targets_.get(); }
  void SetTargets(TLumoComponentList* v) { targets_->Assign(v); }
  TLumoPersistentList* Items() const { return items_.get(); }
  void SetItems(TLumoPersistentList*) {}
  char Mark() const { return mark_; }
  void SetMark(char v) { mark_ = v; }
  int32_t Count() const { return count_; }
  void SetCount(int32_t v) { count_ = v; }
  TFontStyles Styles() const { return styles_; }
  void SetStyles(TFontStyles v) { styles_ = v; }
  TStringList* Lines() const { return lines_.get(); }
  void SetLines(TStringList* v) { lines_->Assign(v); }
  TLumoStringEvent* OnFormat() const { return on_format_.get(); }
  void SetOnFormat(TLumoStringEvent* e);

 private:
  TLumoComponent* source_ = nullptr;
  TLumoDataObject* view_ = nullptr;
  std::unique_ptr<TLumoComponentList> targets_;
  std::unique_ptr<TLumoPersistentList> items_;
  char mark_ = 'x';
  int32_t count_ = 0;
  TFontStyles styles_;
  std::unique_ptr<TStringList> lines_;
  std::unique_ptr<TLumoStringEvent> on_format_;
};

// Defines binary properties named "Left" and "Extra" and counts what it was offered.
class TTestDefiner : public TLumoControl {
  LUMO_CLASS(TTestDefiner)
 public:
  using TLumoControl::TLumoControl;
  void DefineProperties(TFiler& filer) override;
  // Reads the old name "OldWidth" into Width and writes "Extent" in place of Height.
  void DefineOverrides(TLumoFiler& filer) override;
  std::vector<uint8_t> extra;
  int left_reads = 0;
};

// A class with an int64 property, which the project file cannot store.
class TTestWide : public TLumoControl {
  LUMO_CLASS(TTestWide)
 public:
  using TLumoControl::TLumoControl;
  int64_t Big() const { return 1; }
  void SetBig(int64_t) {}
};

// Records runs; can end a run suspended.
class TFakeModule : public TLumoOpaqueModule {
 public:
  TFakeModule() : TLumoOpaqueModule({}) {}
  void Run(int32_t position, void*& suspend) override;
  void LendObject(TObject* object) override { pushed.push_back(object); }
  std::vector<TObject*> pushed;
  bool suspend_next = false;
};

// A project manager with one report "Report1" holding "Page1" (New()).
std::unique_ptr<TLumoProjectManager> NewProject();

}  // namespace lumo::test
