// TMemoBuf loading, format items, word reading and line building: the text store without
// its codes, the items that carry them, and the breaking of the text into lines that fit a
// pixel width, with the items put back into each line.
#include "canvas/KwMemo.h"

#include <algorithm>

#include "canvas/KwBase.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"

namespace lumo {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// A piece holding only blanks reaches BuildLine's check as an empty range, because its first
// non-blank position equals its end, so the answer is false.
bool HasVisibleCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !IsBlank(c); });
}

}  // namespace

TBaseReport& TBaseMemoBuf::RequireReport() const {
  if (base_report_ == nullptr) RaiseError(Translate(kwmsg::kMemoNoReport));
  return *base_report_;
}

// ---- Loading ----------------------------------------------------------------------------

void TMemoBuf::Clear() {
  // capacity_ must drop to zero together with the released storage, otherwise the next Reserve
  // would return early and reserve nothing. Settings such as grow_by_ and parse_format_codes_
  // survive.
  text_.clear();
  text_.shrink_to_fit();
  capacity_ = 0;
  items_.clear();
  ItemsChanged();
  Reset();
}

void TMemoBuf::Reset() {
  read_pos_ = 0;
  at_paragraph_start_ = true;
  at_line_start_ = true;
}

// Rounds up to a multiple of grow_by_: with 256, a length of 256 gives 256 and 300 gives 512. A
// length of 0 leaves at the first test, so length - 1 cannot wrap around; a step below 1 counts as
// 1.
void TMemoBuf::Reserve(size_t length) {
  if (length <= capacity_) return;
  const size_t step = static_cast<size_t>(std::max(1, grow_by_));
  capacity_ = step * ((length - 1) / step + 1);
  text_.reserve(capacity_);
}

void TMemoBuf::SetText(const std::string& text) {
  if (rtf_pending_) {
    // The flag covers one load only and is cleared before converting, so the next SetText takes
    // its text as plain or coded again.
    rtf_pending_ = false;
    StoreCodedText(RtfToKWTF(text));
    return;
  }
  StoreCodedText(text);
}

void TMemoBuf::SetRtfText(const std::string& text) {
  rtf_pending_ = true;
  SetText(text);
}

void TMemoBuf::LoadFromStream(TStream& stream, int64_t count) {
  if (count <= 0) count = std::max<int64_t>(0, stream.Size() - stream.Position());
  std::string bytes(static_cast<size_t>(count), '\0');
  if (count > 0) stream.ReadBuffer(bytes.data(), count);
  SetText(bytes);
}

void TMemoBuf::StoreCodedText(const std::string& text) {
  Clear();
  if (text.empty()) return;
  // With parsing switched off, code groups stay in the store as ordinary characters and no items
  // arise.
  if (!parse_format_codes_ || text.find(kCodeStart) == std::string::npos) {
    Reserve(text.size());
    text_ = text;
    return;
  }
  Reserve(CountPlainChars(text));
  // Each run of adjacent code groups becomes one item attached to the plain text after it.
  size_t pos = 0;
  std::string plain;
  std::string codes;
  while (pos < text.size()) {
    NextSegment(text, pos, plain, codes);
    // The position is the store's size before the plain part is appended, so codes between "ab"
    // and "cd" get At 2. Codes after the last character get At equal to the text size.
    if (!codes.empty()) AddFormatItem(codes, static_cast<int64_t>(text_.size()));
    text_ += plain;
  }
}

// ---- Format items -----------------------------------------------------------------------

void TMemoBuf::AddFormatItem(const std::string& codes, int64_t at) {
  // The replace request is used up by this call even when codes is empty, so it cannot reach a
  // later item.
  const bool replace = replace_item_;
  replace_item_ = false;
  if (!codes.empty()) PutFormatItem(codes, at, replace);
}

// Keeps items_ sorted by At with at most one item per position, which the binary searches and the
// state cache rely on. upper_bound gives the first item beyond at, so an item already at that
// position is the one just before it. codes must not be empty, since its first character is read.
void TMemoBuf::PutFormatItem(const std::string& codes, int64_t at, bool replace) {
  ItemsChanged();
  auto after = std::upper_bound(items_.begin(), items_.end(), at,
                                [](int64_t pos, const TKWTFItem& item) { return pos < item.At; });
  if (after != items_.begin() && std::prev(after)->At == at) {
    std::string& existing = std::prev(after)->Codes;
    if (replace) {
      existing = codes;
      return;
    }
    // One group carrying both sets: drop the end of the old, separate instead of start.
    if (!existing.empty() && existing.back() == kCodeEnd) existing.pop_back();
    existing += kCodeSeparator;
    existing.append(codes, codes[0] == kCodeStart ? 1 : 0, std::string::npos);
    return;
  }
  items_.insert(after, TKWTFItem{codes, at});
}

