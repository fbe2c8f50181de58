// Calculations: operand values, the functions and operators (range-checked, so that no
// value outside 64 bits reaches integer arithmetic), running totals, the subscriptions to
// the rows an iterate band or a calculation controller announces, and the calculation
// text, variable, operation, total and controller components.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "canvas/KwBase.h"
#include "components/LmCsData.h"
#include "data/LmData.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"
#include "project/LmProj.h"

namespace lumo {

namespace {

constexpr const char* kCalcNewData = "CalcNewData";
constexpr const char* kCalcInitData = "CalcInitData";
// 2^63: doubles at or beyond it have no 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

bool FitsInt64(double x) {
  return std::isfinite(x) && x < kInt64Limit && x >= -kInt64Limit;
}

// x to the nearest integer, halves to the even one; false outside 64 bits.
bool RoundHalfEven(double x, double& result) {
  if (!FitsInt64(x)) return false;
  const double floor = std::floor(x);
  const double diff = x - floor;
  if (diff > 0.5) {
    result = floor + 1;
  } else if (diff < 0.5) {
    result = floor;
  } else {
    result = std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
  }
  return true;
}

double Random01() {
  static std::mt19937_64 engine(std::random_device{}());
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void FollowComponent(TComponent* holder, TLumoBaseDataView*& slot, TLumoBaseDataView* view) {
  if (view == slot) return;
  if (slot) slot->RemoveFreeNotification(holder);
  slot = view;
  if (view) view->FreeNotification(holder);
}

void FollowComponent(TComponent* holder, TLumoCalcVariable*& slot, TLumoCalcVariable* variable) {
  if (variable == slot) return;
  if (slot) slot->RemoveFreeNotification(holder);
  slot = variable;
  if (variable) variable->FreeNotification(holder);
}

double ThroughFloatEvent(TLumoFloatEvent* event, double value) {
  if (!event) return value;
  event->SetValue(value);
  event->Execute();
  return event->Value();
}

// The text a row adds to totals: only a count compares it (with CountValue).
std::string TotalsText(const TLumoComponent* context, const TLumoTotals& totals,
                       TLumoBaseDataView* view, const std::string& data_field) {
  if (totals.CalcType != TLumoCalcType::ctCount) return {};
  return EvaluateFieldExpression(context, view, data_field);
}

bool Printing(const TLumoComponent& component) {
  return component.Project() && component.Project()->Printing();
}

}  // namespace

// ---- Values and functions --------------------------------------------------------------------

double ApplyCalcFunction(TLumoCalcFunction function, double x) {
  double r = x;
  switch (function) {
    case TLumoCalcFunction::cfNone:
      return x;
    case TLumoCalcFunction::cfTrunc:
      r = std::trunc(x);
      break;
    case TLumoCalcFunction::cfFrac:
      r = x - std::trunc(x);
      break;
    case TLumoCalcFunction::cfRound:
      if (!RoundHalfEven(x, r)) return x;
      break;
    case TLumoCalcFunction::cfNeg:
      r = -x;
      break;
    case TLumoCalcFunction::cfAbs:
      r = std::fabs(x);
      break;
    case TLumoCalcFunction::cfSin:
      r = std::sin(x);
      break;
    case TLumoCalcFunction::cfCos:
      r = std::cos(x);
      break;
    case TLumoCalcFunction::cfArcTan:
      r = std::atan(x);
      break;
    case TLumoCalcFunction::cfSqr:
      r = x * x;
      break;
    case TLumoCalcFunction::cfSqrt:
      if (x < 0) return x;
      r = std::sqrt(x);
      break;
    case TLumoCalcFunction::cfInc:
      r = x + 1;
      break;
    case TLumoCalcFunction::cfDec:
      r = x - 1;
      break;
    case TLumoCalcFunction::cfRandom:
      r = x * Random01();
      break;
    case TLumoCalcFunction::cfRound1:
    case TLumoCalcFunction::cfRound2:
    case TLumoCalcFunction::cfRound3:
    case TLumoCalcFunction::cfRound4:
    case TLumoCalcFunction::cfRound5: {
      const int digits =
          static_cast<int>(function) - static_cast<int>(TLumoCalcFunction::cfRound1) + 1;
      const double scale = std::pow(10.0, digits);
      double rounded = 0;
      if (!RoundHalfEven(x * scale, rounded)) return x;
      r = rounded / scale;
      break;
    }
    case TLumoCalcFunction::cfSecsToTime:
      r = x / 86400;
      break;
    case TLumoCalcFunction::cfMinsToTime:
      r = x / 1440;
      break;
    case TLumoCalcFunction::cfHoursToTime:
      r = x / 24;
      break;
    case TLumoCalcFunction::cfTimeToSecs:
      r = x * 86400;
      break;
    case TLumoCalcFunction::cfTimeToMins:
      r = x * 1440;
      break;
    case TLumoCalcFunction::cfTimeToHours:
      r = x * 24;
      break;
    case TLumoCalcFunction::cfPercent:
      r = x * 100;
      break;
  }
  return std::isfinite(r) ? r : x;
}

double ApplyCalcOperator(TLumoCalcOperator op, double a, double b) {
  double r = 0;
  switch (op) {
    case TLumoCalcOperator::coAdd:
      r = a + b;
      break;
    case TLumoCalcOperator::coSub:
      r = a - b;
      break;
    case TLumoCalcOperator::coMul:
      r = a * b;
      break;
    case TLumoCalcOperator::coDiv:
      if (b == 0) return 0;
      r = a / b;
      break;
    case TLumoCalcOperator::coMod: {
      if (!FitsInt64(a) || !FitsInt64(b)) return 0;
      const auto ia = static_cast<int64_t>(std::trunc(a));
      const auto ib = static_cast<int64_t>(std::trunc(b));
      if (ib == 0) return 0;
      if (ib == -1) return 0;  // also keeps the smallest integer divided by -1 defined
      r = static_cast<double>(ia % ib);
      break;
    }
    case TLumoCalcOperator::coExp:
      if (a <= 0) return 0;
      r = std::exp(std::log(a) * b);
      break;
    case TLumoCalcOperator::coGreater:
      r = a > b ? a : b;
      break;
    case TLumoCalcOperator::coLesser:
      r = a < b ? a : b;
      break;
    case TLumoCalcOperator::coAverage:
      r = (a + b) / 2;
      break;
    default:
      return 0;
  }
  return std::isfinite(r) ? r : 0;
}

double NumberFromText(const std::string& text) {
  std::string number;
  bool has_point = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      number += ch;
    } else if (ch == '-' && number.empty()) {
      number += ch;
    } else if (ch == '.' && !has_point) {
      number += ch;
      has_point = true;
    }
  }
  double value = 0;
  if (number.empty() || !TryStrToFloat(number, value) || !std::isfinite(value)) return 0;
  return value;
}

