// `lumo render`: snapshots written by the snapshot writer are rendered in-process and the
// PDF files checked with qpdf, pdftotext, pdfinfo and pdffonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/cli/CommandLine.h"
#include "platform/Streams.h"
#include "snapshot/KwFiler.h"

namespace lumo::cli {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunLumo(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

std::string Temp(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/lumo_render_" + std::to_string(getpid()) +
         "_" + name;
}

std::string Shell(const std::string& command, int* status = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int code = pipe ? pclose(pipe) : -1;
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return text;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A snapshot of `pages` pages; page n shows "Page n" in Arial and "Face n" in DejaVu Sans.
std::vector<uint8_t> Snapshot(int pages) {
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.SetTitle("Render test");
  writer.OnPrint = [&](TObject*) {
    for (int n = 1; n <= pages; ++n) {
      if (n > 1) writer.NewPage();
      writer.SetFontName("Arial");
      writer.PrintXY(1, 1, "Page " + std::to_string(n));
      writer.SetFontName("DejaVu Sans");
      writer.PrintXY(1, 2, "Face " + std::to_string(n));
    }
  };
  writer.Execute();
  return stream.Bytes();
}

class RenderCommand : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(snp, Snapshot(3)); }
  void TearDown() override {
    std::remove(snp.c_str());
    std::remove(pdf.c_str());
  }
  std::string Text() { return Shell("pdftotext -q '" + pdf + "' -"); }
  std::string Check() {
    int status = 0;
    const std::string report = Shell("qpdf --check '" + pdf + "'", &status);
    return status == 0 ? "" : report;
  }

  std::string snp = Temp("in.snp");
  std::string pdf = Temp("out.pdf");
};

TEST_F(RenderCommand, RendersEveryPageWithTheDocumentInformation) {
  const Outcome o =
      RunLumo({"render", snp, "-o", pdf, "--title", "Quarterly (draft)", "--author", "Ann",
               "--subject", "Sales", "--keywords", "q1 q2", "--creator", "cli"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, pdf + "\n");
  EXPECT_EQ(Check(), "");
  const std::string text = Text();
  for (const char* word : {"Page 1", "Page 2", "Page 3", "Face 3"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  const std::string info = Shell("pdfinfo '" + pdf + "'");
  for (const char* line :
       {"Title:           Quarterly (draft)", "Author:          Ann", "Subject:         Sales",
        "Keywords:        q1 q2", "Creator:         cli", "Pages:           3"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
}

TEST_F(RenderCommand, OptionsReachTheRenderer) {
  const struct {
    std::vector<std::string> options;
    std::string pages;
    bool embedded;
  } cases[] = {
      {{}, "3", false},
      {{"--pages", "2-3"}, "2", false},
      {{"--stream", "--compress", "--embed-fonts"}, "3", true},
      {{"--stream", "--pages", "1"}, "1", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", snp, "-o", pdf};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = RunLumo(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Check(), "");
    EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Pages:           " + c.pages + "\n"),
              std::string::npos);
    const std::string fonts = Shell("pdffonts '" + pdf + "'");
    const size_t line = fonts.find("DejaVuSans ");
    ASSERT_NE(line, std::string::npos) << fonts;
    const std::string row = fonts.substr(line, fonts.find('\n', line) - line);
    EXPECT_NE(row.find(c.embedded ? " yes " : " no "), std::string::npos) << row;
  }
  ASSERT_EQ(RunLumo({"render", snp, "-o", pdf, "--pages", "2-3"}).status, 0);
  const std::string text = Text();
  EXPECT_EQ(text.find("Page 1"), std::string::npos);
  EXPECT_NE(text.find("Page 3"), std::string::npos);
}

TEST_F(RenderCommand, OutputNameDefaultsToTheSnapshotsWithPdf) {
  const std::string expected = Temp("in.pdf");
  const Outcome o = RunLumo({"render", snp});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, expected + "\n");
  EXPECT_TRUE(Exists(expected));
  std::remove(expected.c_str());
}

TEST_F(RenderCommand, BadQualityIsAUsageError) {
  for (const char* quality : {"0", "101", "9x", ""}) {
    const Outcome o = RunLumo({"render", snp, "-o", pdf, "--quality", quality});
    EXPECT_EQ(o.status, 2) << quality;
    EXPECT_NE(o.err.find("--quality"), std::string::npos) << o.err;
  }
  EXPECT_EQ(RunLumo({"render", snp, "-o", pdf, "--quality", "55"}).status, 0);
}

TEST_F(RenderCommand, DamagedSnapshotGivesOneMessageAndAValidPartialFile) {
  std::vector<uint8_t> bytes = Snapshot(3);
  // Cut inside the last page: the first pages are complete.
  const std::vector<uint8_t> two = Snapshot(2);
  bytes.resize(two.size() - 4);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streaming" : "buffered");
    WriteBytes(snp, bytes);
    std::vector<std::string> args = {"render", snp, "-o", pdf};
    if (stream) args.push_back("--stream");
    const Outcome o = RunLumo(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("lumo: " + snp + ": ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    ASSERT_TRUE(Exists(pdf));
    EXPECT_EQ(Check(), "");
    EXPECT_NE(Text().find("Page 1"), std::string::npos);
  }
}

TEST_F(RenderCommand, UnreadableSnapshotsWriteNoFile) {
  WriteBytes(snp, {'n', 'o', 't', ' ', 'a', ' ', 's', 'n', 'p'});
  const Outcome o = RunLumo({"render", snp, "-o", pdf});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("lumo: " + snp + ": ", 0), 0u) << o.err;
  EXPECT_FALSE(Exists(pdf));
  const Outcome missing = RunLumo({"render", Temp("none.snp"), "-o", pdf});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.snp"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace lumo::cli
