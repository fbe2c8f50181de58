// The SYSFUNC natives: general functions on strings, numbers, dates and times. Positions
// in strings count from 1; a position or count out of range is clipped as the string
// functions of the script language define it, never read outside the string.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"
#include "script/LcHeap.h"
#include "script/LcNatives.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

using TOp = void (*)(TLCNativeCall&);

void Add(std::string_view name, TOp op) {
  AddNativeOperation("SYSFUNC", name, op);
}

// ---- Strings -------------------------------------------------------------------------------

// COPY's result, written where the result is built (no copy on the way).
void CopyInto(std::string& result, const std::string& text, int64_t index, int64_t count) {
  // Pulling index up to 1 does not shorten count: index -2 with count 3 on "hello" still gives
  // "hel".
  if (index < 1) index = 1;
  const auto length = static_cast<int64_t>(text.size());
  // This leaves result untouched, which means "" for COPY because the runner empties its result
  // text before it calls a native that answers a string. An empty text ends here too, since index
  // 1 is already past its length of 0.
  if (count <= 0 || index > length) return;
  // What is left from index on is length - index + 1: for "hello" with index 4 and count 10 that
  // is 5 - 4 + 1 = 2, and the result is "lo".
  count = std::min(count, length - index + 1);
  result.clear();
  result.append(text.data() + (index - 1), static_cast<size_t>(count));
}

// An index below 1 removes nothing here, while CopyInto moves it up to 1. Removing 3 characters
// from index 2 of "hello" leaves "ho". The by-value parameter is the working copy, so the string
// the caller read stays as it was.
std::string DeleteFrom(std::string text, int64_t index, int64_t count) {
  const auto length = static_cast<int64_t>(text.size());
  if (index < 1 || index > length || count <= 0) return text;
  count = std::min(count, length - index + 1);
  text.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
  return text;
}

std::string InsertInto(const std::string& source, std::string text, int64_t index) {
  if (source.empty()) return text;
  const auto length = static_cast<int64_t>(text.size());
  // The place after the last character is length + 1: index 99 on "abc" becomes 4 and appends,
  // while index 0 becomes 1 and puts source in front.
  index = std::clamp<int64_t>(index, 1, length + 1);
  if (text.size() + source.size() > kMaxScriptString) return text;
  text.insert(static_cast<size_t>(index - 1), source);
  return text;
}

