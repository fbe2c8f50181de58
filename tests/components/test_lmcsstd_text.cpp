// One-line texts, font masters, page-number initialisers and sections: placement of the
// text line, alignment, truncation, rotation, shared fonts, page numbering and the
// section's drawing frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/KwBase.h"
#include "components/ComponentCanvas.h"
#include "components/LmCsStd.h"
#include "project/LmProj.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const auto& p : info.Properties()) names.push_back(p->Name);
  return names;
}

const std::vector<std::string> kControlBase = {
    "Name",          "Tag",           "Locked",       "DevLocked", "Visible", "OnBeforeReport",
    "OnAfterReport", "OnBeforePrint", "OnAfterPrint", "Anchor",    "Mirror",  "DisplayOn"};

std::vector<std::string> ControlWith(std::vector<std::string> own) {
  std::vector<std::string> all = kControlBase;
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// A device of 0.1 inch per character, so text widths are easy to read.
struct TextFixture : ::testing::Test {
  TextFixture() { device.char_pixels = 60; }
  TTestDevice device{600};
  TComponentCanvas canvas{&device};
};

TEST_F(TextFixture, LineTopIsTheComponentTopAndHeightFollowsTheFont) {
  TLumoText text(nullptr);
  text.Font()->SetSize(12);
  text.SetTop(1.0);
  text.SetLeft(0.5);
  text.SetText("Total");
  EXPECT_DOUBLE_EQ(text.Height(), 0.2);
  EXPECT_DOUBLE_EQ(text.PageBottom(), 1.2);
  canvas.Run([&] {
    text.PrintAll(&canvas);
    EXPECT_NEAR(canvas.LineTop(), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(canvas.FontSize(), 12);
    ASSERT_FALSE(canvas.log.empty());
    EXPECT_EQ(canvas.log.back().rfind("Left 'Total' x=0.5000 w=0.5000", 0), 0u);
  });
}

TEST_F(TextFixture, AlignmentWithinTheWidth) {
  struct Case {
    TPrintJustify justify;
    const char* expected_start;
  };
  const Case cases[] = {
      {TPrintJustify::pjLeft, "Left 'abcd' x=1.0000 w=0.4000"},
      {TPrintJustify::pjCenter, "Center 'abcd' x=1.8000 w=0.4000"},
      {TPrintJustify::pjRight, "Right 'abcd' x=2.6000 w=0.4000"},
  };
  for (const Case& c : cases) {
    TLumoText text(nullptr);
    text.SetLeft(1.0);
    text.SetWidth(2.0);
    text.SetText("abcd");
    text.SetFontJustify(c.justify);
    canvas.log.clear();
    canvas.Run([&] { text.PrintAll(&canvas); });
    ASSERT_FALSE(canvas.log.empty());
    EXPECT_EQ(canvas.log.back().rfind(c.expected_start, 0), 0u) << canvas.log.back();
    EXPECT_DOUBLE_EQ(canvas.TextFieldWidth(), 2.0);
  }
}

TEST_F(TextFixture, TruncateKeepsTheLongestFrontPartThatFits) {
  for (bool truncate : {false, true}) {
    TLumoText text(nullptr);
    text.SetWidth(0.5);
    text.SetText("ABCDEFGHIJ");
    text.SetTruncate(truncate);
    canvas.log.clear();
    canvas.Run([&] { text.PrintAll(&canvas); });
    ASSERT_FALSE(canvas.log.empty());
    const std::string expected = truncate ? "'ABCDE'" : "'ABCDEFGHIJ'";
    EXPECT_NE(canvas.log.back().find(expected), std::string::npos) << canvas.log.back();
  }
}

TEST_F(TextFixture, RotationSetsTheFontRotation) {
  TLumoText text(nullptr);
  text.SetText("up");
  text.SetRotation(90);
  canvas.Run([&] {
    text.PrintAll(&canvas);
    EXPECT_EQ(canvas.FontRotation(), 90);
  });
  TLumoText flat(nullptr);
  flat.SetText("flat");
  canvas.Run([&] {
    canvas.SetFontRotation(45);
    flat.PrintAll(&canvas);
    EXPECT_EQ(canvas.FontRotation(), 0);
  });
}

TEST_F(TextFixture, FontMasterSuppliesTheFont) {
  auto master = std::make_unique<TLumoFontMaster>(nullptr);
  master->Font()->SetName("Courier New");
  master->Font()->SetSize(12);
  master->Font()->SetColor(0x0000FF);
  TLumoText text(nullptr);
  text.Font()->SetName("Times New Roman");
  text.SetForeColor(0x00FF00);
  text.SetText("x");
  text.SetFontMirror(master.get());
  EXPECT_EQ(text.GetForeColor(), 0x1FFFFFFF);
  EXPECT_EQ(text.EditFont(), nullptr);
  EXPECT_DOUBLE_EQ(text.Height(), 0.2);
  canvas.Run([&] {
    text.PrintAll(&canvas);
    EXPECT_EQ(canvas.FontName(), "Courier New");
    EXPECT_EQ(canvas.FontColor(), 0x0000FF);
    EXPECT_DOUBLE_EQ(canvas.FontSize(), 12);
  });
  // The "none" colour a file stores for a mirrored text does not replace the own colour.
  SetOrdProp(text, "Color", 0x1FFFFFFF);
  master.reset();
  EXPECT_EQ(text.FontMirror(), nullptr);
  EXPECT_EQ(text.GetForeColor(), 0x00FF00);
  EXPECT_EQ(text.EditFont(), text.Font());
}

TEST(LumoText, DefaultsAndFontParts) {
  TLumoText text(nullptr);
  EXPECT_DOUBLE_EQ(text.Width(), 1.0);
  EXPECT_EQ(text.Font()->Name(), "Arial");
  EXPECT_EQ(text.Font()->Size(), 10);
  EXPECT_EQ(text.Font()->Color(), clBlack);
  EXPECT_TRUE(text.Font()->Style().Empty());
  EXPECT_EQ(text.GetFontJustify(), TPrintJustify::pjLeft);

  TLumoFont source;
  source.SetName("Courier New");
  source.SetSize(14);
  source.SetStyle({TFontStyle::fsBold, TFontStyle::fsUnderline});
  text.ApplyFontPart(3, &source);
  EXPECT_TRUE(text.Font()->Style().Contains(TFontStyle::fsBold));
  EXPECT_EQ(text.Font()->Name(), "Arial");
  text.ApplyFontPart(2, &source);
  EXPECT_EQ(text.Font()->Size(), 14);
  text.ApplyFontPart(4, &source);  // source is not italic
  EXPECT_FALSE(text.Font()->Style().Contains(TFontStyle::fsItalic));
  text.ApplyFontPart(0, &source);
  EXPECT_EQ(text.Font()->Name(), "Courier New");
  EXPECT_TRUE(text.Font()->Style().Contains(TFontStyle::fsUnderline));
}

TEST_F(TextFixture, OnGetTextIsAStoredEventAndPassesTheTextThrough) {
  TLumoText text(nullptr);
  text.SetText("same");
  TLumoStringEvent design;
  design.SetBody("Value := 'other';");
  text.SetOnGetText(&design);
  ASSERT_NE(text.OnGetText(), nullptr);
  EXPECT_NE(text.OnGetText(), &design);
  EXPECT_EQ(text.OnGetText()->Body(), "Value := 'other';");
  EXPECT_EQ(text.OnGetText()->Sender(), &text);
  EXPECT_EQ(text.OnGetText()->EventName(), "OnGetText");
  // Without a script engine the event runs no code: the text stays as it is.
  EXPECT_EQ(text.OutputText(), "same");
  text.SetOnGetText(nullptr);
  EXPECT_EQ(text.OnGetText(), nullptr);
}

TEST_F(TextFixture, InvisibleTextPrintsNothing) {
  TLumoText text(nullptr);
  text.SetText("hidden");
  text.SetVisible(false);
  canvas.Run([&] { text.PrintAll(&canvas); });
  EXPECT_TRUE(canvas.log.empty());
}

TEST(LumoStandard, StoredPropertyOrder) {
  EXPECT_EQ(Names(TLumoText::StaticClass()),
            ControlWith({"Text", "Font", "FontJustify", "FontMirror", "Color", "Rotation",
                         "Truncate", "Left", "Top", "Width", "OnGetText"}));
  EXPECT_EQ(Names(TLumoMemo::StaticClass()),
            ControlWith({"Text", "Font", "FontJustify", "FontMirror", "Color", "ExpandParent",
                         "Truncate", "MailMergeItems", "Left", "Top", "Width", "Height"}));
  EXPECT_EQ(Names(TLumoSection::StaticClass()),
            ControlWith({"Left", "Top", "Width", "Height", "WasteFit", "OnPrint"}));
  EXPECT_EQ(Names(TLumoBitmap::StaticClass()),
            ControlWith({"Left", "Top", "Width", "Height", "MatchSide", "FileLink", "DataField",
                         "DataView", "Image"}));
  const std::vector<std::string> component = {"Name",          "Tag",           "Locked",
                                              "DevLocked",     "Visible",       "OnBeforeReport",
                                              "OnAfterReport", "OnBeforePrint", "OnAfterPrint"};
  auto with = [&](std::vector<std::string> own) {
    std::vector<std::string> all = component;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  EXPECT_EQ(Names(TLumoFontMaster::StaticClass()), with({"Font"}));
  EXPECT_EQ(Names(TLumoPageNumInit::StaticClass()),
            with({"InitValue", "InitDataView", "InitDataField"}));
  EXPECT_EQ(TLumoPageNumInit::StaticClass().FindProperty("InitValue")->Default, 1);
  EXPECT_EQ(TLumoMemo::StaticClass().FindProperty("ExpandParent")->Default, 1);
}

TEST(LumoStandard, ClassesAreRegisteredByName) {
  TLumoText make_sure_registered(nullptr);
  for (const char* name : {"TLumoText", "TLumoMemo", "TLumoSection", "TLumoBitmap", "TLumoMetaFile",
                           "TLumoFontMaster", "TLumoPageNumInit"}) {
    const TClassInfo* info = GetClass(name);
    ASSERT_NE(info, nullptr) << name;
    std::unique_ptr<TObject> made(info->Create(nullptr));
    EXPECT_EQ(made->ClassName(), name);
  }
}

// ---- Page-number initialiser -----------------------------------------------------------------

TEST(LumoPageNumInit, StartValueHoldsFromItsPageOn) {
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  TLumoPageNumInit init(nullptr);
  init.SetInitValue(5);
  canvas.Run([&] {
    canvas.NewPage();
    canvas.NewPage();
    ASSERT_EQ(canvas.CurrentPage(), 3);
    init.PrintAll(&canvas);
    EXPECT_EQ(canvas.RelativePage(), 5);
    canvas.NewPage();
    EXPECT_EQ(canvas.RelativePage(), 6);
  });
}

TEST(LumoPageNumInit, FieldTextBecomesANumber) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"-3.7", -3},
      {"Page 4 of 9", 49},
      {"", 1},
      {"abc", 1},
      {"-", 1},
      {".", 1},
      {"5-", 5},
      {"1.2.3", 1},
      {"x-7", -7},
      {"0.9", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(PageNumberFromText(c.text), c.expected) << c.text;
}

TEST(LumoPageNumInit, FieldWithoutDataGivesOne) {
  TLumoPageNumInit init(nullptr);
  init.SetInitValue(7);
  EXPECT_EQ(init.StartValue(), 7);
  init.SetInitDataField("Orders.FirstPage");
  EXPECT_EQ(init.StartValue(), 1);
  auto view = std::make_unique<TLumoDataObject>(nullptr);
  init.SetInitDataView(view.get());
  view.reset();
  EXPECT_EQ(init.InitDataView(), nullptr);
}

// ---- Section ---------------------------------------------------------------------------------

TEST(LumoSection, WasteFitPullsTheSectionIntoThePrintableArea) {
  TTestDevice device(600);
  device.margins = {150, 150, 150, 150};  // 0.25 inch at 600 dpi
  TComponentCanvas canvas(&device);
  TLumoProjectManager project(nullptr);
  auto* section = new TLumoSection(&project);
  section->SetLeft(0);
  section->SetTop(1);
  section->SetWasteFit(true);
  project.SetOutputCanvas(&canvas);
  canvas.Run([&] { section->PrintAll(&canvas); });
  EXPECT_NEAR(section->Left(), 0.26, 1e-9);
  EXPECT_NEAR(section->GetRight(), 3.0, 1e-9);
  EXPECT_NEAR(section->Top(), 1.0, 1e-9);
  project.SetOutputCanvas(nullptr);
}

TEST(LumoSection, OnPrintDrawsInTheSectionsFrame) {
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  TLumoSection section(nullptr);
  section.SetLeft(1);
  section.SetTop(2);
  section.SetWidth(2.5);
  section.SetHeight(1.5);
  canvas.Run([&] {
    const double right_before = canvas.SectionRight();
    section.PrintAll(&canvas);  // without OnPrint nothing changes
    EXPECT_DOUBLE_EQ(canvas.SectionRight(), right_before);

    TLumoPrintEvent design;
    section.SetOnPrint(&design);
    section.PrintAll(&canvas);
    EXPECT_EQ(section.OnPrint()->Report(), &canvas);
    EXPECT_DOUBLE_EQ(canvas.SectionLeft(), 0);
    EXPECT_DOUBLE_EQ(canvas.SectionTop(), 0);
    EXPECT_DOUBLE_EQ(canvas.SectionRight(), 2.5);
    EXPECT_DOUBLE_EQ(canvas.SectionBottom(), 1.5);
    EXPECT_DOUBLE_EQ(canvas.OriginX(), 0);
    EXPECT_DOUBLE_EQ(canvas.OriginY(), 0);
  });
  EXPECT_TRUE(section.Finished());
}

TEST(LumoSection, PrintEventDescribesItsParameter) {
  TLumoSection section(nullptr);
  section.SetName("Chart");
  TLumoPrintEvent design;
  section.SetOnPrint(&design);
  const TLumoPrintEvent& event = *section.OnPrint();
  EXPECT_TRUE(event.CanSuspend());
  EXPECT_EQ(event.ParamText(), "Report: TBaseReport");
  EXPECT_EQ(event.EventName(), "OnPrint");
  EXPECT_NE(event.DeclarationText().find("function Chart_OnPrint("), std::string::npos);
  EXPECT_NE(event.DeclarationText().find("; Report: TBaseReport);"), std::string::npos);
  EXPECT_DOUBLE_EQ(TLumoSection(nullptr).Width(), 3.0);
  EXPECT_DOUBLE_EQ(TLumoSection(nullptr).Height(), 3.0);
}

}  // namespace
}  // namespace lumo
