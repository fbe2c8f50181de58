// The project writer byte for byte: integer forms, defaults, floats, strings, sets,
// characters, fonts, string lists, events, references with owner prefixes, component and
// persistent lists, records with children, and the refused property kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "platform/Extended.h"
#include "platform/Streams.h"
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

template <class Write>
Bytes Written(Write write) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  TLumoWriter writer(helper);
  write(writer);
  return stream.Bytes();
}

Bytes Geometry(double l, double t, double w, double h) {
  return Cat({S("Left"),
              {5},
              Ext(l),
              S("Top"),
              {5},
              Ext(t),
              S("Width"),
              {5},
              Ext(w),
              S("Height"),
              {5},
              Ext(h)});
}

TEST(Writer, IntegersTakeTheSmallestForm) {
  const struct {
    int64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {1, 0}},
      {-1, {2, 1}},
      {200, {1, 0x80, 0xC8}},
      {0x0FFFFFFF, {1, 0xEF, 0xFF, 0xFF, 0xFF}},
      {0x10000000, {3, 0, 0, 0, 0x10}},
      {-0x0FFFFFFF, {2, 0xEF, 0xFF, 0xFF, 0xFF}},
      {-0x10000000, {3, 0, 0, 0, 0xF0}},
      {INT32_MIN, {3, 0, 0, 0, 0x80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written([&](TLumoWriter& w) { w.WriteInteger(c.value); }), c.bytes) << c.value;
  }
}

TEST(Writer, DefaultsAreSkippedAndFloatsAlwaysWritten) {
  TTestCircle circle(nullptr);
  EXPECT_EQ(Written([&](TLumoWriter& w) { w.WritePropertyList(circle); }),
            Cat({{8}, Geometry(0, 0, 0, 0), {0}}));
  circle.SetVisible(false);
  circle.SetTag(-5);
  circle.SetAnchor(0x13);
  circle.SetDisplayOn(TDisplayOn::doPreviewOnly);
  circle.SetLocked(true);
  EXPECT_EQ(Written([&](TLumoWriter& w) { w.WritePropertyList(circle); }),
            Cat({{8},
                 S("Tag"),
                 {2, 5},
                 S("Locked"),
                 {0},
                 S("True"),
                 S("Visible"),
                 {0},
                 S("False"),
                 S("Anchor"),
                 {1, 0x13},
                 S("DisplayOn"),
                 {0},
                 S("doPreviewOnly"),
                 Geometry(0, 0, 0, 0),
                 {0}}));
}

TEST(Writer, EmptyObjectListIsEightZero) {
  TTestItem item;
  EXPECT_EQ(Written([&](TLumoWriter& w) { w.WritePropertyList(item); }), (Bytes{8, 0}));
  item.SetCaption("Hi");
  EXPECT_EQ(Written([&](TLumoWriter& w) { w.WritePropertyList(item); }),
            Cat({{8}, S("Caption"), {6}, S("Hi"), {0}}));
}

TEST(Writer, FontStoresSizeAndAnEmptyStyle) {
  TTestText text(nullptr);
  text.Font()->SetName("Arial");
  text.Font()->SetSize(12);
  text.Font()->SetColor(clRed);
  const Bytes font = Cat({S("Font"),
                          {8},
                          S("Charset"),
                          {1, 1},
                          S("Color"),
                          {1, 0x80, 0xFF},
                          S("Name"),
                          {6},
                          S("Arial"),
                          S("Size"),
                          {1, 12},
                          S("Style"),
                          {7, 0},
                          {0}});
  const Bytes bytes = Written([&](TLumoWriter& w) { w.WritePropertyList(text); });
  EXPECT_TRUE(Contains(bytes, font));        // the whole font list: no Height in it
  EXPECT_FALSE(Contains(bytes, S("Text")));  // an empty string is not written
  text.SetText("Hi");
  EXPECT_TRUE(Contains(Written([&](TLumoWriter& w) { w.WritePropertyList(text); }),
                       Cat({S("Text"), {6}, S("Hi")})));
}

struct RefProject : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page = report->FirstPage();
  TTestRefs* refs = Make<TTestRefs>(page, "Refs1");
  TTestText* text = Make<TTestText>(page, "Text1");

  template <class T>
  T* Make(TLumoComponent* parent, const std::string& name) {
    auto* c = new T(parent == project.get() ? static_cast<TComponent*>(project.get()) : page);
    c->SetParent(parent);
    c->SetName(name);
    return c;
  }
  Bytes RefsList() {
    return Written([&](TLumoWriter& w) { w.WriteComponent(*refs, false); });
  }
};

