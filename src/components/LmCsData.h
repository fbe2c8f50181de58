// Data text and calculations: texts and memos filled from data-field expressions (with
// lookups in a second view), printed and non-visual totals (count, sum, minimum, maximum,
// average) over the rows an iterate band or a calculation controller announces, numeric
// variables combining two operands with an operator and functions, and the data-mirror
// section that chooses from a data value which section it mirrors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "components/LmCsStd.h"
#include "project/LmClass.h"

namespace lumo {

class TBaseReport;
class TLumoBaseDataView;
class TLumoDataField;

enum class TLumoDisplayType : uint8_t { dtNumericFormat, dtDateTimeFormat };
LUMO_ENUM_INFO(TLumoDisplayType, "dtNumericFormat", "dtDateTimeFormat")

enum class TLumoCalcOperator : uint8_t {
  coAdd,
  coSub,
  coMul,
  coDiv,
  coMod,
  coExp,
  coGreater,
  coLesser,
  coAverage
};
LUMO_ENUM_INFO(TLumoCalcOperator, "coAdd", "coSub", "coMul", "coDiv", "coMod", "coExp", "coGreater",
               "coLesser", "coAverage")

enum class TLumoCalcFunction : uint8_t {
  cfNone,
  cfTrunc,
  cfFrac,
  cfRound,
  cfNeg,
  cfAbs,
  cfSin,
  cfCos,
  cfArcTan,
  cfSqr,
  cfSqrt,
  cfInc,
  cfDec,
  cfRandom,
  cfRound1,
  cfRound2,
  cfRound3,
  cfRound4,
  cfRound5,
  cfSecsToTime,
  cfMinsToTime,
  cfHoursToTime,
  cfTimeToSecs,
  cfTimeToMins,
  cfTimeToHours,
  cfPercent
};
LUMO_ENUM_INFO(TLumoCalcFunction, "cfNone", "cfTrunc", "cfFrac", "cfRound", "cfNeg", "cfAbs",
               "cfSin", "cfCos", "cfArcTan", "cfSqr", "cfSqrt", "cfInc", "cfDec", "cfRandom",
               "cfRound1", "cfRound2", "cfRound3", "cfRound4", "cfRound5", "cfSecsToTime",
               "cfMinsToTime", "cfHoursToTime", "cfTimeToSecs", "cfTimeToMins", "cfTimeToHours",
               "cfPercent")

class TLumoCalcVariable;

// ---- Values and functions --------------------------------------------------------------------

// The function applied to x; a function whose arithmetic fails (a result that is not a
// finite number, an integer outside 64 bits) gives x unchanged.
double ApplyCalcFunction(TLumoCalcFunction function, double x);
// The operator applied to a and b; an arithmetic failure gives 0.
double ApplyCalcOperator(TLumoCalcOperator op, double a, double b);
// A number read from text: its digits, the first decimal point and a minus sign before
// anything else; 0 when nothing convertible remains.
double NumberFromText(const std::string& text);
// A value as text: a number pattern or a date-time pattern.
std::string FormatCalcValue(TLumoDisplayType type, const std::string& format, double value);

struct TSourceValue {
  double Value = 0;
  bool Valid = true;
};
// One numeric operand: the variable's value, else the field of view (or the expression's
// number), else fallback; then the function.
TSourceValue SourceValue(const TLumoComponent* context, TLumoCalcVariable* calc_var,
                         TLumoBaseDataView* view, TLumoCalcFunction function, double fallback,
                         const std::string& data_field);

// ---- Totals ----------------------------------------------------------------------------------

// Count and total of a running calculation.
class TLumoTotals {
 public:
  TLumoCalcType CalcType = TLumoCalcType::ctSum;
  bool CountBlanks = true;
  std::string CountValue;

  void Init(double value);
  void Accumulate(double x, const std::string& text);
  double Final() const;
  int32_t Count() const { return count_; }
  double Total() const { return total_; }

