// The memo buffer: a text of any length that is broken into lines fitting between two
// horizontal positions of the report canvas, printed or measured line after line so that a
// long text can continue on a later page. The text may be plain, carry embedded format codes
// or be RTF (converted to format codes on loading). The codes are kept out of the text store
// as format items and re-inserted only into the line being built; editing, search and
// replace keep the items in step with the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"
#include "canvas/KwFormat.h"

namespace lumo {

class TBaseReport;
class TStream;

namespace kwmsg {
inline constexpr const char* kMemoNoReport = "TMemoBuf.BaseReport not assigned.";
inline constexpr const char* kMemoBadRange =
    "TMemoBuf.PrintEnd must be greater than TMemoBuf.PrintStart";
}  // namespace kwmsg

// Format codes taken out of the text: they take effect before plain-text position At.
class TKWTFItem {
 public:
  std::string Codes;  // one or more complete code groups
  int64_t At = 0;
};

class TBaseMemoBuf {
 public:
  TBaseMemoBuf() = default;
  TBaseMemoBuf(const TBaseMemoBuf&) = delete;
  TBaseMemoBuf& operator=(const TBaseMemoBuf&) = delete;
  virtual ~TBaseMemoBuf() = default;

  // The canvas used for measuring and printing; not owned.
  TBaseReport* BaseReport() const { return base_report_; }
  void SetBaseReport(TBaseReport* report) { base_report_ = report; }
  bool HardBreaks() const { return hard_breaks_; }
  void SetHardBreaks(bool value) { hard_breaks_ = value; }
  TPrintJustify Alignment() const { return alignment_; }
  void SetAlignment(TPrintJustify value) { alignment_ = value; }
  bool KeepLeadingBlanks() const { return keep_leading_blanks_; }
  void SetKeepLeadingBlanks(bool value) { keep_leading_blanks_ = value; }
  // Left and right edge of the text in user units, from the section's left edge.
  double PrintStart() const { return print_start_; }
  void SetPrintStart(double value) { print_start_ = value; }
  double PrintEnd() const { return print_end_; }
  void SetPrintEnd(double value) { print_end_ = value; }

  // The next wrapped line with its format codes; eol tells whether it ends a paragraph.
  virtual std::string NextLine(bool& eol) = 0;
  // Number of lines still to come; nothing is consumed.
  virtual int LinesLeftToPrint() = 0;
  // Prints lines (0: all the rest) and returns the height printed in user units.
  virtual double PrintLines(int lines, bool print_tabs) = 0;

 protected:
  // The canvas, or EKwentor "TMemoBuf.BaseReport not assigned.".
  TBaseReport& RequireReport() const;

 private:
  TBaseReport* base_report_ = nullptr;
  bool hard_breaks_ = false;
  TPrintJustify alignment_ = TPrintJustify::pjLeft;
  bool keep_leading_blanks_ = false;
  double print_start_ = 0;
  double print_end_ = 0;
};

class TMemoBuf : public TBaseMemoBuf {
 public:
  // Longest word or run of blanks read as one piece; a longer one continues as the next.
  static constexpr size_t kMaxWordLength = 65520;
  static constexpr size_t kMaxLastFormatCodes = 60;
  static constexpr int kMaxTabText = 60;

  TMemoBuf() = default;

  // ---- Settings --------------------------------------------------------------------------
  // Height still available while printing by height (user units); 0: not limited.
  double HeightLeft() const { return height_left_; }
  void SetHeightLeft(double value) { height_left_ = value; }
  int GrowBy() const { return grow_by_; }
  void SetGrowBy(int value) { grow_by_ = value; }
  bool NoFinalLineFeed() const { return no_final_line_feed_; }
  void SetNoFinalLineFeed(bool value) { no_final_line_feed_ = value; }
  bool ParseFormatCodes() const { return parse_format_codes_; }
  void SetParseFormatCodes(bool value) { parse_format_codes_ = value; }
  bool RtfPending() const { return rtf_pending_; }
  void SetRtfPending(bool value) { rtf_pending_ = value; }
  bool ReplaceItem() const { return replace_item_; }
  void SetReplaceItem(bool value) { replace_item_ = value; }

  // ---- Loading ---------------------------------------------------------------------------
  // Loads a plain or coded text (RTF when RtfPending); an empty text clears the buffer.
  void SetText(const std::string& text);
  void SetRtfText(const std::string& text);
  // Loads count bytes from the stream (0: the rest of it).
  void LoadFromStream(TStream& stream, int64_t count);
  void Clear();