TFormatState TMemoBuf::FormatStateAt(int64_t pos) const {
  // The cached state can be extended only if the last item applied still lies at or before pos.
  // With items at 0, 10 and 20, asking for 15 applies two; asking for 12 then reuses them, while
  // asking for 5 starts again from the default state.
  const bool can_continue =
      state_cache_valid_ && (state_cache_next_ == 0 || items_[state_cache_next_ - 1].At <= pos);
  if (!can_continue) {
    state_cache_ = DefaultFormatState();
    state_cache_next_ = 0;
    state_cache_valid_ = true;
  }
  while (state_cache_next_ < items_.size() && items_[state_cache_next_].At <= pos) {
    // A failing code leaves the cache invalid, so the next call starts afresh.
    state_cache_valid_ = false;
    ApplyCodesToState(state_cache_, items_[state_cache_next_].Codes);
    state_cache_valid_ = true;
    ++state_cache_next_;
  }
  return state_cache_;
}

// ---- Words ------------------------------------------------------------------------------

void TMemoBuf::RestoreReadState(const TReadState& state) {
  read_pos_ = state.Pos;
  at_paragraph_start_ = state.ParagraphStart;
  at_line_start_ = state.LineStart;
}

// Takes a run of blanks together with the non-blank run behind it, so "a  b" is read as "a" and
// then "  b". Blanks before a line break or the end vanish, and CR LF counts as one break.
TMemoBuf::TWord TMemoBuf::NextWord() {
  TWord word;
  const size_t size = text_.size();
  word.Begin = read_pos_;
  size_t pos = read_pos_;
  while (pos < size && IsBlank(text_[pos]) && pos - read_pos_ < kMaxWordLength) ++pos;
  // Only a wrapped line loses its leading blanks; at a paragraph start they are the text's own
  // indentation and stay.
  const bool drop_blanks = at_line_start_ && !at_paragraph_start_ && !KeepLeadingBlanks();
  if (drop_blanks) word.Begin = pos;
  word.FirstNonBlank = pos;
  at_paragraph_start_ = false;
  at_line_start_ = false;
  if (pos >= size) {
    // Blanks at the very end of the text are dropped like those before a line break.
    read_pos_ = size;
    word.Kind = TWordKind::wkEnd;
    word.Begin = word.FirstNonBlank = word.End = size;
    return word;
  }
  if (IsLineBreak(text_[pos])) {
    word.Begin = word.FirstNonBlank = pos;
    pos += text_[pos] == '\r' && pos + 1 < size && text_[pos + 1] == '\n' ? 2 : 1;
    read_pos_ = word.End = pos;
    at_paragraph_start_ = true;
    word.Kind = TWordKind::wkParagraph;
    return word;
  }
  word.Kind = TWordKind::wkText;
  const size_t run_start = pos;
  // If the blanks alone reached the length limit, the piece ends here without text, and the word
  // behind them comes with the next call.
  if (pos - read_pos_ < kMaxWordLength) {
    while (pos < size && !IsBlank(text_[pos]) && !IsLineBreak(text_[pos]) &&
           pos - run_start < kMaxWordLength) {
      ++pos;
    }
  }
  read_pos_ = word.End = pos;
  return word;
}

// After a full line, blanks up to a line break or the end of the text belong to it: the
// paragraph ends here instead of giving an empty line of its own.
void TMemoBuf::FinishParagraphIfOnlyBlanksFollow(bool& eol) {
  // Looks ahead on a local position: when other text follows the blanks, nothing is consumed and
  // eol keeps its value.
  size_t pos = read_pos_;
  while (pos < text_.size() && IsBlank(text_[pos])) ++pos;
  if (pos >= text_.size()) {
    read_pos_ = text_.size();
    eol = true;
  } else if (IsLineBreak(text_[pos])) {
    pos += text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n' ? 2 : 1;
    read_pos_ = pos;
    at_paragraph_start_ = true;
    eol = true;
  }
}

// ---- Building a line --------------------------------------------------------------------

void TMemoBuf::StartLine(const TWord& first, bool paragraph_start, int width, int& usable) {
  usable = width;
  if (items_.empty()) return;
  // Taking the state at the first non-blank character lets codes placed within dropped blanks
  // still set this line's indents.
  const TFormatState state = FormatStateAt(static_cast<int64_t>(first.FirstNonBlank));
  line_indent_left_ = state.IndentLeft + (paragraph_start ? state.IndentFirst : 0);
  line_indent_right_ = state.IndentRight;
  const int dpi = RequireReport().XDPI();
  // Indents are in inches. With width 600, 300 dpi and indents totalling 1.5, 150 pixels would
  // remain, so the floor of 300 applies.
  const int rest = width - RoundHalfToEven((line_indent_left_ + line_indent_right_) * dpi);
  // Indents never squeeze a line below one inch, nor make it wider than the text.
  const int floor = std::min(width, dpi);
  usable = rest >= floor ? rest : floor;
}