bool IsBlank(char c) {
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there and count
  // as blank. Tabs, line ends and other control characters are blank as well.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string TrimLeftOf(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

std::string TrimRightOf(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

int Sign(int value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

void AddStringOperations() {
  Add("COPY", [](TLCNativeCall& call) {
    TNativeArgs args(call);
    const std::string& text = args.String();
    // A read takes the next script argument, so index gets a statement of its own: C++ does not
    // fix the order in which the arguments of one call are evaluated.
    const int32_t index = args.Integer();
    CopyInto(call.StringResult(), text, index, args.Integer());
  });
  Add("DELETE", [](TLCNativeCall& call) {  // (var S; Index, Count)
    TNativeArgs args(call);
    // A var parameter arrives as the address of a cell that holds a string handle. The edited text
    // becomes a new string whose handle replaces the one in that cell; another cell with the old
    // handle keeps the old text.
    const uint32_t place = args.Address();
    const int32_t index = args.Integer();
    const int32_t count = args.Integer();
    call.Runner().SetStringAt(place, DeleteFrom(call.Runner().StringAt(place), index, count));
  });
  Add("INSERT", [](TLCNativeCall& call) {  // (Source; var S; Index)
    TNativeArgs args(call);
    const std::string source = args.String();
    const uint32_t place = args.Address();
    const int32_t index = args.Integer();
    call.Runner().SetStringAt(place, InsertInto(source, call.Runner().StringAt(place), index));
  });
  Add("LENGTH", [](TLCNativeCall& call) {
    call.SetResult(static_cast<int64_t>(TNativeArgs(call).String().size()));
  });
  Add("POS", [](TLCNativeCall& call) {  // (SubStr, S)
    TNativeArgs args(call);
    const std::string& part = args.String();
    const std::string& text = args.String();
    // For an empty part find would answer 0 and POS would be 1, so that case is turned into "not
    // found" first. Otherwise the zero-based place moves up by one: "lo" in "hello" is at 3, and
    // the answer is 4.
    const size_t at = part.empty() ? std::string::npos : text.find(part);
    call.SetResult(static_cast<int64_t>(at == std::string::npos ? 0 : at + 1));
  });
  Add("COMPARE", [](TLCNativeCall& call) {
    TNativeArgs args(call);
    const std::string& a = args.String();
    call.SetResult(int64_t{Sign(CompareText(a, args.String()))});
  });
  Add("COMPARECASE", [](TLCNativeCall& call) {
    TNativeArgs args(call);
    const std::string& a = args.String();
    call.SetResult(int64_t{Sign(a.compare(args.String()))});
  });
  Add("TRIM", [](TLCNativeCall& call) {
    call.SetResult(TrimRightOf(TrimLeftOf(TNativeArgs(call).String())));
  });
  Add("TRIMLEFT",
      [](TLCNativeCall& call) { call.SetResult(TrimLeftOf(TNativeArgs(call).String())); });
  Add("TRIMRIGHT",
      [](TLCNativeCall& call) { call.SetResult(TrimRightOf(TNativeArgs(call).String())); });
  Add("MAKESTR", [](TLCNativeCall& call) {  // (Ch, Count)
    TNativeArgs args(call);
    // The cast keeps the low 8 bits of the code, so 321 makes "A" (321 - 256 = 65), where CHR
    // would fault.
    const auto ch = static_cast<char>(args.Integer());
    const int32_t count = args.Integer();
    // The sign is tested first because a negative count cast to size_t would become huge. Zero and
    // negative counts pass and give "" below.
    if (count > 0 && static_cast<size_t>(count) > kMaxScriptString) {
      NativeFault(call, "String too long");
    }
    call.SetResult(std::string(count > 0 ? static_cast<size_t>(count) : 0, ch));
  });
  Add("UPPERCASE",
      [](TLCNativeCall& call) { call.SetResult(UpperCase(TNativeArgs(call).String())); });
  Add("LOWERCASE",
      [](TLCNativeCall& call) { call.SetResult(LowerCase(TNativeArgs(call).String())); });
  Add("CHR", [](TLCNativeCall& call) {
    const int32_t code = TNativeArgs(call).Integer();
    if (code < 0 || code > 255)
      NativeFault(call, "Character code out of range: " + std::to_string(code));
    call.SetResult(std::string(1, static_cast<char>(code)));
  });
  Add("QUOTEDSTR", [](TLCNativeCall& call) {
    // Quotes inside the text are doubled: it's becomes 'it''s', and an empty text becomes two
    // quotes.
    std::string quoted = "'";
    for (char c : TNativeArgs(call).String())
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    call.SetResult(quoted + "'");
  });
  Add("SHOWMESSAGE", [](TLCNativeCall& call) {
    // A report run has no dialogs: the message goes to the error stream.
    std::cerr << TNativeArgs(call).String() << '\n';
  });
}

// ---- Numbers -------------------------------------------------------------------------------

double FiniteOrFault(TLCNativeCall& call, double value) {
  // Infinity from an overflow is caught as well as NaN: EXP(710) and SQR(1e200) both end here.
  if (!std::isfinite(value)) NativeFault(call, "Invalid floating point operation");
  return value;
}

int64_t WholeOrFault(TLCNativeCall& call, double value) {
  // The negated form also catches NaN, for which both comparisons are false. The bounds are -2^63
  // and 2^63; casting a double beyond the int64_t range is undefined, so the test has to come
  // before the cast.
  if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18)) {
    NativeFault(call, "Arithmetic overflow");
  }
  return static_cast<int64_t>(value);
}

std::mt19937& RandomSource() {
  // One generator serves all runs of the process. Its fixed seed makes RANDOM repeat the same
  // sequence after each program start until RANDOMIZE reseeds it.
  static std::mt19937 source(0);
  return source;
}

void AddNumberOperations() {
  Add("INTTOSTR",
      [](TLCNativeCall& call) { call.SetResult(IntToStr(TNativeArgs(call).Integer())); });
  Add("STRTOINT", [](TLCNativeCall& call) {
    const std::string& text = TNativeArgs(call).String();
    int32_t value = 0;
    if (!TryStrToInt(text, value)) NativeFault(call, "'" + text + "' is not a valid integer value");
    call.SetResult(int64_t{value});
  });
  Add("STRTOINTDEF", [](TLCNativeCall& call) {
    TNativeArgs args(call);
    const std::string& text = args.String();
    call.SetResult(int64_t{StrToIntDef(text, args.Integer())});
  });
  Add("STRTOFLOAT", [](TLCNativeCall& call) {
    const std::string& text = TNativeArgs(call).String();
    double value = 0;
    if (!TryStrToFloat(text, value)) {
      NativeFault(call, "'" + text + "' is not a valid floating point value");
    }
    call.SetResult(value);
  });
  Add("FLOATTOSTR",
      [](TLCNativeCall& call) { call.SetResult(FloatToStr(TNativeArgs(call).Float())); });
  Add("FORMATFLOAT", [](TLCNativeCall& call) {  // (Format, Value)
    TNativeArgs args(call);
    const std::string& format = args.String();
    call.SetResult(FormatFloat(format, args.Float()));
  });
  Add("CURRTOSTR", [](TLCNativeCall& call) {  // a currency by value: argval a, 8
    TNativeArgs args(call);
    const auto high = static_cast<uint32_t>(args.Integer());
    const auto low = static_cast<uint32_t>(args.Integer());
    // The low word went through uint32_t so that a negative one does not spread its sign over the
    // high half, and high is widened before the shift so that its bits are kept. High 1 and low 2
    // give 4294967296 + 2 = 4294967298.
    const auto scaled = static_cast<int64_t>(uint64_t{high} << 32 | low);
    call.SetResult(CurrToStr(TCurrency::FromScaled(scaled)));
  });
  Add("STRTOCURR", [](TLCNativeCall& call) {  // the scaled value: result kind 9
    const std::string& text = TNativeArgs(call).String();
    double value = 0;
    if (!TryStrToFloat(text, value) || !(std::fabs(value) < 922337203685477.0)) {
      NativeFault(call, "'" + text + "' is not a valid currency value");
    }
    // The whole number travels as a double because the runner stores kind 9 from the float result
    // and rounds it to a 64-bit integer there.
    call.SetResult(static_cast<double>(DoubleToCurr(value).Scaled()));
  });
  Add("ABS", [](TLCNativeCall& call) {
    // Held in 64 bits so that negating -2147483648 does not overflow.
    const int64_t value = TNativeArgs(call).Integer();
    call.SetResult(value < 0 ? -value : value);
  });
  Add("ABSEXT", [](TLCNativeCall& call) { call.SetResult(std::fabs(TNativeArgs(call).Float())); });
  Add("ARCTAN", [](TLCNativeCall& call) { call.SetResult(std::atan(TNativeArgs(call).Float())); });
  Add("COS", [](TLCNativeCall& call) { call.SetResult(std::cos(TNativeArgs(call).Float())); });
  Add("SIN", [](TLCNativeCall& call) { call.SetResult(std::sin(TNativeArgs(call).Float())); });
  Add("EXP", [](TLCNativeCall& call) {
    call.SetResult(FiniteOrFault(call, std::exp(TNativeArgs(call).Float())));
  });
  Add("FRAC", [](TLCNativeCall& call) {
    const double value = TNativeArgs(call).Float();
    // The fraction keeps the sign of the value: -2.5 - (-2) = -0.5.
    call.SetResult(value - std::trunc(value));
  });
  Add("LN", [](TLCNativeCall& call) {
    const double value = TNativeArgs(call).Float();
    if (!(value > 0)) NativeFault(call, "Invalid floating point operation");
    call.SetResult(std::log(value));
  });
  Add("ROUND", [](TLCNativeCall& call) {  // halves to even, as the script language rounds
    // nearbyint follows the current rounding mode, so this holds under the default one: 2.5 gives
    // 2 and 3.5 gives 4, where std::round would give 3 and 4.
    call.SetResult(WholeOrFault(call, std::nearbyint(TNativeArgs(call).Float())));
  });
  Add("TRUNC", [](TLCNativeCall& call) {
    call.SetResult(WholeOrFault(call, std::trunc(TNativeArgs(call).Float())));
  });
  // The low bit works for negative numbers too: -3 & 1 is 1, while -3 % 2 would be -1.
  Add("ODD",
      [](TLCNativeCall& call) { call.SetResult(int64_t{(TNativeArgs(call).Integer() & 1) != 0}); });
  Add("PI", [](TLCNativeCall& call) { call.SetResult(3.14159265358979323846); });
  Add("RANDOM", [](TLCNativeCall& call) {  // 0 <= result < Range
    const int32_t range = TNativeArgs(call).Integer();
    // The distribution needs an upper bound not below its lower bound of 0. Nothing is drawn on
    // this path, so the random sequence does not move on.
    if (range <= 0) {
      call.SetResult(int64_t{0});
      return;
    }
    call.SetResult(int64_t{std::uniform_int_distribution<int32_t>(0, range - 1)(RandomSource())});
  });
  Add("RANDOMIZE", [](TLCNativeCall&) { RandomSource().seed(std::random_device{}()); });
  Add("SQR", [](TLCNativeCall& call) {
    const double value = TNativeArgs(call).Float();
    call.SetResult(FiniteOrFault(call, value * value));
  });
  Add("SQRT", [](TLCNativeCall& call) {
    const double value = TNativeArgs(call).Float();
    if (value < 0) NativeFault(call, "Invalid floating point operation");
    call.SetResult(std::sqrt(value));
  });
  Add("BEEP", [](TLCNativeCall&) {});  // a report run makes no sound
}

// ---- Dates and times -----------------------------------------------------------------------

// Numbers separated by sep; false when the text holds anything else or too many parts.
bool SplitNumbers(std::string_view text, char sep, std::vector<int>& parts, size_t most) {
  parts.clear();
  // A value of -1 means that no digit was read since the last separator. That refuses "/5" and
  // "1//2" in the loop, and "1/" or an empty text after it. "12:05" pushes 12 at the colon and 5
  // after the loop.
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      // This keeps the sum above within an int: at most 100000 goes on, so the next digit can
      // bring it to 1000009 at most.
      if (value > 100000) return false;
    } else if (c == sep && value >= 0) {
      parts.push_back(value);
      value = -1;
    } else {
      return false;
    }
  }
  if (value < 0) return false;
  parts.push_back(value);
  return parts.size() <= most;
}