TEST_F(RefProject, ReferencesCarryOwnerPrefixesAndTheMasterMark) {
  auto* view = new TTestDataView(project.get());
  view->SetName("View1");
  auto* conn = new TTestConnection(project.get());
  conn->SetName("Conn1");
  refs->SetSource(text);
  refs->SetView(view);
  Bytes bytes = RefsList();
  EXPECT_TRUE(Contains(bytes, Cat({S("Source"), {0}, S("Text1")})));
  EXPECT_TRUE(Contains(bytes, Cat({S("View"), {0}, S("View1")})));
  refs->SetSource(page);
  refs->SetView(conn);
  bytes = RefsList();
  EXPECT_TRUE(Contains(bytes, Cat({S("Source"), {0}, S("Report1.Page1")})));
  EXPECT_TRUE(Contains(bytes, Cat({S("View"), {0}, S("*Conn1")})));
  refs->SetSource(nullptr);
  EXPECT_FALSE(Contains(RefsList(), S("Source")));
}

TEST_F(RefProject, ComponentListKeepsNilElementsInPlace) {
  TLumoComponentList list;
  list.Add(text);
  list.Add(nullptr);
  list.Add(page);
  refs->SetTargets(&list);
  EXPECT_TRUE(
      Contains(RefsList(), Cat({S("Targets"), {9}, S("Text1"), S("."), S("Report1.Page1"), {0}})));
}

TEST_F(RefProject, EveryValueKind) {
  refs->SetMark('y');
  refs->SetCount(-3);
  refs->SetStyles(TFontStyles{TFontStyle::fsBold, TFontStyle::fsUnderline});
  refs->Lines()->Add("a=1");
  auto* item = new TTestItem();
  item->SetCaption("c");
  refs->Items()->Add(item);
  TLumoStringEvent e;
  e.SetBody("B");
  e.SetValue("v");
  refs->SetOnFormat(&e);
  const Bytes bytes = RefsList();
  EXPECT_TRUE(Contains(bytes, Cat({S("Mark"), {4, 'y'}})));
  EXPECT_TRUE(Contains(bytes, Cat({S("Count"), {2, 3}})));
  EXPECT_TRUE(Contains(bytes, Cat({S("Styles"), {7}, S("fsBold"), S("fsUnderline"), {0}})));
  EXPECT_TRUE(
      Contains(bytes, Cat({S("Lines"), {8}, S("Strings"), {7, 1, 6, 3, 'a', '=', '1', 0}, {0}})));
  EXPECT_TRUE(Contains(
      bytes, Cat({S("Items"), {10}, S("TTestItem"), {8}, S("Caption"), {6}, S("c"), {0}, {0}})));
  EXPECT_TRUE(Contains(bytes, Cat({S("OnFormat"),
                                   {8},
                                   S("Body"),
                                   {6},
                                   S("B"),
                                   S("Position"),
                                   {1, 0},
                                   S("Sender"),
                                   {0},
                                   S("Refs1"),
                                   S("Value"),
                                   {6},
                                   S("v"),
                                   {0}})));
}

TEST_F(RefProject, RecordsCarryClassNameAndChildren) {
  auto* box = Make<TTestBox>(page, "Box1");
  auto* inner = Make<TTestCircle>(box, "C1");
  inner->SetWidth(1.0);
  const Bytes bytes = Written([&](TLumoWriter& w) { w.WriteComponent(*box, true); });
  EXPECT_EQ(bytes, Cat({{0},
                        S("TTestBox"),
                        S("Box1"),
                        {8},
                        Geometry(0, 0, 0, 0),
                        {0},
                        {1},
                        {0},
                        S("TTestCircle"),
                        S("C1"),
                        {8},
                        Geometry(0, 0, 1, 0),
                        {0},
                        {0}}));
  EXPECT_EQ(Written([&](TLumoWriter& w) { w.WriteComponent(*box, false); }).back(), 0);
}

TEST(Writer, UnsupportedKindsAreRefusedWithTheirNumber) {
  TTestWide wide(nullptr);
  try {
    Written([&](TLumoWriter& w) { w.WritePropertyList(wide); });
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "Attempt to write invalid property type.  TTypeKind = 16");
  }
}

}  // namespace
}  // namespace lumo::test
