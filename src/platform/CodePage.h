// Text in the ANSI code page. Strings inside the engine hold single-byte (or, for the East
// Asian code pages, double-byte) text in the process's ANSI code page; conversion to and
// from UTF-8 happens only at the edges: file names, the command line, the desktop program
// and data from outside.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// The user's default locale identifier and ANSI code page, derived from LC_ALL, LC_CTYPE
// and LANG (first one set wins); 1033 and 1252 when none names a known language.
struct TSystemLocale {
  uint16_t LocaleId = 1033;
  uint16_t AnsiCodePage = 1252;
};
TSystemLocale LocaleFromEnvironment();
// Locale of a POSIX locale name such as "ja_JP.UTF-8" ("C" and unknown names: 1033/1252).
TSystemLocale LocaleFromName(std::string_view posix_name);
// The process-wide values, read once from the environment.
uint16_t GetUserDefaultLCID();
uint16_t GetACP();
// Character set of the platform's fonts that matches a code page (1252 -> 0, 932 -> 128...).
uint8_t CharSetOfCodePage(uint16_t code_page);
uint16_t CodePageOfCharSet(uint8_t char_set);

// Conversions; characters that cannot be represented become '?'. Invalid input bytes
// become U+FFFD (to UTF-8) or '?' (from UTF-8).
std::string AnsiToUtf8(std::string_view text, uint16_t code_page);
std::string Utf8ToAnsi(std::string_view text, uint16_t code_page);
inline std::string AnsiToUtf8(std::string_view text) {
  return AnsiToUtf8(text, GetACP());
}
inline std::string Utf8ToAnsi(std::string_view text) {
  return Utf8ToAnsi(text, GetACP());
}

// Whether a code page uses lead bytes (932, 936, 949, 950).
bool IsDoubleByteCodePage(uint16_t code_page);
bool IsLeadByte(uint8_t byte, uint16_t code_page);

// Unicode code point of each of the 256 single-byte codes of a code page (0 where a code
// is unassigned or a lead byte). Cached per code page.
const std::array<char32_t, 256>& CodePageTable(uint16_t code_page);

// Upper case of text in the process's ANSI code page: the letters of the single-byte code
// pages (Latin, Greek, Cyrillic); only ASCII letters in the double-byte code pages.
std::string AnsiUpperCase(std::string_view text);
// The byte-to-byte table behind AnsiUpperCase.
const std::array<char, 256>& AnsiUpperTable();

// UTF-8 helpers used by the converters.
void AppendUtf8(std::string& out, char32_t code_point);
// Decodes one code point at pos and advances pos; invalid sequences give U+FFFD.
char32_t NextUtf8(std::string_view text, size_t& pos);

}  // namespace lumo
