// The field-expression language: items (quoted literals, field names, REPORT, PIVAR and
// PARAM items, fields of other views) joined by "+" or "&", with PARAM fallbacks in
// parentheses.
#include <array>

#include "canvas/KwBase.h"
#include "data/LmData.h"
#include "platform/StrUtils.h"

namespace lumo {

namespace {

constexpr std::array<const char*, 16> kReportItems = {
    "DateShort",    "DateLong",    "DateUS",     "DateInter", "TimeShort",  "TimeLong",
    "TimeAMPM",     "Time24",      "FirstPage",  "LastPage",  "TotalPages", "CurrentPage",
    "RelativePage", "PrinterName", "DriverName", "PortName"};
constexpr int kCurrentPageItem = 11;
constexpr int kRelativePageItem = 12;

TLumoProjectManager* ProjectOf(const TLumoComponent* context) {
  if (!context) return nullptr;
  if (auto* project = dynamic_cast<const TLumoProjectManager*>(context)) {
    return const_cast<TLumoProjectManager*>(project);
  }
  return context->Project();
}

// The canvas of the running report, or nullptr outside a run.
TBaseReport* RunningCanvas(const TLumoComponent* context) {
  TLumoProjectManager* project = ProjectOf(context);
  return project ? project->OutputCanvas() : nullptr;
}

class TExpressionReader {
 public:
  TExpressionReader(const TLumoComponent* context, TLumoDataObject* view)
      : context_(context), view_(view) {}

  // Evaluates items until the expression ends or the separator end is read.
  std::string Evaluate(std::string& expression, char end) {
    expression = Trim(expression);
    std::string result;
    char separator = 0;
    while (!expression.empty() && (end == 0 || separator != end)) {
      std::string item;
      if (expression[0] == '"' || expression[0] == '\'') {
        item = ReadLiteral(expression, separator);
      } else {
        const std::string part = NextKeyPart(expression, "+&()", separator);
        if (!part.empty()) item = ItemValue(part, separator, expression);
      }
      result += item;
      if (separator == '&' && !item.empty()) result += ' ';
    }
    return result;
  }

 private:
  // A quoted literal (a doubled quote stands for one); the separator is the first character
  // after it that is not a blank.
  static std::string ReadLiteral(std::string& expression, char& separator) {
    const char quote = expression[0];
    std::string text;
    size_t i = 1;
    while (i < expression.size()) {
      if (expression[i] == quote) {
        if (i + 1 < expression.size() && expression[i + 1] == quote) {
          text += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      text += expression[i++];
    }
    while (i < expression.size() && expression[i] == ' ') ++i;
    separator = i < expression.size() ? expression[i++] : 0;
    expression = Trim(std::string_view(expression).substr(i));
    return text;
  }

  std::string ItemValue(const std::string& part, char& separator, std::string& rest) {
    std::string name = part;
    char dot = 0;
    const std::string prefix = NextKeyPart(name, ".", dot);
    if (dot != '.') return FieldText(view_, part);
    name = UnbracketName(name);
    if (SameText(prefix, "REPORT")) return ReportItem(name);
    if (SameText(prefix, "PIVAR")) {
      TBaseReport* canvas = RunningCanvas(context_);
      return canvas ? canvas->PIVar(name) : std::string();
    }
    if (SameText(prefix, "PARAM")) {
      TLumoProjectManager* project = ProjectOf(context_);
      std::string value = project ? project->GetParam(name) : std::string();
      if (separator == '(') {
        std::string fallback = Evaluate(rest, ')');
        if (value.empty()) value = fallback;
        // The separator after ")" joins this item to the next one.
        separator = 0;
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '&')) {
          separator = rest[0];
          rest = Trim(std::string_view(rest).substr(1));
        }
      }
      return value;
    }
    TLumoProjectManager* project = ProjectOf(context_);
    TComponent* found = project ? project->FindLumoComponent(prefix, context_) : nullptr;
    if (auto* other = dynamic_cast<TLumoBaseDataView*>(found)) return FieldText(other, name);
    return InvalidFieldText();
  }

  std::string ReportItem(const std::string& name) const {
    for (size_t i = 0; i < kReportItems.size(); ++i) {
      if (!SameText(kReportItems[i], name)) continue;
      TBaseReport* canvas = RunningCanvas(context_);
      if (!canvas) return {};
      const int id = static_cast<int>(i);
      if (id == kCurrentPageItem) return std::to_string(canvas->CurrentPage());
      if (id == kRelativePageItem) return std::to_string(canvas->RelativePage());
      return canvas->Macro(id);
    }
    return InvalidFieldText();
  }

  const TLumoComponent* context_;
  TLumoDataObject* view_;
};

}  // namespace

std::string EvaluateFieldExpression(const TLumoComponent* context, TLumoDataObject* view,
                                    const std::string& expression) {
  std::string text = Trim(expression);
  if (!text.empty() && text.back() == ';') text.pop_back();
  return TExpressionReader(context, view).Evaluate(text, 0);
}

}  // namespace lumo