 private:
  void AddCount();
  int32_t count_ = 0;
  double total_ = 0;
};

// A subscription of a calculation to the "CalcNewData" or "CalcInitData" list of another
// component; it follows the component it names and leaves it when changed or freed.
class TLumoCalcLink {
 public:
  TLumoCalcLink(TLumoComponent* owner, const char* listen_name,
                std::function<void(intptr_t)> on_notify);
  ~TLumoCalcLink();
  TLumoCalcLink(const TLumoCalcLink&) = delete;
  TLumoCalcLink& operator=(const TLumoCalcLink&) = delete;

  TLumoComponent* Target() const { return target_; }
  void SetTarget(TLumoComponent* target);
  // The target was freed.
  void Forget(const TComponent* component);

 private:
  TLumoMethod Method() const;

  TLumoComponent* owner_;
  const char* listen_name_;
  std::function<void(intptr_t)> on_notify_;
  TLumoComponent* target_ = nullptr;
};

// ---- Data text and data memo -----------------------------------------------------------------

class TLumoDataText : public TLumoText {
  LUMO_CLASS(TLumoDataText)
 public:
  explicit TLumoDataText(TComponent* owner);
  ~TLumoDataText() override;

  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) {
    data_field_ = field;
    ForgetField();
  }
  TLumoBaseDataView* LookupDataView() const { return lookup_data_view_; }
  void SetLookupDataView(TLumoBaseDataView* view);
  const TLumoFieldName& LookupField() const { return lookup_field_; }
  void SetLookupField(const TLumoFieldName& field) { lookup_field_ = field; }
  const TLumoFieldName& LookupDisplay() const { return lookup_display_; }
  void SetLookupDisplay(const TLumoFieldName& field) { lookup_display_ = field; }
  const std::string& LookupInvalid() const { return lookup_invalid_; }
  void SetLookupInvalid(const std::string& text) { lookup_invalid_ = text; }

  std::string GetText() const override;
  void SetText(const std::string&) override {}
  void BeforeReport() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string LookedUp(const std::string& value) const;
  // The text of DataField; a plain field name reads its field, found once per run.
  std::string FieldValueText() const;
  void ForgetField() const { field_known_ = false; }

  TLumoBaseDataView* data_view_ = nullptr;
  TLumoFieldName data_field_;
  TLumoBaseDataView* lookup_data_view_ = nullptr;
  TLumoFieldName lookup_field_;
  TLumoFieldName lookup_display_;
  std::string lookup_invalid_;
  mutable TLumoDataField* field_ = nullptr;
  mutable bool field_known_ = false;
};

class TLumoDataMemo : public TLumoMemo {
  LUMO_CLASS(TLumoDataMemo)
 public:
  explicit TLumoDataMemo(TComponent* owner);
  ~TLumoDataMemo() override;

  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) { data_field_ = field; }

  std::string GetText() const override;
  bool PrintVisible() const override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TLumoBaseDataView* data_view_ = nullptr;
  TLumoFieldName data_field_;
};

// ---- Calculations ----------------------------------------------------------------------------

// A printed total.
class TLumoCalcText : public TLumoText {
  LUMO_CLASS(TLumoCalcText)
 public:
  explicit TLumoCalcText(TComponent* owner);
  ~TLumoCalcText() override;

  TLumoCalcType CalcType() const { return totals_.CalcType; }
  void SetCalcType(TLumoCalcType type) { totals_.CalcType = type; }
  TLumoComponent* Controller() const { return controller_.Target(); }
  void SetController(TLumoComponent* component) { controller_.SetTarget(component); }
  TLumoComponent* Initializer() const { return initializer_.Target(); }
  void SetInitializer(TLumoComponent* component) { initializer_.SetTarget(component); }
  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) { data_field_ = field; }
  bool CountBlanks() const { return totals_.CountBlanks; }
  void SetCountBlanks(bool value) { totals_.CountBlanks = value; }
  bool CountNulls() const { return count_nulls_; }
  void SetCountNulls(bool value) { count_nulls_ = value; }
  const std::string& CountValue() const { return totals_.CountValue; }
  void SetCountValue(const std::string& value) { totals_.CountValue = value; }
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& format) { display_format_ = format; }
  TLumoDisplayType DisplayType() const { return display_type_; }
  void SetDisplayType(TLumoDisplayType type) { display_type_ = type; }
  bool RunningTotal() const { return running_total_; }
  void SetRunningTotal(bool value) { running_total_ = value; }
  TLumoFloatEvent* OnCalcValue() const { return on_calc_value_.get(); }
  void SetOnCalcValue(TLumoFloatEvent* event);

  const TLumoTotals& Totals() const { return totals_; }

  std::string GetText() const override;
  void SetText(const std::string&) override {}
  void Print(TBaseReport* report) override;
  void BeforeReport() override;
  void DefineOverrides(TLumoFiler& filer) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void AddRow();

  TLumoTotals totals_;
  TLumoCalcLink controller_;
  TLumoCalcLink initializer_;
  TLumoBaseDataView* data_view_ = nullptr;
  TLumoFieldName data_field_;
  bool count_nulls_ = false;
  std::string display_format_;
  TLumoDisplayType display_type_ = TLumoDisplayType::dtNumericFormat;
  bool running_total_ = false;
  std::unique_ptr<TLumoFloatEvent> on_calc_value_;
};