std::string TMemoBuf::ComposeLine(const TLineDraft& draft, size_t begin, size_t end,
                                  std::string& last_codes) const {
  std::string line(text_, begin, end - begin);
  last_codes.clear();
  if (!items_.empty() && end > begin) {
    // An item at end belongs to the text after the slice and is left out, so the search uses the
    // last character's position.
    const auto last_char = static_cast<int64_t>(end - 1);
    const auto start = static_cast<int64_t>(draft.LineStart);
    auto it = std::upper_bound(items_.begin(), items_.end(), last_char,
                               [](int64_t pos, const TKWTFItem& item) { return pos < item.At; });
    if (it != items_.begin()) last_codes = std::prev(it)->Codes.substr(0, kMaxLastFormatCodes);
    // Inserting from back to front keeps the offsets of earlier items valid. The walk stops after
    // the first item at or before the line start, since the prefix already covers older ones. For
    // slice 10 to 20 starting at 10, with items at 3, 12 and 20: 20 is skipped, 12 goes in at
    // offset 2, and 3 is clamped to offset 0.
    while (it != items_.begin()) {
      --it;
      const int64_t at = std::max<int64_t>(it->At - static_cast<int64_t>(begin), 0);
      line.insert(static_cast<size_t>(at), it->Codes);
      if (it->At <= start) break;
    }
  }
  return draft.Prefix + line;
}

int TMemoBuf::MeasureLine(const std::string& line) {
  TBaseReport& report = RequireReport();
  if (line.find(kCodeStart) != std::string::npos) return report.FormattedTextWidth(line);
  return report.TabbedTextWidth(line, 0);
}

size_t TMemoBuf::CharLength(size_t pos) const {
  static const uint16_t code_page = GetACP();
  if (!IsDoubleByteCodePage(code_page)) return 1;
  const bool lead = IsLeadByte(static_cast<uint8_t>(text_[pos]), code_page);
  // A lead byte that ends the text has no partner and counts as one character.
  return lead && pos + 1 < text_.size() ? 2 : 1;
}

// A word wider than the whole line: as many characters as fit, at least one, so that
// reading always moves on.
size_t TMemoBuf::SplitLongWord(const TLineDraft& draft, const TWord& word, int usable,
                               std::string& line) {
  if (word.End <= word.Begin) {  // only dropped blanks: they are consumed, nothing shows
    line = draft.Prefix;
    return word.End;
  }
  std::string codes;
  // The first character is taken without measuring, which guarantees progress even when usable is
  // smaller than it. Further ones are added by whole characters, so a double-byte pair is not cut.
  size_t end = word.Begin + CharLength(word.Begin);
  line = ComposeLine(draft, word.Begin, end, last_format_codes_);
  while (end < word.End) {
    const size_t next = std::min(word.End, end + CharLength(end));
    std::string candidate = ComposeLine(draft, word.Begin, next, codes);
    if (MeasureLine(candidate) > usable) break;
    line = std::move(candidate);
    last_format_codes_ = codes;
    end = next;
  }
  // When a single leading blank is all that was taken, it is consumed but only the prefix is
  // returned.
  if (end - word.Begin == 1 && IsBlank(text_[word.Begin])) line = draft.Prefix;
  return end;
}

// Adds words until one no longer fits, measuring the whole line anew each time. Reading continues
// from read_pos_, so successive calls walk through the text; an empty store yields an empty line
// with eol set.
std::string TMemoBuf::BuildLine(int width, bool& eol) {
  eol = false;
  at_line_start_ = true;
  line_indent_left_ = 0;
  line_indent_right_ = 0;
  last_format_codes_.clear();
  TLineDraft draft;
  TWord first_word;
  std::string line;
  std::string codes;
  bool first = true;
  bool have_words = false;
  bool visible = false;
  int usable = width;
  for (;;) {
    const TReadState before = SaveReadState();
    const TWord word = NextWord();
    if (first) {
      first = false;
      first_word = word;
      draft.LineStart = word.FirstNonBlank;
      draft.Begin = word.Begin;
      StartLine(word, before.ParagraphStart, width, usable);
      if (!items_.empty()) {
        // The prefix restates the format in force at the line start, so the line can be measured
        // and printed without the lines before it. It must be set before the first ComposeLine.
        draft.Prefix = StateDescription(FormatStateAt(static_cast<int64_t>(draft.LineStart)));
      }
    }
    if (word.Kind != TWordKind::wkText) {
      eol = true;
      // The break is already consumed here. An empty paragraph returns just its prefix.
      return have_words ? line : draft.Prefix;
    }
    std::string candidate = ComposeLine(draft, draft.Begin, word.End, codes);
    const int measure = MeasureLine(candidate);
    if (measure > usable) {
      // Only the position goes back. The paragraph flag stays cleared, so the next line does not
      // get the first-line indent. With usable 100, words reaching 80 are kept, and one that would
      // make it 110 is read again.
      read_pos_ = before.Pos;  // the word starts the next line
      break;
    }
    line = std::move(candidate);
    last_format_codes_ = codes;
    have_words = true;
    visible = visible || HasVisibleCharacter(std::string_view(text_).substr(
                             word.FirstNonBlank, word.End - word.FirstNonBlank));
    if (measure >= usable) break;
  }
  // Nothing visible was accepted, so the line is rebuilt from its first word, cut to fit, and
  // reading resumes at the cut.
  if (!visible) read_pos_ = SplitLongWord(draft, first_word, usable, line);
  FinishParagraphIfOnlyBlanksFollow(eol);
  return line;
}

}  // namespace lumo