std::string FormatCalcValue(TLumoDisplayType type, const std::string& format, double value) {
  if (type == TLumoDisplayType::dtDateTimeFormat) return FormatDateTime(format, value);
  if (format.empty()) return FloatToStr(value);
  return FormatFloat(format, value);
}

TSourceValue SourceValue(const TLumoComponent* context, TLumoCalcVariable* calc_var,
                         TLumoBaseDataView* view, TLumoCalcFunction function, double fallback,
                         const std::string& data_field) {
  TSourceValue result;
  double x = fallback;
  if (calc_var && !calc_var->IsNull()) {
    x = calc_var->Value();
  } else if (!data_field.empty()) {
    if (TLumoDataField* field = view ? FieldByName(view, data_field) : nullptr) {
      x = field->AsFloat();
      result.Valid = !field->IsNull();
    } else {
      x = NumberFromText(EvaluateFieldExpression(context, view, data_field));
    }
  }
  result.Value = ApplyCalcFunction(function, x);
  return result;
}

// ---- Totals ----------------------------------------------------------------------------------

void TLumoTotals::Init(double value) {
  switch (CalcType) {
    case TLumoCalcType::ctCount: {
      const double whole = std::trunc(value);
      count_ = std::isfinite(whole) && whole < 2147483647.0 && whole > -2147483648.0
                   ? static_cast<int32_t>(whole)
                   : 0;
      total_ = 0;
      break;
    }
    case TLumoCalcType::ctSum:
      count_ = 0;
      total_ = value;
      break;
    default:
      count_ = 0;
      total_ = 0;
      break;
  }
}

