// What a project may hold that no page can draw or no file gives: places and font sizes
// beyond what a PDF can hold, pictures linked by relative names (from projects made on
// other systems too), and project files cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "components/LmCsDraw.h"
#include "components/LmCsStd.h"
#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "project/LmProj.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::RunLumo;
using test::TempFolder;

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A project whose first page holds what add puts there.
template <class Add>
void SaveProject(const std::string& path, Add add) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  add(project.CurrentReport()->FirstPage());
  project.SaveToFile(path);
}

// The warnings the engine shows while it lives (the program writes them to stderr).
class Warnings {
 public:
  Warnings() {
    Application().SetShowMessageHook([this](const std::string& text) { text_ += text + "\n"; });
  }
  ~Warnings() { Application().SetShowMessageHook(nullptr); }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  std::string Take() { return std::exchange(text_, ""); }

 private:
  std::string text_;
};

template <class T>
T* Add(TLumoPage* page, const std::string& name) {
  auto* component = new T(page);
  component->SetParent(page);
  component->SetName(name);
  component->SetBoundsRect({1, 1, 3, 2});
  return component;
}

TEST(ProjectValues, UndrawablePlacesAndSizesAreClampedWithAWarning) {
  TempFolder folder;
  const std::string project = folder.File("p.lum");
  const double infinity = std::numeric_limits<double>::infinity();
  SaveProject(project, [&](TLumoPage* page) {
    Add<TLumoRectangle>(page, "Far")->SetLeft(1e308);
    Add<TLumoRectangle>(page, "Wide")->SetWidth(infinity);
    Add<TLumoRectangle>(page, "Lost")->SetTop(std::nan(""));
    auto* big = Add<TLumoText>(page, "Big");
    big->SetText("big");
    big->Font()->SetSize(2147483647);
    auto* small = Add<TLumoText>(page, "Small");
    small->SetText("small");
    small->Font()->SetSize(std::numeric_limits<int32_t>::min());
  });
  const std::string pdf = folder.File("p.pdf");
  Warnings warnings;
  const auto o = RunLumo({"pdf", project, "-o", pdf});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(warnings.Take(),
            "Page1.Far: Left = 1e+308 cannot be drawn; 455.097 is used\n"
            "Page1.Wide: Width = inf is not a number a page can use; it keeps its default\n"
            "Page1.Lost: Top = nan is not a number a page can use; it keeps its default\n"
            "Page1.Big: Height = 3.57914e+07 cannot be drawn; 455.097 is used\n"
            "Page1.Small: Height = 3.57914e+07 cannot be drawn; 455.097 is used\n");
  EXPECT_EQ(test::Shell("qpdf --check '" + pdf + "' > /dev/null && echo sound"), "sound\n");
  const std::string content = Text(pdf);
  EXPECT_EQ(content.find("inf"), std::string::npos);
  EXPECT_EQ(content.find("nan"), std::string::npos);
  // Every font size and every number of the pages within what readers take.
  const std::regex number(R"((-?\d+)(\.\d+)? )");
  for (std::sregex_iterator it(content.begin(), content.end(), number), end; it != end; ++it) {
    EXPECT_LE(std::abs(std::stod((*it)[1].str())), 2147483647.0) << (*it)[0];
  }
  const std::regex font_size(R"(/F\d+ (-?[\d.]+) Tf)");
  int sizes = 0;
  for (std::sregex_iterator it(content.begin(), content.end(), font_size), end; it != end; ++it) {
    EXPECT_LE(std::abs(std::stod((*it)[1].str())), 1638.0) << (*it)[0];
    ++sizes;
  }
  EXPECT_GE(sizes, 2);
}

class LinkedPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(folder.File("pics").c_str(), 0755), 0);
    TBitmap picture(4, 3);
    picture.Fill(0x0000FF);
    picture.SaveToFile(folder.File("pics/logo.bmp"));
    test::WriteFile(folder.File("pics/notes.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    // The program runs elsewhere: links are taken from the project's folder.
    ASSERT_EQ(::getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(::chdir("/"), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous), 0); }

  test::LumoOutcome Run(const std::string& link) {
    SaveProject(project,
                [&](TLumoPage* page) { Add<TLumoBitmap>(page, "Logo")->SetFileLink(link); });
    test::LumoOutcome outcome = RunLumo({"pdf", project, "-o", pdf});
    outcome.err += warnings.Take();
    return outcome;
  }
  int Images() {
    const std::string list = test::Shell("pdfimages -list '" + pdf + "'");
    return static_cast<int>(std::count(list.begin(), list.end(), '\n')) - 2;
  }

  TempFolder folder;
  std::string project = folder.File("p.lum");
  std::string pdf = folder.File("p.pdf");
  char previous[4096] = {};
  Warnings warnings;
};

TEST_F(LinkedPictures, RelativeLinksAreTakenFromTheProjectsFolder) {
  for (const std::string& link :
       std::vector<std::string>{"pics/logo.bmp", "pics\\logo.bmp", folder.File("pics/logo.bmp")}) {
    const auto o = Run(link);
    ASSERT_EQ(o.status, 0) << link << ": " << o.err;
    EXPECT_EQ(o.err, "") << link;
    EXPECT_EQ(Images(), 1) << link;
  }
}

TEST_F(LinkedPictures, AMissingOrBadFileIsNamed) {
  const auto missing = Run("pics\\gone.bmp");
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.err, "Page1.Logo: the linked picture file \"" + folder.File("pics/gone.bmp") +
                             "\" does not exist\n");
  EXPECT_EQ(Images(), 0);
  const auto bad = Run("pics/notes.bmp");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(folder.File("pics/notes.bmp")), std::string::npos) << bad.err;
}

TEST(DamagedProjects, DumpSaysWhereAProjectIsDamaged) {
  TempFolder folder;
  const std::string project = folder.File("p.lum");
  SaveProject(project, [](TLumoPage* page) { Add<TLumoText>(page, "Title")->SetText("Hello"); });
  const auto sound = RunLumo({"dump", project, "-o", folder.File("sound.txt")});
  ASSERT_EQ(sound.status, 0);
  EXPECT_EQ(sound.err, "");
  std::vector<uint8_t> bytes = test::ReadFile(project);
  bytes.resize(bytes.size() - 20);
  const std::string cut = folder.File("cut.lum");
  test::WriteFile(cut, bytes);
  const std::string text = folder.File("cut.txt");
  const auto o = RunLumo({"dump", cut, "-o", text});
  EXPECT_EQ(o.status, 0) << o.err;  // the rest is kept as bytes
  EXPECT_NE(o.err.find("lumo: warning: " + cut + " is damaged: it cannot be read from byte "),
            std::string::npos)
      << o.err;
  // The text still builds the same bytes.
  const std::string rebuilt = folder.File("rebuilt.lum");
  ASSERT_EQ(RunLumo({"build", text, "-o", rebuilt}).status, 0);
  EXPECT_EQ(test::ReadFile(rebuilt), bytes);
}

}  // namespace
}  // namespace lumo