// The short date form M/d/yyyy.
bool ParseDate(std::string_view text, TDateTime& value) {
  std::vector<int> parts;
  if (!SplitNumbers(Trim(text), FormatSettings().DateSeparator, parts, 3) || parts.size() != 3) {
    return false;
  }
  // The text has the month first: "7/4/2024" gives the parts 7, 4 and 2024, encoded as year 2024,
  // month 7, day 4. The year goes on as typed, with no century added.
  return TryEncodeDate(parts[2], parts[0], parts[1], value);
}

// h:mm[:ss] with an optional AM or PM.
bool ParseTime(std::string_view text, TDateTime& value) {
  std::string clock = Trim(text);
  // Here -1 stands for a 24-hour clock without a marker; AM sets 0 and PM sets 12, the hours to
  // add.
  int offset = -1;
  const std::string upper = UpperCase(clock);
  if (upper.ends_with("AM") || upper.ends_with("PM")) {
    offset = upper.ends_with("PM") ? 12 : 0;
    clock = Trim(clock.substr(0, clock.size() - 2));
  }
  std::vector<int> parts;
  if (!SplitNumbers(clock, FormatSettings().TimeSeparator, parts, 3) || parts.size() < 2)
    return false;
  int hour = parts[0];
  if (offset >= 0) {
    if (hour < 1 || hour > 12) return false;
    // Twelve counts as 0 before the offset is added: 12 AM gives 0, 12 PM gives 12 and 3 PM gives
    // 15.
    hour = hour % 12 + offset;
  }
  return TryEncodeTime(hour, parts[1], parts.size() > 2 ? parts[2] : 0, 0, value);
}

