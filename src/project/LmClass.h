// The component model of report designs: TLumoComponent (anything that lives in a report
// project), TLumoControl (a component placed on a page, geometry in inches), the two
// container classes, the list classes used as property values, the stored script events,
// TLumoFont, the stored form of string lists, the script module interface and the
// registration of the component classes under the key "LMCL".
//
// Every component is a platform component with an Owner (who frees it) and, independently,
// a Parent in the design tree (the component it is drawn inside).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "canvas/KwDefine.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/StringList.h"
#include "platform/TypeInfo.h"

namespace lumo {

class TBaseReport;
class TCanvas;
class TStream;
class TLumoFiler;
class TLumoPage;
class TLumoReport;
class TLumoProjectManager;
class TLumoProjectItem;
class TLumoModuleManager;
class TLumoSimpleEvent;
class TLumoControl;

// `object` as a T when its registered class is T's or descends from it, else nullptr: a walk
// up the class chain, where dynamic_cast compares type names. T declares its own class.
template <class T, class From>
T* RegisteredCast(From* object) {
  if (!object || !object->InheritsFrom(std::remove_const_t<T>::StaticClass())) return nullptr;
  return static_cast<T*>(object);
}

// Script-language errors of the compiler (no compiler is part of this system).
LUMO_DECLARE_EXCEPTION(ELumoCompiler, Exception);

// The translated text with its first "%s" replaced by argument.
std::string FormatMessage(const std::string& text, const std::string& argument);

// Two measures are equal when they differ by at most this many inches.
inline constexpr double kMeasureTolerance = 0.0001;
inline bool SameMeasure(double a, double b) {
  return a - b <= kMeasureTolerance && b - a <= kMeasureTolerance;
}

// ---- Lists used as property values --------------------------------------------------------

// A list of component references; it owns nothing. Stored as a list of names.
class TLumoComponentList : public TPersistent {
  LUMO_CLASS(TLumoComponentList)
 public:
  static constexpr TObjectRole kObjectRole = TObjectRole::orComponentList;

  TLumoComponentList() = default;
  void Assign(const TPersistent* source) override;

  int Count() const { return static_cast<int>(items_.size()); }
  // Element at index, nullptr when out of range.
  TComponent* Items(int index) const;
  void SetItems(int index, TComponent* component);
  void Add(TComponent* component) { items_.push_back(component); }
  void Insert(int index, TComponent* component);
  void Delete(int index);
  int IndexOf(const TComponent* component) const;
  void Remove(const TComponent* component);
  void Clear() { items_.clear(); }
  const std::vector<TComponent*>& List() const { return items_; }

 private:
  std::vector<TComponent*> items_;
};

// A list owning persistent objects of mixed classes. Components that have an owner are
// freed by that owner; every other item is freed by the list.
class TLumoPersistentList : public TPersistent {
  LUMO_CLASS(TLumoPersistentList)
 public:
  static constexpr TObjectRole kObjectRole = TObjectRole::orPersistentList;

  TLumoPersistentList() = default;
  ~TLumoPersistentList() override { Clear(); }

  int Count() const { return static_cast<int>(items_.size()); }
  TPersistent* Items(int index) const;
  void Add(TPersistent* item) { items_.push_back(item); }
  // Frees the items the list owns and empties it.
  void Clear();
  // Builds an item of the named class: a component class with owner, another persistent
  // class with its default construction; an unknown or non-persistent class gives nullptr.
  virtual TPersistent* MakeItem(const std::string& class_name, TComponent* owner);

 private:
  std::vector<TPersistent*> items_;
};

// A method pointer of the listener lists: code identity, data object and the call.
struct TLumoMethod {
  const void* Code = nullptr;
  TObject* Data = nullptr;
  std::function<void(TObject* sender, intptr_t param)> Call;
};

class TLumoMethodList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const TLumoMethod& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Add(const TLumoMethod& method) { items_.push_back(method); }
  // Deletes the last entry with the same code and data.
  void Remove(const TLumoMethod& method);
  void RemoveOwner(const TObject* data);
  void ReplaceOwner(const TObject* old_data, TObject* new_data);

