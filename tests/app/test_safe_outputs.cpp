// What every command does with its outputs and with input that asks too much: outputs
// replace their files only when complete (a full disk, a signal or a failure leaves the old
// file), special files are written directly, an output that is an input is refused, write
// errors on standard output fail, options are checked before anything is written, every
// page is written, and pictures larger than the limit are refused before they are decoded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "components/LmCsDraw.h"
#include "components/LmCsStd.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "project/LmProj.h"
#include "support/TestSupport.h"

extern char** environ;

namespace lumo {
namespace {

using test::RunLumo;
using test::Shell;
using test::TempFolder;

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The names in a folder, one a line.
std::string Listing(const std::string& folder) {
  return Shell("ls -A '" + folder + "'");
}

void AddText(TLumoPage* page, const std::string& name, const std::string& text) {
  auto* label = new TLumoText(page);
  label->SetParent(page);
  label->SetName(name);
  label->SetText(text);
  label->SetLeft(1);
  label->SetTop(1);
  label->SetWidth(4);
}

// A report of `pages` pages with a text on each.
void SavePagesProject(const std::string& path, int pages) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  TLumoReport* report = project.CurrentReport();
  TLumoComponentList list;
  TLumoPage* page = report->FirstPage();
  for (int i = 1; i <= pages; ++i) {
    if (i > 1) {
      // Named here: the designer's names for new pages end at Page9999.
      page = new TLumoPage(report);
      page->SetParent(report);
      page->SetName("Sheet" + std::to_string(i));
      report->AddLoadedPage(page);
    }
    AddText(page, "Text" + std::to_string(i), "Page " + std::to_string(i));
    list.Add(page);
  }
  report->SetPageList(&list);
  project.SaveToFile(path);
}

// One page holding `count` rectangles.
void SaveRectanglesProject(const std::string& path, int count) {
  EnsureLumoClassesRegistered();
  TLumoProjectManager project(nullptr);
  project.New();
  TLumoPage* page = project.CurrentReport()->FirstPage();
  for (int i = 0; i < count; ++i) {
    auto* shape = new TLumoRectangle(page);
    shape->SetParent(page);
    shape->SetName("R" + std::to_string(i));
    shape->SetBoundsRect({1 + (i % 50) * 0.1, 1 + (i / 50 % 80) * 0.1, 1.05 + (i % 50) * 0.1,
                          1.05 + (i / 50 % 80) * 0.1});
  }
  project.SaveToFile(path);
}

// A PNG of width x height grey pixels, all 0: a few hundred kilobytes that decode to
// width * height * 4 bytes.
std::vector<uint8_t> ZeroPng(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  chunk("IHDR", header);
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<uint8_t> row(width + 1, 0);
  std::vector<uint8_t> compressed;
  std::vector<uint8_t> buffer(1 << 16);
  for (uint32_t y = 0; y <= height; ++y) {
    z.next_in = const_cast<uint8_t*>(row.data());
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      compressed.insert(compressed.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", compressed);
  chunk("IEND", {});
  return png;
}

std::string ProgramPath() {
  const char* dir = std::getenv("LUMO_BUILD_DIR");
  return dir ? std::string(dir) + "/bin/lumo" : "";
}

// The built program: these cases need a process of their own (signals, standard output,
// memory limits). It is part of the build, so its absence is a failure.
std::string Program() {
  const std::string program = ProgramPath();
  EXPECT_TRUE(!program.empty() && test::Exists(program))
      << "the built lumo program is needed (LUMO_BUILD_DIR=" << program << ")";
  return program;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

class SafeOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    SavePagesProject(project, 2);
    TBitmap picture(3, 2);
    picture.Fill(0x00FF00);
    picture.SaveToFile(picture_file);
  }
  std::string Snapshot() {
    const std::string snapshot = folder.File("run.snp");
    EXPECT_EQ(RunLumo({"pdf", project, "--snapshot", snapshot, "-o", folder.File("s.pdf")}).status,
              0);
    return snapshot;
  }

  TempFolder folder;
  std::string project = folder.File("p.lum");
  std::string picture_file = folder.File("pic.bmp");
};

TEST_F(SafeOutputs, AnOutputThatIsAnInputIsRefusedByEveryCommand) {
  const std::string snapshot = Snapshot();
  const std::string text = folder.File("p.txt");
  ASSERT_EQ(RunLumo({"dump", project, "-o", text}).status, 0);
  const std::string alias = folder.File("alias.lum");  // the same file by another name
  ASSERT_EQ(::link(project.c_str(), alias.c_str()), 0);
  // The data files and the metafile are refused before they are read: any bytes will do.
  const std::string db = folder.File("d.db"), csv = folder.File("t.csv");
  const std::string sql = folder.File("q.sql"), emf = folder.File("logo.emf");
  for (const std::string& file : {db, csv, sql, emf}) test::WriteFile(file, {'x', '\n'});
  const std::vector<std::vector<std::string>> cases = {
      {"pdf", project, "-o", project},
      {"pdf", project, "-o", alias},
      {"pdf", project, "--snapshot", project},
      {"pdf", project, "--bitmap", picture_file, "-o", picture_file},
      {"pdf", project, "--bitmap", picture_file, "--snapshot", picture_file},
      {"pdf", project, "--metafile", emf, "-o", emf},
      {"pdf", project, "--db", "sqlite:" + db, "-o", db},
      {"pdf", project, "--csv", "Rows=" + csv, "-o", csv},
      {"pdf", project, "--db", "sqlite:" + db, "--bind", "Rows=@" + sql, "--snapshot", sql},
      {"render", snapshot, "-o", snapshot},
      {"dump", project, "-o", alias},
      {"build", text, "-o", text},
  };
  const std::vector<std::string> inputs = {project, picture_file, snapshot, text,
                                           db,      csv,          sql,      emf};
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& input : inputs) before.push_back(test::ReadFile(input));
  for (const auto& args : cases) {
    const auto o = RunLumo(args);
    EXPECT_EQ(o.status, 2) << args[0] << " " << args.back() << ": " << o.err;
    EXPECT_NE(o.err.find("would overwrite its own input"), std::string::npos) << o.err;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(test::ReadFile(inputs[i]), before[i]) << inputs[i];
  }
}

TEST_F(SafeOutputs, AFullFileSystemLeavesTheOldFiles) {
  test::SmallFileSystem small(16);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  SavePagesProject(project, 100);  // a PDF, a snapshot and a text of far more than 16 KB
  const std::string pdf = small.File("out.pdf");
  const std::string snapshot = small.File("run.snp");
  test::WriteFile(pdf, {'o', 'l', 'd'});
  test::WriteFile(snapshot, {'o', 'l', 'd'});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pdf", project, "-o", pdf},
        std::vector<std::string>{"pdf", project, "--stream", "-o", pdf},
        std::vector<std::string>{"pdf", project, "--snapshot", snapshot, "-o",
                                 folder.File("a.pdf")},
        std::vector<std::string>{"dump", project, "-o", pdf}}) {
    const auto o = RunLumo(args);
    EXPECT_EQ(o.status, 1) << args[1] << " " << args.back();
    EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    EXPECT_TRUE(Text(pdf) == "old");
    EXPECT_TRUE(Text(snapshot) == "old");
    EXPECT_EQ(small.Listing(), "out.pdf\nrun.snp\n");  // no temporary file is left
  }
  const std::string big_snapshot = folder.File("big.snp");
  ASSERT_EQ(
      RunLumo({"pdf", project, "--snapshot", big_snapshot, "-o", folder.File("b.pdf")}).status, 0);
  const auto o = RunLumo({"render", big_snapshot, "-o", pdf});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.find(big_snapshot), std::string::npos) << "blames its input: " << o.err;
  EXPECT_NE(o.err.find(pdf), std::string::npos) << o.err;
  EXPECT_TRUE(Text(pdf) == "old");
}

