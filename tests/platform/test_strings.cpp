// Tests of TStrings/TStringList: editing, sorting with duplicates and case rules,
// name=value lines, text and comma text, streaming, assignment and change events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace lumo {
namespace {

std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

using V = std::vector<std::string>;

TEST(Strings, EditsLines) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("c"), 1);
  list.Insert(0, "a");
  list.Insert(3, "d");
  EXPECT_EQ(Lines(list), (V{"a", "b", "c", "d"}));
  list.Put(1, "B");
  list.Delete(2);
  EXPECT_EQ(Lines(list), (V{"a", "B", "d"}));
  list.Exchange(0, 2);
  EXPECT_EQ(Lines(list), (V{"d", "B", "a"}));
  list.Move(0, 2);
  EXPECT_EQ(Lines(list), (V{"B", "a", "d"}));
  list.Move(2, 0);
  EXPECT_EQ(Lines(list), (V{"d", "B", "a"}));
  EXPECT_EQ(list.IndexOf("b"), 1);  // case-insensitive by default
  EXPECT_EQ(list.IndexOf("x"), -1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("b"), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(Strings, IndexErrors) {
  TStringList list;
  list.Add("only");
  struct Case {
    std::function<void()> op;
    const char* message;
  };
  const Case cases[] = {
      {[&] { list.Strings(1); }, "List index out of bounds (1)"},
      {[&] { list.Strings(-1); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(5); }, "List index out of bounds (5)"},
      {[&] { list.Put(1, "x"); }, "List index out of bounds (1)"},
      {[&] { list.Objects(2); }, "List index out of bounds (2)"},
      {[&] { list.Insert(2, "x"); }, "List index out of bounds (2)"},
      {[&] { list.Exchange(0, 1); }, "List index out of bounds (1)"},
  };
  for (const Case& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.message;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(Lines(list), (V{"only"}));
}

TEST(Strings, SortedListsAndDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"pear", "Apple", "fig", "apple", "banana"}) list.Add(s);
  // dupIgnore: "apple" matched "Apple" (case-insensitive) and was not added.
  EXPECT_EQ(Lines(list), (V{"Apple", "banana", "fig", "pear"}));
  EXPECT_EQ(list.Add("APPLE"), 0);
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("PEAR"), 3);
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  EXPECT_THROW(list.Put(0, "x"), EStringListError);

  list.SetDuplicates(TDuplicates::dupError);
  try {
    list.Add("banana");
    ADD_FAILURE();
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add("fig");
  list.Add("Fig");
  EXPECT_EQ(list.Count(), 6);
  EXPECT_TRUE(list.Find("fig", index));
  EXPECT_EQ(index, 2);  // the first of the equal lines
  // A duplicate goes in front of the lines equal to it.
  EXPECT_EQ(list.Strings(2), "Fig");
  EXPECT_EQ(list.Strings(3), "fig");
  EXPECT_EQ(list.Strings(4), "fig");
  EXPECT_EQ(list.Strings(5), "pear");

  // Case-sensitive sorting orders by byte value and sees "Apple" and "apple" as distinct.
  TStringList exact;
  exact.SetCaseSensitive(true);
  exact.SetSorted(true);
  for (const char* s : {"b", "a", "B", "A", "a"}) exact.Add(s);
  EXPECT_EQ(Lines(exact), (V{"A", "B", "a", "b"}));
  // Switching the case rule re-sorts.
  exact.SetCaseSensitive(false);
  EXPECT_EQ(exact.IndexOf("b"), exact.IndexOf("B"));
  EXPECT_EQ(CompareText(exact.Strings(0), "a"), 0);
  EXPECT_EQ(CompareText(exact.Strings(3), "b"), 0);
}

TEST(Strings, SortIsStableAndLeavesUnsortedListsAlone) {
  TStringList list;
  for (const char* s : {"b1", "a", "B1", "c", "A"}) list.Add(s);
  TStringList copy;
  copy.Assign(&list);
  list.Sort();
  EXPECT_EQ(Lines(list), (V{"a", "A", "b1", "B1", "c"}));
  EXPECT_FALSE(list.Sorted());
  copy.CustomSort([](const TStringList& l, int a, int b) {
    return static_cast<int>(l.Strings(b).size()) - static_cast<int>(l.Strings(a).size());
  });
  EXPECT_EQ(Lines(copy), (V{"b1", "B1", "a", "c", "A"}));
}

TEST(Strings, NamesAndValues) {
  TStringList list;
  list.SetText("Host=example.org\r\nPort=80\r\nplain line\r\nEmpty=\r\nPath=a=b\r\n");
  EXPECT_EQ(list.Names(0), "Host");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("port"), "80");
  EXPECT_EQ(list.Values("Path"), "a=b");
  EXPECT_EQ(list.Values("Empty"), "");
  EXPECT_EQ(list.Values("missing"), "");
  EXPECT_EQ(list.IndexOfName("PATH"), 4);
  EXPECT_EQ(list.IndexOfName("plain line"), -1);
  EXPECT_EQ(list.ValueFromIndex(4), "a=b");
  list.SetValues("Port", "8080");
  list.SetValues("User", "me");
  list.SetValues("Host", "");
  EXPECT_EQ(Lines(list), (V{"Port=8080", "plain line", "Empty=", "Path=a=b", "User=me"}));
  list.SetValueFromIndex(2, "x");
  EXPECT_EQ(list.Strings(2), "Empty=x");
}

