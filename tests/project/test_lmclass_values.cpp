// The value classes: method, component and persistent lists, string lists with name=value
// access, and the platform's string encoding inside defined properties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the list and string classes directly, mostly without a project around them. The list
// tests check which entry an operation picks, what happens with null and out-of-range indexes, and
// who frees the items. The stream tests write a value, compare the bytes and read it back from
// position 0, so both the stored form and the round trip are fixed.
TEST(MethodList, RemoveTakesTheLastEqualEntry) {
  TTestText a(nullptr), b(nullptr);
  // Only the addresses matter. They identify the methods, because two std::function objects cannot
  // be compared, and an entry equals another when code and data agree.
  static const int code1 = 0, code2 = 0;
  std::string calls;
  TLumoMethodList list;
  list.Add({&code1, &a, [&](TObject*, intptr_t p) { calls += "1:" + std::to_string(p); }});
  list.Add({&code2, &a, [&](TObject*, intptr_t) { calls += "2"; }});
  list.Add({&code1, &a, [&](TObject*, intptr_t) { calls += "3"; }});
  // The first and third entries both match, and the null function plays no part. The third one
  // goes, so the notification calls "1:7" and then "2", which reads "1:72".
  list.Remove({&code1, &a, nullptr});
  ASSERT_EQ(list.Count(), 2);
  a.NotifyListeners(&list, 7);
  EXPECT_EQ(calls, "1:72");
  list.ReplaceOwner(&a, &b);
  EXPECT_EQ(list.Items(0).Data, &b);
  list.RemoveOwner(&b);
  EXPECT_EQ(list.Count(), 0);
  a.NotifyListeners(nullptr, 0);  // a nil list does nothing
}

TEST(ComponentList, HoldsReferencesWithoutOwningThem) {
  TTestText a(nullptr), b(nullptr);
  TLumoComponentList list;
  list.Add(&a);
  list.Add(nullptr);
  list.Add(&b);
  TLumoComponentList copy;
  copy.Assign(&list);
  // Null entries are kept and counted. Removing the null later moves b from index 2 to 1. Reading
  // past the end gives null, while deleting past the end throws.
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Items(2), &b);
  EXPECT_EQ(copy.Items(9), nullptr);
  copy.Remove(nullptr);
  EXPECT_EQ(copy.IndexOf(&b), 1);
  EXPECT_THROW(copy.Delete(5), EListError);
}

TEST(PersistentList, MakeItemByClassName) {
  EnsureLumoClassesRegistered();
  TLumoPage owner(nullptr);
  TLumoPersistentList list;
  TPersistent* item = list.MakeItem("TTestItem", &owner);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ClassName(), "TTestItem");
  list.Add(item);
  TPersistent* component = list.MakeItem("TTestText", &owner);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(static_cast<TComponent*>(dynamic_cast<TTestText*>(component))->Owner(), &owner);
  list.Add(component);
  EXPECT_EQ(list.MakeItem("TNoSuchClass", &owner), nullptr);
  // This object never enters the list, but the page owns it. Together with the text component it
  // makes the count of 2 after the Clear.
  EXPECT_EQ(list.MakeItem("TLumoComponent", &owner) != nullptr, true);
  list.Clear();  // frees the item, leaves the owned component to its owner
  EXPECT_EQ(owner.ComponentCount(), 2);
}

TEST(PlatformStrings, EncodingsByteForByte) {
  const struct {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"", {6, 0}},
      {"ab", {6, 2, 'a', 'b'}},
      {"caf\xE9", {20, 5, 0, 0, 0, 'c', 'a', 'f', 0xC3, 0xA9}},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    WritePlatformString(s, c.text);
    EXPECT_EQ(s.Bytes(), c.bytes) << c.text;
    s.SetPosition(0);
    EXPECT_EQ(ReadPlatformString(s), c.text);
  }
  TMemoryStream longer;
  WritePlatformString(longer, std::string(300, 'x'));
  EXPECT_EQ(longer.Bytes()[0], 12);
  // 300 does not fit a one-byte length, so the long form is used: 1 byte of type, 4 of length and
  // 300 of text.
  EXPECT_EQ(longer.Size(), 305);
  longer.SetPosition(0);
  EXPECT_EQ(ReadPlatformString(longer), std::string(300, 'x'));
}

TEST(PlatformStrings, ReadsUtf16AndRefusesDamage) {
  // Here the length counts 16-bit units, so a length of 2 is followed by four bytes.
  TMemoryStream wide(Bytes{18, 2, 0, 0, 0, 'h', 0, 0xE9, 0});
  EXPECT_EQ(ReadPlatformString(wide), "h\xE9");
  // The length claims far more than the single byte that follows. The read must throw and not
  // return a shortened string.
  TMemoryStream too_long(Bytes{12, 0xFF, 0xFF, 0xFF, 0x7F, 'a'});
  EXPECT_THROW(ReadPlatformString(too_long), EReadError);
  TMemoryStream bad_code(Bytes{99});
  EXPECT_THROW(ReadPlatformString(bad_code), EReadError);
}

TEST(Strings, NameValueAccessAndStoredForm) {
  TStringList lines;
  lines.SetValues("Title", "Sales");
  lines.SetValues("Year", "2024");
  // An existing name is changed in place, so Title stays first and no third line appears. Setting
  // an empty value further down removes the line altogether.
  lines.SetValues("Title", "Orders");
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"Title=Orders", "Year=2024"}));
  EXPECT_EQ(lines.IndexOfName("TITLE"), 0);
  EXPECT_EQ(lines.Values("YEAR"), "2024");
  lines.SetValues("Year", "");
  EXPECT_EQ(lines.Count(), 1);
  TMemoryStream s;
  WriteStringsPayload(lines, s);
  EXPECT_EQ(s.Bytes(),
            (Bytes{1, 6, 12, 'T', 'i', 't', 'l', 'e', '=', 'O', 'r', 'd', 'e', 'r', 's', 0}));
  s.SetPosition(0);
  TStringList back;
  ReadStringsPayload(back, s);
  EXPECT_EQ(LinesOf(back), LinesOf(lines));
}

TEST(Strings, ProjectItemParametersReplaceAngleBrackets) {
  TLumoPage page(nullptr);
  TStringList lines;
  lines.Add("a<b=1");
  lines.Add("x>y");
  page.SetParameters(&lines);
  page.SetPIVars(&lines);
  // Parameters replaces both brackets with underscores, while PIVars keeps the same lines
  // untouched.
  EXPECT_EQ(LinesOf(*page.Parameters()), (std::vector<std::string>{"a_b=1", "x_y"}));
  EXPECT_EQ(LinesOf(*page.PIVars()), LinesOf(lines));
}

}  // namespace
}  // namespace lumo::test
