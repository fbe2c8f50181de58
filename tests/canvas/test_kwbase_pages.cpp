// The page lifecycle: runs, page changes, page selection, cancelling, the printing checks
// with their messages, report events, the status line and macros.
#include <gtest/gtest.h>

#include "canvas/RecordingCanvas.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

std::vector<int> SelectedPages(const std::string& selection) {
  TRecordingCanvas c;
  c.SetSelection(selection);
  std::vector<int> pages;
  for (int p = 1; p <= 10; ++p) {
    if (c.PageInRange(p)) pages.push_back(p);
  }
  return pages;
}

TEST(KwBasePages, SelectionExpressions) {
  const struct {
    const char* selection;
    std::vector<int> pages;
  } cases[] = {
      {"1,3-5", {1, 3, 4, 5}},
      {"EVEN", {2, 4, 6, 8, 10}},
      {"o", {1, 3, 5, 7, 9}},
      {"7-", {7, 8, 9, 10}},
      {"-3", {1, 2, 3}},
      {"R", {}},
      {"all", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"2, 9", {2, 9}},
  };
  for (const auto& k : cases) EXPECT_EQ(SelectedPages(k.selection), k.pages) << k.selection;
}

TEST(KwBasePages, EmptySelectionUsesTheRangeAndBadItemsRaise) {
  TRecordingCanvas c;
  c.SetFirstPage(2);
  c.SetLastPage(3);
  EXPECT_FALSE(c.PageInRange(1));
  EXPECT_TRUE(c.PageInRange(3));
  EXPECT_FALSE(c.PageInRange(4));
  c.SetSelection("1,x");
  EXPECT_TRUE(c.PageInRange(1));  // the first item decides before the bad one is read
  EXPECT_THROW(c.PageInRange(2), EConvertError);
}

TEST(KwBasePages, ExecuteLoopsOverPagesAndAlwaysFinishes) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  std::vector<int> pages;
  c.OnPrintPage = [&](TObject*, int& page) {
    pages.push_back(page);
    return page < 3;
  };
  c.Execute();
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(c.Printing());

  c.OnPrint = [](TObject*) { throw ELumoException("boom"); };
  EXPECT_THROW(c.Execute(), ELumoException);
  EXPECT_FALSE(c.Printing());
}

TEST(KwBasePages, NewPageResetsOriginSectionAndCursor) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  c.SetMarginLeft(1);
  c.SetSelection("2");
  c.Run([&] {
    EXPECT_TRUE(c.PageInvalid());
    c.SetOriginX(2);
    c.SetSectionLeft(3);
    c.NewPage();
    EXPECT_EQ(c.CurrentPage(), 2);
    EXPECT_FALSE(c.PageInvalid());
    EXPECT_EQ(c.OriginX(), 0);
    EXPECT_DOUBLE_EQ(c.SectionLeft(), 1);
    EXPECT_DOUBLE_EQ(c.XPos(), 1);
    EXPECT_EQ(c.LineNum(), 1);
    c.AbortPage();
    EXPECT_TRUE(c.PageInvalid());
    EXPECT_EQ(c.CurrentPage(), 1);
    c.AbortPage();  // already invalid: nothing changes
    EXPECT_EQ(c.CurrentPage(), 1);
  });
}

TEST(KwBasePages, WrongCallsRaiseTheQuotedMessages) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  auto message_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EKwentor& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string not_printing = "Invalid method call.  Kwentor is not printing.";
  EXPECT_EQ(message_of([&] { c.Print("x"); }), not_printing);
  EXPECT_EQ(message_of([&] { c.Tab(NA, NA, NA, NA, NA); }), not_printing);
  EXPECT_EQ(message_of([&] { c.TextWidth("x"); }), not_printing);
  EXPECT_EQ(message_of([&] { c.NewPage(); }), not_printing);
  EXPECT_EQ(message_of([&] { c.SetBKColor(clRed); }), not_printing);
  EXPECT_EQ(message_of([&] { c.FinishTabBox(1); }), not_printing);
  EXPECT_EQ(message_of([&] { c.Rectangle(0, 0, 1, 1); }), not_printing);
  const std::string already = "Invalid method call.  Kwentor already printing.";
  c.Run([&] {
    EXPECT_EQ(message_of([&] { c.SelectPaperSize(9, 0, 0); }), already);
    EXPECT_EQ(message_of([&] { c.SetCopies(2); }), already);
    EXPECT_EQ(message_of([&] { c.RefreshMargins(); }), already);
    EXPECT_EQ(message_of([&] { c.Start(); }), already);
  });
  device.printing = false;
  EXPECT_EQ(message_of([&] { c.GetCanvas(); }), "Error!  Canvas not yet active.");
}

TEST(KwBasePages, MessagesPassThroughTheTranslateHook) {
  const TTranslateHook saved = TranslateHook;
  TranslateHook = [](const std::string& s) { return "T:" + s; };
  TRecordingCanvas c;
  EXPECT_EQ(c.StatusFormat(), "T:Printing page %p");
  try {
    c.Print("x");
    ADD_FAILURE();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "T:Invalid method call.  Kwentor is not printing.");
  }
  TranslateHook = saved;
}

