// The report system's published settings: property tables, defaults, clamps, the unit
// rules, the Monochrome/ShadowDepth messages and the copy into a new writer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SystemTestSupport.h"
#include "platform/Application.h"
#include "snapshot/KwFiler.h"
#include "system/KwSystem.h"

namespace lumo {
namespace {

std::vector<std::string> OwnPropertyNames(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const auto& p : info.Properties()) {
    if (p->Declarer == &info) names.push_back(p->Name);
  }
  return names;
}

TEST(SystemSettings, PropertyTablesKeepDeclarationOrder) {
  EXPECT_EQ(OwnPropertyNames(TLmSystem::StaticClass()),
            (std::vector<std::string>{"TitleSetup", "TitleStatus", "TitlePreview", "SystemSetups",
                                      "SystemOptions", "DefaultDest", "SystemFiler",
                                      "SystemPreview", "SystemPrinter"}));
  EXPECT_EQ(OwnPropertyNames(TSystemPrinter::StaticClass()),
            (std::vector<std::string>{
                "Copies",           "Collate",      "Duplex",       "FirstPage",  "LastPage",
                "LineHeightMethod", "LinesPerInch", "MarginBottom", "MarginLeft", "MarginRight",
                "MarginTop",        "Orientation",  "ScaleX",       "ScaleY",     "StatusFormat",
                "StatusText",       "TabShade",     "TextBKMode",   "Title",      "Units",
                "UnitsFactor"}));
  EXPECT_EQ(OwnPropertyNames(TSystemPreview::StaticClass()),
            (std::vector<std::string>{"FormWidth", "FormHeight", "FormState", "GridHoriz",
                                      "GridPen", "GridVert", "MarginMethod", "MarginPercent",
                                      "Monochrome", "PagesWide", "PagesHigh", "PageInc",
                                      "RulerType", "ShadowDepth", "ZoomFactor", "ZoomInc"}));
  EXPECT_EQ(OwnPropertyNames(TSystemFiler::StaticClass()),
            (std::vector<std::string>{"AccuracyMethod", "FileName", "StatusFormat", "StatusText",
                                      "StreamMode"}));
  // The system is a class of the output layer's component base.
  EXPECT_TRUE(TLmSystem::StaticClass().InheritsFrom(TKWBaseComponent::StaticClass()));
}

// Every declared default is the value a new object really has.
TEST(SystemSettings, DeclaredDefaultsMatchNewObjects) {
  TLmSystem system(nullptr);
  const std::vector<TObject*> objects{&system, system.SystemFiler(), system.SystemPreview(),
                                      system.SystemPrinter()};
  int checked = 0;
  for (TObject* object : objects) {
    for (const auto& p : object->ClassType().Properties()) {
      if (!p->HasDefault) continue;
      EXPECT_EQ(p->GetOrd(*object), p->Default) << object->ClassName() << "." << p->Name;
      ++checked;
    }
  }
  EXPECT_GE(checked, 27);
}

TEST(SystemSettings, DefaultValuesReadThroughTheRegistry) {
  TLmSystem system(nullptr);
  EXPECT_EQ(GetOrdProp(system, "SystemSetups"), 511);
  EXPECT_EQ(GetOrdProp(system, "SystemOptions"), 60);
  EXPECT_EQ(GetSetProp(system, "SystemOptions"),
            "soShowStatus,soAllowPrintFromPreview,soAllowSaveFromPreview,soPreviewModal");
  EXPECT_EQ(GetEnumProp(system, "DefaultDest"), "rdPreview");

  TObject& printer = *GetObjectProp(system, "SystemPrinter");
  EXPECT_EQ(&printer, system.SystemPrinter());
  EXPECT_EQ(GetStrProp(printer, "StatusFormat"), "Printing page %p");
  EXPECT_EQ(GetStrProp(printer, "Title"), "Lumo Report");
  EXPECT_DOUBLE_EQ(GetFloatProp(printer, "ScaleX"), 100);
  EXPECT_DOUBLE_EQ(GetFloatProp(printer, "ScaleY"), 100);
  EXPECT_DOUBLE_EQ(GetFloatProp(printer, "UnitsFactor"), 1);
  EXPECT_EQ(system.SystemPrinter()->StatusText()->Count(), 0);

  TObject& filer = *GetObjectProp(system, "SystemFiler");
  EXPECT_EQ(GetStrProp(filer, "StatusFormat"), "Generating page %p");
  EXPECT_EQ(GetStrProp(filer, "FileName"), "");
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);