void TLumoTotals::AddCount() {
  if (count_ < std::numeric_limits<int32_t>::max()) ++count_;
}

void TLumoTotals::Accumulate(double x, const std::string& text) {
  switch (CalcType) {
    case TLumoCalcType::ctCount:
      if (!CountBlanks && x == 0) {
        if (text == CountValue) AddCount();
      } else if (CountValue.empty() || text == CountValue) {
        AddCount();
      }
      break;
    case TLumoCalcType::ctSum:
      total_ += x;
      break;
    case TLumoCalcType::ctMin:
      if (count_ == 0 || x < total_) {
        count_ = 1;
        total_ = x;
      }
      break;
    case TLumoCalcType::ctMax:
      if (count_ == 0 || x > total_) {
        count_ = 1;
        total_ = x;
      }
      break;
    case TLumoCalcType::ctAverage:
      total_ += x;
      if (CountBlanks || x != 0) AddCount();
      break;
  }
}

double TLumoTotals::Final() const {
  switch (CalcType) {
    case TLumoCalcType::ctCount:
      return count_;
    case TLumoCalcType::ctSum:
      return total_;
    case TLumoCalcType::ctMin:
    case TLumoCalcType::ctMax:
      return count_ > 0 ? total_ : 0;
    case TLumoCalcType::ctAverage:
      return count_ > 0 ? total_ / count_ : 0;
  }
  return 0;
}

// ---- Subscriptions ---------------------------------------------------------------------------

TLumoCalcLink::TLumoCalcLink(TLumoComponent* owner, const char* listen_name,
                             std::function<void(intptr_t)> on_notify)
    : owner_(owner), listen_name_(listen_name), on_notify_(std::move(on_notify)) {}

TLumoCalcLink::~TLumoCalcLink() {
  SetTarget(nullptr);
}

TLumoMethod TLumoCalcLink::Method() const {
  TLumoMethod method;
  method.Code = this;
  method.Data = owner_;
  method.Call = [notify = on_notify_](TObject*, intptr_t param) { notify(param); };
  return method;
}

void TLumoCalcLink::SetTarget(TLumoComponent* target) {
  if (target == target_) return;
  if (target_) {
    target_->RemoveListener(listen_name_, Method());
    target_->RemoveFreeNotification(owner_);
  }
  target_ = target;
  if (target_) {
    target_->FreeNotification(owner_);
    target_->AddListener(listen_name_, Method());
  }
}

void TLumoCalcLink::Forget(const TComponent* component) {
  if (component == target_) target_ = nullptr;
}

// ---- Calculation text ------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoCalcText, TLumoText, [](auto& c) {
  c.Prop("Text", &TLumoCustomText::GetText, &TLumoCustomText::SetText).NotStored();
  c.Prop("CalcType", &TLumoCalcText::CalcType, &TLumoCalcText::SetCalcType)
      .Default(TLumoCalcType::ctSum);
  c.Prop("Controller", &TLumoCalcText::Controller, &TLumoCalcText::SetController);
  c.Prop("Initializer", &TLumoCalcText::Initializer, &TLumoCalcText::SetInitializer);
  c.Prop("DataView", &TLumoCalcText::DataView, &TLumoCalcText::SetDataView);
  c.Prop("DataField", &TLumoCalcText::DataField, &TLumoCalcText::SetDataField);
  c.Prop("CountBlanks", &TLumoCalcText::CountBlanks, &TLumoCalcText::SetCountBlanks).Default(true);
  c.Prop("CountNulls", &TLumoCalcText::CountNulls, &TLumoCalcText::SetCountNulls).Default(false);
  c.Prop("CountValue", &TLumoCalcText::CountValue, &TLumoCalcText::SetCountValue);
  c.Prop("DisplayFormat", &TLumoCalcText::DisplayFormat, &TLumoCalcText::SetDisplayFormat);
  c.Prop("DisplayType", &TLumoCalcText::DisplayType, &TLumoCalcText::SetDisplayType)
      .Default(TLumoDisplayType::dtNumericFormat);
  c.Prop("RunningTotal", &TLumoCalcText::RunningTotal, &TLumoCalcText::SetRunningTotal)
      .Default(false);
  c.Prop("OnCalcValue", &TLumoCalcText::OnCalcValue, &TLumoCalcText::SetOnCalcValue);
})

