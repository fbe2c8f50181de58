// TStrings operations over the storage primitives, and the vector-backed TStringList.
#include "platform/StringList.h"

#include <algorithm>
#include <exception>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"

namespace lumo {

LUMO_DEFINE_CLASS(TStrings, TPersistent, kNoProperties)
LUMO_DEFINE_CLASS(TStringList, TStrings, kNoProperties)

namespace {

constexpr std::string_view kLineBreak = "\r\n";

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// BeginUpdate/EndUpdate that also ends the update when an operation raises.
class TUpdateScope {
 public:
  explicit TUpdateScope(TStrings& strings)
      : strings_(strings), exceptions_(std::uncaught_exceptions()) {
    strings_.BeginUpdate();
  }
  // The change event may raise, except while another exception is on its way out.
  ~TUpdateScope() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      strings_.EndUpdate();
      return;
    }
    try {
      strings_.EndUpdate();
    } catch (...) {
    }
  }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TStrings& strings_;
  int exceptions_;
};

}  // namespace

// ---- TStrings ---------------------------------------------------------------------------

void TStrings::CheckIndex(int index, int count) const {
  if (index < 0 || index >= count) RaiseListIndexError(index);
}

void TStrings::Changing() {
  if (update_count_ == 0 && OnChanging) OnChanging(this);
}

void TStrings::Changed() {
  if (update_count_ == 0 && OnChange) OnChange(this);
}

void TStrings::BeginUpdate() {
  if (update_count_ == 0) Changing();
  ++update_count_;
}

void TStrings::EndUpdate() {
  if (update_count_ == 0) return;
  --update_count_;
  if (update_count_ == 0) Changed();
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  return CompareText(a, b);
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  TUpdateScope scope(*this);
  const std::string text1 = Strings(index1);
  TObject* object1 = Objects(index1);
  Put(index1, Strings(index2));
  PutObject(index1, Objects(index2));
  Put(index2, text1);
  PutObject(index2, object1);
}

int TStrings::AddObject(const std::string& text, TObject* object) {
  const int index = Count();
  InsertObject(index, text, object);
  return index;
}

void TStrings::AddStrings(const TStrings& source) {
  TUpdateScope scope(*this);
  const int count = source.Count();  // the source may be this list
  for (int i = 0; i < count; ++i) AddObject(source.Strings(i), source.Objects(i));
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from, Count());
  CheckIndex(to, Count());
  const std::string text = Strings(from);
  TObject* object = Objects(from);
  TUpdateScope scope(*this);
  // Insert first, so that a list refusing the insertion (a sorted one) loses nothing; the
  // old place gives up the object before it goes, so an owning list does not free it.
  const int old_place = from < to ? from : from + 1;
  InsertObject(from < to ? to + 1 : to, text, object);
  PutObject(old_place, nullptr);
  Delete(old_place);
}

int TStrings::IndexOf(std::string_view text) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(Strings(i), text) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (Objects(i) == object) return i;
  }
  return -1;
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (Strings(i) != other.Strings(i)) return false;
  }
  return true;
}

std::string TStrings::Names(int index) const {
  const std::string line = Strings(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string line = Strings(i);
    const size_t eq = line.find('=');
    if (eq != std::string::npos &&
        CompareStrings(std::string_view(line).substr(0, eq), name) == 0) {
      return i;
    }
  }
  return -1;
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string line = Strings(index);
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  const std::string line = Strings(index);
  const size_t eq = line.find('=');
  const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
  Put(index, name + "=" + value);
}

std::string TStrings::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, const std::string& value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  const std::string line = std::string(name) + "=" + value;
  if (index >= 0) {
    Put(index, line);
  } else {
    Add(line);
  }
}

std::string TStrings::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Strings(i);
    text += kLineBreak;
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  TUpdateScope scope(*this);
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    Add(std::string(text.substr(start, end - start)));
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    start = end;
  }
}

std::string TStrings::DelimitedText() const {
  if (Count() == 1 && Strings(0).empty()) return std::string(2, quote_char_);
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    const std::string line = Strings(i);
    const bool quote = std::any_of(line.begin(), line.end(), [&](char c) {
      return IsBlank(c) || c == quote_char_ || c == delimiter_;
    });
    if (i > 0) result += delimiter_;
    if (!quote) {
      result += line;
      continue;
    }
    result += quote_char_;
    for (char c : line) {
      result += c;
      if (c == quote_char_) result += c;
    }
    result += quote_char_;
  }
  return result;
}