  // ---- Text store and reading ------------------------------------------------------------
  // The plain text, format codes removed.
  const std::string& Text() const { return text_; }
  size_t Size() const { return text_.size(); }
  size_t Capacity() const { return capacity_; }
  const std::vector<TKWTFItem>& FormatItems() const { return items_; }
  size_t ReadPos() const { return read_pos_; }
  void SetReadPos(size_t pos) { read_pos_ = std::min(pos, text_.size()); }
  void Reset();
  bool AtEnd() const { return text_.empty() || read_pos_ >= text_.size(); }
  bool AtParagraphStart() const { return at_paragraph_start_; }
  bool AtLineStart() const { return at_line_start_; }

  // ---- Lines -----------------------------------------------------------------------------
  std::string NextLine(bool& eol) override;
  int LinesLeftToPrint() override;
  double PrintLines(int lines, bool print_tabs) override;
  // Prints what fits into max_height and returns the height printed.
  double PrintHeight(double max_height, bool print_tabs);
  // Height of all remaining lines.
  double MemoHeight();
  // Height of the remaining lines that fit into limit.
  double MemoHeightLimit(double limit);
  // Builds the next line for a width in device pixels (the device font selected).
  std::string BuildLine(int width, bool& eol);
  // State of the line last built.
  const std::string& LastFormatCodes() const { return last_format_codes_; }
  double LineIndentLeft() const { return line_indent_left_; }
  double LineIndentRight() const { return line_indent_right_; }

  // ---- Editing ---------------------------------------------------------------------------
  void InsertText(int64_t pos, std::string_view text);
  void DeleteText(int64_t pos, int64_t count);
  bool FindFirst(const std::string& text, bool match_case);
  bool FindNext();
  void ReplaceAll(const std::string& search, const std::string& replacement, bool match_case);

  // ---- Format items ----------------------------------------------------------------------
  void AddFormatItem(const std::string& codes, int64_t at);
  // The default state with the codes of every item at or before pos applied.
  TFormatState FormatStateAt(int64_t pos) const;

 private:
  enum class TWordKind { wkEnd, wkParagraph, wkText };
  struct TWord {
    TWordKind Kind = TWordKind::wkEnd;
    size_t Begin = 0;  // first character taken (kept blanks included)
    size_t FirstNonBlank = 0;
    size_t End = 0;  // one past the last character
  };
  struct TReadState {
    size_t Pos;
    bool ParagraphStart;
    bool LineStart;
  };
  // The line being built: its prefix codes, its first non-blank character and the start
  // of the buffer slice it shows.
  struct TLineDraft {
    std::string Prefix;
    size_t LineStart = 0;
    size_t Begin = 0;
  };

  void StoreCodedText(const std::string& text);
  void Reserve(size_t length);
  void ItemsChanged() { state_cache_valid_ = false; }
  void PutFormatItem(const std::string& codes, int64_t at, bool replace);

  TReadState SaveReadState() const { return {read_pos_, at_paragraph_start_, at_line_start_}; }
  void RestoreReadState(const TReadState& state);
  TWord NextWord();
  void FinishParagraphIfOnlyBlanksFollow(bool& eol);
  void StartLine(const TWord& first, bool paragraph_start, int width, int& usable);
  // The draft's slice [begin, end) with its items re-inserted, after the prefix.
  // last_codes receives the last item the slice holds.
  std::string ComposeLine(const TLineDraft& draft, size_t begin, size_t end,
                          std::string& last_codes) const;
  int MeasureLine(const std::string& line);
  size_t SplitLongWord(const TLineDraft& draft, const TWord& word, int usable, std::string& line);
  size_t CharLength(size_t pos) const;

  int LineWidthPixels() const;
  void ChangeLine(TBaseReport& report) const;
  double PrintOneLine(TBaseReport& report, int width, bool first, bool limited,
                      const std::string& tab_text, bool& stop);

  // First match at or after from, -1 when none.
  int64_t Search(int64_t from) const;
  bool MatchAt(size_t pos) const;
  void ReplaceWithoutItems(const std::string& replacement);

  double height_left_ = 0;
  int grow_by_ = 256;
  bool no_final_line_feed_ = false;
  bool parse_format_codes_ = true;
  bool rtf_pending_ = false;
  bool replace_item_ = false;

  std::string text_;
  size_t capacity_ = 0;
  size_t read_pos_ = 0;
  bool at_paragraph_start_ = true;
  bool at_line_start_ = true;
  std::vector<TKWTFItem> items_;

  std::string last_format_codes_;
  double line_indent_left_ = 0;
  double line_indent_right_ = 0;

  std::string search_text_;
  bool match_case_ = false;

  // FormatStateAt continues from the last answer while positions ascend.
  mutable bool state_cache_valid_ = false;
  mutable size_t state_cache_next_ = 0;  // index of the first item not applied
  mutable TFormatState state_cache_;
};

// Upper-cases a text by the letters of the ANSI code page.

}  // namespace lumo
