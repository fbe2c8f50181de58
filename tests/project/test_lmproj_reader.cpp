// The project reader: values read back, unknown properties and classes skipped, refused
// components discarded with their children, pending references, the protection of "Left"
// and "Top", defined properties, damaged input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/Application.h"
#include "platform/Extended.h"
#include "platform/Streams.h"
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;

Bytes Record(const std::string& cls, const std::string& name, const Bytes& props,
             std::initializer_list<Bytes> children = {}) {
  Bytes b = Cat({{0}, S(cls), S(name), {8}, props, {0}, {static_cast<uint8_t>(children.size())}});
  for (const auto& c : children) b.insert(b.end(), c.begin(), c.end());
  return b;
}

struct Reading : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page = report->FirstPage();
  std::vector<std::string> messages;

  void SetUp() override {
    Application().SetShowMessageHook([this](const std::string& m) { messages.push_back(m); });
  }
  void TearDown() override { Application().SetShowMessageHook(nullptr); }

  // Reads records into the page until the bytes end.
  void Read(const Bytes& bytes, TLumoComponent* parent = nullptr) {
    TMemoryStream stream(bytes);
    TStreamHelper helper(&stream);
    TLumoReader reader(helper);
    while (!helper.EndOfStream()) reader.ReadComponent(page, parent ? parent : page);
  }
  // Writes a component and reads it back into the page under a new name.
  template <class T>
  T* RoundTrip(T& component) {
    TMemoryStream stream;
    {
      TStreamHelper helper(&stream);
      TLumoWriter writer(helper);
      writer.WriteComponent(component, true);
    }
    component.SetName(component.Name() + "Old");
    Read(stream.Bytes());
    return dynamic_cast<T*>(page->GetChild(page->ChildCount() - 1));
  }
};

TEST_F(Reading, EveryValueKindReadsBack) {
  auto* refs = new TTestRefs(page);
  refs->SetParent(page);
  refs->SetName("Refs1");
  auto* text = new TTestText(page);
  text->SetParent(page);
  text->SetName("Text1");
  refs->SetLeft(1.25);
  refs->SetMark('y');
  refs->SetCount(-70000);
  refs->SetStyles(TFontStyles{TFontStyle::fsItalic});
  refs->Lines()->Add("k=v");
  refs->Lines()->Add("caf\xE9");
  refs->SetSource(text);
  refs->SetVisible(false);
  refs->SetDisplayOn(TDisplayOn::doPrinterOnly);
  TLumoComponentList list;
  list.Add(text);
  list.Add(nullptr);
  list.Add(text);
  refs->SetTargets(&list);
  auto* item = new TTestItem();
  item->SetCaption("first");
  refs->Items()->Add(item);
  TLumoStringEvent e;
  e.SetBody("body");
  e.SetPosition(42);
  e.SetValue("val");
  refs->SetOnFormat(&e);
  refs->OnFormat()->SetModuleOwner(page);

  TTestRefs* back = RoundTrip(*refs);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Name(), "Refs1");
  EXPECT_DOUBLE_EQ(back->Left(), 1.25);
  EXPECT_EQ(back->Mark(), 'y');
  EXPECT_EQ(back->Count(), -70000);
  EXPECT_EQ(back->Styles(), TFontStyles{TFontStyle::fsItalic});
  EXPECT_EQ(LinesOf(*back->Lines()), LinesOf(*refs->Lines()));
  EXPECT_EQ(back->Source(), text);
  EXPECT_FALSE(back->Visible());
  EXPECT_EQ(back->DisplayOn(), TDisplayOn::doPrinterOnly);
  ASSERT_EQ(back->Targets()->Count(), 3);
  EXPECT_EQ(back->Targets()->Items(0), text);
  EXPECT_EQ(back->Targets()->Items(1), nullptr);
  EXPECT_EQ(back->Targets()->Items(2), text);
  ASSERT_EQ(back->Items()->Count(), 1);
  EXPECT_EQ(dynamic_cast<TTestItem*>(back->Items()->Items(0))->Caption(), "first");
  ASSERT_NE(back->OnFormat(), nullptr);
  EXPECT_EQ(back->OnFormat()->Body(), "body");
  EXPECT_EQ(back->OnFormat()->Position(), 42);
  EXPECT_EQ(back->OnFormat()->Value(), "val");
  EXPECT_EQ(back->OnFormat()->Sender(), back);
  EXPECT_EQ(back->OnFormat()->ModuleOwner(), page);
  EXPECT_TRUE(messages.empty());
}

