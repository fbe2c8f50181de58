// The bar-code components: published properties and defaults, the geometry kept in step
// with the object, project texts read back whatever the order of their properties, texts
// that cannot be encoded (no symbol, the problem printed, one warning per run), texts from
// data fields, and the design text surviving a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/ComponentCanvas.h"
#include "components/LmCsBars.h"
#include "platform/Application.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "project/LmText.h"

namespace lumo {
namespace {

using testing::TComponentCanvas;
using testing::TTestDevice;

// Collects the warnings of the application while it lives.
struct TWarnings {
  TWarnings() {
    Application().SetWarningHook([this](const std::string& text) { texts.push_back(text); });
  }
  ~TWarnings() { Application().SetWarningHook(nullptr); }
  std::vector<std::string> texts;
};

std::vector<std::string> PrintLog(TLumoBaseBarCode& code, int times = 1) {
  TTestDevice device(600);
  TComponentCanvas canvas(&device);
  canvas.Run([&] {
    for (int i = 0; i < times; ++i) code.PrintAll(&canvas);
  });
  return canvas.log;
}

int Rectangles(const std::vector<std::string>& log) {
  int n = 0;
  for (const auto& line : log) n += line.rfind("Rectangle ", 0) == 0;
  return n;
}

TEST(BarCodeComponents, DefaultsOfEachClass) {
  struct Case {
    std::unique_ptr<TLumoBaseBarCode> code;
    double height, bar_width, wide_factor, font_size;
    bool checksum, readable;
  };
  Case cases[] = {
      {std::make_unique<TLumoPostNetBarCode>(nullptr), 0.125, 0.02, 0, 10, true, false},
      {std::make_unique<TLumoI2of5BarCode>(nullptr), 0.25, 0.01, 3, 10, false, true},
      {std::make_unique<TLumoCode39BarCode>(nullptr), 0.25, 0.01, 3, 10, false, true},
      {std::make_unique<TLumoCode128BarCode>(nullptr), 0.25, 0.01, 0, 10, true, true},
      {std::make_unique<TLumoUPCBarCode>(nullptr), 0.5, 0.01, 0, 11, true, true},
      {std::make_unique<TLumoEANBarCode>(nullptr), 0.5, 0.01, 0, 11, true, true},
  };
  for (const Case& c : cases) {
    const char* name = c.code->ClassType().Name().c_str();
    EXPECT_DOUBLE_EQ(c.code->GetHeight(), c.height) << name;
    EXPECT_DOUBLE_EQ(c.code->BarHeight(), c.height) << name;
    EXPECT_DOUBLE_EQ(c.code->BarWidth(), c.bar_width) << name;
    EXPECT_DOUBLE_EQ(c.code->WideFactor(), c.wide_factor) << name;
    EXPECT_EQ(c.code->UseChecksum(), c.checksum) << name;
    EXPECT_EQ(c.code->PrintReadable(), c.readable) << name;
    EXPECT_EQ(c.code->Font()->Name(), "Arial") << name;
    EXPECT_EQ(c.code->Font()->Size(), c.font_size) << name;
    EXPECT_TRUE(c.code->AutoSize()) << name;
    // AutoSize has replaced the initial 0.5 inch by the code's width.
    EXPECT_DOUBLE_EQ(c.code->GetWidth(), c.code->BarCode().CodeWidth()) << name;
    EXPECT_EQ(c.code->TextJustify(), TPrintJustify::pjLeft) << name;
  }
}

TEST(BarCodeComponents, StoredPropertiesFollowJustificationAndDefaults) {
  auto stored = [](const TLumoComponent& c, const char* name) {
    return c.ClassType().FindProperty(name)->IsStored(c);
  };
  TLumoCode128BarCode code(nullptr);
  EXPECT_TRUE(stored(code, "Left"));
  EXPECT_FALSE(stored(code, "Right"));
  EXPECT_FALSE(stored(code, "Center"));
  // Bottom and BarTop follow from Top and Height and are not stored.
  EXPECT_FALSE(stored(code, "Bottom"));
  EXPECT_FALSE(stored(code, "BarTop"));
  // Code 128 checks by default: only a switched-off check is stored.
  EXPECT_FALSE(stored(code, "UseChecksum"));
  code.SetUseChecksum(false);
  EXPECT_TRUE(stored(code, "UseChecksum"));
  code.SetBarCodeJustify(TPrintJustify::pjRight);
  EXPECT_FALSE(stored(code, "Left"));
  EXPECT_TRUE(stored(code, "Right"));
  code.SetBarCodeJustify(TPrintJustify::pjCenter);
  EXPECT_TRUE(stored(code, "Center"));
  // Interleaved 2 of 5 stores UseChecksum when it is on.
  TLumoI2of5BarCode i25(nullptr);
  EXPECT_FALSE(stored(i25, "UseChecksum"));
  i25.SetUseChecksum(true);
  EXPECT_TRUE(stored(i25, "UseChecksum"));
  // The published list in stored order.
  std::vector<std::string> names;
  for (const auto& p : TLumoPostNetBarCode::StaticClass().Properties()) {
    if (p->Declarer->InheritsFrom(TLumoBaseBarCode::StaticClass())) names.push_back(p->Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "DataField",   "DataView",        "AutoSize",      "BarCodeJustify",
                       "Left",        "Right",           "Center",        "Top",
                       "Bottom",      "Height",          "Width",         "Font",
                       "BarWidth",    "BarHeight",       "BarTop",        "TextJustify",
                       "UseChecksum", "WideFactor",      "PrintReadable", "PrintChecksum",
                       "PrintTop",    "BarCodeRotation", "Text"}));
  EXPECT_EQ(TLumoPostNetBarCode::StaticClass().FindProperty("PrintReadable")->Default, 0);
}

TEST(BarCodeComponents, GeometryKeepsTheObjectInStep) {
  TLumoCode128BarCode code(nullptr);
  code.SetText("ABC");
  EXPECT_DOUBLE_EQ(code.GetWidth(), 0.68);
  code.SetLeft(2);
  code.SetTop(1);
  EXPECT_DOUBLE_EQ(code.BarCode().CodeStart(), 2);
  EXPECT_DOUBLE_EQ(code.BarCode().Top(), 1);
  code.SetHeight(0.75);
  EXPECT_DOUBLE_EQ(code.BarHeight(), 0.75);
  // Centre and right end move the code and keep the width; each is read under the
  // justification in force.
  code.SetBarCodeJustify(TPrintJustify::pjCenter);
  code.SetCenter(3);
  EXPECT_EQ(code.BarCodeJustify(), TPrintJustify::pjCenter);
  EXPECT_DOUBLE_EQ(code.GetLeft(), 3 - 0.34);
  code.SetBarCodeJustify(TPrintJustify::pjRight);
  code.SetRightEdge(5);
  EXPECT_EQ(code.BarCodeJustify(), TPrintJustify::pjRight);
  EXPECT_DOUBLE_EQ(code.GetLeft(), 5 - 0.68);
  EXPECT_DOUBLE_EQ(code.BarCode().CodeEnd(), 5);
  // A longer text widens the control and keeps its left edge.
  code.SetText("ABCD");
  EXPECT_DOUBLE_EQ(code.GetWidth(), 0.79);
  EXPECT_DOUBLE_EQ(code.GetLeft(), 5 - 0.68);
  // Without AutoSize the width is the designer's.
  code.SetAutoSize(false);
  code.SetWidth(2);
  EXPECT_DOUBLE_EQ(code.GetWidth(), 2);
  // POSTNET keeps its height.
  TLumoPostNetBarCode postnet(nullptr);
  postnet.SetHeight(1);
  EXPECT_DOUBLE_EQ(postnet.GetHeight(), 0.125);
}

TEST(BarCodeComponents, AMirroringCodeKeepsItsOwnPlace) {
  TLumoCode128BarCode source(nullptr);
  source.SetBarCodeJustify(TPrintJustify::pjRight);
  source.SetLeft(4);
  source.SetTop(5);
  source.SetText("ABCDEF");
  TLumoCode128BarCode mirror(nullptr);
  mirror.SetLeft(1);
  mirror.SetTop(2);
  mirror.SetMirror(&source);
  EXPECT_EQ(mirror.GetText(), "ABCDEF");
  EXPECT_EQ(mirror.BarCodeJustify(), TPrintJustify::pjRight);
  EXPECT_DOUBLE_EQ(mirror.GetLeft(), 1);
  EXPECT_DOUBLE_EQ(mirror.GetTop(), 2);
  EXPECT_DOUBLE_EQ(mirror.BarCode().CodeStart(), 1);
  source.SetText("ABCDEFGH");
  EXPECT_EQ(mirror.GetText(), "ABCDEFGH");
  EXPECT_DOUBLE_EQ(mirror.GetLeft(), 1);
}

const char* kProjectText = R"(project
  Version = 40005
  ActiveReport = Report1
  object '': TLumoProjectManager
  end
  report Report1
    ActivePage = Page1
    object Report1: TLumoReport
      FirstPage = Report1.Page1
    end
    page Page1
      object Page1: TLumoPage
        object Lower: TLumoCode39BarCode
          Left = 1
          Top = 1
          Text = 'code'
          Extended = True
        end
        object Righted: TLumoCode128BarCode
          BarCodeJustify = pjRight
          Right = 6
          Top = 2
          Text = 'ABCDEFGHIJ'
        end
      end
    end
  end
end
)";

