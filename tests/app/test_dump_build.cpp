// `lumo dump` and `lumo build`: a project file written by the project manager goes to text
// and back to the same bytes, with and without --lzw; a faulty text is reported with its
// position and leaves the output file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "project/LmProj.h"
#include "project/LmText.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::Exists;
using test::ReadFile;
using test::RunLumo;
using test::TempPath;
using test::WriteFile;
using ::testing::HasSubstr;

std::vector<uint8_t> SampleProject(uint8_t compression) {
  TLumoProjectManager project(nullptr);
  project.New();
  TLumoReport* report = project.ReportItems().front();
  report->FirstPage()->SetOrientation(TOrientation::poLandScape);
  report->NewPage()->SetBinCustom("Tray \xE9");
  project.Categories()->Add("Monthly");
  project.SetAdminPassword("secret");
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  helper.SetCompression(compression);
  project.SaveToHelper(helper);
  return stream.Bytes();
}

TEST(DumpBuild, TextAndBackGiveTheSameFile) {
  const std::string lum = TempPath("db_in.lum");
  const std::string txt = TempPath("db.txt");
  const std::string out = TempPath("db_out.lum");
  const auto plain = SampleProject(0);
  const auto lzw = SampleProject(2);
  WriteFile(lum, plain);

  const auto dumped = RunLumo({"dump", lum});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_THAT(dumped.out, HasSubstr("Orientation = poLandScape"));
  EXPECT_THAT(dumped.out, HasSubstr("BinCustom = 'Tray \xC3\xA9'"));

  ASSERT_EQ(RunLumo({"dump", lum, "-o", txt}).status, 0);
  EXPECT_EQ(ReadFile(txt), std::vector<uint8_t>(dumped.out.begin(), dumped.out.end()));
  auto built = RunLumo({"build", txt, "-o", out});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(ReadFile(out), plain);
  built = RunLumo({"build", "--lzw", txt, "-o", out});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(ReadFile(out), lzw);

  WriteFile(lum, lzw);
  ASSERT_EQ(RunLumo({"dump", lum, "-o", txt}).status, 0);
  ASSERT_EQ(RunLumo({"build", txt, "-o", out}).status, 0);
  EXPECT_EQ(ReadFile(out), lzw);
  for (const auto& f : {lum, txt, out}) std::remove(f.c_str());
}

TEST(DumpBuild, AFaultyTextWritesNothing) {
  const std::string txt = TempPath("db_bad.txt");
  const std::string out = TempPath("db_bad.lum");
  const std::string text =
      "project\n  Version = 40005\n  ActiveReport = R\n  object '': TLumoProjectManager\n"
      "    UnitsFactor = 'one'\n  end\nend\n";
  WriteFile(txt, std::vector<uint8_t>(text.begin(), text.end()));
  std::remove(out.c_str());
  auto result = RunLumo({"build", txt, "-o", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr(txt + ":5:19: wrong kind of value for property 'UnitsFactor'"));
  EXPECT_FALSE(Exists(out));
  EXPECT_FALSE(Exists(out + ".part"));

  const std::vector<uint8_t> before{1, 2, 3};
  WriteFile(out, before);
  result = RunLumo({"build", txt, "-o", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(out), before);

  EXPECT_EQ(RunLumo({"build", txt}).status, 2);  // -o is required
  WriteFile(txt, before);
  result = RunLumo({"dump", txt});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Invalid Project Format"));
  for (const auto& f : {txt, out}) std::remove(f.c_str());
}

TEST(DumpBuild, TheDocumentedExampleBuildsAndIsWhatDumpWrites) {
  const std::string doc_path =
      std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) +
      "/docs/project-text-format.md";
  const auto doc_bytes = ReadFile(doc_path);
  const std::string doc(doc_bytes.begin(), doc_bytes.end());
  const std::string open = "<!-- example -->\n```\n";
  const size_t from = doc.find(open);
  const size_t to = doc.find("```\n<!-- end of example -->");
  ASSERT_NE(from, std::string::npos) << doc_path;
  ASSERT_NE(to, std::string::npos);
  const std::string example = doc.substr(from + open.size(), to - from - open.size());
  const std::vector<uint8_t> bytes = BuildProjectText(example, "example");
  EXPECT_EQ(DumpProjectText(bytes), example);
  TLumoProjectManager project(nullptr);
  TMemoryStream stream(bytes);
  project.LoadFromStream(stream);
  TComponent* title = project.FindLumoComponent("Invoice.Page1", nullptr);
  ASSERT_NE(title, nullptr);
  auto* text = dynamic_cast<TLumoControl*>(project.FindLumoComponent("Page1.Title", nullptr));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), "Invoice for M\xFCller & Sons\r\nsecond line");
}

}  // namespace
}  // namespace lumo