TLumoCalcText::TLumoCalcText(TComponent* owner)
    : TLumoText(owner),
      controller_(this, kCalcNewData, [this](intptr_t) { AddRow(); }),
      initializer_(this, kCalcInitData, [this](intptr_t param) {
        const auto* value = reinterpret_cast<const double*>(param);
        totals_.Init(value ? *value : 0);
      }) {}

TLumoCalcText::~TLumoCalcText() {
  controller_.SetTarget(nullptr);
  initializer_.SetTarget(nullptr);
  SetDataView(nullptr);
}

void TLumoCalcText::SetDataView(TLumoBaseDataView* view) {
  FollowComponent(this, data_view_, view);
}

void TLumoCalcText::SetOnCalcValue(TLumoFloatEvent* event) {
  SetOwnedEvent(on_calc_value_, event, this, "OnCalcValue");
}

void TLumoCalcText::Notification(TComponent* component, TOperation operation) {
  TLumoText::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  controller_.Forget(component);
  initializer_.Forget(component);
  if (component == data_view_) data_view_ = nullptr;
}

void TLumoCalcText::DefineOverrides(TLumoFiler& filer) {
  // Files of older designs name the controller "ControllerBand".
  filer.AddOverride("ControllerBand", nullptr, [this](TLumoReader& reader) {
    reader.ReadProperty(this, ClassType().FindProperty("Controller"));
  });
}

void TLumoCalcText::AddRow() {
  const TSourceValue source =
      SourceValue(this, nullptr, data_view_, TLumoCalcFunction::cfNone, 0, data_field_);
  const double x = ThroughFloatEvent(on_calc_value_.get(), source.Value);
  const bool counts =
      totals_.CalcType == TLumoCalcType::ctCount || totals_.CalcType == TLumoCalcType::ctAverage;
  if (!source.Valid && counts) return;
  totals_.Accumulate(x, TotalsText(this, totals_, data_view_, data_field_));
}

std::string TLumoCalcText::GetText() const {
  if (Printing(*this)) {
    if (totals_.CalcType == TLumoCalcType::ctAverage && totals_.Count() == 0) {
      return Translate("undefined");
    }
    return FormatCalcValue(display_type_, display_format_, totals_.Final());
  }
  static const char* const kNames[] = {"Count(", "Sum(", "Min(", "Max(", "Avg("};
  return kNames[static_cast<int>(totals_.CalcType)] + (data_field_.empty() ? Name() : data_field_) +
         ")";
}

void TLumoCalcText::Print(TBaseReport* report) {
  if (!PrintVisible()) return;
  TLumoText::Print(report);
  if (!running_total_) totals_.Init(0);
}

void TLumoCalcText::BeforeReport() {
  totals_.Init(0);
  TLumoText::BeforeReport();
}

// ---- Calculation variable --------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoCalcVariable, TLumoComponent, kNoProperties)

TLumoCalcVariable::TLumoCalcVariable(TComponent* owner) : TLumoComponent(owner) {}
TLumoCalcVariable::~TLumoCalcVariable() = default;

void TLumoCalcVariable::SetOnGetValue(TLumoFloatEvent* event) {
  SetOwnedEvent(on_get_value_, event, this, "OnGetValue");
}

double TLumoCalcVariable::ThroughOnGetValue(double value) {
  return ThroughFloatEvent(on_get_value_.get(), value);
}

std::string TLumoCalcVariable::ValueText() {
  return FormatCalcValue(display_type_, display_format_, Value());
}

void TLumoCalcVariable::Print(TBaseReport* report) {
  if (dest_param_.empty() && dest_pi_var_.empty()) return;
  const std::string text = ValueText();
  if (!dest_param_.empty() && Project()) Project()->SetParam(dest_param_, text);
  if (!dest_pi_var_.empty() && report) report->SetPIVar(dest_pi_var_, text);
}

