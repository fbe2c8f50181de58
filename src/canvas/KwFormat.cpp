#include "canvas/KwFormat.h"

#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace lumo {

TFormatState DefaultFormatState() {
  return TFormatState{};
}

bool ReadCode(std::string_view text, size_t& pos, char& letter, std::string& value) {
  while (pos < text.size() && text[pos] != kCodeStart && text[pos] != kCodeSeparator) ++pos;
  value.clear();
  if (pos + 1 >= text.size()) {
    pos = text.size();
    letter = ' ';
    return false;
  }
  letter = text[++pos];
  ++pos;
  while (pos < text.size() && text[pos] != kCodeSeparator && text[pos] != kCodeEnd) {
    if (text[pos] != kCodeIgnored) value += text[pos];
    ++pos;
  }
  return true;
}

void NextSegment(std::string_view text, size_t& pos, std::string& plain, std::string& codes) {
  plain.clear();
  codes.clear();
  while (pos < text.size()) {
    if (text[pos] == kCodeStart) {
      if (!plain.empty()) return;
      const size_t end = text.find(kCodeEnd, pos);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      codes.append(text.substr(pos, stop - pos));
      pos = stop;
    } else {
      plain += text[pos++];
    }
  }
}

size_t CountPlainChars(std::string_view text) {
  return StripFormatCodes(text).size();
}

std::string StripFormatCodes(std::string_view text) {
  std::string plain;
  bool in_group = false;
  for (char c : text) {
    if (c == kCodeStart) {
      in_group = true;
    } else if (in_group) {
      in_group = c != kCodeEnd;
    } else {
      plain += c;
    }
  }
  return plain;
}

namespace {

TPrintJustify AlignmentOf(char c, TPrintJustify current) {
  switch (c) {
    case 'C':
      return TPrintJustify::pjCenter;
    case 'L':
      return TPrintJustify::pjLeft;
    case 'R':
      return TPrintJustify::pjRight;
    case 'B':
      return TPrintJustify::pjBlock;
    default:
      return current;
  }
}

char AlignmentLetter(TPrintJustify justify) {
  switch (justify) {
    case TPrintJustify::pjCenter:
      return 'C';
    case TPrintJustify::pjRight:
      return 'R';
    case TPrintJustify::pjBlock:
      return 'B';
    default:
      return 'L';
  }
}

void ResetCharacterAttributes(TFormatState& state) {
  const TFormatState d;
  state.Bold = d.Bold;
  state.Italic = d.Italic;
  state.Underline = d.Underline;
  state.Strikeout = d.Strikeout;
  state.Subscript = d.Subscript;
  state.Superscript = d.Superscript;
  state.Pitch = d.Pitch;
  state.Color = d.Color;
}

}  // namespace

void ApplyCodesToState(TFormatState& state, std::string_view codes) {
  size_t pos = 0;
  char letter;
  std::string value;
  while (ReadCode(codes, pos, letter, value)) {
    const bool on = value == "1";
    switch (letter) {
      case 'B':
        state.Bold = on;
        break;
      case 'I':
        state.Italic = on;
        break;
      case 'U':
        state.Underline = on;
        break;
      case 'K':
        state.Strikeout = on;
        break;
      case 'S':
        state.Subscript = on;
        break;
      case 'P':
        state.Superscript = on;
        break;
      case 'C':
        state.Color = StrToInt(value);
        break;
      case 'H':
        if (!value.empty()) {
          state.Pitch = value[0] == 'F'   ? 2
                        : value[0] == 'V' ? 1
                        : value[0] == 'D' ? 0
                                          : state.Pitch;
        }
        break;
      case 'N':
        state.FaceName = value.substr(0, kMaxFormatFaceName);
        break;
      case 'Z':
        state.PointSize = StrToFloat(value);
        break;
      case 'J':
        if (!value.empty()) state.ParaAlign = AlignmentOf(value[0], state.ParaAlign);
        break;
      case 'F':
        state.IndentFirst = StrToFloat(value);
        break;
      case 'L':
        state.IndentLeft = StrToFloat(value);
        break;
      case 'G':
        state.IndentRight = StrToFloat(value);
        break;
      case 'R':
        state = DefaultFormatState();
        break;
      case 'r':
        ResetCharacterAttributes(state);
        break;
      default:
        break;  // unknown letters are ignored
    }
  }
}

std::string StateChanges(const TFormatState& old_state, const TFormatState& new_state) {
  std::string out;
  auto add = [&](char letter, const std::string& value) {
    out += out.empty() ? kCodeStart : kCodeSeparator;
    out += letter;
    out += value;
  };
  auto flag = [&](char letter, bool before, bool after) {
    if (before != after) add(letter, after ? "1" : "0");
  };
  if (old_state.IndentFirst != new_state.IndentFirst) add('F', FloatToStr(new_state.IndentFirst));
  if (old_state.IndentLeft != new_state.IndentLeft) add('L', FloatToStr(new_state.IndentLeft));
  if (old_state.IndentRight != new_state.IndentRight) add('G', FloatToStr(new_state.IndentRight));
  if (!SameText(old_state.FaceName, new_state.FaceName)) add('N', new_state.FaceName);
  if (old_state.PointSize != new_state.PointSize) add('Z', FloatToStr(new_state.PointSize));
  flag('B', old_state.Bold, new_state.Bold);
  flag('I', old_state.Italic, new_state.Italic);
  flag('U', old_state.Underline, new_state.Underline);
  flag('K', old_state.Strikeout, new_state.Strikeout);
  flag('S', old_state.Subscript, new_state.Subscript);
  flag('P', old_state.Superscript, new_state.Superscript);
  if (old_state.Color != new_state.Color) add('C', IntToStr(new_state.Color));
  if (old_state.ParaAlign != new_state.ParaAlign) {
    add('J', std::string(1, AlignmentLetter(new_state.ParaAlign)));
  }
  return out;
}

std::string StateDescription(const TFormatState& state) {
  std::string out(1, kCodeStart);
  out += 'R';
  std::string changes = StateChanges(DefaultFormatState(), state);
  if (!changes.empty()) {
    changes[0] = kCodeSeparator;  // every code after R is preceded by a separator
    out += changes;
  }
  out += kCodeEnd;
  return out;
}

TPrintJustify LineAlignment(std::string_view text, TPrintJustify fallback) {
  size_t pos = 0;
  char letter;
  std::string value;
  TPrintJustify answer = fallback;
  while (ReadCode(text, pos, letter, value)) {
    if (letter == 'R') answer = TPrintJustify::pjLeft;
    if (letter == 'J' && !value.empty()) {
      const TPrintJustify asked = AlignmentOf(value[0], TPrintJustify::pjLeft);
      return value[0] == 'B' || value[0] == 'C' || value[0] == 'L' || value[0] == 'R' ? asked
                                                                                      : answer;
    }
  }
  return answer;
}

}  // namespace lumo