// A non-visual numeric value; printing it hands its text to a project parameter and a
// post-inserted variable of the canvas.
class TLumoCalcVariable : public TLumoComponent {
  LUMO_CLASS(TLumoCalcVariable)
 public:
  explicit TLumoCalcVariable(TComponent* owner);
  ~TLumoCalcVariable() override;

  const std::string& DestParam() const { return dest_param_; }
  void SetDestParam(const std::string& name) { dest_param_ = name; }
  const std::string& DestPIVar() const { return dest_pi_var_; }
  void SetDestPIVar(const std::string& name) { dest_pi_var_ = name; }
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& format) { display_format_ = format; }
  TLumoDisplayType DisplayType() const { return display_type_; }
  void SetDisplayType(TLumoDisplayType type) { display_type_ = type; }
  TLumoFloatEvent* OnGetValue() const { return on_get_value_.get(); }
  void SetOnGetValue(TLumoFloatEvent* event);

  virtual double Value() = 0;
  virtual bool IsNull() { return false; }
  // Value formatted by DisplayType and DisplayFormat.
  std::string ValueText();

  void Print(TBaseReport* report) override;

 protected:
  // value passed through OnGetValue when assigned.
  double ThroughOnGetValue(double value);

 private:
  std::string dest_param_;
  std::string dest_pi_var_;
  std::string display_format_;
  TLumoDisplayType display_type_ = TLumoDisplayType::dtNumericFormat;
  std::unique_ptr<TLumoFloatEvent> on_get_value_;
};

// Two operands, an operator and functions.
class TLumoCalcOp : public TLumoCalcVariable {
  LUMO_CLASS(TLumoCalcOp)
 public:
  explicit TLumoCalcOp(TComponent* owner);
  ~TLumoCalcOp() override;

  TLumoCalcOperator Operator() const { return operator_; }
  void SetOperator(TLumoCalcOperator op) { operator_ = op; }
  TLumoCalcFunction ResultFunction() const { return result_function_; }
  void SetResultFunction(TLumoCalcFunction f) { result_function_ = f; }
  TLumoCalcVariable* Src1CalcVar() const { return src_[0].CalcVar; }
  void SetSrc1CalcVar(TLumoCalcVariable* v) { SetCalcVar(0, v); }
  TLumoCalcVariable* Src2CalcVar() const { return src_[1].CalcVar; }
  void SetSrc2CalcVar(TLumoCalcVariable* v) { SetCalcVar(1, v); }
  TLumoBaseDataView* Src1DataView() const { return src_[0].DataView; }
  void SetSrc1DataView(TLumoBaseDataView* v) { SetDataView(0, v); }
  TLumoBaseDataView* Src2DataView() const { return src_[1].DataView; }
  void SetSrc2DataView(TLumoBaseDataView* v) { SetDataView(1, v); }
  const TLumoFieldName& Src1DataField() const { return src_[0].DataField; }
  void SetSrc1DataField(const TLumoFieldName& f) { src_[0].DataField = f; }
  const TLumoFieldName& Src2DataField() const { return src_[1].DataField; }
  void SetSrc2DataField(const TLumoFieldName& f) { src_[1].DataField = f; }
  double Src1Value() const { return src_[0].Value; }
  void SetSrc1Value(double v) { src_[0].Value = v; }
  double Src2Value() const { return src_[1].Value; }
  void SetSrc2Value(double v) { src_[1].Value = v; }
  TLumoCalcFunction Src1Function() const { return src_[0].Function; }
  void SetSrc1Function(TLumoCalcFunction f) { src_[0].Function = f; }
  TLumoCalcFunction Src2Function() const { return src_[1].Function; }
  void SetSrc2Function(TLumoCalcFunction f) { src_[1].Function = f; }

