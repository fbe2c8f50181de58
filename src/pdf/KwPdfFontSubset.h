// Subsets of TrueType font programs for embedding: only the glyphs a document shows, made
// by HarfBuzz's subsetter, and the six-letter tag that marks a subset's font name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumo {

// The program cut down to the glyphs of the characters (Unicode values reached through
// the font's cmap), with .notdef and the components of composite glyphs; glyphs are
// renumbered and the cmap keeps just those characters. Layout tables and hinting are left
// out: a PDF reader lays out nothing and draws the outlines unhinted. Empty when HarfBuzz
// cannot read the program.
std::vector<uint8_t> SubsetFontProgram(const std::vector<uint8_t>& program,
                                       const std::vector<char32_t>& characters);

// Six capital letters derived from the font name and the characters, so that different
// subsets of one font get different tags and the same subset always the same one.
std::string SubsetTag(const std::string& font_name, const std::vector<char32_t>& characters);

}  // namespace lumo