std::unique_ptr<TLumoProjectManager> LoadText(const std::string& text) {
  RunRegistrationProcs("LMCL");
  const auto bytes = BuildProjectText(text, "bars.txt");
  auto project = std::make_unique<TLumoProjectManager>(nullptr);
  TMemoryStream stream(bytes);
  project->LoadFromStream(stream);
  return project;
}

TEST(BarCodeComponents, ProjectTextsReadBackWhateverThePropertyOrder) {
  auto project = LoadText(kProjectText);
  auto* lower =
      dynamic_cast<TLumoCode39BarCode*>(project->FindLumoComponent("Page1.Lower", nullptr));
  ASSERT_NE(lower, nullptr);
  // Text is read before Extended, and keeps its lower-case letters.
  EXPECT_EQ(lower->GetText(), "code");
  EXPECT_EQ(lower->BarCode().CodeText(), "+C+O+D+E");
  auto* righted =
      dynamic_cast<TLumoCode128BarCode*>(project->FindLumoComponent("Page1.Righted", nullptr));
  ASSERT_NE(righted, nullptr);
  // The right end was read while the width was still that of an empty code.
  EXPECT_DOUBLE_EQ(righted->GetRight(), 6);
  EXPECT_DOUBLE_EQ(righted->BarCode().CodeEnd(), 6);
}