bool ParseDateTime(std::string_view text, TDateTime& value) {
  const std::string trimmed = Trim(text);
  // The date ends at the first blank, so "7/4/2024 3:05 PM" splits into "7/4/2024" and "3:05 PM",
  // and the blank before the marker stays with the time.
  const size_t blank = trimmed.find(' ');
  TDateTime date = 0;
  TDateTime time = 0;
  if (blank == std::string::npos) return ParseDate(trimmed, value);
  if (!ParseDate(trimmed.substr(0, blank), date) || !ParseTime(trimmed.substr(blank + 1), time)) {
    return false;
  }
  // For a negative date the time of day still counts away from zero: day -1 at 6:00 is -1 - 0.25 =
  // -1.25, where adding would give -0.75.
  value = date < 0 ? date - time : date + time;
  return true;
}

template <bool (*Parse)(std::string_view, TDateTime&)>
void ParseOrFault(TLCNativeCall& call, const char* what) {
  const std::string& text = TNativeArgs(call).String();
  TDateTime value = 0;
  if (!Parse(text, value)) NativeFault(call, "'" + text + "' is not a valid " + what);
  call.SetResult(value);
}

void SetWordAt(TLCNativeCall& call, uint32_t address, int value) {
  const auto word = static_cast<uint16_t>(value);
  // Writable faults unless both bytes lie in a writable region. The copy goes through memcpy
  // because a script address need not be aligned.
  std::memcpy(call.Runner().Writable(address, 2), &word, 2);
}

