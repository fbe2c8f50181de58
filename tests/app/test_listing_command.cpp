// `lumo inspect`: the listing of a snapshot written by the snapshot writer, and the exit
// status and message for a damaged one.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Streams.h"
#include "snapshot/KwFiler.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::RunLumo;

std::vector<uint8_t> TwoPageSnapshot() {
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.SetTitle("Inspect test");
  writer.OnPrint = [&](TObject*) {
    writer.PrintXY(1, 1, "First page");
    writer.NewPage();
    writer.PrintXY(1, 1, "Page " + writer.Macro(11));
  };
  writer.Execute();
  return stream.Bytes();
}

TEST(InspectCommand, ListsHeaderPagesRecordsAndPlaceholders) {
  const std::string snp = test::TempPath("inspect.snp");
  test::WriteFile(snp, TwoPageSnapshot());
  const auto result = RunLumo({"inspect", snp});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* expected : {"Inspect test", "First page", "«macro 11»"}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
  std::remove(snp.c_str());
}

TEST(InspectCommand, DamagedFileListsWhatWasReadThenFails) {
  std::vector<uint8_t> bytes = TwoPageSnapshot();
  bytes.resize(bytes.size() * 2 / 3);
  const std::string snp = test::TempPath("damaged.snp");
  test::WriteFile(snp, bytes);
  const auto result = RunLumo({"inspect", snp});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("First page"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.rfind("lumo: " + snp + ": ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find("offset"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  std::remove(snp.c_str());
}

TEST(InspectCommand, MissingFileAndUsage) {
  const auto missing = RunLumo({"inspect", "/nonexistent/x.snp"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "lumo: Cannot open file \"/nonexistent/x.snp\". No such file or directory\n");
  EXPECT_EQ(RunLumo({"inspect"}).status, 2);
}

}  // namespace
}  // namespace lumo