 private:
  std::vector<TLumoMethod> items_;
};

// ---- String lists ------------------------------------------------------------------------

// The payload of the defined property "Strings" that stores a platform string list used as
// a property value (Parameters, PIVars, Categories, ...): byte 1, each line as a
// platform-encoded string, byte 0.
void ReadStringsPayload(TStrings& lines, TStream& stream);
void WriteStringsPayload(const TStrings& lines, TStream& stream);
// Defines "Strings" on a filer for a string list (written only when it has lines); the
// project writer and reader call it for every TStrings value.
void DefineStringsProperty(TFiler& filer, TStrings& lines);
// The lines of a string list.
std::vector<std::string> LinesOf(const TStrings& lines);

// The platform's encoding of one string inside defined-property payloads: byte 6 and a
// 1-byte length for short 7-bit text, byte 12 and an int32 length for longer 7-bit text,
// byte 20 and an int32 length of UTF-8 bytes when the text has bytes of 0x80 or above.
// Reading also accepts byte 18 with a UTF-16 character count. Other codes raise EReadError.
void WritePlatformString(TStream& stream, const std::string& text);
std::string ReadPlatformString(TStream& stream);

// ---- Font --------------------------------------------------------------------------------

// The platform font, stored by Size (not Height).
class TLumoFont : public TFont {
  LUMO_CLASS(TLumoFont)
 public:
  TLumoFont() = default;
};

// ---- Script module -----------------------------------------------------------------------

// A compiled script module as the component model sees it; the script engine implements it.
class TLumoModule {
 public:
  virtual ~TLumoModule() = default;

  const std::string& ModuleId() const { return module_id_; }
  void SetModuleId(std::string id) { module_id_ = std::move(id); }

  virtual void FinishLoad() = 0;
  virtual void WriteTo(TStream& stream) = 0;
  // Runs the code at position; suspend_state is set when the run ended suspended.
  virtual void Run(int32_t position, void*& suspend_state) = 0;
  virtual void SetStringVariable(const std::string& name, const std::string& value) = 0;
  virtual std::string GetStringVariable(const std::string& name) = 0;
  virtual void SetIntegerVariable(const std::string& name, int32_t value) = 0;
  virtual int32_t GetIntegerVariable(const std::string& name) = 0;
  virtual void SetFloatVariable(const std::string& name, double value) = 0;
  virtual double GetFloatVariable(const std::string& name) = 0;
  // Appends a 32-bit word to the arguments of the next run.
  virtual void PushArgument(uint32_t word) = 0;
  // Lends the next run a cell that its code addresses like an argument variable: an object
  // (read only), a string or a float the host keeps (written back when the run ends).
  virtual void LendObject(TObject* object) = 0;
  virtual void LendString(std::string* cell) = 0;
  virtual void LendFloat(double* cell) = 0;
  virtual void ReplaceReference(TLumoModule* old_module, TLumoModule* new_module) = 0;
  virtual void GenerateSource() = 0;
  virtual void CompileSource(int flag) = 0;
  virtual void ConnectEvents() = 0;
  // Before a report run: clears the globals and binds the variables named like the
  // components of item (the project item whose module this is).
  virtual void BindComponentVariables(TLumoProjectItem&) {}
  // Frees the state of a suspended run that will not be resumed.
  virtual void DropSuspendState(void*) {}

 private:
  std::string module_id_;
};