// The published settings every calculation variable shows.
#define LUMO_CALC_VARIABLE_PROPS(c)                                                          \
  c.Prop("DestParam", &TLumoCalcVariable::DestParam, &TLumoCalcVariable::SetDestParam);      \
  c.Prop("DestPIVar", &TLumoCalcVariable::DestPIVar, &TLumoCalcVariable::SetDestPIVar);      \
  c.Prop("DisplayFormat", &TLumoCalcVariable::DisplayFormat,                                 \
         &TLumoCalcVariable::SetDisplayFormat);                                              \
  c.Prop("DisplayType", &TLumoCalcVariable::DisplayType, &TLumoCalcVariable::SetDisplayType) \
      .Default(TLumoDisplayType::dtNumericFormat);                                           \
  c.Prop("OnGetValue", &TLumoCalcVariable::OnGetValue, &TLumoCalcVariable::SetOnGetValue)

// ---- Calculation operation -------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoCalcOp, TLumoCalcVariable, [](auto& c) {
  LUMO_CALC_VARIABLE_PROPS(c);
  c.Prop("Operator", &TLumoCalcOp::Operator, &TLumoCalcOp::SetOperator)
      .Default(TLumoCalcOperator::coAdd);
  c.Prop("ResultFunction", &TLumoCalcOp::ResultFunction, &TLumoCalcOp::SetResultFunction)
      .Default(TLumoCalcFunction::cfNone);
  c.Prop("Src1CalcVar", &TLumoCalcOp::Src1CalcVar, &TLumoCalcOp::SetSrc1CalcVar);
  c.Prop("Src2CalcVar", &TLumoCalcOp::Src2CalcVar, &TLumoCalcOp::SetSrc2CalcVar);
  c.Prop("Src1DataView", &TLumoCalcOp::Src1DataView, &TLumoCalcOp::SetSrc1DataView);
  c.Prop("Src2DataView", &TLumoCalcOp::Src2DataView, &TLumoCalcOp::SetSrc2DataView);
  c.Prop("Src1DataField", &TLumoCalcOp::Src1DataField, &TLumoCalcOp::SetSrc1DataField);
  c.Prop("Src2DataField", &TLumoCalcOp::Src2DataField, &TLumoCalcOp::SetSrc2DataField);
  c.Prop("Src1Value", &TLumoCalcOp::Src1Value, &TLumoCalcOp::SetSrc1Value)
      .Float(TFloatType::ftExtended);
  c.Prop("Src2Value", &TLumoCalcOp::Src2Value, &TLumoCalcOp::SetSrc2Value)
      .Float(TFloatType::ftExtended);
  c.Prop("Src1Function", &TLumoCalcOp::Src1Function, &TLumoCalcOp::SetSrc1Function)
      .Default(TLumoCalcFunction::cfNone);
  c.Prop("Src2Function", &TLumoCalcOp::Src2Function, &TLumoCalcOp::SetSrc2Function)
      .Default(TLumoCalcFunction::cfNone);
})

TLumoCalcOp::TLumoCalcOp(TComponent* owner) : TLumoCalcVariable(owner) {}

TLumoCalcOp::~TLumoCalcOp() {
  for (int i = 0; i < 2; ++i) {
    SetCalcVar(i, nullptr);
    SetDataView(i, nullptr);
  }
}

void TLumoCalcOp::SetCalcVar(int index, TLumoCalcVariable* v) {
  FollowComponent(this, src_[index].CalcVar, v);
}

void TLumoCalcOp::SetDataView(int index, TLumoBaseDataView* v) {
  FollowComponent(this, src_[index].DataView, v);
}

void TLumoCalcOp::Notification(TComponent* component, TOperation operation) {
  TLumoCalcVariable::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  for (TSource& source : src_) {
    if (component == source.CalcVar) source.CalcVar = nullptr;
    if (component == source.DataView) source.DataView = nullptr;
  }
}

void TLumoCalcOp::FailCircle() const {
  throw ELumoException(
      FormatMessage("Calculation %s refers to itself through its source calculations", Name()));
}

