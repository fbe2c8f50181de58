// String lists of the class library stand-in: the abstract TStrings (lines with an object
// each, name=value lines, text and comma text, streaming, update notification) and the
// concrete TStringList (sorting, duplicates, case rules, owned objects).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"

namespace lumo {

class TStream;

// "String list does not allow duplicates"; "Operation not allowed on sorted list".
namespace messages {
inline constexpr const char* kDuplicateString = "String list does not allow duplicates";
inline constexpr const char* kSortedListError = "Operation not allowed on sorted list";
}  // namespace messages

class TStrings : public TPersistent {
  LUMO_CLASS(TStrings)
 public:
  using TNotifyEvent = std::function<void(TObject* sender)>;

  // ---- the storage primitives of a concrete list ----
  virtual int Count() const = 0;
  // The line at index; EListError "List index out of bounds (N)" outside 0..Count-1.
  virtual std::string Strings(int index) const = 0;
  virtual void Put(int index, const std::string& text) = 0;
  virtual TObject* Objects(int index) const = 0;
  virtual void PutObject(int index, TObject* object) = 0;
  virtual void InsertObject(int index, const std::string& text, TObject* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);

  // ---- operations built on them ----
  // Appends a line; returns its index (a sorted list returns where it went).
  virtual int AddObject(const std::string& text, TObject* object);
  int Add(const std::string& text) { return AddObject(text, nullptr); }
  void Append(const std::string& text) { Add(text); }
  void Insert(int index, const std::string& text) { InsertObject(index, text, nullptr); }
  void AddStrings(const TStrings& source);
  void Move(int from, int to);

  // Index of the first line equal to text under the list's case rule, or -1.
  virtual int IndexOf(std::string_view text) const;
  int IndexOfObject(const TObject* object) const;
  bool Equals(const TStrings& other) const;

  // name=value lines: the part before the first "=" (empty when there is none) ...
  std::string Names(int index) const;
  // ... the part after it for the first line whose name matches (empty when none) ...
  std::string Values(std::string_view name) const;
  // ... replaced or appended; an empty value deletes the line.
  void SetValues(std::string_view name, const std::string& value);
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  int IndexOfName(std::string_view name) const;

  // Every line followed by CR LF. Setting splits at CR LF, LF or CR; a final line break
  // does not add an empty line.
  std::string Text() const;
  void SetText(std::string_view text);
  // Lines separated by Delimiter; a line with a blank, control character, the quote or
  // the delimiter is quoted with QuoteChar (quotes doubled). Setting also splits at
  // blanks outside quotes.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char c) { delimiter_ = c; }
  char QuoteChar() const { return quote_char_; }
  void SetQuoteChar(char c) { quote_char_ = c; }

  // The rest of the stream (from its position) as text; saving writes Text.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

  // Copies the lines and objects of another TStrings.
  void Assign(const TPersistent* source) override;

  // Between BeginUpdate and the matching EndUpdate no change events fire; the first
  // BeginUpdate fires OnChanging and the last EndUpdate fires OnChange.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  // The comparison of the list's case rule (<0, 0, >0).
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 protected:
  // Whether object ownership forbids sharing another list's objects.
  virtual bool OwnsObjectsForAssign() const { return false; }
  void Changing();
  void Changed();
  void CheckIndex(int index, int count) const;

 private:
  int update_count_ = 0;
  char delimiter_ = ',';
  char quote_char_ = '"';
};

enum class TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
  LUMO_CLASS(TStringList)
 public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Strings(int index) const override;
  // A reference to the line, valid until the list changes.
  const std::string& StringRef(int index) const;
  // Replacing a line of a sorted list raises EStringListError.
  void Put(int index, const std::string& text) override;
  TObject* Objects(int index) const override;
  void PutObject(int index, TObject* object) override;
  // Inserting into a sorted list raises EStringListError; use Add.
  void InsertObject(int index, const std::string& text, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;

  // Sorted lists insert at the sorted place and apply Duplicates: dupIgnore returns the
  // existing line's index, dupError raises EStringListError "String list does not allow
  // duplicates", dupAccept inserts it anyway.
  int AddObject(const std::string& text, TObject* object) override;
  int IndexOf(std::string_view text) const override;
  // Binary search of a sorted list: true when found; index is the match (the first one
  // with dupAccept) or the place where text would go.
  bool Find(std::string_view text, int& index) const;
  // Sorts by the case rule; equal lines keep their order.
  virtual void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  // False by default: ASCII letters compare without regard to case.
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool case_sensitive);
  // When set, Delete, Clear and the destructor free the objects of the lines.
  bool OwnsObjects() const { return owns_objects_; }
  void SetOwnsObjects(bool owns) { owns_objects_ = owns; }

  int CompareStrings(std::string_view a, std::string_view b) const override;

 protected:
  bool OwnsObjectsForAssign() const override { return owns_objects_; }

 private:
  struct TItem {
    std::string String;
    TObject* Object = nullptr;
  };
  void InsertItem(int index, const std::string& text, TObject* object);
  void SortItems(const std::function<bool(const TItem&, const TItem&)>& less);

  std::vector<TItem> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  bool owns_objects_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

}  // namespace lumo