TEST_F(Reading, FontsReadBackBySize) {
  TTestText text(page);
  text.SetName("T");
  text.Font()->SetSize(15);
  text.Font()->SetStyle(TFontStyles{TFontStyle::fsBold});
  text.Font()->SetName("Courier New");
  TTestText* back = RoundTrip(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Font()->Size(), 15);
  EXPECT_EQ(back->Font()->Name(), "Courier New");
  EXPECT_EQ(back->Font()->Style(), TFontStyles{TFontStyle::fsBold});
}

TEST_F(Reading, PropertiesTheClassDoesNotHaveAreSkippedWhateverTheirTag) {
  const Bytes unknown = Cat({
      S("Gone0"),
      {0},
      S("ident"),
      S("Gone1"),
      {1, 0x80, 0xC8},
      S("Gone2"),
      {2, 1},
      S("Gone3"),
      {3, 1, 2, 3, 4},
      S("Gone4"),
      {4, 'c'},
      S("Gone5"),
      {5},
      Ext(2.5),
      S("Gone6"),
      {6},
      S("text"),
      S("Gone7"),
      {7},
      S("a"),
      S("b"),
      {0},
      S("Gone8"),
      {8},
      S("Inner"),
      {6},
      S("x"),
      S("Deeper"),
      {8, 0},
      {0},
      S("Gone9"),
      {9},
      S("X"),
      S("Y.Z"),
      {0},
      S("Gone10"),
      {10},
      S("TTestItem"),
      {8},
      S("Caption"),
      {6},
      S("c"),
      {0},
      S("TNope"),
      {8, 0},
      {0},
      S("Data"),
      {3, 9, 9, 9},  // a defined payload of a class that is not here
  });
  Read(Record("TTestText", "T1", Cat({unknown, S("Text"), {6}, S("kept")})));
  auto* text = dynamic_cast<TTestText*>(page->FindComponent("T1"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), "kept");
}