void AddDateOperations() {
  Add("DATETIMETOSTR",
      [](TLCNativeCall& call) { call.SetResult(DateTimeToStr(TNativeArgs(call).Float())); });
  Add("DATETOSTR",
      [](TLCNativeCall& call) { call.SetResult(DateToStr(TNativeArgs(call).Float())); });
  Add("TIMETOSTR",
      [](TLCNativeCall& call) { call.SetResult(TimeToStr(TNativeArgs(call).Float())); });
  Add("STRTODATETIME",
      [](TLCNativeCall& call) { ParseOrFault<ParseDateTime>(call, "date and time"); });
  Add("STRTODATE", [](TLCNativeCall& call) { ParseOrFault<ParseDate>(call, "date"); });
  Add("STRTOTIME", [](TLCNativeCall& call) { ParseOrFault<ParseTime>(call, "time"); });
  Add("DATE", [](TLCNativeCall& call) { call.SetResult(Date()); });
  Add("NOW", [](TLCNativeCall& call) { call.SetResult(RunNow()); });
  Add("DAYOFWEEK", [](TLCNativeCall& call) {  // 1 = Sunday
    call.SetResult(int64_t{DayOfWeek(TNativeArgs(call).Float())});
  });
  Add("BREAKUPDATE", [](TLCNativeCall& call) {  // (Date; var Year, Month, Day: Word)
    TNativeArgs args(call);
    const TDateParts parts = DecodeDate(args.Float());
    // These statements must keep the order of the script's parameters, since each Address() takes
    // the next one. A bad address faults at its own statement, after the words before it have been
    // written.
    SetWordAt(call, args.Address(), parts.Year);
    SetWordAt(call, args.Address(), parts.Month);
    SetWordAt(call, args.Address(), parts.Day);
  });
  Add("BREAKUPTIME", [](TLCNativeCall& call) {  // (Time; var Hour, Min, Sec, MSec: Word)
    TNativeArgs args(call);
    const TTimeParts parts = DecodeTime(args.Float());
    SetWordAt(call, args.Address(), parts.Hour);
    SetWordAt(call, args.Address(), parts.Minute);
    SetWordAt(call, args.Address(), parts.Second);
    SetWordAt(call, args.Address(), parts.Millisecond);
  });
  Add("CREATEDATE", [](TLCNativeCall& call) {  // (Year, Month, Day)
    TNativeArgs args(call);
    const int year = args.Integer();
    const int month = args.Integer();
    const int day = args.Integer();
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value))
      NativeFault(call, "Invalid argument to date encode");
    call.SetResult(value);
  });
  Add("CREATETIME", [](TLCNativeCall& call) {  // (Hour, Min, Sec, MSec)
    TNativeArgs args(call);
    const int hour = args.Integer();
    const int minute = args.Integer();
    const int second = args.Integer();
    const int msec = args.Integer();
    TDateTime value = 0;
    if (!TryEncodeTime(hour, minute, second, msec, value)) {
      NativeFault(call, "Invalid argument to time encode");
    }
    call.SetResult(value);
  });
}

}  // namespace

// This has to run before a script calls one of these natives. The rest of the file is in an
// unnamed namespace and is reached through the registered operations.
void AddSysFuncOperations() {
  AddStringOperations();
  AddNumberOperations();
  AddDateOperations();
}

}  // namespace lumo