// A module kept as its compiled bytes: written back unchanged, runs nothing. It stands in
// for modules while no script engine is present.
class TLumoOpaqueModule : public TLumoModule {
 public:
  explicit TLumoOpaqueModule(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  void FinishLoad() override {}
  void WriteTo(TStream& stream) override;
  void Run(int32_t, void*&) override {}
  void SetStringVariable(const std::string&, const std::string&) override {}
  std::string GetStringVariable(const std::string&) override { return {}; }
  void SetIntegerVariable(const std::string&, int32_t) override {}
  int32_t GetIntegerVariable(const std::string&) override { return 0; }
  void SetFloatVariable(const std::string&, double) override {}
  double GetFloatVariable(const std::string&) override { return 0; }
  void PushArgument(uint32_t) override {}
  void LendObject(TObject*) override {}
  void LendString(std::string*) override {}
  void LendFloat(double*) override {}
  void ReplaceReference(TLumoModule*, TLumoModule*) override {}
  void GenerateSource() override {}
  void CompileSource(int) override {}
  void ConnectEvents() override {}

 private:
  std::vector<uint8_t> bytes_;
};

// Builds a module from compiled bytes for a project item (item may be null for modules of
// the module manager). The default keeps the bytes (TLumoOpaqueModule); a script engine
// replaces it. A failure is an exception.
using TLumoModuleFactory = std::function<std::unique_ptr<TLumoModule>(
    TStream& stream, TLumoProjectItem* item, TLumoModuleManager* manager)>;
extern TLumoModuleFactory ModuleFactory;
std::unique_ptr<TLumoModule> CreateModule(TStream& stream, TLumoProjectItem* item,
                                          TLumoModuleManager* manager = nullptr);

// Positions and message of a compiler failure.
struct TLumoCompileStatus {
  int32_t Position1 = 0;
  int32_t Position2 = 0;
  int32_t Position3 = 0;
  std::string Message;
};

// ---- Stored events -----------------------------------------------------------------------

class TLumoComponent;

// An event stored as an object: its source text, the entry position of its code in the
// module of ModuleOwner, and the component that fires it.
class TLumoEvent : public TPersistent {
  LUMO_CLASS(TLumoEvent)
 public:
  TLumoEvent() = default;

  const std::string& Header() const { return header_; }
  void SetHeader(const std::string& v) { header_ = v; }
  const std::string& Body() const { return body_; }
  void SetBody(const std::string& v) { body_ = v; }
  int32_t Position() const { return position_; }
  void SetPosition(int32_t v) { position_ = v; }
  TLumoProjectItem* ModuleOwner() const { return module_owner_; }
  void SetModuleOwner(TLumoProjectItem* v) { module_owner_ = v; }
  TLumoComponent* Sender() const { return sender_; }
  void SetSender(TLumoComponent* v) { sender_ = v; }
  const std::string& EventName() const { return name_; }
  void SetEventName(const std::string& v) { name_ = v; }
  void* Suspended() const { return suspended_; }

  virtual std::string DeclarationText() const;
  virtual std::string FooterText() const;
  virtual bool CanSuspend() const { return false; }
  virtual void PushParams(TLumoModule&) {}
  virtual std::string ParamText() const { return {}; }

  // Runs the event's code; nothing without a module, nothing while events are skipped.
  void Execute();
  // Skips the code of every event (a project from a source the user does not trust).
  static void SkipAll(bool skip);
  static bool SkippingAll();

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  std::string header_;
  std::string body_;
  int32_t position_ = 0;
  TLumoProjectItem* module_owner_ = nullptr;
  TLumoComponent* sender_ = nullptr;
  std::string name_;
  void* suspended_ = nullptr;
};

class TLumoSimpleEvent : public TLumoEvent {
  LUMO_CLASS(TLumoSimpleEvent)
 public:
  TLumoSimpleEvent() = default;
};

// Gives an event slot of a component the code of value, as a copy the component owns that
// carries the event's name and the component as sender; nullptr clears the slot.
template <class Event>
void SetOwnedEvent(std::unique_ptr<Event>& slot, Event* value, TLumoComponent* sender,
                   const char* name) {
  if (!value) {
    slot.reset();
    return;
  }
  if (value == slot.get()) return;
  if (!slot) {
    slot = std::make_unique<Event>();
    slot->SetEventName(name);
  }
  slot->Assign(value);
  slot->SetSender(sender);
}

class TLumoStringEvent : public TLumoSimpleEvent {
  LUMO_CLASS(TLumoStringEvent)
 public:
  TLumoStringEvent() = default;
  const std::string& Value() const { return value_; }
  void SetValue(const std::string& v) { value_ = v; }
  void PushParams(TLumoModule& module) override { module.LendString(&value_); }
  std::string ParamText() const override { return "var Value: string"; }

