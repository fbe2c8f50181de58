// The readable snapshot listing: header, page heads with links, records with operands,
// placeholders by name, and damaged streams reported with the offset after the part read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "SnpBuilder.h"
#include "snapshot/SnapshotListing.h"
#include "snapshot/SnpFormat.h"

namespace lumo::test {
namespace {

using namespace snp;

std::vector<uint8_t> Sample(size_t* text_record = nullptr) {
  TSnpBuilder b;
  b.Header(2, 1, 9999, "Title", "Out");
  b.Page(1);
  b.Byte(rcBrushColor).Int(0xFF);
  if (text_record) *text_record = b.Pos();
  b.Text(rcLeftText, "Sum " + VariablePlaceholder("Total") + " p" + MacroPlaceholder(11), 1, 2);
  b.Byte(rcVariable).Str("Total").Byte(2).Byte(2).Raw({'4', '2'});
  b.Byte(rcDraw).Byte(kGraphicBitmap).Int(3).Raw({1, 2, 3}).Singles({1, 1});
  b.Byte(rcPolygon).Word(1).Singles({0, 0, 1, 1});
  b.EndPage();
  b.Page(2).Byte(rcFontSize).Singles({0.25, 3}).EndPage();
  return b.Finish();
}

std::string List(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
  TMemoryStream stream(bytes);
  std::ostringstream out;
  try {
    WriteSnapshotListing(stream, out);
  } catch (const ESnapshotListing& e) {
    if (error) *error = e.what();
    return out.str();
  }
  if (error) *error = "";
  return out.str();
}

TEST(SnapshotListing, ListsHeaderPagesAndRecords) {
  size_t text_at = 0;
  const auto bytes = Sample(&text_at);
  std::string error;
  const std::string listing = List(bytes, &error);
  EXPECT_EQ(error, "");
  for (const std::string& expected : {
           std::string("Header 'Z' version 5130\n"),
           std::string("  Title: \"Title\"\n"),
           std::string("  PageCount: 2\n"),
           std::string("  Bin: 265\n"),
           std::string("  OutputName: \"Out\"\n"),
           std::string("PrevPagePos 0 NextPagePos "),
           std::string("41 BrushColor $000000FF\n"),
           "@" + std::to_string(text_at) +
               " 24 LeftText x 1 y 2 \"Sum \xC2\xABvar Total\xC2\xBB p\xC2\xABmacro 11\xC2\xBB\"\n",
           std::string("37 Variable \"Total\" immediate \"42\"\n"),
           std::string("5 Draw bitmap 3 bytes (1, 1)\n"),
           std::string("14 Polygon high 1 (0, 0) (1, 1)\n"),
           std::string("54 FontSize height 0.25 width 3\n"),
           std::string("82 PageEnd\n"),
           "End of stream at " + std::to_string(bytes.size()) + "\n",
       }) {
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
  }
}

TEST(SnapshotListing, DamagedStreamsShowWhatWasReadAndWhere) {
  size_t text_at = 0;
  auto bytes = Sample(&text_at);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::string Error;
    const char* Listed;  // a line printed before the damage
  };
  auto truncated = bytes;
  truncated.resize(text_at + 6);
  auto bad_code = bytes;
  bad_code[text_at] = 44;
  const std::vector<Case> cases = {
      {"truncated text", truncated, "Stream read error (at offset " + std::to_string(text_at) + ")",
       "41 BrushColor"},
      {"bad code", bad_code,
       "Unexpected code [44] found in report file. (at offset " + std::to_string(text_at) + ")",
       "41 BrushColor"},
      {"bad header",
       {'X', 0, 0},
       "Unexpected header code [88] found in report file. (at offset 0)",
       ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::string listing = List(c.Bytes, &error);
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_NE(listing.find(c.Listed), std::string::npos) << c.Name << "\n" << listing;
  }
}

TEST(SnapshotListing, TextIsMadeReadable) {
  EXPECT_EQ(ListingText("a\x01"
                        "B1\x04\"\\\xE9"),
            "a\\x01B1\\x04\\\"\\\\\\xE9");
  EXPECT_EQ(ListingText(std::string(kVariableTag) + "\xFCX"), "\xC2\xABvar X\xC2\xBB");
}

}  // namespace
}  // namespace lumo::test