  TObject& preview = *GetObjectProp(system, "SystemPreview");
  EXPECT_DOUBLE_EQ(GetFloatProp(preview, "ZoomFactor"), 100);
  EXPECT_EQ(GetEnumProp(preview, "FormState"), "wsNormal");
  EXPECT_EQ(system.SystemPreview()->GridPen()->Color(), clBlack);

  EXPECT_TRUE(system.UseNativeOutput());
  EXPECT_EQ(system.FileRenderer(), nullptr);
  EXPECT_EQ(system.ActiveWriter(), nullptr);
  EXPECT_EQ(system.OutputFileName(), "");
}

TEST(SystemSettings, WindowTitlesAreEmptyInCodeAndSetForADesigner) {
  TLmSystem in_code(nullptr);
  EXPECT_EQ(in_code.TitleSetup(), "");
  EXPECT_EQ(in_code.TitleStatus(), "");
  EXPECT_EQ(in_code.TitlePreview(), "");

  TComponent plain_owner(nullptr);
  TLmSystem owned(&plain_owner);
  EXPECT_EQ(owned.TitleStatus(), "");

  TComponent design_form(nullptr);
  design_form.SetState(TComponentStateFlag::csDesigning, true);
  TLmSystem placed(&design_form);
  EXPECT_EQ(placed.TitleSetup(), "Output Options");
  EXPECT_EQ(placed.TitleStatus(), "Report Status");
  EXPECT_EQ(placed.TitlePreview(), "Report Preview");
}

TEST(SystemSettings, ZoomFactorAndTabShadeAreClamped) {
  TLmSystem system(nullptr);
  TSystemPreview& preview = *system.SystemPreview();
  const struct {
    double set, expect;
  } zooms[] = {{5, 10}, {500, 200}, {10, 10}, {200, 200}, {150, 150}, {-1, 10}};
  for (const auto& c : zooms) {
    SetFloatProp(preview, "ZoomFactor", c.set);
    EXPECT_DOUBLE_EQ(preview.ZoomFactor(), c.expect) << c.set;
  }
  preview.SetZoomFactor(std::nan(""));
  EXPECT_DOUBLE_EQ(preview.ZoomFactor(), 10);

  TSystemPrinter& printer = *system.SystemPrinter();
  const struct { int set, expect; } shades[] = {{150, 100}, {100, 100}, {40, 40}, {-5, 0}};
  for (const auto& c : shades) {
    SetOrdProp(printer, "TabShade", c.set);
    EXPECT_EQ(printer.TabShade(), c.expect) << c.set;
  }
}

TEST(SystemSettings, UnitsFactorChoosesUnitsAndIgnoresNonPositiveValues) {
  const struct {
    double factor;
    TPrintUnits units;
    double expect_factor;
  } cases[] = {
      {25.4, TPrintUnits::unMM, 25.4}, {25.5, TPrintUnits::unUser, 25.5},
      {1, TPrintUnits::unInch, 1},     {2.54, TPrintUnits::unCM, 2.54},
      {72, TPrintUnits::unPoint, 72},  {0, TPrintUnits::unCM, 2.54},
      {-3, TPrintUnits::unCM, 2.54},
  };
  for (const auto& c : cases) {
    TSystemPrinter printer;
    printer.SetUnits(TPrintUnits::unCM);  // a known state the ignored values must keep
    SetFloatProp(printer, "UnitsFactor", c.factor);
    EXPECT_EQ(printer.Units(), c.units) << c.factor;
    EXPECT_DOUBLE_EQ(printer.UnitsFactor(), c.expect_factor) << c.factor;
  }
}