 private:
  std::string value_;
};

class TLumoFloatEvent : public TLumoSimpleEvent {
  LUMO_CLASS(TLumoFloatEvent)
 public:
  TLumoFloatEvent() = default;
  double Value() const { return value_; }
  void SetValue(double v) { value_ = v; }
  void PushParams(TLumoModule& module) override { module.LendFloat(&value_); }
  std::string ParamText() const override { return "var Value: extended"; }

 private:
  double value_ = 0;
};

// The name a script knows a class by, or "" (an optional hook of the script engine).
using TScriptTypeNameHook = std::function<std::string(const TClassInfo&)>;
extern TScriptTypeNameHook ScriptTypeNameHook;

// ---- Components --------------------------------------------------------------------------

class TLumoComponent : public TComponent {
  LUMO_CLASS(TLumoComponent)
 public:
  explicit TLumoComponent(TComponent* owner);
  ~TLumoComponent() override;

  void SetName(const std::string& name) override;

  // ---- Relations -------------------------------------------------------------------------
  TLumoComponent* Parent() const { return parent_; }
  virtual void SetParent(TLumoComponent* new_parent);
  TLumoPage* Page() const { return page_; }
  TLumoReport* Report() const { return report_; }
  TLumoProjectManager* Project() const { return project_; }
  bool IsContainer() const { return is_container_; }
  bool Loading() const { return loading_; }
  void SetLoading(bool value) { loading_ = value; }
  uint8_t PrintDepth() const { return print_depth_; }

  // ---- Published flags -------------------------------------------------------------------
  bool GetVisible() const { return visible_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Locked() const { return locked_; }
  void SetLocked(bool value) { locked_ = value; }
  bool DevLocked() const { return dev_locked_; }
  void SetDevLocked(bool value) { dev_locked_ = value; }

  // The four stored events; nil until set. Setting copies the content.
  TLumoSimpleEvent* OnBeforeReport() const { return events_[0].get(); }
  void SetOnBeforeReport(TLumoSimpleEvent* e) { SetEvent(0, e, "OnBeforeReport"); }
  TLumoSimpleEvent* OnAfterReport() const { return events_[1].get(); }
  void SetOnAfterReport(TLumoSimpleEvent* e) { SetEvent(1, e, "OnAfterReport"); }
  TLumoSimpleEvent* OnBeforePrint() const { return events_[2].get(); }
  void SetOnBeforePrint(TLumoSimpleEvent* e) { SetEvent(2, e, "OnBeforePrint"); }
  TLumoSimpleEvent* OnAfterPrint() const { return events_[3].get(); }
  void SetOnAfterPrint(TLumoSimpleEvent* e) { SetEvent(3, e, "OnAfterPrint"); }

  // ---- Class answers ---------------------------------------------------------------------
  // Instances are shared with the master project instead of copied into a run copy.
  virtual bool LinkToMaster() const { return false; }
  virtual bool AcceptParent(const TClassInfo& parent_class) const;
  virtual bool AcceptChild(const TClassInfo& child_class) const;

  // ---- Children --------------------------------------------------------------------------
  virtual void FreeChildren();
  virtual void AfterLoad();
  virtual void AddChild(TLumoComponent* child);
  virtual void RemoveChild(TLumoComponent* child);
  virtual TLumoComponent* GetChild(int index) const;
  virtual int ChildCount() const;
  virtual int IndexInParent() const;
  virtual void ReorderChild(TLumoComponent* child, int move);
  void BringToFront() { Reorder(4); }
  void SendToBack() { Reorder(1); }
  void MoveForward() { Reorder(3); }
  void MoveBehind() { Reorder(2); }

  // ---- Positions -------------------------------------------------------------------------
  virtual double PageLeft() const { return 0; }
  virtual double PageTop() const { return 0; }
  virtual double PageRight() const { return 0; }
  virtual double PageBottom() const { return 0; }
  // Inches to the project's units and back (factor 1 without a project).
  double XI2U(double value) const { return value * UnitsFactor(); }
  double YI2U(double value) const { return value * UnitsFactor(); }
  double XU2I(double value) const { return value / UnitsFactor(); }
  double YU2I(double value) const { return value / UnitsFactor(); }

  // ---- Storage ---------------------------------------------------------------------------
  // Lets a class read old property names into current properties.
  virtual void DefineOverrides(TLumoFiler&) {}

  // ---- Printing --------------------------------------------------------------------------
  virtual bool Finished() const;
  virtual void BeforeReport();
  virtual void AfterReport();
  virtual void BeforePrint();
  virtual void Print(TBaseReport* report);
  virtual void PrintAll(TBaseReport* report);
  virtual void AfterPrint();
  virtual void PrepareContent();
  virtual void ReleaseContent();
  virtual void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item);
  virtual void SaveDesigned();
  virtual void RestoreDesigned();
  virtual void SaveAdjusted();
  virtual void RestoreAdjusted();
  virtual void Hide() { visible_ = false; }
  virtual void Show() { visible_ = true; }
  virtual bool PrintVisible() const { return visible_; }
  virtual bool IsChildSelectable(const TLumoComponent* child) const;
  // True while this component is continuing after a page split (bands); its child
  // controls then print only when anchored to stretch vertically.
  virtual bool ContinuingAfterSplit() const { return false; }

