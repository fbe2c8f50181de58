// TMemoBuf editing: inserting and deleting plain text with the format items kept in step,
// searching with or without regard to case, and replacing every occurrence so that a
// replacement keeps the formatting of the text it replaced.
#include <algorithm>
#include <array>

#include "canvas/KwMemo.h"
#include "platform/CodePage.h"

namespace lumo {

// ---- Inserting and deleting -------------------------------------------------------------

void TMemoBuf::InsertText(int64_t pos, std::string_view text) {
  if (text.empty()) return;
  const auto size = static_cast<int64_t>(text_.size());
  pos = std::clamp<int64_t>(pos, 0, size);
  Reserve(text_.size() + text.size());
  const auto length = static_cast<int64_t>(text.size());
  for (TKWTFItem& item : items_) {
    if (item.At >= pos) item.At += length;
  }
  if (!items_.empty()) ItemsChanged();
  text_.insert(static_cast<size_t>(pos), text);
}

void TMemoBuf::DeleteText(int64_t pos, int64_t count) {
  // A range that starts before the text would move items to negative positions.
  if (count <= 0 || pos < 0) return;
  const int64_t after = pos + count;
  if (!items_.empty()) {
    // The text after the deletion keeps its formatting through a full description.
    PutFormatItem(StateDescription(FormatStateAt(after)), after, true);
    std::erase_if(items_, [&](const TKWTFItem& item) { return item.At >= pos && item.At < after; });
    for (TKWTFItem& item : items_) {
      if (item.At >= after) item.At -= count;
    }
    ItemsChanged();
  }
  const auto size = static_cast<int64_t>(text_.size());
  if (pos < size) text_.erase(static_cast<size_t>(pos), static_cast<size_t>(count));
  read_pos_ = std::min(read_pos_, text_.size());
}

// ---- Searching --------------------------------------------------------------------------

bool TMemoBuf::MatchAt(size_t pos) const {
  const size_t n = search_text_.size();
  if (match_case_) return text_.compare(pos, n, search_text_) == 0;
  const std::array<char, 256>& table = AnsiUpperTable();
  for (size_t i = 0; i < n; ++i) {
    if (table[static_cast<uint8_t>(text_[pos + i])] != search_text_[i]) return false;
  }
  return true;
}

int64_t TMemoBuf::Search(int64_t from) const {
  const size_t n = search_text_.size();
  if (n == 0 || n > text_.size()) return -1;
  const size_t last = text_.size() - n;
  for (size_t pos = static_cast<size_t>(std::max<int64_t>(from, 0)); pos <= last; ++pos) {
    if (MatchAt(pos)) return static_cast<int64_t>(pos);
  }
  return -1;
}

bool TMemoBuf::FindFirst(const std::string& text, bool match_case) {
  match_case_ = match_case;
  search_text_ = match_case ? text : AnsiUpperCase(text);
  const int64_t found = Search(0);
  if (found < 0) return false;
  read_pos_ = static_cast<size_t>(found);
  return true;
}

bool TMemoBuf::FindNext() {
  const int64_t found = Search(static_cast<int64_t>(read_pos_) + 1);
  if (found < 0) return false;
  read_pos_ = static_cast<size_t>(found);
  return true;
}

void TMemoBuf::ReplaceWithoutItems(const std::string& replacement) {
  std::string result;
  size_t copied = 0;
  for (int64_t found = Search(0); found >= 0;
       found = Search(found + static_cast<int64_t>(search_text_.size()))) {
    result.append(text_, copied, static_cast<size_t>(found) - copied);
    result += replacement;
    copied = static_cast<size_t>(found) + search_text_.size();
  }
  if (copied == 0 && result.empty()) return;  // no match
  result.append(text_, copied, std::string::npos);
  text_.clear();
  capacity_ = 0;
  Reserve(result.size());
  text_ = std::move(result);
  text_.reserve(capacity_);
}

void TMemoBuf::ReplaceAll(const std::string& search, const std::string& replacement,
                          bool match_case) {
  const size_t remembered = read_pos_;
  match_case_ = match_case;
  search_text_ = match_case ? search : AnsiUpperCase(search);
  if (items_.empty()) {
    // Without items every match is independent: one pass over the text.
    ReplaceWithoutItems(replacement);
  } else {
    const auto search_length = static_cast<int64_t>(search.size());
    const auto replacement_length = static_cast<int64_t>(replacement.size());
    for (int64_t found = Search(0); found >= 0; found = Search(found + replacement_length)) {
      const std::string state = StateDescription(FormatStateAt(found));
      DeleteText(found, search_length);
      if (replacement.empty()) continue;  // the text after keeps its own formatting
      InsertText(found, replacement);
      PutFormatItem(state, found, true);
    }
  }
  read_pos_ = std::min(remembered, text_.size());
}

}  // namespace lumo
