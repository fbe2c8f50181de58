// `lumo build` and `lumo dump` of script module files: the documented listing builds a
// module file, and the file's dump builds the same bytes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::ReadFile;
using test::RunLumo;
using test::TempPath;
using test::WriteFile;
using ::testing::HasSubstr;

std::string DocumentedExample() {
  const std::string doc_path =
      std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/")) +
      "/docs/module-listing.md";
  const auto doc_bytes = ReadFile(doc_path);
  const std::string doc(doc_bytes.begin(), doc_bytes.end());
  const std::string open = "<!-- example -->\n```\n";
  const size_t from = doc.find(open);
  const size_t to = doc.find("```\n<!-- end of example -->");
  if (from == std::string::npos || to == std::string::npos) return "";
  return doc.substr(from + open.size(), to - from - open.size());
}

TEST(ModuleCommands, AListingBuildsAModuleFileWhoseDumpBuildsItAgain) {
  const std::string example = DocumentedExample();
  ASSERT_FALSE(example.empty());
  const std::string listing = TempPath("sum.lml");
  const std::string module = TempPath("Sum.lmc");
  const std::string again = TempPath("Again.lmc");
  WriteFile(listing, std::vector<uint8_t>(example.begin(), example.end()));
  auto built = RunLumo({"build", listing, "-o", module});
  ASSERT_EQ(built.status, 0) << built.err;
  auto dumped = RunLumo({"dump", module});
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_THAT(dumped.out, HasSubstr("@21     jz L0"));
  WriteFile(listing, std::vector<uint8_t>(dumped.out.begin(), dumped.out.end()));
  ASSERT_EQ(RunLumo({"build", listing, "-o", again}).status, 0);
  EXPECT_EQ(ReadFile(again), ReadFile(module));
}

TEST(ModuleCommands, FaultsNameTheFileAndThePlace) {
  const std::string listing = TempPath("bad.lml");
  const std::string text = "module 'Bad'\n code\n   jz Nowhere\n end\nend\n";
  WriteFile(listing, std::vector<uint8_t>(text.begin(), text.end()));
  auto built = RunLumo({"build", listing, "-o", TempPath("Bad.lmc")});
  EXPECT_EQ(built.status, 1);
  EXPECT_THAT(built.err, HasSubstr("bad.lml:3:7: the label Nowhere is not defined"));
  const std::string broken = TempPath("Broken.lmc");
  WriteFile(broken, {3, 'A', 'B'});
  auto dumped = RunLumo({"dump", broken});
  EXPECT_EQ(dumped.status, 1);
  EXPECT_THAT(dumped.err, HasSubstr("Stream read error"));
}

}  // namespace
}  // namespace lumo