TEST_F(SafeOutputs, SpecialFilesAreWrittenAndStaySpecial) {
  const std::string snapshot = Snapshot();
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"pdf", project, "-o", "/dev/null"},
           std::vector<std::string>{"pdf", project, "--snapshot", "/dev/null", "-o", "/dev/null"},
           std::vector<std::string>{"render", snapshot, "-o", "/dev/null"},
           std::vector<std::string>{"dump", project, "-o", "/dev/null"},
       }) {
    const auto o = RunLumo(args);
    EXPECT_EQ(o.status, 0) << args[0] << ": " << o.err;
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    ASSERT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null was replaced by " << args[0];
  }
  // An explicit name is used as it stands: no extension is added to it.
  const auto o = RunLumo({"pdf", project, "-o", folder.File("plain")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Text(folder.File("plain")).rfind("%PDF-1.3", 0), 0u);
  EXPECT_FALSE(test::Exists(folder.File("plain.pdf")));
  const auto full = RunLumo({"render", snapshot, "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "lumo: Cannot write file \"/dev/full\". No space left on device\n");
}

TEST_F(SafeOutputs, StandardOutputWritesAreChecked) {
  const std::string lumo = Program();
  if (lumo.empty()) return;
  const std::string snapshot = Snapshot();
  int status = -1;
  // Standard output goes to /dev/full, the messages to the test.
  std::string err = Shell("('" + lumo + "' dump '" + project + "' > /dev/full)", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "lumo: cannot write to standard output: No space left on device\n");
  err = Shell("('" + lumo + "' inspect '" + snapshot + "' > /dev/full)", &status);
  EXPECT_EQ(status, 1) << err;
  // "-" is standard output, for the PDF as for the text.
  const std::string pdf = folder.File("piped.pdf");
  err = Shell("'" + lumo + "' pdf '" + project + "' -o - > '" + pdf + "'", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(Shell("qpdf --check '" + pdf + "' > /dev/null && echo good"), "good\n");
  // /dev/stdout leads to the file standard output was given: that file receives the PDF,
  // and /dev/stdout stays what it is.
  const std::string through = folder.File("through.pdf");
  err = Shell("'" + lumo + "' pdf '" + project + "' -o /dev/stdout > '" + through + "'", &status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(test::ReadFile(through).size(), test::ReadFile(pdf).size());
  struct stat info {};
  ASSERT_EQ(::lstat("/dev/stdout", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  err = Shell("('" + lumo + "' pdf '" + project + "' -o - > /dev/full)", &status);
  EXPECT_EQ(status, 1) << err;
}

// A streamed run records its pages in a temporary snapshot; none is left behind, whether
// the run completes or its output fails.
TEST_F(SafeOutputs, AStreamedRunLeavesNoTemporarySnapshot) {
  TempFolder temporary;
  ASSERT_FALSE(temporary.Path().empty());
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", temporary.Path().c_str(), 1);
  const auto done = RunLumo({"pdf", project, "--stream", "-o", folder.File("s.pdf")});
  const auto failed = RunLumo({"pdf", project, "--stream", "-o", "/dev/full"});
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(Listing(temporary.Path()), "");
}

TEST_F(SafeOutputs, OptionsAreCheckedBeforeAnythingIsWritten) {
  const std::string pdf = folder.File("out.pdf");
  for (const char* pages : {"abc", "0", "3-1", "", "1,x", "2-0"}) {
    const auto o = RunLumo({"pdf", project, "--pages", pages, "-o", pdf});
    EXPECT_EQ(o.status, 2) << pages;
    EXPECT_NE(o.err.find("'--pages'"), std::string::npos) << o.err;
    const auto r = RunLumo({"render", project, "--pages", pages, "-o", pdf});
    EXPECT_EQ(r.status, 2) << pages;
  }
  for (const char* pixels : {"0", "-5", "many", "12x"}) {
    const auto o = RunLumo({"pdf", project, "--max-picture-pixels", pixels, "-o", pdf});
    EXPECT_EQ(o.status, 2) << pixels;
    EXPECT_NE(o.err.find("'--max-picture-pixels'"), std::string::npos) << o.err;
  }
  // A selection that is sound but selects none of the report's pages writes nothing.
  const auto none = RunLumo({"pdf", project, "--pages", "5-9", "-o", pdf});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("selects none of the report's 2 pages"), std::string::npos) << none.err;
  EXPECT_EQ(Listing(folder.Path()), "p.lum\npic.bmp\n");
  const auto folder_run = RunLumo({"pdf", folder.Path(), "-o", pdf});
  EXPECT_EQ(folder_run.status, 1);
  EXPECT_EQ(folder_run.err, "lumo: " + folder.Path() + " is a folder, not a report project file\n");
}

TEST_F(SafeOutputs, APageSelectionThatCutsPagesSaysHowMany) {
  const std::string pdf = folder.File("out.pdf");
  const auto o = RunLumo({"pdf", project, "--pages", "2", "-o", pdf});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "lumo: the report has 2 pages; the page selection \"2\" wrote 1\n");
  const auto all = RunLumo({"pdf", project, "-o", pdf});
  EXPECT_EQ(all.err, "");
}

TEST(ManyPages, EveryPageIsWrittenBeyondPage9999) {
  TempFolder folder;
  const std::string project = folder.File("long.lum");
  SavePagesProject(project, 10001);
  const std::string pdf = folder.File("long.pdf");
  const auto o = RunLumo({"pdf", project, "-o", pdf});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Pages:           10001"), std::string::npos);
  EXPECT_EQ(Shell("pdftotext -q -f 10001 -l 10001 '" + pdf + "' -"), "Page 10001\n\n\f");
}

// Starts the program and returns its process id.
pid_t Start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits until the folder holds a file whose name begins with prefix (the temporary file of
// a running output), at most ten seconds.
bool WaitForTemporary(const std::string& folder, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Signals, AnInterruptedRunRemovesItsTemporaryFileAndKeepsTheOldOne) {
  const std::string lumo = Program();
  if (lumo.empty()) return;
  TempFolder folder;
  const std::string project = folder.File("long.lum");
  SavePagesProject(project, 3000);
  const std::string pdf = folder.File("out.pdf");
  const std::string snapshot = folder.File("run.snp");
  for (const auto& [signal_number, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    test::WriteFile(pdf, {'o', 'l', 'd'});
    test::WriteFile(snapshot, {'o', 'l', 'd'});
    const pid_t pid = Start({lumo, "pdf", project, "--stream", "--snapshot", snapshot, "-o", pdf});
    ASSERT_GT(pid, 0);
    // The PDF is opened when the report starts writing pages.
    const bool started = WaitForTemporary(folder.Path(), ".out.pdf.");
    ::kill(pid, signal_number);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(started) << "the run ended before it wrote anything";
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status);
    EXPECT_EQ(WEXITSTATUS(wait_status), status);
    EXPECT_TRUE(Text(pdf) == "old");
    EXPECT_TRUE(Text(snapshot) == "old");
    EXPECT_EQ(Listing(folder.Path()), "long.lum\nout.pdf\nrun.snp\n");
  }
}

// The picture of 11585 x 11585 pixels (134 million, 537 MB decoded) from 400 KB of PNG, put
// in through --bitmap, is refused by its size before its pixels exist: the run stays far
// below the memory its pixels would take.
TEST(PictureLimit, ADecompressionBombIsRefusedBeforeItsPixelsAreAllocated) {
  const std::string lumo = Program();
  if (lumo.empty()) return;
  TempFolder folder;
  const std::string project = folder.File("p.lum");
  {
    // The bitmap page needs a bitmap component.
    EnsureLumoClassesRegistered();
    TLumoProjectManager manager(nullptr);
    manager.New();
    TLumoPage* page = manager.CurrentReport()->FirstPage();
    auto* bitmap = new TLumoBitmap(page);
    bitmap->SetParent(page);
    bitmap->SetName("Picture");
    bitmap->SetBoundsRect({1, 1, 3, 3});
    manager.SaveToFile(project);
  }
  const std::string bomb = folder.File("bomb.png");
  test::WriteFile(bomb, ZeroPng(11585, 11585));
  const std::string pdf = folder.File("out.pdf");
  // Address space is no measure under the address sanitizer, which reserves terabytes; it
  // then gets its own limit on the memory in use.
  const std::string limit =
      Sanitized() ? "ASAN_OPTIONS=hard_rss_limit_mb=400 " : "ulimit -v 400000; ";
  int status = -1;
  const std::string err = Shell(limit + "timeout 20 '" + lumo + "' pdf '" + project +
                                    "' --bitmap '" + bomb + "' -o '" + pdf + "'",
                                &status);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("11585 x 11585"), std::string::npos) << err;
  EXPECT_NE(err.find("100000000"), std::string::npos) << err;
  EXPECT_FALSE(test::Exists(pdf));
  // A smaller limit refuses a smaller picture, and the message names the file.
  const std::string small = folder.File("small.png");
  test::WriteFile(small, ZeroPng(200, 100));
  const auto o =
      RunLumo({"pdf", project, "--bitmap", small, "--max-picture-pixels", "19999", "-o", pdf});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("200 x 100"), std::string::npos) << o.err;
  EXPECT_EQ(RunLumo({"pdf", project, "--bitmap", small, "--max-picture-pixels", "20000", "-o", pdf})
                .status,
            0);
}

// Seconds the program takes to run a project into a PDF, or a negative number when it
// fails or takes longer than limit seconds.
double RunSeconds(const std::string& lumo, const std::string& project, int limit) {
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  const std::string output = Shell("timeout " + std::to_string(limit) + " '" + lumo + "' pdf '" +
                                       project + "' -o '" + project + ".pdf'",
                                   &status);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0) << (status == 124 ? "over the time limit" : output);
  return status == 0 ? took.count() : -1;
}

// 100,000 components on one page are loaded, run and freed in time that grows with their
// number (it grew with its square: 1.3 s for 12,500, 96 s for 100,000). The limit is set
// by the same program's time for 10,000, so that it holds for every build (the sanitizers
// make the program several times slower); 20 times leaves room for a busy machine.
TEST(ManyComponents, HundredThousandRectanglesRunWithinATimeLimit) {
  const std::string lumo = Program();
  if (lumo.empty()) return;
  TempFolder folder;
  const std::string small = folder.File("r10k.lum");
  const std::string large = folder.File("r100k.lum");
  SaveRectanglesProject(small, 10000);
  SaveRectanglesProject(large, 100000);
  const double small_seconds = RunSeconds(lumo, small, 120);
  ASSERT_GT(small_seconds, 0);
  const int limit = static_cast<int>(std::ceil(20 * small_seconds + 2));
  const double large_seconds = RunSeconds(lumo, large, limit);
  EXPECT_GT(large_seconds, 0) << "10,000 components took " << small_seconds
                              << " s; 100,000 more than " << limit << " s";
}

}  // namespace
}  // namespace lumo
