// Tests of the font service: resolution through fontconfig, design-unit metrics, the
// OS/2 values, code-page widths, text extents and the font program.
#include "platform/FontService.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <thread>

#include "platform/CodePage.h"

namespace lumo {
namespace {

std::string BaseName(const std::string& path) {
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string is returned.
  return path.substr(path.rfind('/') + 1);
}

TResolvedFontPtr Resolve(const std::string& name, bool bold = false, bool italic = false,
                         uint8_t pitch = 0, uint8_t char_set = charset::kAnsi) {
  return TFontService::Instance().Resolve({name, bold, italic, pitch, char_set});
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t U32(const std::vector<uint8_t>& b, size_t p) {
  // Font files store numbers with the high byte first. Each byte is widened to uint32_t before
  // shifting, because a plain int shifted by 24 could run into its sign bit.
  return (uint32_t{b[p]} << 24) | (uint32_t{b[p + 1]} << 16) | (uint32_t{b[p + 2]} << 8) | b[p + 3];
}
uint16_t U16(const std::vector<uint8_t>& b, size_t p) {
  return static_cast<uint16_t>((b[p] << 8) | b[p + 1]);
}

// Offset of a table in a standalone sfnt file, read from its table directory.
size_t TableOffset(const std::vector<uint8_t>& file, const char* tag) {
  // The four tag letters are packed the same way as the tag in the file, so one integer comparison
  // is enough: "head" becomes 0x68656164.
  const uint32_t wanted = U32(std::vector<uint8_t>(tag, tag + 4), 0);
  const size_t tables = U16(file, 4);
  for (size_t t = 0; t < tables; ++t) {
    // A 12-byte header comes first, then 16-byte records holding tag, checksum, offset and length,
    // so the offset sits 8 bytes into the record.
    if (U32(file, 12 + 16 * t) == wanted) return U32(file, 12 + 16 * t + 8);
  }
  // ADD_FAILURE marks the test as failed but does not stop it. The caller goes on with offset 0.
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

TEST(FontServiceResolve, StandardFacesGiveTheirMetricCompatibleLiberationFiles) {
  struct Case {
    const char* face;
    bool bold, italic;
    const char* file;
  };
  const Case cases[] = {
      {"Arial", false, false, "LiberationSans-Regular.ttf"},
      {"Arial", true, false, "LiberationSans-Bold.ttf"},
      {"Arial", false, true, "LiberationSans-Italic.ttf"},
      {"Arial", true, true, "LiberationSans-BoldItalic.ttf"},
      {"Times New Roman", false, false, "LiberationSerif-Regular.ttf"},
      {"Times New Roman", true, false, "LiberationSerif-Bold.ttf"},
      {"Times New Roman", false, true, "LiberationSerif-Italic.ttf"},
      {"Times New Roman", true, true, "LiberationSerif-BoldItalic.ttf"},
      {"Courier New", false, false, "LiberationMono-Regular.ttf"},
      {"Courier New", true, false, "LiberationMono-Bold.ttf"},
      {"Courier New", false, true, "LiberationMono-Italic.ttf"},
      {"Courier New", true, true, "LiberationMono-BoldItalic.ttf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + (c.bold ? " bold" : "") + (c.italic ? " italic" : ""));
    const TResolvedFontPtr font = Resolve(c.face, c.bold, c.italic);
    EXPECT_EQ(BaseName(font->FilePath()), c.file);
    EXPECT_EQ(font->Bold(), c.bold);
    EXPECT_EQ(font->Italic(), c.italic);
    // A separate file exists for each of the four styles, so neither weight nor slant may be
    // simulated.
    EXPECT_FALSE(font->SyntheticBold());
    EXPECT_FALSE(font->SyntheticItalic());
    EXPECT_TRUE(font->NameMatched());
    EXPECT_TRUE(font->IsTrueType());
    EXPECT_EQ(font->RequestedName(), c.face);
  }
}

TEST(FontServiceResolve, SameRequestGivesTheSameObjectWhateverTheCase) {
  const TResolvedFontPtr a = Resolve("Arial", true);
  // The pointers are compared, not the fonts' contents: a repeated request has to return the
  // cached object. Letter case is not part of the lookup, but the bold flag is.
  EXPECT_EQ(a, Resolve("ARIAL", true));
  EXPECT_EQ(a, Resolve("arial", true));
  EXPECT_NE(a, Resolve("Arial", false));
}

TEST(FontServiceResolve, UnknownFaceFallsBackToTheBestMatch) {
  const TResolvedFontPtr unknown = Resolve("No Such Face 4711");
  // A fallback still yields a usable font, so NameMatched is how a caller learns that the face was
  // replaced.
  EXPECT_FALSE(unknown->NameMatched());
  EXPECT_FALSE(unknown->FilePath().empty());
  EXPECT_EQ(unknown->FilePath(), Resolve("Another Missing Face")->FilePath());
  EXPECT_GT(unknown->CodeWidth('A', 600), 0);

  // A fixed-pitch request for an unknown face gets a fixed-pitch font.
  const TResolvedFontPtr fixed = Resolve("No Such Face 4711", false, false, 2);
  EXPECT_TRUE(fixed->IsFixedPitch());
  // The pitch bit is set for variable pitch, so a fixed-pitch font must have it clear.
  EXPECT_EQ(fixed->PitchAndFamily() & pitch_family::kVariablePitch, 0);
}

TEST(FontServiceResolve, CjkCharSetsResolveToACjkFace) {
  for (const uint8_t char_set : {charset::kShiftJis, charset::kHangeul}) {
    for (const char* face : {"MS Mincho", "Arial"}) {
      SCOPED_TRACE(std::string(face) + " charset " + std::to_string(char_set));
      const TResolvedFontPtr font = Resolve(face, false, false, 0, char_set);
      // The character set outweighs the face name here: even "Arial", which has its own Liberation
      // file, resolves to the CJK font when Japanese or Korean is asked for.
      EXPECT_EQ(BaseName(font->FilePath()), "wqy-microhei.ttc");
      EXPECT_EQ(font->CharSet(), char_set);
      EXPECT_EQ(font->CodePage(), char_set == charset::kShiftJis ? 932 : 949);
      const auto& sets = font->CharSets();
      EXPECT_NE(std::find(sets.begin(), sets.end(), char_set), sets.end());
    }
  }
  // The same face in a Latin character set stays the Liberation face.
  EXPECT_EQ(BaseName(Resolve("Arial", false, false, 0, charset::kRussian)->FilePath()),
            "LiberationSans-Regular.ttf");
}

TEST(FontServiceResolve, DefaultCharSetFollowsLocaleThenCodePage) {
  struct Case {
    uint8_t char_set;
    uint16_t locale, code_page;
    uint8_t expected;
  };
  // Only character set 1, the default, is replaced; 0 and 204 come back unchanged even with a
  // Japanese locale. The locale is tried first, so 1041 gives 128 although the code page is 1252.
  // The code page decides only when the locale is unknown, as 9999 is here. Locale 1033 with code
  // page 1252 leaves the value at 1.
  const Case cases[] = {
      {1, 1033, 1252, 1},   {1, 1041, 1252, 128}, {1, 1042, 1252, 129}, {1, 1049, 1252, 204},
      {1, 1045, 1252, 238}, {1, 2052, 1252, 134}, {1, 9999, 932, 128},  {1, 9999, 1250, 238},
      {1, 9999, 874, 222},  {1, 9999, 1257, 186}, {0, 1041, 932, 0},    {204, 1041, 932, 204},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFontService::ResolveDefaultCharSet(c.char_set, c.locale, c.code_page), c.expected)
        << int(c.char_set) << " " << c.locale << " " << c.code_page;
  }
}

TEST(FontServiceResolve, FaceCharSetsListsWhatTheFaceCovers) {
  const auto arial = TFontService::Instance().FaceCharSets("Arial");
  ASSERT_FALSE(arial.empty());
  EXPECT_EQ(arial.front(), charset::kAnsi);
  EXPECT_NE(std::find(arial.begin(), arial.end(), charset::kRussian), arial.end());
  EXPECT_EQ(std::find(arial.begin(), arial.end(), charset::kShiftJis), arial.end());
  // An unknown face reports no character sets at all, rather than those of the font that Resolve
  // would fall back to.
  EXPECT_TRUE(TFontService::Instance().FaceCharSets("No Such Face 4711").empty());
}

TEST(FontServiceResolve, ConcurrentRequestsShareOneResult) {
  // The vector gets its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated underneath it.
  std::vector<TResolvedFontPtr> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run. No other
    // test in this file asks for this face, so the threads compete to resolve it for the first
    // time.
    threads.emplace_back([&results, i] { results[i] = Resolve("Verdana Concurrent", true); });
  }
  // All threads must be joined before the results are read, and a std::thread destroyed while
  // still joinable would end the process.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results.front());
}

// Widths of the standard faces against the published metrics of the fonts they stand in
// for (thousandths of the em).
TEST(FontServiceWidths, MatchTheMetricsOfTheStandardFaces) {
  struct Case {
    const char* face;
    char code;
    int thousandths;
  };
  const Case cases[] = {
      {"Arial", 'A', 667},           {"Arial", 'W', 944},           {"Arial", 'i', 222},
      {"Arial", ' ', 278},           {"Arial", '0', 556},           {"Times New Roman", 'A', 722},
      {"Times New Roman", 'W', 944}, {"Times New Roman", 'i', 278}, {"Times New Roman", ' ', 250},
      {"Courier New", 'A', 600},     {"Courier New", 'i', 600},     {"Courier New", ' ', 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " '" + c.code + "'");
    // The tolerance of 1 leaves room for rounding design units to thousandths.
    EXPECT_NEAR(Resolve(c.face)->CodeWidth(static_cast<uint8_t>(c.code), 1000), c.thousandths, 1);
  }
}

TEST(FontServiceWidths, AreDesignUnitsScaledAndRoundedAtEverySize) {
  const TResolvedFontPtr font = Resolve("Times New Roman", false, true);
  const auto& units = font->CodeAdvanceUnits();
  const int em = font->UnitsPerEm();
  // At a size equal to the units per em the scale factor is 1, so the widths must equal the raw
  // advances.
  EXPECT_EQ(font->CodeWidths(em), units);
  for (const double size : {7.0, 12.5, 500.0, 600.0, 1234.0}) {
    const auto widths = font->CodeWidths(size);
    EXPECT_EQ(widths, font->CodeWidths(size));  // the same numbers at every call
    for (int c = 0; c < 256; ++c) {
      // Each width may differ from the exact scaled advance by half a unit at most, which is the
      // error of a single rounding.
      EXPECT_LE(std::abs(widths[c] - units[c] * size / em), 0.5) << c << " at " << size;
    }
  }
  const auto w600 = font->CodeWidths(600);
  const auto w1200 = font->CodeWidths(1200);
  // Doubling a width rounded at 600 doubles its error to at most 1, and the width at 1200 adds up
  // to 0.5. The difference is a whole number, so it cannot exceed 1.
  for (int c = 0; c < 256; ++c) EXPECT_LE(std::abs(w1200[c] - 2 * w600[c]), 1) << c;
}

TEST(FontServiceWidths, FollowTheCodePageOfTheCharSet) {
  const TResolvedFontPtr latin = Resolve("Arial");
  EXPECT_EQ(latin->CodePage(), 1252);
  EXPECT_EQ(latin->CodeWidth(0x80, 1000), 556);  // the euro sign of code page 1252
  // Code 0xE9 has to go through the code page to reach the accented letter, which is as wide as
  // the plain one in this face.
  EXPECT_EQ(latin->CodeWidth(0xE9, 1000), latin->CodeWidth('e', 1000));  // e acute

  const TResolvedFontPtr cyrillic = Resolve("Arial", false, false, 0, charset::kRussian);
  EXPECT_EQ(cyrillic->CodePage(), 1251);
  // 0xC0 is CYRILLIC CAPITAL A in code page 1251, 0xC8 is LATIN CAPITAL E GRAVE in 1252.
  EXPECT_EQ(cyrillic->CodeWidth(0xC0, 1000), latin->CodeWidth('A', 1000));
  // Code 0xDB is a Cyrillic letter in 1251 and an accented U in 1252. Equal widths would suggest
  // that the code page had been ignored.
  EXPECT_NE(cyrillic->CodeWidth(0xDB, 1000), latin->CodeWidth(0xDB, 1000));
}

TEST(FontServiceMetrics, TextMetricsComeFromTheOs2AndHheaTables) {
  const TResolvedFontPtr font = Resolve("Arial");
  const std::vector<uint8_t> file = FileBytes(font->FilePath());
  const size_t os2 = TableOffset(file, "OS/2");
  const size_t hhea = TableOffset(file, "hhea");
  // These are the Windows ascent and descent of the OS/2 table, both unsigned. The line gap in
  // hhea is signed, hence the cast below.
  const int win_ascent = U16(file, os2 + 74);
  const int win_descent = U16(file, os2 + 76);
  const int line_gap = static_cast<int16_t>(U16(file, hhea + 8));
  const int em = font->UnitsPerEm();

  // Measuring at the em size makes the scale 1, so the results can be compared directly with the
  // numbers in the file.
  const TTextMetric tm = font->TextMetrics(em);
  EXPECT_EQ(tm.Ascent, win_ascent);
  EXPECT_EQ(tm.Descent, win_descent);
  EXPECT_EQ(tm.Height, win_ascent + win_descent);
  // Internal leading is the part of the height that exceeds the em square.
  EXPECT_EQ(tm.InternalLeading, win_ascent + win_descent - em);
  EXPECT_EQ(tm.ExternalLeading, line_gap);
  EXPECT_EQ(tm.AveCharWidth, static_cast<int16_t>(U16(file, os2 + 2)));
  EXPECT_EQ(tm.Weight, 400);
  EXPECT_EQ(tm.FirstChar, 32);
  EXPECT_EQ(tm.LastChar, 255);

  const TTextMetric tm12 = font->TextMetrics(12.5);
  // The height is the sum of the two rounded parts, not the rounded sum. A scaled ascent of 10.6
  // and descent of 2.6 give 11 + 3 = 14, although 13.2 would round to 13.
  EXPECT_EQ(tm12.Height, tm12.Ascent + tm12.Descent);
  EXPECT_EQ(tm12.Ascent, RoundHalfEven(win_ascent * 12.5 / em));
}

TEST(FontServiceMetrics, PitchAndFamilyBits) {
  // Swiss, Roman and Modern families; TrueType and scalable; variable pitch except Courier.
  EXPECT_EQ(Resolve("Arial")->TextMetrics(600).PitchAndFamily, 0x27);
  EXPECT_EQ(Resolve("Times New Roman")->TextMetrics(600).PitchAndFamily, 0x17);
  // 0x36 is the Modern family 0x30 plus 4 for TrueType and 2 for scalable outlines. The lowest bit
  // stays clear because the pitch is fixed.
  EXPECT_EQ(Resolve("Courier New")->TextMetrics(600).PitchAndFamily, 0x36);
  EXPECT_TRUE(Resolve("Courier New")->IsFixedPitch());
}

TEST(FontServiceMetrics, OutlineMetricsCarryPanoseEmbeddingAndAngle) {
  for (const char* face : {"Arial", "Times New Roman", "Courier New"}) {
    for (const bool italic : {false, true}) {
      SCOPED_TRACE(std::string(face) + (italic ? " italic" : ""));
      const TResolvedFontPtr font = Resolve(face, false, italic);
      const std::vector<uint8_t> file = FileBytes(font->FilePath());
      const size_t os2 = TableOffset(file, "OS/2");
      const size_t post = TableOffset(file, "post");
      const size_t head = TableOffset(file, "head");
      const int em = font->UnitsPerEm();

      const TOutlineTextMetric otm = font->OutlineMetrics(em);
      // The ten PANOSE bytes start 32 bytes into the OS/2 table and are copied unscaled.
      for (size_t i = 0; i < 10; ++i) EXPECT_EQ(otm.Panose[i], file[os2 + 32 + i]) << i;
      EXPECT_EQ(otm.FsType, U16(file, os2 + 8));
      EXPECT_EQ(otm.EmbeddingType, EmbeddingTypeOfFsType(otm.FsType));
      EXPECT_EQ(otm.EmSquare, em);
      // The angle is a signed 16.16 fixed-point number: 0xFFF40000 read as int32_t is -786432, and
      // divided by 65536 that is -12 degrees.
      const double angle = static_cast<int32_t>(U32(file, post + 4)) / 65536.0;
      EXPECT_DOUBLE_EQ(otm.ItalicAngleDegrees, angle);
      // The integer field holds tenths of a degree, so -12 degrees is stored as -120. A slant to
      // the right is negative, and an upright face must not be below zero.
      EXPECT_EQ(otm.ItalicAngle, RoundHalfEven(angle * 10));
      EXPECT_EQ(italic, otm.ItalicAngle < 0);
      // The four box values are signed 16-bit fields of the head table, in the order left, bottom,
      // right, top. Without the cast a negative left or bottom edge would read as a large positive
      // number.
      EXPECT_EQ(otm.FontBox.Left, static_cast<int16_t>(U16(file, head + 36)));
      EXPECT_EQ(otm.FontBox.Bottom, static_cast<int16_t>(U16(file, head + 38)));
      EXPECT_EQ(otm.FontBox.Right, static_cast<int16_t>(U16(file, head + 40)));
      EXPECT_EQ(otm.FontBox.Top, static_cast<int16_t>(U16(file, head + 42)));
      EXPECT_GT(otm.CapHeight, otm.XHeight);
      EXPECT_GT(otm.XHeight, 0);
    }
  }
  EXPECT_EQ(Resolve("Courier New")->OutlineMetrics(600).Panose[3], 9);  // monospaced
}

TEST(FontServiceMetrics, EmbeddingBitsFromFsType) {
  struct Case {
    uint16_t fs_type;
    uint32_t bits;
  };
  // The value 0x000A sets both 0x0002 and 0x0008, and the result is that of 0x0008 alone. The
  // bitmap-only flag 0x0200 works the other way and overrides the permission given by 0x0008.
  const Case cases[] = {
      {0x0000, 0},  // installable
      {0x0002, embedding::kNoEmbedding},
      {0x0004, embedding::kReadOnly},
      {0x0008, 0},
      {0x0006, embedding::kReadOnly},  // the least restrictive bit applies
      {0x000A, 0},
      {0x0208, embedding::kNoEmbedding},  // bitmaps only: no outline embedding
      {0x0100, 0},                        // no subsetting does not forbid embedding
  };
  for (const Case& c : cases) EXPECT_EQ(EmbeddingTypeOfFsType(c.fs_type), c.bits) << c.fs_type;
}

TEST(FontServiceExtent, SumsDesignUnitsThenScalesOnce) {
  const TResolvedFontPtr font = Resolve("Arial");
  const std::string text = "Hello, World";
  long long units = 0;
  // char may be signed, so the cast keeps bytes above 0x7F from becoming negative indexes.
  for (char c : text) units += font->CodeAdvanceUnits()[static_cast<uint8_t>(c)];
  for (const double em : {10.0, 13.0, 600.0}) {
    const TTextExtent extent = font->TextExtent(text, em);
    // Rounding once at the end limits the error to half a unit. Rounding each of the 12 characters
    // separately could drift by up to 6.
    EXPECT_EQ(extent.Width, RoundHalfEven(static_cast<double>(units) * em / font->UnitsPerEm()));
    EXPECT_EQ(extent.Height, font->TextMetrics(em).Height);
  }
  EXPECT_EQ(font->TextExtent("", 600).Width, 0);
}

TEST(FontServiceExtent, DoubleByteTextIsDecodedWithLeadBytes) {
  const TResolvedFontPtr font = Resolve("MS Gothic", false, false, 0, charset::kShiftJis);
  const std::string one = Utf8ToAnsi("\xE6\x97\xA5", 932);  // one ideograph, two bytes
  // A fatal assertion, because the widths below mean nothing unless the text really is one
  // two-byte character.
  ASSERT_EQ(one.size(), 2u);
  const int width = font->TextExtent(one, 1000).Width;
  EXPECT_GT(width, 500);
  // The trailing "A" shows that decoding returns to single bytes after two double-byte pairs.
  // Treating a trail byte as a character or a lead byte would change the total.
  EXPECT_EQ(font->TextExtent(one + one + "A", 1000).Width,
            2 * width + font->TextExtent("A", 1000).Width);
}

TEST(FontServiceProgram, IsTheWholeFontFile) {
  const TResolvedFontPtr font = Resolve("Arial");
  EXPECT_EQ(font->FontProgram(), FileBytes(font->FilePath()));
}

TEST(FontServiceProgram, CollectionFaceBecomesAStandaloneFont) {
  const TResolvedFontPtr font = Resolve("MS Mincho", false, false, 0, charset::kShiftJis);
  const std::vector<uint8_t> program = font->FontProgram();
  ASSERT_GT(program.size(), 12u);
  // This is the version number of a single font with TrueType outlines. A collection file begins
  // with the letters ttcf instead, so the bytes cannot be the collection passed through whole.
  EXPECT_EQ(U32(program, 0), 0x00010000u);

  // FreeType reads the extracted face like the face inside the collection.
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face extracted = nullptr, original = nullptr;
  // FreeType does not copy the memory given to it, so the program vector has to outlive the
  // extracted face.
  ASSERT_EQ(FT_New_Memory_Face(library, program.data(), static_cast<FT_Long>(program.size()), 0,
                               &extracted),
            0);
  // FaceIndex selects the same member of the collection that the program was extracted from.
  ASSERT_EQ(FT_New_Face(library, font->FilePath().c_str(), font->FaceIndex(), &original), 0);
  EXPECT_EQ(extracted->num_glyphs, original->num_glyphs);
  EXPECT_STREQ(extracted->family_name, original->family_name);
  const FT_UInt glyph = FT_Get_Char_Index(original, 0x65E5);
  // Glyph 0 stands for a character the font lacks. Without this check the comparison below could
  // pass with 0 on both sides.
  EXPECT_NE(glyph, 0u);
  // An equal index shows that extraction kept the character map and the glyph numbering.
  EXPECT_EQ(FT_Get_Char_Index(extracted, 0x65E5), glyph);
  // Faces are released before the library, since closing the library also destroys the faces it
  // still owns.
  FT_Done_Face(extracted);
  FT_Done_Face(original);
  FT_Done_FreeType(library);

  // Every table checksum of the directory still matches its data.
  const size_t tables = U16(program, 4);
  for (size_t t = 0; t < tables; ++t) {
    const size_t record = 12 + 16 * t;
    const uint32_t tag = U32(program, record);
    const size_t offset = U32(program, record + 8), length = U32(program, record + 12);
    // Fatal, so that a bad directory entry stops the test before the loop below reads past the end
    // of the data.
    ASSERT_LE(offset + length, program.size());
    // Its recorded checksum is computed with the adjustment field taken as zero, so a plain sum
    // over the stored bytes would not match.
    if (tag == 0x68656164) continue;  // 'head' holds the whole-file adjustment
    uint32_t sum = 0;
    // The table is summed as big-endian 32-bit words, with zeros filling a last partial word: for
    // a length of 6 the second word is bytes 4 and 5 followed by two zeros. Overflow of the
    // unsigned sum is intended, as the checksum is defined modulo 2^32.
    for (size_t p = 0; p < length; p += 4) {
      uint32_t word = 0;
      for (size_t i = 0; i < 4; ++i)
        word = (word << 8) | (p + i < length ? program[offset + p + i] : 0);
      sum += word;
    }
    EXPECT_EQ(sum, U32(program, record + 4)) << std::hex << tag;
  }
}

TEST(FontServiceRounding, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, int> cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {-0.5, 0},
                                          {-1.5, -2}, {2.4999, 2}, {2.5001, 3}, {7.0, 7}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(RoundHalfEven(value), expected) << value;
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  // Values outside the range of int are clamped to its limits, because converting such a double
  // directly is undefined behaviour. NaN has no nearest limit and gives 0.
  EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(RoundHalfEven(-HUGE_VAL), std::numeric_limits<int>::min());
  // An absurd size measures without overflow.
  EXPECT_EQ(Resolve("Arial")->CodeWidth('A', 1e30), std::numeric_limits<int>::max());
  // At this size the ascent already reaches the int maximum, so adding the descent has to be
  // clamped too.
  EXPECT_EQ(Resolve("Arial")->TextMetrics(1e30).Height, std::numeric_limits<int>::max());
  EXPECT_EQ(Resolve("Arial")->TextMetrics(std::nan("")).Height, 0);
}

}  // namespace
}  // namespace lumo
