// Embedded text-format codes: formatting carried inside text as code groups of control
// characters and letters. A group is 0x01, codes separated by 0x02, then 0x04; a code is a
// letter and its value. This unit reads codes and segments, applies them to a format state,
// generates code strings from states, and converts RTF into coded text. Applying codes to
// the canvas font and measuring coded text belong to the canvas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "canvas/KwDefine.h"

namespace lumo {

class TStream;

inline constexpr char kCodeStart = '\x01';
inline constexpr char kCodeSeparator = '\x02';
inline constexpr char kCodeIgnored = '\x03';
inline constexpr char kCodeEnd = '\x04';

struct TFormatState {
  std::string FaceName = "Arial";  // at most 40 characters
  double PointSize = 12.0;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikeout = false;
  bool Subscript = false;
  bool Superscript = false;
  uint8_t Pitch = 0;  // 0 default, 1 variable, 2 fixed
  TColor Color = 0;
  TPrintJustify ParaAlign = TPrintJustify::pjLeft;
  double IndentFirst = 0;
  double IndentLeft = 0;
  double IndentRight = 0;

  bool operator==(const TFormatState&) const = default;
};

inline constexpr size_t kMaxFormatFaceName = 40;

TFormatState DefaultFormatState();

// Reads the next code at or after pos. Returns false (letter ' ') when none is left;
// otherwise pos ends on the 0x02 or 0x04 that ends the code.
bool ReadCode(std::string_view text, size_t& pos, char& letter, std::string& value);

// From pos: the whole code groups before the next run of ordinary text (into codes), and
// that run (into plain). Stops before a 0x01 that follows ordinary characters.
void NextSegment(std::string_view text, size_t& pos, std::string& plain, std::string& codes);

// Number of characters outside code groups.
size_t CountPlainChars(std::string_view text);
// The text without its code groups.
std::string StripFormatCodes(std::string_view text);

// Applies every code of a code string; Z, F, L and G values that are not numbers raise
// EConvertError.
void ApplyCodesToState(TFormatState& state, std::string_view codes);

// The codes that turn old_state into new_state, without the final 0x04 ("" for none).
std::string StateChanges(const TFormatState& old_state, const TFormatState& new_state);
// A complete code group: R, the changes from the default state, then 0x04.
std::string StateDescription(const TFormatState& state);

// The alignment a coded line asks for.
TPrintJustify LineAlignment(std::string_view text, TPrintJustify fallback);

// Writes the coded equivalent of an RTF text to a stream.
void RtfToKWTF(std::string_view rtf, TStream& output);
std::string RtfToKWTF(std::string_view rtf);

}  // namespace lumo