namespace {
// Marks a calculation as being evaluated for as long as it lives.
class TEvaluating {
 public:
  explicit TEvaluating(bool& flag) : flag_(flag) { flag_ = true; }
  ~TEvaluating() { flag_ = false; }
  TEvaluating(const TEvaluating&) = delete;
  TEvaluating& operator=(const TEvaluating&) = delete;

 private:
  bool& flag_;
};
}  // namespace

bool TLumoCalcOp::IsNull() {
  if (evaluating_) FailCircle();
  TEvaluating mark(evaluating_);
  for (const TSource& source : src_) {
    if (source.CalcVar && source.CalcVar->IsNull()) return true;
  }
  return false;
}

double TLumoCalcOp::Value() {
  if (evaluating_) FailCircle();
  double r = 0;
  {
    TEvaluating mark(evaluating_);
    double operands[2];
    for (int i = 0; i < 2; ++i) {
      const TSource& s = src_[i];
      operands[i] =
          SourceValue(this, s.CalcVar, s.DataView, s.Function, s.Value, s.DataField).Value;
    }
    r = ApplyCalcOperator(operator_, operands[0], operands[1]);
    r = ApplyCalcFunction(result_function_, r);
  }
  return ThroughOnGetValue(r);
}

// ---- Calculation total -----------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoCalcTotal, TLumoCalcVariable, [](auto& c) {
  LUMO_CALC_VARIABLE_PROPS(c);
  c.Prop("CalcType", &TLumoCalcTotal::CalcType, &TLumoCalcTotal::SetCalcType)
      .Default(TLumoCalcType::ctSum);
  c.Prop("Controller", &TLumoCalcTotal::Controller, &TLumoCalcTotal::SetController);
  c.Prop("Initializer", &TLumoCalcTotal::Initializer, &TLumoCalcTotal::SetInitializer);
  c.Prop("DataView", &TLumoCalcTotal::DataView, &TLumoCalcTotal::SetDataView);
  c.Prop("DataField", &TLumoCalcTotal::DataField, &TLumoCalcTotal::SetDataField);
  c.Prop("CountBlanks", &TLumoCalcTotal::CountBlanks, &TLumoCalcTotal::SetCountBlanks)
      .Default(true);
  c.Prop("CountNulls", &TLumoCalcTotal::CountNulls, &TLumoCalcTotal::SetCountNulls).Default(false);
  c.Prop("CountValue", &TLumoCalcTotal::CountValue, &TLumoCalcTotal::SetCountValue);
  c.Prop("RunningTotal", &TLumoCalcTotal::RunningTotal, &TLumoCalcTotal::SetRunningTotal)
      .Default(false);
  c.Prop("OnCalcValue", &TLumoCalcTotal::OnCalcValue, &TLumoCalcTotal::SetOnCalcValue);
  c.Prop("CalcVar", &TLumoCalcTotal::CalcVar, &TLumoCalcTotal::SetCalcVar);
})

TLumoCalcTotal::TLumoCalcTotal(TComponent* owner)
    : TLumoCalcVariable(owner),
      controller_(this, kCalcNewData, [this](intptr_t) { AddRow(); }),
      initializer_(this, kCalcInitData, [this](intptr_t param) {
        const auto* value = reinterpret_cast<const double*>(param);
        totals_.Init(value ? *value : 0);
      }) {}

TLumoCalcTotal::~TLumoCalcTotal() {
  controller_.SetTarget(nullptr);
  initializer_.SetTarget(nullptr);
  SetDataView(nullptr);
  SetCalcVar(nullptr);
}

void TLumoCalcTotal::SetDataView(TLumoBaseDataView* view) {
  FollowComponent(this, data_view_, view);
}

void TLumoCalcTotal::SetCalcVar(TLumoCalcVariable* variable) {
  FollowComponent(this, calc_var_, variable);
}

void TLumoCalcTotal::SetOnCalcValue(TLumoFloatEvent* event) {
  SetOwnedEvent(on_calc_value_, event, this, "OnCalcValue");
}

void TLumoCalcTotal::Notification(TComponent* component, TOperation operation) {
  TLumoCalcVariable::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  controller_.Forget(component);
  initializer_.Forget(component);
  if (component == data_view_) data_view_ = nullptr;
  if (component == calc_var_) calc_var_ = nullptr;
}