TEST_F(Reading, UnknownClassIsReportedOnceAndSkippedWithItsChildren) {
  Read(Cat({Record("TNoSuchThing", "X1", Cat({S("Whatever"), {6}, S("v")}),
                   {Record("TTestText", "Inside", {})}),
            Record("TNoSuchThing", "X2", {}), Record("TTestText", "After", {})}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Unknown class \"TNoSuchThing\" found.  You will need to include the unit "
            "containing this component to your uses clause.");
  EXPECT_EQ(page->FindComponent("Inside"), nullptr);
  EXPECT_NE(page->FindComponent("After"), nullptr);
}

TEST_F(Reading, RefusedComponentsAreDiscardedWithTheirChildren) {
  const int before = page->ComponentCount();
  // A band belongs into a region: on the page it is refused, with its text.
  Read(Record("TTestBand", "Band1", {}, {Record("TTestText", "InBand", {})}));
  EXPECT_EQ(page->ComponentCount(), before);
  EXPECT_EQ(page->FindComponent("InBand"), nullptr);
  Read(Record("TTestRegion", "Region1", {},
              {Record("TTestBand", "Band1", {}, {Record("TTestText", "InBand", {})}),
               Record("TTestText", "NotABand", {})}));
  auto* region = dynamic_cast<TTestRegion*>(page->FindComponent("Region1"));
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(region->ChildCount(), 1);
  EXPECT_EQ(region->GetChild(0)->GetChild(0)->Name(), "InBand");
  EXPECT_EQ(page->FindComponent("NotABand"), nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(Reading, ReportsAndProjectsNeverNestInARecord) {
  const int before = page->ComponentCount();
  Read(Cat({Record("TLumoReport", "Inner", {}, {Record("TTestText", "InReport", {})}),
            Record("TLumoProjectManager", "P", {}), Record("TTestText", "After", {})}));
  EXPECT_EQ(page->ComponentCount(), before + 1);
  EXPECT_NE(page->FindComponent("After"), nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(Reading, ForwardReferenceIsFilledWhenTheTargetIsRead) {
  Read(Cat(
      {Record("TTestRefs", "Refs1",
              Cat({S("Source"), {0}, S("Later"), S("Targets"), {9}, S("Later"), S("Never"), {0}})),
       Record("TTestText", "Later", {})}));
  auto* refs = dynamic_cast<TTestRefs*>(page->FindComponent("Refs1"));
  auto* later = page->FindComponent("Later");
  ASSERT_TRUE(refs && later);
  EXPECT_EQ(refs->Source(), later);
  EXPECT_EQ(refs->Targets()->Items(0), later);
  EXPECT_EQ(refs->Targets()->Items(1), nullptr);
  EXPECT_EQ(project->ForwardRefs().Count(), 1);  // "Never" waits for the final pass
  project->ResolveForwardRefs();
  EXPECT_EQ(project->ForwardRefs().Count(), 0);
  EXPECT_EQ(refs->Targets()->Items(1), nullptr);
}

TEST_F(Reading, ReferenceToAComponentOfTheWrongClassStaysNil) {
  Read(Cat(
      {Record("TTestText", "T1", {}),
       Record("TTestRefs", "Refs1", Cat({S("View"), {0}, S("T1"), S("Mirror"), {0}, S("T1")}))}));
  auto* refs = dynamic_cast<TTestRefs*>(page->FindComponent("Refs1"));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->View(), nullptr);
  EXPECT_EQ(refs->Mirror(), nullptr);
}

TEST_F(Reading, LeftAndTopAreNeverOfferedToDefineProperties) {
  Read(Record("TTestDefiner", "D1",
              Cat({S("Left"),
                   {5},
                   Ext(1.5),
                   S("Top"),
                   {5},
                   Ext(0.5),
                   S("Extra"),
                   {3, 7, 8, 9},
                   S("EXTRA"),
                   {1, 4}})));
  auto* d = dynamic_cast<TTestDefiner*>(page->FindComponent("D1"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->left_reads, 0);
  EXPECT_DOUBLE_EQ(d->Left(), 1.5);
  EXPECT_DOUBLE_EQ(d->Top(), 0.5);
  EXPECT_EQ(d->extra, (Bytes{4}));  // defined names compare case-insensitively
}

TEST_F(Reading, OverridesReadOldNamesAndWriteTheirOwn) {
  Read(Record("TTestDefiner", "D1", Cat({S("OldWidth"), {5}, Ext(2.5)})));
  auto* d = dynamic_cast<TTestDefiner*>(page->FindComponent("D1"));
  ASSERT_NE(d, nullptr);
  EXPECT_DOUBLE_EQ(d->Width(), 2.5);
  d->SetHeight(0.75);
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  TLumoWriter writer(helper);
  writer.WritePropertyList(*d);
  const Bytes expected = Cat({S("Extent"), {5}, Ext(0.75)});
  EXPECT_NE(
      std::search(stream.Bytes().begin(), stream.Bytes().end(), expected.begin(), expected.end()),
      stream.Bytes().end());
  const Bytes height = S("Height");
  EXPECT_EQ(std::search(stream.Bytes().begin(), stream.Bytes().end(), height.begin(), height.end()),
            stream.Bytes().end());
}

TEST_F(Reading, ValueRulesForMismatchedInput) {
  Read(Record("TTestRefs", "R",
              Cat({S("DisplayOn"),
                   {0},
                   S("doNowhere"),
                   S("Count"),
                   {4},
                   S("Visible"),
                   {0},
                   S("false"),
                   S("Width"),
                   {5},
                   Ext(std::numeric_limits<double>::quiet_NaN())})));
  auto* refs = dynamic_cast<TTestRefs*>(page->FindComponent("R"));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->DisplayOn(), TDisplayOn::doParent);  // unknown identifier: unchanged
  EXPECT_EQ(refs->Count(), 0);                         // a wrong tag reads as 0
  EXPECT_FALSE(refs->Visible());
  EXPECT_DOUBLE_EQ(refs->Width(), 0.0);  // not a number: not applied
}

TEST_F(Reading, DamagedInputFailsWithClearErrors) {
  Bytes deep = Cat({{0}, S("TTestText"), S("Deep"), {8}});
  for (int i = 0; i < 5000; ++i) deep = Cat({deep, S("N"), {8}});
  try {
    Read(deep);
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_THAT(e.what(), HasSubstr("nest too deeply"));
  }
  EXPECT_THROW(Read(Record("TTestText", "Cut", Cat({S("Text"), {6, 50, 'a'}}))), EReadError);
  try {
    Read(Record("TTestWide", "W", Cat({S("Big"), {1, 5}})));
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "Attempt to read invalid property type.  TTypeKind = 16");
  }
  Read(Record("TTestText", "Dup1", {}));
  EXPECT_THROW(Read(Record("TTestText", "dup1", {})), EComponentError);
  EXPECT_THROW(Read(Record("TTestText", "not a name", {})), EComponentError);
}

}  // namespace
}  // namespace lumo::test