TEST(Strings, TextSplitsAtEveryLineBreak) {
  struct Case {
    const char* text;
    V lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.text;
  }
  TStringList list;
  list.Add("one");
  list.Add("");
  list.Add("three");
  EXPECT_EQ(list.Text(), "one\r\n\r\nthree\r\n");
}

TEST(Strings, CommaTextQuotesAndSplits) {
  struct Case {
    V lines;
    const char* text;
  };
  const Case written[] = {
      {{"a", "b", "c"}, "a,b,c"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"x,y"}, "\"x,y\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{}, ""},
  };
  for (const Case& c : written) {
    TStringList list;
    for (const std::string& s : c.lines) list.Add(s);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Lines(back), c.lines) << c.text;
  }
  const Case read[] = {
      {{"a", "b", "c"}, "a b,c"}, {{"a", "b"}, "  a ,  b  "},           {{"a", ""}, "a,"},
      {{"a b", "c"}, "\"a b\"c"}, {{"unterminated"}, "\"unterminated"},
  };
  for (const Case& c : read) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.text;
  }
  TStringList semi;
  semi.SetDelimiter(';');
  semi.SetDelimitedText("a;b c;'q';\"x y\"");
  EXPECT_EQ(Lines(semi), (V{"a", "b", "c", "'q'", "x y"}));
  EXPECT_EQ(semi.DelimitedText(), "a;b;c;'q';\"x y\"");
  EXPECT_EQ(semi.CommaText(), "a,b,c,'q',\"x y\"");
}

TEST(Strings, StreamsAndFiles) {
  TStringList list;
  list.Add("first");
  list.Add("second");
  TMemoryStream stream;
  stream.WriteString("junk");
  list.SaveToStream(stream);
  EXPECT_EQ(std::string(stream.Bytes().begin() + 4, stream.Bytes().end()), "first\r\nsecond\r\n");
  stream.SetPosition(4);
  TStringList back;
  back.LoadFromStream(stream);
  EXPECT_EQ(Lines(back), (V{"first", "second"}));

  const std::string file = "/tmp/lumo_test_strings_" + std::to_string(getpid()) + ".txt";
  list.SaveToFile(file);
  TStringList from_file;
  from_file.LoadFromFile(file);
  EXPECT_EQ(Lines(from_file), (V{"first", "second"}));
  unlink(file.c_str());
  EXPECT_THROW(from_file.LoadFromFile(file), EFOpenError);
  EXPECT_EQ(Lines(from_file), (V{"first", "second"}));
}

class TTracked : public TObject {
 public:
  explicit TTracked(int& alive) : alive_(alive) { ++alive_; }
  ~TTracked() override { --alive_; }

 private:
  int& alive_;
};

TEST(Strings, ObjectsOwnedOnlyWhenAsked) {
  int alive = 0;
  {
    TStringList owning;
    owning.SetOwnsObjects(true);
    owning.AddObject("a", new TTracked(alive));
    owning.AddObject("b", new TTracked(alive));
    owning.AddObject("c", new TTracked(alive));
    owning.Move(0, 2);  // moving keeps the object alive
    EXPECT_EQ(alive, 3);
    owning.Delete(0);
    EXPECT_EQ(alive, 2);
    // An owning copy takes the lines only, so nothing is freed twice.
    TStringList copy;
    copy.SetOwnsObjects(true);
    copy.Assign(&owning);
    EXPECT_EQ(copy.Objects(0), nullptr);
  }
  EXPECT_EQ(alive, 0);

  TTracked kept(alive);
  {
    TStringList plain;
    plain.AddObject("x", &kept);
    TStringList copy;
    copy.Assign(&plain);
    EXPECT_EQ(copy.Objects(0), &kept);
    EXPECT_EQ(copy.IndexOfObject(&kept), 0);
    plain.Clear();
  }
  EXPECT_EQ(alive, 1);
}

TEST(Strings, ChangeEventsAndUpdates) {
  TStringList list;
  std::vector<std::string> events;
  list.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    events.push_back("changing");
  };
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    events.push_back("change");
  };
  list.Add("a");
  EXPECT_EQ(events, (V{"changing", "change"}));
  events.clear();
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add("b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(events, (V{"changing"}));
  list.EndUpdate();
  EXPECT_EQ(events, (V{"changing", "change"}));
  events.clear();
  list.SetText("x\r\ny");
  EXPECT_EQ(events, (V{"changing", "change"}));

  // A failing operation inside an update does not leave the list updating.
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.SetText("k\r\nk"), EStringListError);
  EXPECT_EQ(list.UpdateCount(), 0);
}

TEST(Strings, AssignRejectsOtherClassesAndIsRegistered) {
  TStringList list;
  TPersistent other;
  try {
    list.Assign(&other);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPersistent to a TStringList.");
  }
  EXPECT_EQ(list.ClassName(), "TStringList");
  EXPECT_TRUE(list.InheritsFrom(TStrings::StaticClass()));
  EXPECT_TRUE(list.InheritsFrom(TPersistent::StaticClass()));
  EXPECT_TRUE(TStringList::StaticClass().CanCreate());
  EXPECT_FALSE(TStrings::StaticClass().CanCreate());
  TObject* made = TStringList::StaticClass().Create(nullptr);
  EXPECT_NE(dynamic_cast<TStringList*>(made), nullptr);
  delete made;
}

TEST(Strings, AddStringsFromItself) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  list.AddStrings(list);
  EXPECT_EQ(Lines(list), (V{"a", "b", "a", "b"}));
  TStringList other;
  other.Add("a");
  EXPECT_FALSE(other.Equals(list));
  other.Assign(&list);
  EXPECT_TRUE(other.Equals(list));
}

}  // namespace
}  // namespace lumo
