// The print passes: order of components, the nesting counter of the print events, output
// filters by DisplayOn, mirrored children, failures, and running stored events.
#include <gtest/gtest.h>

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

// Runs print and report passes over small component trees and compares what they leave in
// PrintLog(). Fixture controls log their names when printed, and the fake module on the page logs
// "run" with the position of each event it executes, so one list shows the order of both. A test
// builds the tree with Add, attaches handlers with Events where it needs them, and starts the pass
// on the page or on a single control.
struct Printing : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  TLumoPage* page = project->ReportItems().front()->FirstPage();
  TFakeModule* module = nullptr;

  // The raw pointer is taken before ownership moves to the page, and is usable as long as the page
  // keeps this module. PrintLog() is a single static list shared by the tests, so without the
  // clear, entries from an earlier test would show up in the comparison.
  void SetUp() override {
    auto m = std::make_unique<TFakeModule>();
    module = m.get();
    page->SetModule(std::move(m));
    PrintLog().clear();
  }

  template <class T>
  T* Add(TLumoComponent* parent, const std::string& name, double left = 0) {
    auto* c = new T(page);
    c->SetParent(parent);
    c->SetName(name);
    if (auto* control = dynamic_cast<TLumoControl*>(c)) control->SetLeft(left);
    return c;
  }

  // One local event serves both handlers because the setters store their own copy: changing the
  // position to the second value leaves the first handler as it was. The module owner is therefore
  // set on the stored event, not on the local one. Without it the handler would find no module and
  // run nothing.
  void Events(TLumoComponent* c, int before, int after) {
    TLumoSimpleEvent e;
    e.SetPosition(before);
    c->SetOnBeforePrint(&e);
    c->OnBeforePrint()->SetModuleOwner(page);
    e.SetPosition(after);
    c->SetOnAfterPrint(&e);
    c->OnAfterPrint()->SetModuleOwner(page);
  }
};

TEST_F(Printing, ChildrenPrintInListOrderAfterTheirParent) {
  auto* box = Add<TTestBox>(page, "Box");
  Add<TTestText>(box, "A", 1.0);
  Add<TTestText>(box, "B", 2.0);
  Add<TTestText>(page, "C", 0.5);
  page->SaveDesigned();  // a page prints from its designed geometry
  page->PrintAll(nullptr);
  // B comes before C although C has the smallest Left. A container's children are finished before
  // its next sibling starts, and list order decides, not position.
  EXPECT_EQ(PrintLog(),
            (std::vector<std::string>{"Box", "A@1.000000", "B@2.000000", "C@0.500000"}));
}

TEST_F(Printing, NestedPrintRunsEachPrintEventOnce) {
  auto* text = Add<TTestText>(page, "T");
  Events(text, 1, 2);
  // PrintAll runs both events when called alone, as the next test shows. Inside this outer pair it
  // must run neither, otherwise the log would hold "run 1" and "run 2" twice.
  text->BeforePrint();
  text->PrintAll(nullptr);
  text->AfterPrint();
  EXPECT_EQ(PrintLog(), (std::vector<std::string>{"run 1", "T@0.000000", "run 2"}));
  EXPECT_EQ(text->PrintDepth(), 0);
  // The sender is pushed before each run.
  ASSERT_EQ(module->pushed.size(), 2u);
}

TEST_F(Printing, InvisibleControlsKeepTheEventsPaired) {
  auto* text = Add<TTestText>(page, "T");
  Events(text, 1, 2);
  // A hidden control logs no line of its own, but both of its events still run, so whatever a
  // before handler sets up can be undone by the after handler.
  text->SetVisible(false);
  text->PrintAll(nullptr);
  text->SetVisible(true);
  text->PrintAll(nullptr);
  EXPECT_EQ(PrintLog(),
            (std::vector<std::string>{"run 1", "run 2", "run 1", "T@0.000000", "run 2"}));
  EXPECT_EQ(text->PrintDepth(), 0);
}

TEST_F(Printing, AFailingPrintStillEndsThePass) {
  auto* box = Add<TTestBox>(page, "Box");
  auto* text = Add<TTestText>(box, "T");
  // The exception starts in the text and passes through the box and the page. Each must lower its
  // counter on the way out, because a depth left above zero would make the next pass look nested
  // and suppress its events.
  text->fail_print = true;
  EXPECT_THROW(page->PrintAll(nullptr), ELumoException);
  EXPECT_EQ(text->PrintDepth(), 0);
  EXPECT_EQ(box->PrintDepth(), 0);
  EXPECT_EQ(page->PrintDepth(), 0);
}

TEST_F(Printing, DisplayOnIsResolvedFromTheParent) {
  auto* box = Add<TTestBox>(page, "Box");
  auto* text = Add<TTestText>(box, "T");
  box->SetDisplayOn(TDisplayOn::doParent);
  page->PrintAll(nullptr);
  EXPECT_EQ(box->DisplayOn(), TDisplayOn::doAll);
  EXPECT_EQ(text->DisplayOn(), TDisplayOn::doAll);

  auto* preview = Add<TTestBox>(page, "Preview");
  auto* inner = Add<TTestText>(preview, "I");
  // The inner text is never given a DisplayOn of its own, yet it reports the box's value after the
  // pass.
  preview->SetDisplayOn(TDisplayOn::doPreviewOnly);
  page->PrintAll(nullptr);
  EXPECT_EQ(inner->DisplayOn(), TDisplayOn::doPreviewOnly);
}