  // Calculations that refer to each other in a circle fail with ELumoException.
  double Value() override;
  bool IsNull() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TSource {
    TLumoCalcVariable* CalcVar = nullptr;
    TLumoBaseDataView* DataView = nullptr;
    TLumoFieldName DataField;
    double Value = 0;
    TLumoCalcFunction Function = TLumoCalcFunction::cfNone;
  };
  void SetCalcVar(int index, TLumoCalcVariable* v);
  void SetDataView(int index, TLumoBaseDataView* v);
  [[noreturn]] void FailCircle() const;

  TLumoCalcOperator operator_ = TLumoCalcOperator::coAdd;
  TLumoCalcFunction result_function_ = TLumoCalcFunction::cfNone;
  TSource src_[2];
  bool evaluating_ = false;
};

// A non-visual total.
class TLumoCalcTotal : public TLumoCalcVariable {
  LUMO_CLASS(TLumoCalcTotal)
 public:
  explicit TLumoCalcTotal(TComponent* owner);
  ~TLumoCalcTotal() override;

  TLumoCalcType CalcType() const { return totals_.CalcType; }
  void SetCalcType(TLumoCalcType type) { totals_.CalcType = type; }
  TLumoComponent* Controller() const { return controller_.Target(); }
  void SetController(TLumoComponent* component) { controller_.SetTarget(component); }
  TLumoComponent* Initializer() const { return initializer_.Target(); }
  void SetInitializer(TLumoComponent* component) { initializer_.SetTarget(component); }
  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) { data_field_ = field; }
  bool CountBlanks() const { return totals_.CountBlanks; }
  void SetCountBlanks(bool value) { totals_.CountBlanks = value; }
  bool CountNulls() const { return count_nulls_; }
  void SetCountNulls(bool value) { count_nulls_ = value; }
  const std::string& CountValue() const { return totals_.CountValue; }
  void SetCountValue(const std::string& value) { totals_.CountValue = value; }
  bool RunningTotal() const { return running_total_; }
  void SetRunningTotal(bool value) { running_total_ = value; }
  TLumoFloatEvent* OnCalcValue() const { return on_calc_value_.get(); }
  void SetOnCalcValue(TLumoFloatEvent* event);
  TLumoCalcVariable* CalcVar() const { return calc_var_; }
  void SetCalcVar(TLumoCalcVariable* variable);

  const TLumoTotals& Totals() const { return totals_; }

  double Value() override;
  void Print(TBaseReport* report) override;
  void BeforeReport() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void AddRow();

  TLumoTotals totals_;
  TLumoCalcLink controller_;
  TLumoCalcLink initializer_;
  TLumoBaseDataView* data_view_ = nullptr;
  TLumoFieldName data_field_;
  bool count_nulls_ = false;
  bool running_total_ = false;
  std::unique_ptr<TLumoFloatEvent> on_calc_value_;
  TLumoCalcVariable* calc_var_ = nullptr;
  bool adding_ = false;
};

// Announces rows ("CalcNewData") and initial values ("CalcInitData") each time it prints.
class TLumoCalcController : public TLumoComponent {
  LUMO_CLASS(TLumoCalcController)
 public:
  explicit TLumoCalcController(TComponent* owner);
  ~TLumoCalcController() override;

  TLumoCalcVariable* InitCalcVar() const { return init_calc_var_; }
  void SetInitCalcVar(TLumoCalcVariable* variable);
  const TLumoFieldName& InitDataField() const { return init_data_field_; }
  void SetInitDataField(const TLumoFieldName& field) { init_data_field_ = field; }
  double InitValue() const { return init_value_; }
  void SetInitValue(double value) { init_value_ = value; }