TEST(BarCodeComponents, ATextThatCannotBeEncodedPrintsItsProblemAndWarnsOncePerRun) {
  struct Case {
    std::unique_ptr<TLumoBaseBarCode> code;
    std::string text;
  };
  Case cases[] = {
      {std::make_unique<TLumoUPCBarCode>(nullptr), "(invalid)"},
      {std::make_unique<TLumoEANBarCode>(nullptr), ""},
      {std::make_unique<TLumoCode128BarCode>(nullptr), "caf\xE9"},
      {std::make_unique<TLumoCode39BarCode>(nullptr), "code"},
  };
  for (Case& c : cases) {
    TWarnings warnings;
    c.code->SetName("Code1");
    c.code->SetText(c.text);
    c.code->BeforeReport();
    const auto log = PrintLog(*c.code, 2);
    EXPECT_EQ(Rectangles(log), 0) << c.text;
    const std::string problem = c.code->PrintProblem(c.text, false);
    ASSERT_FALSE(problem.empty()) << c.text;
    int printed = 0;
    for (const auto& line : log) printed += line.find("'" + problem + "'") != std::string::npos;
    EXPECT_EQ(printed, 2) << c.text;
    ASSERT_EQ(warnings.texts.size(), 1u) << c.text;
    EXPECT_EQ(warnings.texts[0], "bar code Code1: " + problem + "; no symbol printed");
    // The next run warns again.
    c.code->AfterReport();
    c.code->BeforeReport();
    PrintLog(*c.code);
    EXPECT_EQ(warnings.texts.size(), 2u) << c.text;
  }
}

TEST(BarCodeComponents, AFieldWithoutDataPrintsNoSymbol) {
  TWarnings warnings;
  TLumoCode128BarCode code(nullptr);
  code.SetName("Bound");
  code.SetText("DESIGN");
  code.SetDataField("Orders.Number");
  code.BeforeReport();
  const auto log = PrintLog(code);
  EXPECT_EQ(Rectangles(log), 0);
  ASSERT_EQ(warnings.texts.size(), 1u);
  EXPECT_EQ(warnings.texts[0],
            "bar code Bound: The data field \"Orders.Number\" gives no value to encode; no "
            "symbol printed");
  code.AfterReport();
  EXPECT_EQ(code.GetText(), "DESIGN");
  EXPECT_EQ(code.BarCode().Text(), "DESIGN");
  // The text a field expression gives for a field it does not find is no code to print,
  // though Code 128 could encode it as a text.
  EXPECT_EQ(code.PrintProblem("(invalid)", true),
            "The data field \"Orders.Number\" names a field that is not found");
  EXPECT_EQ(code.PrintProblem("(invalid)", false), "");
  EXPECT_EQ(code.PrintProblem("A-17", true), "");
}

TEST(BarCodeComponents, PrintingPlacesTheCodeOnThePageAndPutsItBack) {
  TLumoCode128BarCode code(nullptr);
  code.SetText("AB");
  code.SetBarCodeJustify(TPrintJustify::pjCenter);
  code.SetLeft(1);
  code.SetTop(2);
  const double anchor = code.BarCode().Anchor();
  code.SetPrintReadable(false);
  const auto log = PrintLog(code);
  // Start, two values, check, stop.
  EXPECT_EQ(Rectangles(log), 16);
  const auto first = std::find_if(log.begin(), log.end(),
                                  [](const auto& l) { return l.rfind("Rectangle ", 0) == 0; });
  EXPECT_EQ(*first, "Rectangle 1.0000 2.0000 1.0183 2.2500");
  EXPECT_DOUBLE_EQ(code.BarCode().Anchor(), anchor);
  EXPECT_DOUBLE_EQ(code.BarCode().Top(), 2);
  EXPECT_EQ(code.BarCode().Report(), nullptr);
  // An invisible code prints nothing.
  code.SetVisible(false);
  EXPECT_EQ(Rectangles(PrintLog(code)), 0);
}

}  // namespace
}  // namespace lumo