  // ---- Listeners -------------------------------------------------------------------------
  virtual void AddListener(const std::string&, const TLumoMethod&) {}
  virtual void RemoveListener(const std::string&, const TLumoMethod&) {}
  virtual bool Listens(const std::string&) const { return false; }
  void NotifyListeners(const TLumoMethodList* list, intptr_t param);

  // Asks a designer view to repaint; there is no designer here.
  void Invalidate() {}

 protected:
  // Sets the relations that follow from the owner chain (used by item constructors).
  void SetPage(TLumoPage* page) { page_ = page; }
  void SetReport(TLumoReport* report) { report_ = report; }
  void SetProject(TLumoProjectManager* project) { project_ = project; }
  void SetIsContainer() { is_container_ = true; }
  double UnitsFactor() const;
  void RunEvent(TLumoSimpleEvent* event) {
    if (event) event->Execute();
  }

 private:
  void SetEvent(int index, TLumoSimpleEvent* value, const char* name);
  void Reorder(int move);
  void ForgetPendingReferences();

  uint8_t print_depth_ = 0;
  bool is_container_ = false;
  bool loading_ = false;
  bool dev_locked_ = false;
  TLumoComponent* parent_ = nullptr;
  bool visible_ = true;
  bool locked_ = false;
  TLumoPage* page_ = nullptr;
  TLumoReport* report_ = nullptr;
  TLumoProjectManager* project_ = nullptr;
  std::unique_ptr<TLumoSimpleEvent> events_[4];
};

// The children list shared by the two container classes.
class TLumoChildList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TLumoComponent* Get(int index) const;
  void Add(TLumoComponent* child) { items_.push_back(child); }
  void Remove(TLumoComponent* child);
  int IndexOf(const TLumoComponent* child) const;
  // Moves child by the reorder codes; false when nothing moved.
  bool Reorder(TLumoComponent* child, int move);
  void FreeAll();

 private:
  std::vector<TLumoComponent*> items_;
};

struct TLumoPoint {
  double X = 0;
  double Y = 0;
};

struct TLumoRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

class TLumoControl : public TLumoComponent {
  LUMO_CLASS(TLumoControl)
 public:
  explicit TLumoControl(TComponent* owner);
  ~TLumoControl() override;