TEST(SystemSettings, UnitsSetTheirFactorAndUserUnitsKeepIt) {
  TSystemPrinter printer;
  const struct {
    const char* units;
    double factor;
  } cases[] = {{"unMM", 25.4}, {"unCM", 2.54}, {"unPoint", 72}, {"unInch", 1}};
  for (const auto& c : cases) {
    SetEnumProp(printer, "Units", c.units);
    EXPECT_DOUBLE_EQ(printer.UnitsFactor(), c.factor) << c.units;
  }
  printer.SetUnitsFactor(10);
  printer.SetUnits(TPrintUnits::unUser);
  EXPECT_DOUBLE_EQ(printer.UnitsFactor(), 10);
}

// Collects the texts of the application's message boxes while alive.
class TMessageCapture {
 public:
  TMessageCapture() {
    Application().SetShowMessageHook([this](const std::string& text) { Shown.push_back(text); });
  }
  ~TMessageCapture() { Application().SetShowMessageHook(nullptr); }
  std::vector<std::string> Shown;
};

TEST(SystemSettings, MonochromeAndShadowsExcludeEachOtherWithAMessage) {
  TMessageCapture messages;
  TSystemPreview preview;
  preview.SetShadowDepth(3);
  preview.SetMonochrome(true);
  EXPECT_FALSE(preview.Monochrome());
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0],
            "Monochrome not allowed while shadows are in effect.\rChange ShadowDepth to 0 first");

  preview.SetShadowDepth(0);
  preview.SetMonochrome(true);
  EXPECT_TRUE(preview.Monochrome());
  SetOrdProp(preview, "ShadowDepth", 4);
  EXPECT_EQ(preview.ShadowDepth(), 0);
  ASSERT_EQ(messages.Shown.size(), 2u);
  EXPECT_EQ(messages.Shown[1],
            "Shadows not allowed while monochrome in effect.\rChange Monochrome to false first");
  // Zero shadows and switching monochrome off are always allowed.
  preview.SetShadowDepth(0);
  preview.SetMonochrome(false);
  EXPECT_EQ(messages.Shown.size(), 2u);
}

TEST(SystemSettings, MessagesPassThroughTheTranslationHook) {
  TMessageCapture messages;
  TranslateHook = [](const std::string& text) { return "[de] " + text; };
  TSystemPreview preview;
  preview.SetMonochrome(true);
  preview.SetShadowDepth(2);
  TLmSystem system(nullptr);
  const std::string filer_format = system.SystemFiler()->StatusFormat();
  TranslateHook = nullptr;
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].rfind("[de] Shadows not allowed", 0), 0u);
  EXPECT_EQ(filer_format, "[de] Generating page %p");
}

TEST(SystemSettings, SettingTheSettingsObjectsCopiesThem) {
  TLmSystem system(nullptr);
  TSystemPrinter printer;
  printer.SetCopies(3);
  printer.SetTitle("Invoices");
  printer.StatusText()->Add("line one");
  TSystemPreview preview;
  preview.SetShadowDepth(2);
  preview.GridPen()->SetColor(clRed);
  TSystemFiler filer;
  filer.SetStreamMode(TStreamMode::smTempFile);
  filer.SetFileName("x.snp");

  SetObjectProp(system, "SystemPrinter", &printer);
  system.SetSystemPreview(&preview);
  system.SetSystemFiler(&filer);

  EXPECT_NE(system.SystemPrinter(), &printer);
  EXPECT_EQ(system.SystemPrinter()->Copies(), 3);
  EXPECT_EQ(system.SystemPrinter()->Title(), "Invoices");
  EXPECT_EQ(system.SystemPrinter()->StatusText()->Strings(0), "line one");
  EXPECT_EQ(system.SystemPreview()->ShadowDepth(), 2);
  EXPECT_EQ(system.SystemPreview()->GridPen()->Color(), clRed);
  EXPECT_EQ(system.SystemFiler()->StreamMode(), TStreamMode::smTempFile);
  EXPECT_EQ(system.SystemFiler()->FileName(), "x.snp");
}