void TStrings::SetDelimitedText(std::string_view text) {
  TUpdateScope scope(*this);
  Clear();
  size_t p = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (text[p] == quote_char_) {
      ++p;
      while (p < n) {
        if (text[p] == quote_char_) {
          if (p + 1 < n && text[p + 1] == quote_char_) {
            item += quote_char_;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != delimiter_) ++p;
      item.assign(text.substr(start, p - start));
    }
    Add(item);
    skip_blanks();
    if (p < n && text[p] == delimiter_) {
      if (p + 1 == n) Add(std::string());
      ++p;
      skip_blanks();
    }
  }
}

std::string TStrings::CommaText() const {
  if (delimiter_ == ',' && quote_char_ == '"') return DelimitedText();
  TStringList copy;
  copy.Assign(this);
  return copy.DelimitedText();
}

void TStrings::SetCommaText(std::string_view text) {
  const char delimiter = delimiter_;
  const char quote = quote_char_;
  delimiter_ = ',';
  quote_char_ = '"';
  try {
    SetDelimitedText(text);
  } catch (...) {
    delimiter_ = delimiter;
    quote_char_ = quote;
    throw;
  }
  delimiter_ = delimiter;
  quote_char_ = quote;
}

void TStrings::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  stream.WriteString(Text());
}

void TStrings::LoadFromFile(const std::string& file_name) {
  TFileStream stream(file_name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& file_name) const {
  TFileStream stream(file_name, fmCreate);
  SaveToStream(stream);
}

void TStrings::Assign(const TPersistent* source) {
  const auto* strings = dynamic_cast<const TStrings*>(source);
  if (!strings) {
    TPersistent::Assign(source);
    return;
  }
  if (strings == this) return;
  TUpdateScope scope(*this);
  Clear();
  // A list that owns its objects would free the source's objects later: it takes the
  // lines only.
  const bool share_objects = !OwnsObjectsForAssign();
  for (int i = 0; i < strings->Count(); ++i) {
    AddObject(strings->Strings(i), share_objects ? strings->Objects(i) : nullptr);
  }
}

// ---- TStringList ------------------------------------------------------------------------

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (owns_objects_) {
    for (TItem& item : items_) delete item.Object;
  }
}

std::string TStringList::Strings(int index) const {
  return StringRef(index);
}

const std::string& TStringList::StringRef(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].String;
}

void TStringList::Put(int index, const std::string& text) {
  if (sorted_) throw EStringListError(messages::kSortedListError);
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].String = text;
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)].Object;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)].Object = object;
  Changed();
}

void TStringList::InsertItem(int index, const std::string& text, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, TItem{text, object});
  Changed();
}

void TStringList::InsertObject(int index, const std::string& text, TObject* object) {
  if (sorted_) throw EStringListError(messages::kSortedListError);
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  InsertItem(index, text, object);
}

int TStringList::AddObject(const std::string& text, TObject* object) {
  int index = Count();
  if (sorted_ && Find(text, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EStringListError(messages::kDuplicateString);
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, text, object);
  return index;
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  Changing();
  TObject* object = items_[static_cast<size_t>(index)].Object;
  items_.erase(items_.begin() + index);
  if (owns_objects_) delete object;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<TItem> old;
  old.swap(items_);
  if (owns_objects_) {
    for (TItem& item : old) delete item.Object;
  }
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  if (!case_sensitive_) return CompareText(a, b);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool TStringList::Find(std::string_view text, int& index) const {
  bool found = false;
  int low = 0;
  int high = Count() - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(mid)].String, text);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

int TStringList::IndexOf(std::string_view text) const {
  if (!sorted_) return TStrings::IndexOf(text);
  int index = 0;
  return Find(text, index) ? index : -1;
}

void TStringList::SortItems(const std::function<bool(const TItem&, const TItem&)>& less) {
  Changing();
  std::stable_sort(items_.begin(), items_.end(), less);
  Changed();
}

void TStringList::Sort() {
  SortItems(
      [this](const TItem& a, const TItem& b) { return CompareStrings(a.String, b.String) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  if (sorted_ || items_.size() < 2) return;
  // Sorts a permutation so that the callback sees the list's current indexes.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  Changing();
  std::vector<TItem> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive == case_sensitive_) return;
  case_sensitive_ = case_sensitive;
  if (sorted_) Sort();
}

}  // namespace lumo