  // ---- Geometry (inches, relative to the parent) -----------------------------------------
  virtual double GetLeft() const { return left_; }
  virtual void SetLeft(double value);
  virtual double GetTop() const { return top_; }
  virtual void SetTop(double value);
  virtual double GetWidth() const { return width_; }
  virtual void SetWidth(double value);
  virtual double GetHeight() const { return height_; }
  virtual void SetHeight(double value);
  double Left() const { return GetLeft(); }
  double Top() const { return GetTop(); }
  double Width() const { return GetWidth(); }
  double Height() const { return GetHeight(); }
  double GetRight() const { return GetLeft() + GetWidth(); }
  void SetRight(double value);
  double GetBottom() const { return GetTop() + GetHeight(); }
  void SetBottom(double value);
  TLumoRect GetBoundsRect() const { return {GetLeft(), GetTop(), GetRight(), GetBottom()}; }
  void SetBoundsRect(const TLumoRect& rect);
  double PageLeft() const override;
  double PageTop() const override;
  double PageRight() const override { return PageLeft() + GetWidth(); }
  double PageBottom() const override { return PageTop() + GetHeight(); }
  double AdjLeft() const { return adjusted_.Left; }
  double AdjTop() const { return adjusted_.Top; }
  double AdjWidth() const { return adjusted_.Right; }
  double AdjHeight() const { return adjusted_.Bottom; }
  double DesignedLeft() const { return designed_.Left; }
  double DesignedTop() const { return designed_.Top; }
  double DesignedWidth() const { return designed_.Right; }
  double DesignedHeight() const { return designed_.Bottom; }
  TLumoPoint MirrorOffset() const { return mirror_offset_; }
  void SetMirrorOffset(TLumoPoint offset) { mirror_offset_ = offset; }
  int16_t Cursor() const { return cursor_; }
  void SetCursor(int16_t value) { cursor_ = value; }

  // ---- Published settings ----------------------------------------------------------------
  TDisplayOn DisplayOn() const { return display_on_; }
  void SetDisplayOn(TDisplayOn value) { display_on_ = value; }
  TLumoAnchor Anchor() const { return anchor_; }
  void SetAnchor(TLumoAnchor value) { anchor_ = value; }
  int HAnchor() const { return anchor_ & 15; }
  int VAnchor() const { return anchor_ >> 4; }
  TLumoControl* Mirror() const { return mirror_; }
  // A source of an incompatible class, this control itself, or one that (through its own
  // source) mirrors this control is ignored.
  void SetMirror(TLumoControl* source);
  const std::vector<TLumoControl*>& MirrorUsers() const { return mirror_users_; }

  // ---- Anchors and layout ----------------------------------------------------------------
  virtual void AnchorAdjust(bool width_changed, bool height_changed, double new_height,
                            double old_height, double new_width, double old_width);
  virtual void ResizeChildren(bool width_changed, bool height_changed, double new_height,
                              double old_height, double new_width, double old_width);
  virtual double NeededHeight() const;
  bool ResizeSuspended() const { return resize_suspended_; }

  // ---- Mirroring -------------------------------------------------------------------------
  virtual void AttachMirror(TLumoControl* control);
  virtual void DetachMirror(TLumoControl* control);
  void Reflect();
  void ChangedAll();
  // Designer refresh; nothing without a designer.
  virtual void Changed() {}