TEST(SystemSettings, PrinterSettingsReachANewWriter) {
  TSystemPrinter printer;
  printer.SetCopies(2);
  printer.SetCollate(true);
  printer.SetDuplex(TDuplex::dupVertical);
  printer.SetFirstPage(2);
  printer.SetLastPage(5);
  printer.SetLineHeightMethod(TLineHeightMethod::lhmLinesPerInch);
  printer.SetLinesPerInch(8);
  printer.SetMarginLeft(0.5);
  printer.SetMarginTop(0.75);
  printer.SetOrientation(TOrientation::poLandScape);
  printer.SetScaleX(50);
  printer.SetScaleY(80);
  printer.SetTabShade(30);
  printer.SetTextBKMode(TBKMode::bkOpaque);
  printer.SetTitle("Run");
  printer.StatusText()->Add("first");
  printer.SetUnitsFactor(10);  // unUser

  TLmSNPWriter writer(nullptr);
  printer.ApplyToWriter(writer);
  EXPECT_EQ(writer.Copies(), 2);
  EXPECT_TRUE(writer.Collate());
  EXPECT_EQ(writer.Duplex(), TDuplex::dupVertical);
  EXPECT_EQ(writer.FirstPage(), 2);
  EXPECT_EQ(writer.LastPage(), 5);
  EXPECT_EQ(writer.LineHeightMethod(), TLineHeightMethod::lhmLinesPerInch);
  EXPECT_EQ(writer.LinesPerInch(), 8);
  EXPECT_DOUBLE_EQ(writer.MarginLeft(), 0.5);
  EXPECT_DOUBLE_EQ(writer.MarginTop(), 0.75);
  EXPECT_EQ(writer.Orientation(), TOrientation::poLandScape);
  EXPECT_DOUBLE_EQ(writer.ScaleX(), 50);
  EXPECT_DOUBLE_EQ(writer.ScaleY(), 80);
  EXPECT_EQ(writer.TabShade(), 30);
  EXPECT_EQ(writer.TextBKMode(), TBKMode::bkOpaque);
  EXPECT_EQ(writer.Title(), "Run");
  EXPECT_EQ(writer.StatusText(), std::vector<std::string>{"first"});
  EXPECT_EQ(writer.Units(), TPrintUnits::unUser);
  EXPECT_DOUBLE_EQ(writer.UnitsFactor(), 10);
  EXPECT_EQ(writer.StatusFormat(), "Printing page %p");
}

TEST(SystemSettings, FilerKeepsAMemorySnapshotItselfAndHandsOtherModesOn) {
  TSystemFiler filer;
  filer.SetAccuracyMethod(TAccuracyMethod::amAppearance);
  filer.SetFileName("run.snp");
  filer.StatusText()->Add("x");
  TLmSNPWriter writer(nullptr);
  filer.ApplyToWriter(writer);
  EXPECT_EQ(writer.StreamMode(), TStreamMode::smUser);
  ASSERT_NE(filer.Stream(), nullptr);
  EXPECT_EQ(writer.UserStream(), filer.Stream());
  EXPECT_EQ(writer.AccuracyMethod(), TAccuracyMethod::amAppearance);
  EXPECT_EQ(writer.FileName(), "run.snp");
  EXPECT_EQ(writer.StatusFormat(), "Generating page %p");
  EXPECT_EQ(writer.StatusText(), std::vector<std::string>{"x"});
  EXPECT_FALSE(writer.IgnoreKWTF());
  filer.ReleaseStream();
  EXPECT_EQ(filer.Stream(), nullptr);

  TMemoryStream mine;
  filer.SetStreamMode(TStreamMode::smUser);
  filer.SetStream(&mine);
  TLmSNPWriter user_writer(nullptr);
  filer.ApplyToWriter(user_writer);
  EXPECT_EQ(user_writer.StreamMode(), TStreamMode::smUser);
  EXPECT_EQ(user_writer.UserStream(), &mine);
  filer.ReleaseStream();  // forgets the caller's stream without freeing it
  EXPECT_EQ(filer.Stream(), nullptr);

  filer.SetStreamMode(TStreamMode::smTempFile);
  TLmSNPWriter temp_writer(nullptr);
  filer.ApplyToWriter(temp_writer);
  EXPECT_EQ(temp_writer.StreamMode(), TStreamMode::smTempFile);
}

}  // namespace
}  // namespace lumo
