// The memo buffer's text store: loading plain, coded and RTF text into text and format
// items, the merging of items, editing with the items kept in step, search and replace.
#include <gtest/gtest.h>

#include "canvas/MemoFixture.h"
#include "platform/Streams.h"

namespace lumo {
namespace {

using testing::MemoTest;
using testing::TMemoLine;

// The parts of a stored item that the tests compare: its raw codes, control characters included,
// and the offset in the plain text from which they hold. The defaulted operator== lets whole
// vectors be compared.
struct TItemCase {
  std::string Codes;
  int64_t At;
  bool operator==(const TItemCase&) const = default;
};

// gtest finds this operator through the namespace of TItemCase, so it has to stay beside the type.
// The codes borrow the printing of TMemoLine; the false just fills Eol, which has no meaning for
// an item.
std::ostream& operator<<(std::ostream& out, const TItemCase& item) {
  return out << testing::TMemoLine{item.Codes, false} << "@" << item.At;
}

std::vector<TItemCase> Items(const TMemoBuf& memo) {
  std::vector<TItemCase> items;
  for (const TKWTFItem& item : memo.FormatItems()) items.push_back({item.Codes, item.At});
  return items;
}

TEST(MemoLoading, CodesBecomeItemsBeforeThePlainTextTheyFormat) {
  // Offsets count plain characters: with "ab" before B1 the item stands at 2. Two groups side by
  // side make one item holding both, and codes after the last character stand at the text's
  // length. With parsing off, the codes stay in the text and no item arises.
  const struct {
    const char* text;
    bool parse;
    const char* plain;
    std::vector<TItemCase> items;
  } cases[] = {
      {"plain", true, "plain", {}},
      {"ab\x01"
       "B1\x04"
       "cd\x01Z14\x04\x01I1\x04"
       "ef",
       true,
       "abcdef",
       {{"\x01"
         "B1\x04",
         2},
        {"\x01Z14\x04\x01I1\x04", 4}}},
      {"\x01R\x04"
       "x\x01"
       "B0\x04",
       true,
       "x",
       {{"\x01R\x04", 0},
        {"\x01"
         "B0\x04",
         1}}},
      {"ab\x01"
       "B1",
       true,
       "ab",
       {{"\x01"
         "B1",
         2}}},  // an unfinished group ends the text
      {"ab\x01"
       "B1\x04"
       "cd",
       false,
       "ab\x01"
       "B1\x04"
       "cd",
       {}},
      {"", true, "", {}},
  };
  for (const auto& k : cases) {
    TMemoBuf memo;
    // The flag has to be set before SetText, which is where codes are split from the text.
    memo.SetParseFormatCodes(k.parse);
    memo.SetText(k.text);
    EXPECT_EQ(memo.Text(), k.plain) << k.text;
    EXPECT_EQ(Items(memo), k.items) << k.text;
    EXPECT_EQ(memo.ReadPos(), 0u);
    EXPECT_EQ(memo.AtEnd(), memo.Text().empty());
  }
}

TEST(MemoLoading, ItemsAtOnePositionMergeUnlessReplacing) {
  TMemoBuf memo;
  memo.SetText(
      "ab\x01"
      "B1\x04"
      "cd");
  // Merging joins two groups into one: the \x04 that closed B1 gives way to \x02, and the new
  // codes follow in their own order.
  memo.AddFormatItem("\x01U1\x02I1\x04", 2);
  EXPECT_EQ(Items(memo), (std::vector<TItemCase>{{"\x01"
                                                  "B1\x02U1\x02I1\x04",
                                                  2}}));
  TFormatState state = memo.FormatStateAt(2);
  EXPECT_TRUE(state.Bold && state.Underline && state.Italic);
  EXPECT_FALSE(memo.FormatStateAt(1).Bold);

  memo.SetReplaceItem(true);
  memo.AddFormatItem(
      "\x01"
      "K1\x04",
      2);
  EXPECT_FALSE(memo.ReplaceItem());  // cleared after every add
  // Added later than the item at 2 but listed before it, since items are ordered by offset, not by
  // when they were added.
  memo.AddFormatItem(
      "\x01"
      "C255\x04",
      0);
  memo.AddFormatItem("", 1);  // empty codes add nothing
  EXPECT_EQ(Items(memo), (std::vector<TItemCase>{{"\x01"
                                                  "C255\x04",
                                                  0},
                                                 {"\x01"
                                                  "K1\x04",
                                                  2}}));
  // The state at 3 adds up both items: colour from offset 0, strikeout from offset 2. Bold is gone
  // because the replacement dropped the merged codes.
  state = memo.FormatStateAt(3);
  EXPECT_TRUE(state.Strikeout);
  EXPECT_FALSE(state.Bold);
  EXPECT_EQ(state.Color, 255);
}

TEST(MemoLoading, RtfStreamsAndGrowth) {
  TMemoBuf memo;
  memo.SetRtfText("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b bold\\b0  plain\\par}");
  EXPECT_FALSE(memo.RtfPending());
  EXPECT_EQ(memo.Text(), "bold plain\r\n");
  ASSERT_EQ(memo.FormatItems().size(), 2u);
  EXPECT_TRUE(memo.FormatStateAt(0).Bold);
  EXPECT_FALSE(memo.FormatStateAt(4).Bold);

  TMemoryStream stream;
  const std::string data = "0123456789";
  stream.Write(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(2);
  // Reading starts at the stream's position, 2, and takes three bytes. The count 0 in the next
  // load means all that is left, from 5 on.
  memo.LoadFromStream(stream, 3);
  EXPECT_EQ(memo.Text(), "234");
  memo.LoadFromStream(stream, 0);
  EXPECT_EQ(memo.Text(), "56789");
  stream.SetPosition(8);
  EXPECT_THROW(memo.LoadFromStream(stream, 5), EReadError);

  // Capacity grows in steps of GrowBy: 5 characters take 8, and the 9 after the insert take 12.
  memo.SetGrowBy(4);
  memo.SetText("abcde");
  EXPECT_EQ(memo.Capacity(), 8u);
  memo.InsertText(5, "fghi");
  EXPECT_EQ(memo.Capacity(), 12u);
  memo.Clear();
  EXPECT_TRUE(memo.AtEnd());
  EXPECT_TRUE(memo.FormatItems().empty());
}

TEST(MemoEditing, InsertAndDeleteKeepItemsInStep) {
  TMemoBuf memo;
  memo.SetText(
      "ab\x01"
      "B1\x04"
      "cd\x01"
      "B0\x04"
      "ef");
  memo.InsertText(2, "XY");  // at the item's position: the item moves with the text after
  EXPECT_EQ(memo.Text(), "abXYcdef");
  EXPECT_EQ(Items(memo), (std::vector<TItemCase>{{"\x01"
                                                  "B1\x04",
                                                  4},
                                                 {"\x01"
                                                  "B0\x04",
                                                  6}}));
  memo.InsertText(-5, "<");
  memo.InsertText(100, ">");
  EXPECT_EQ(memo.Text(), "<abXYcdef>");

  // Deleting "Yc" (the start of the bold run): "d" stays bold through a full description.
  memo.DeleteText(4, 2);
  // Before the delete, "Y" stood at 4, "c" at 5 with the B1 item, and the B0 item at 7. Two
  // characters go, so "d" lands on 4 and B0 moves to 5.
  EXPECT_EQ(memo.Text(), "<abXdef>");
  EXPECT_FALSE(memo.FormatStateAt(3).Bold);
  EXPECT_TRUE(memo.FormatStateAt(4).Bold);
  EXPECT_FALSE(memo.FormatStateAt(5).Bold);
  EXPECT_EQ(Items(memo), (std::vector<TItemCase>{{"\x01R\x02"
                                                  "B1\x04",
                                                  4},
                                                 {"\x01"
                                                  "B0\x04",
                                                  5}}));

  // Past the end: no bytes go, items still move.
  memo.DeleteText(20, 2);
  EXPECT_EQ(memo.Text(), "<abXdef>");
  // Fewer bytes than asked: the text is cut.
  memo.DeleteText(6, 10);
  EXPECT_EQ(memo.Text(), "<abXde");
  // InsertText moved a negative position to the start; DeleteText given one leaves the text as it
  // is.
  memo.DeleteText(-1, 3);
  EXPECT_EQ(memo.Text(), "<abXde");
}

TEST(MemoEditing, FindWithAndWithoutCase) {
  TMemoBuf memo;
  memo.SetText("Caf\xE9 caf\xC9 CAFE caf\xE9");
  EXPECT_TRUE(memo.FindFirst("caf\xE9", true));
  EXPECT_EQ(memo.ReadPos(), 15u);
  EXPECT_FALSE(memo.FindNext());
  EXPECT_EQ(memo.ReadPos(), 15u);
  // FindFirst searches from the beginning although the read position is 15. \xE9 and \xC9 are the
  // two cases of one letter in Windows-1252, so offsets 0, 5 and 15 match, while "CAFE" at 10 does
  // not.
  EXPECT_TRUE(memo.FindFirst("CAF\xC9", false));
  EXPECT_EQ(memo.ReadPos(), 0u);
  EXPECT_TRUE(memo.FindNext());
  EXPECT_EQ(memo.ReadPos(), 5u);
  EXPECT_TRUE(memo.FindNext());
  EXPECT_EQ(memo.ReadPos(), 15u);
  memo.SetReadPos(3);
  EXPECT_FALSE(memo.FindFirst("nothing", false));
  EXPECT_EQ(memo.ReadPos(), 3u);
  EXPECT_FALSE(memo.FindFirst("", false));
  memo.SetReadPos(999);
  EXPECT_EQ(memo.ReadPos(), memo.Text().size());
}

TEST(MemoEditing, ReplaceAllWithoutItems) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    bool match_case;
    const char* result;
  } cases[] = {
      {"a-b-c", "-", "--", true, "a--b--c"}, {"aaa", "a", "aa", true, "aaaaaa"},
      {"xXx", "x", "", false, ""},           {"xXx", "x", "y", true, "yXy"},
      {"abc", "abcd", "z", true, "abc"},
  };
  // Replacement text is not searched again, or turning "a" into "aa" would never end; "aaa" gives
  // six letters. The read position stays at 2 unless the text became shorter, as when "xXx" is
  // emptied.
  for (const auto& k : cases) {
    TMemoBuf memo;
    memo.SetText(k.text);
    memo.SetReadPos(2);
    memo.ReplaceAll(k.search, k.replacement, k.match_case);
    EXPECT_EQ(memo.Text(), k.result) << k.text;
    EXPECT_EQ(memo.ReadPos(), std::min<size_t>(2, memo.Text().size())) << k.text;
  }
}

TEST_F(MemoTest, ReplaceAllInsideABoldRunKeepsTheReplacementBold) {
  memo.SetText(
      "Dear \x01"
      "B1\x04"
      "<NAME> and <NAME>\x01"
      "B0\x04"
      ", hello");
  memo.ReplaceAll("<name>", "John Smith", false);
  EXPECT_EQ(memo.Text(), "Dear John Smith and John Smith, hello");
  for (size_t i = 0; i < memo.Text().size(); ++i) {
    // "Dear " takes 5 characters and the bold run is 10 + 5 + 10 = 25 long, so offsets 5 to 29 are
    // bold.
    const bool bold = i >= 5 && i < 30;
    EXPECT_EQ(memo.FormatStateAt(static_cast<int64_t>(i)).Bold, bold) << i;
  }
  // Measured and printed lines carry the same formatting.
  SetWidth(5);
  const std::vector<TMemoLine> lines = AllLines();
  ASSERT_EQ(lines.size(), 1u);
  TFormatState state;
  const std::string& line = lines[0].Text;
  // The part before the first "John" holds the line's opening state, "Dear " and the bold code, so
  // applying it gives the state the name is printed in.
  ApplyCodesToState(state, line.substr(0, line.find("John")));
  EXPECT_TRUE(state.Bold);

  // Removing a formatted token leaves the text after it as it was.
  memo.SetText(
      "a\x01"
      "B1\x04"
      "XX\x01"
      "B0\x04"
      "b");
  // The effect of B0 must outlast the removed token, or the B1 before it would turn "b" bold.
  memo.ReplaceAll("XX", "", true);
  EXPECT_EQ(memo.Text(), "ab");
  EXPECT_FALSE(memo.FormatStateAt(1).Bold);
}

}  // namespace
}  // namespace lumo