  // ---- Content accessors under one meaning whatever a class calls them -------------------
  virtual void SetText(const std::string&) {}
  virtual std::string GetText() const { return {}; }
  virtual void SetFontJustify(TPrintJustify) {}
  virtual TPrintJustify GetFontJustify() const { return TPrintJustify::pjLeft; }
  virtual void SetForeColor(TColor) {}
  virtual TColor GetForeColor() const { return clNone; }
  virtual void SetBackColor(TColor) {}
  virtual TColor GetBackColor() const { return clNone; }
  virtual void SetFillStyle(TLumoFillStyle) {}
  virtual TLumoFillStyle GetFillStyle() const { return TLumoFillStyle::fsNone; }
  virtual void SetLineWidth(double) {}
  virtual double GetLineWidth() const { return -1; }
  virtual void SetLineWidthType(TLineWidthType) {}
  virtual TLineWidthType GetLineWidthType() const { return TLineWidthType::wtPixels; }
  virtual void SetLineStyle(TPenStyle) {}
  virtual TPenStyle GetLineStyle() const { return TPenStyle::psSolid; }
  virtual void ApplyFontPart(int, const TLumoFont*) {}
  virtual TLumoFont* EditFont() { return nullptr; }
  // Sets Left/Top to the smaller coordinates and Width/Height to the differences.
  void SetRectFromPoints(TLumoPoint a, TLumoPoint b);

  // ---- Overrides -------------------------------------------------------------------------
  bool Finished() const override;
  void PrintAll(TBaseReport* report) override;
  void PrepareContent() override;
  void ReleaseContent() override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  void SaveDesigned() override;
  void RestoreDesigned() override;
  void SaveAdjusted() override;
  void RestoreAdjusted() override;
  bool PrintVisible() const override;

 protected:
  // Copies the published properties (but name, locks, mirror, position and events).
  void AssignTo(TPersistent* dest) const override;
  // Prints the children of the mirror source chain at this control's place.
  void PrintMirrorChildren(TBaseReport* report, const TLumoControl& place);
  // A DisplayOn of doParent becomes the parent's (doAll directly on a page).
  void ResolveDisplayOn();

 private:
  bool MirrorsThroughChain(const TLumoControl* control) const;
  void SetOutputFilter(TBaseReport* report) const;

  TLumoControl* mirror_ = nullptr;
  std::vector<TLumoControl*> mirror_users_;
  TLumoPoint mirror_offset_;
  int16_t cursor_ = 0;
  double left_ = 0;
  double top_ = 0;
  double width_ = 0;
  double height_ = 0;
  TLumoRect designed_;  // Left, Top, Width (Right), Height (Bottom)
  TLumoRect adjusted_;
  TDisplayOn display_on_ = TDisplayOn::doParent;
  TLumoAnchor anchor_ = 0;
  bool resize_suspended_ = false;
};

class TLumoContainerControl : public TLumoControl {
  LUMO_CLASS(TLumoContainerControl)
 public:
  explicit TLumoContainerControl(TComponent* owner);
  ~TLumoContainerControl() override;

  void FreeChildren() override;
  void AddChild(TLumoComponent* child) override { children_.Add(child); }
  void RemoveChild(TLumoComponent* child) override { children_.Remove(child); }
  TLumoComponent* GetChild(int index) const override { return children_.Get(index); }
  int ChildCount() const override { return children_.Count(); }
  void ReorderChild(TLumoComponent* child, int move) override;

 private:
  TLumoChildList children_;
};

class TLumoContainerComponent : public TLumoComponent {
  LUMO_CLASS(TLumoContainerComponent)
 public:
  explicit TLumoContainerComponent(TComponent* owner);
  ~TLumoContainerComponent() override;

  void FreeChildren() override;
  void AddChild(TLumoComponent* child) override { children_.Add(child); }
  void RemoveChild(TLumoComponent* child) override { children_.Remove(child); }
  TLumoComponent* GetChild(int index) const override { return children_.Get(index); }
  int ChildCount() const override { return children_.Count(); }
  void ReorderChild(TLumoComponent* child, int move) override;

 private:
  TLumoChildList children_;
};

// ---- Registration ------------------------------------------------------------------------

// Registers the classes of a component group with the class registry (designer hooks are
// not installed in this system).
void RegisterComponentGroup(const std::string& group_key, const std::string& caption,
                            const std::string& unit_tag,
                            const std::vector<const TClassInfo*>& classes);
// Runs the registration procedures of every component unit (key "LMCL") once per process.
void EnsureLumoClassesRegistered();

}  // namespace lumo