TEST_F(Printing, MirroringControlPrintsTheSourceChildrenAtItsPlace) {
  auto* source = Add<TTestBox>(page, "Source", 1.0);
  Add<TTestText>(source, "Child", 0.5);
  auto* copy = Add<TTestBox>(page, "Copy", 4.0);
  copy->SetMirror(source);
  PrintLog().clear();
  copy->PrintAll(nullptr);
  // The child sits at 0.5 inside its box. Printed through the copy it lands at 4.0 + 0.5 = 4.5,
  // where the source's own place would give 1.0 + 0.5 = 1.5.
  EXPECT_EQ(PrintLog(), (std::vector<std::string>{"Copy", "Child@4.500000"}));
  // The offset must be back at zero after the pass, or the source's own children would print
  // shifted next time.
  EXPECT_DOUBLE_EQ(source->MirrorOffset().X, 0.0);
}

TEST_F(Printing, BandContinuedAfterASplitPrintsOnlyStretchingControls) {
  auto* region = Add<TTestRegion>(page, "Region");
  auto* band = Add<TTestBand>(region, "Band");
  auto* fixed = Add<TTestText>(band, "Fixed");
  auto* stretching = Add<TTestText>(band, "Stretch");
  // Apart from the names, this anchor is the only difference between the two texts, so it alone
  // decides which one stays visible in the continued band.
  stretching->SetAnchor(0x30);
  band->continuing = true;
  EXPECT_FALSE(fixed->PrintVisible());
  EXPECT_TRUE(stretching->PrintVisible());
}

TEST_F(Printing, ReportEventsRunBeforeAndAfterTheChildren) {
  auto* text = Add<TTestText>(page, "T");
  TLumoSimpleEvent e;
  e.SetPosition(10);
  page->SetOnBeforeReport(&e);
  page->OnBeforeReport()->SetModuleOwner(page);
  e.SetPosition(20);
  text->SetOnBeforeReport(&e);
  text->OnBeforeReport()->SetModuleOwner(page);
  e.SetPosition(30);
  page->SetOnAfterReport(&e);
  page->OnAfterReport()->SetModuleOwner(page);
  // The page runs its own handler and then passes the call down, giving 10 and 20. The text has no
  // after handler, so the way back logs only the page's 30.
  page->BeforeReport();
  page->AfterReport();
  EXPECT_EQ(PrintLog(), (std::vector<std::string>{"run 10", "run 20", "run 30"}));
}

TEST_F(Printing, SuspendingWhereItIsNotAllowedFails) {
  auto* text = Add<TTestText>(page, "T");
  Events(text, 1, 2);
  // Makes the fake module hand back a non-null suspend pointer from Run. A print event cannot be
  // left suspended, so Execute turns that into an exception.
  module->suspend_next = true;
  try {
    text->OnBeforePrint()->Execute();
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "Suspend call not valid in this event.");
  }
}

TEST_F(Printing, EventWithoutModuleDoesNothing) {
  TLumoSimpleEvent e;
  e.Execute();
  // SetUp gave the module to the page, not to the report, so this owner leads to no module either.
  e.SetModuleOwner(project->ReportItems().front());
  e.Execute();
  EXPECT_TRUE(PrintLog().empty());
}

TEST(EventText, DeclarationAndFooter) {
  TTestText text(nullptr);
  text.SetName("Text1");
  TLumoStringEvent e;
  e.SetEventName("OnFormat");
  e.SetSender(&text);
  // Only TLumoControl gets a script name here and other classes get an empty string. The sender is
  // a TTestText, so its Self parameter is declared with the ancestor that has a name.
  ScriptTypeNameHook = [](const TClassInfo& c) {
    return c.Name() == "TLumoControl" ? std::string("TLumoControl") : std::string();
  };
  EXPECT_EQ(e.DeclarationText(),
            "\r\n{ Event for Text1.OnFormat }\r\n\r\nfunction Text1_OnFormat(Self: "
            "TLumoControl; var Value: string);");
  EXPECT_EQ(e.FooterText(), "end Text1_OnFormat;");
  TLumoSimpleEvent plain;
  plain.SetEventName("OnBeforePrint");
  plain.SetSender(&text);
  EXPECT_EQ(plain.DeclarationText(),
            "\r\n{ Event for Text1.OnBeforePrint }\r\n\r\nfunction "
            "Text1_OnBeforePrint(Self: TLumoControl);");
  // The hook is global and would otherwise go on answering in later tests.
  ScriptTypeNameHook = nullptr;
}

TEST(EventText, AssignCopiesSourceTextAndPositionOnly) {
  TLumoFloatEvent a;
  a.SetHeader("h");
  a.SetBody("b");
  a.SetPosition(5);
  a.SetValue(2.5);
  TLumoStringEvent b;
  b.Assign(&a);
  EXPECT_EQ(b.Header(), "h");
  EXPECT_EQ(b.Body(), "b");
  EXPECT_EQ(b.Position(), 5);
  TStringList lines;
  EXPECT_THROW(lines.Assign(&a), EConvertError);
}

}  // namespace
}  // namespace lumo::test