TEST(KwBasePages, AbortMakesPrintingCallsSilentAborts) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  int pages = 0;
  c.OnPrintPage = [&](TObject*, int&) {
    if (++pages == 2) c.Abort();
    return true;
  };
  c.Execute();
  EXPECT_EQ(pages, 2);
  EXPECT_TRUE(c.Aborted());
  c.SetPrinting(true);
  EXPECT_THROW(c.Print("x"), EAbort);
  EXPECT_THROW(c.NewPage(), EAbort);
  c.SetPrinting(false);
}

TEST(KwBasePages, PageEventsRunNewestFirstAndTheFlushLast) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  std::vector<std::string> order;
  c.AddPageEvent(1, [&](TBaseReport*) { order.push_back("a"); });
  c.AddPageEvent(1, [&](TBaseReport* canvas) {
    order.push_back("b");
    EXPECT_EQ(canvas, &c);
  });
  c.AddPageEvent(0, [&](TBaseReport*) { order.push_back("start"); });
  c.Run([&] {
    c.SetPen(clBlack, TPenStyle::psSolid, 1, TPenMode::pmCopy);
    c.MoveTo(1, 1);
    c.LineTo(2, 1);
    order.push_back("|");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"start", "|", "b", "a"}));
  ASSERT_EQ(c.log.size(), 1u);
  EXPECT_EQ(c.log[0].rfind("Flush ", 0), 0u);
}

TEST(KwBaseStatus, CodesOfTheStatusLine) {
  TRecordingCanvas c;
  std::string shown;
  c.RefreshStatus();  // no label: nothing happens
  c.StatusLabel = [&](const std::string& text) { shown = text; };
  c.SetCurrentPass(2);
  c.StatusText() = {"zero", "one"};
  const struct {
    const char* format;
    const char* shown;
  } cases[] = {
      {"Page %p of %l%%", "Page 0 of 9999%"},
      {"%q", "<ERROR-%Q>"},
      {"%0/%1/%5.", "zero/one/."},
      {"%c of %S, first %f", "2 of 1, first 1"},
      {"%d %r %t", "Render Render Render"},
      {"a%nb", "a\rb"},
      {"100%", "100%"},
      {"%p%%p", "0%p"},
  };
  for (const auto& k : cases) {
    c.SetStatusFormat(k.format);
    c.RefreshStatus();
    EXPECT_EQ(shown, k.shown) << k.format;
  }
}

TEST(KwBaseStatus, PageNumberOnTheSecondPage) {
  TTestDevice device;
  TRecordingCanvas c(&device);
  std::string shown;
  c.StatusLabel = [&](const std::string& text) { shown = text; };
  c.SetStatusFormat("Page %p of %l%%");
  c.Run([&] { c.NewPage(); });
  EXPECT_EQ(shown, "Page 2 of 9999%");
}

TEST(KwBaseMacros, ValuesAndSnapshotPlaceholders) {
  TTestDevice device;
  TRecordingCanvas printer(&device);
  TRecordingCanvas snapshot(&device, kOutputSnapshot);
  printer.MacroStrings() = {"first", "second"};
  for (TRecordingCanvas* c : {&printer, &snapshot}) {
    c->SetPageNumOffset(10);
    c->Run([&] { c->NewPage(); });
  }
  EXPECT_EQ(printer.Macro(11), "2");
  EXPECT_EQ(snapshot.Macro(11), "\xFD$KWCM11");
  EXPECT_EQ(snapshot.Macro(0), "\xFD$KWCM00");
  EXPECT_EQ(printer.Macro(12), "12");
  EXPECT_EQ(snapshot.Macro(12), "12");
  EXPECT_EQ(printer.Macro(40), "");
  EXPECT_EQ(printer.Macro(16), "first");
  EXPECT_EQ(printer.Macro(17), "second");
  EXPECT_EQ(printer.Macro(18), "");
  EXPECT_EQ(printer.Macro(8), "1");
  EXPECT_EQ(printer.Macro(9), "9999");
  EXPECT_EQ(printer.Macro(13), "Render");
  EXPECT_EQ(printer.Macro(-5), "");
  EXPECT_EQ(snapshot.Macro(-5), "");
}

TEST(KwBaseComponent, PublishedSettings) {
  TRecordingCanvas c;
  EXPECT_EQ(GetStrProp(c, "Version"), "6.5.0 (VCL10)");
  EXPECT_EQ(GetOrdProp(c, "LastPage"), 9999);
  EXPECT_EQ(GetEnumProp(c, "Orientation"), "poPortrait");
  SetOrdProp(c, "LinesPerInch", 8);
  EXPECT_EQ(c.LinesPerInch(), 8);
  EXPECT_EQ(GetOrdProp(c, "ParaJustify"), 4);
  EXPECT_EQ(c.Title(), "Lumo Report");
}

}  // namespace
}  // namespace lumo