void TLumoCalcTotal::AddRow() {
  // A total whose operand is a calculation that adds rows to this total would add without end.
  if (adding_) {
    throw ELumoException(
        FormatMessage("Calculation %s refers to itself through its source calculations", Name()));
  }
  TEvaluating mark(adding_);
  if (calc_var_ && calc_var_->IsNull()) return;
  const TSourceValue source =
      SourceValue(this, calc_var_, data_view_, TLumoCalcFunction::cfNone, 0, data_field_);
  const double x = ThroughFloatEvent(on_calc_value_.get(), source.Value);
  const bool counts =
      totals_.CalcType == TLumoCalcType::ctCount || totals_.CalcType == TLumoCalcType::ctAverage;
  if (!source.Valid && counts) return;
  totals_.Accumulate(x, TotalsText(this, totals_, data_view_, data_field_));
}

double TLumoCalcTotal::Value() {
  return ThroughOnGetValue(totals_.Final());
}

void TLumoCalcTotal::Print(TBaseReport* report) {
  TLumoCalcVariable::Print(report);
  if (!running_total_) totals_.Init(0);
}

void TLumoCalcTotal::BeforeReport() {
  totals_.Init(0);
  TLumoCalcVariable::BeforeReport();
}

// ---- Calculation controller ------------------------------------------------------------------

LUMO_DEFINE_CLASS(TLumoCalcController, TLumoComponent, [](auto& c) {
  c.Prop("InitCalcVar", &TLumoCalcController::InitCalcVar, &TLumoCalcController::SetInitCalcVar);
  c.Prop("InitDataField", &TLumoCalcController::InitDataField,
         &TLumoCalcController::SetInitDataField);
  c.Prop("InitValue", &TLumoCalcController::InitValue, &TLumoCalcController::SetInitValue)
      .Float(TFloatType::ftExtended);
})

TLumoCalcController::TLumoCalcController(TComponent* owner) : TLumoComponent(owner) {}

TLumoCalcController::~TLumoCalcController() {
  SetInitCalcVar(nullptr);
}

void TLumoCalcController::SetInitCalcVar(TLumoCalcVariable* variable) {
  FollowComponent(this, init_calc_var_, variable);
}

void TLumoCalcController::Notification(TComponent* component, TOperation operation) {
  TLumoComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == init_calc_var_) init_calc_var_ = nullptr;
}

std::unique_ptr<TLumoMethodList>* TLumoCalcController::ListFor(const std::string& name) {
  if (SameText(name, kCalcNewData)) return &new_data_;
  if (SameText(name, kCalcInitData)) return &init_data_;
  return nullptr;
}

void TLumoCalcController::AddListener(const std::string& name, const TLumoMethod& method) {
  TLumoComponent::AddListener(name, method);
  std::unique_ptr<TLumoMethodList>* list = ListFor(name);
  if (!list) return;
  if (!*list) *list = std::make_unique<TLumoMethodList>();
  (*list)->Add(method);
}

void TLumoCalcController::RemoveListener(const std::string& name, const TLumoMethod& method) {
  TLumoComponent::RemoveListener(name, method);
  std::unique_ptr<TLumoMethodList>* list = ListFor(name);
  if (list && *list) (*list)->Remove(method);
}

bool TLumoCalcController::Listens(const std::string& name) const {
  return SameText(name, kCalcNewData) || SameText(name, kCalcInitData);
}

void TLumoCalcController::ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) {
  for (auto* list : {&new_data_, &init_data_}) {
    if (!*list) continue;
    if (new_item) {
      (*list)->ReplaceOwner(old_item, new_item);
    } else {
      (*list)->RemoveOwner(old_item);
    }
  }
  TLumoComponent::ReplaceReferences(old_item, new_item);
}

void TLumoCalcController::Print(TBaseReport*) {
  double value = SourceValue(this, init_calc_var_, nullptr, TLumoCalcFunction::cfNone, init_value_,
                             init_data_field_)
                     .Value;
  NotifyListeners(init_data_.get(), reinterpret_cast<intptr_t>(&value));
  NotifyListeners(new_data_.get(), 0);
}

}  // namespace lumo