  void Print(TBaseReport* report) override;
  void AddListener(const std::string& name, const TLumoMethod& method) override;
  void RemoveListener(const std::string& name, const TLumoMethod& method) override;
  bool Listens(const std::string& name) const override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::unique_ptr<TLumoMethodList>* ListFor(const std::string& name);

  TLumoCalcVariable* init_calc_var_ = nullptr;
  TLumoFieldName init_data_field_;
  double init_value_ = 0;
  std::unique_ptr<TLumoMethodList> new_data_;
  std::unique_ptr<TLumoMethodList> init_data_;
};

// ---- Data mirrors ----------------------------------------------------------------------------

// One choice of a data-mirror section: the section mirrored for a data value.
class TLumoDataMirror : public TPersistent {
  LUMO_CLASS(TLumoDataMirror)
 public:
  TLumoDataMirror() = default;
  void Assign(const TPersistent* source) override;

  const std::string& DataValue() const { return data_value_; }
  void SetDataValue(const std::string& value) { data_value_ = value; }
  TLumoSection* SectionMirror() const { return section_mirror_; }
  void SetSectionMirror(TLumoSection* section) { section_mirror_ = section; }
  bool IsDefault() const { return is_default_; }
  void SetIsDefault(bool value) { is_default_ = value; }

 private:
  std::string data_value_;
  TLumoSection* section_mirror_ = nullptr;
  bool is_default_ = false;
};

class TLumoDataMirrorList : public TLumoPersistentList {
  LUMO_CLASS(TLumoDataMirrorList)
 public:
  TLumoDataMirrorList() = default;
  TPersistent* MakeItem(const std::string& class_name, TComponent* owner) override;
  TLumoDataMirror* Item(int index) const;
};

// A section that mirrors the section chosen by a data value.
class TLumoDataMirrorSection : public TLumoSection {
  LUMO_CLASS(TLumoDataMirrorSection)
 public:
  explicit TLumoDataMirrorSection(TComponent* owner);
  ~TLumoDataMirrorSection() override;

  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DataField() const { return data_field_; }
  void SetDataField(const TLumoFieldName& field) { data_field_ = field; }
  TLumoDataMirrorList* DataMirrors() const { return mirrors_; }
  // While a report prints the list itself is used (shared); otherwise it is copied.
  void SetDataMirrors(TLumoDataMirrorList* list);
  bool CompareCase() const { return compare_case_; }
  void SetCompareCase(bool value) { compare_case_ = value; }
  TLumoStringEvent* OnMirrorValue() const { return on_mirror_value_.get(); }
  void SetOnMirrorValue(TLumoStringEvent* event);

  // The section the list chooses for value (the default item's without a match), or null.
  TLumoSection* Choose(const std::string& value) const;

  void PrintAll(TBaseReport* report) override;
  void PrepareContent() override;
  void ReleaseContent() override;
  void SaveDesigned() override;
  void RestoreDesigned() override;
  void SaveAdjusted() override;
  void RestoreAdjusted() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TKept {
    TLumoAnchor Anchor = 0;
    bool CompareCase = false;
    TLumoFieldName DataField;
    TLumoDataMirrorList* DataMirrors = nullptr;
    TLumoBaseDataView* DataView = nullptr;
    TDisplayOn DisplayOn = TDisplayOn::doParent;
    int32_t Tag = 0;
  };
  TKept Keep() const;
  void PutBack(const TKept& kept);
  void ForEachMirrorSection(void (TLumoControl::*step)());
  void WalkMirrorSections(void (TLumoControl::*step)());

  TLumoBaseDataView* data_view_ = nullptr;
  TLumoFieldName data_field_;
  std::unique_ptr<TLumoDataMirrorList> own_mirrors_;
  TLumoDataMirrorList* mirrors_ = nullptr;
  bool compare_case_ = false;
  std::unique_ptr<TLumoStringEvent> on_mirror_value_;
  TLumoControl* saved_source_ = nullptr;
  bool prepared_ = false;
  bool walking_ = false;  // sections of the list that list this one are not walked again
  TKept designed_;
  TKept adjusted_;
};

}  // namespace lumo
