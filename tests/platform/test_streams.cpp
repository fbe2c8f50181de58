// Memory and file streams: exact reads, positions and the file errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TempFiles.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

TEST(MemoryStream, ReadsWritesAndSeeks) {
  TMemoryStream s;
  s.WriteValue<uint32_t>(0x04030201);
  s.WriteString("ab");
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(1);
  uint8_t b[2];
  s.ReadBuffer(b, 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 3);
  s.Seek(-1, TSeekOrigin::soEnd);
  EXPECT_EQ(s.ReadValue<char>(), 'b');
  s.SetPosition(10);  // writing past the end fills the gap with zeros
  s.WriteValue<uint8_t>(9);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Bytes()[8], 0);
}

TEST(MemoryStream, ShortReadRaisesReadError) {
  TMemoryStream s(std::vector<uint8_t>{1, 2, 3});
  uint8_t buffer[4];
  try {
    s.ReadBuffer(buffer, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  s.SetPosition(3);
  EXPECT_EQ(s.Read(buffer, 1), 0);
  EXPECT_THROW(s.ReadValue<uint8_t>(), EReadError);
}

TEST(FileStream, RoundTripAndCopy) {
  const std::string name = CreateTempFile("LMtest");
  {
    TFileStream f(name, fmCreate);
    f.WriteString("hello world");
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), "hello world");
  TFileStream f(name, fmOpenRead);
  EXPECT_EQ(f.Size(), 11);
  TMemoryStream copy;
  copy.CopyFrom(f, 0);
  EXPECT_EQ(copy.Bytes(), m.Bytes());
  ::unlink(name.c_str());
}

TEST(FileStream, ErrorsNameTheFile) {
  try {
    TFileStream f("/nonexistent-dir/x.lum", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot open file \"/nonexistent-dir/x.lum\". No such file or directory");
  }
  try {
    TFileStream f("/nonexistent-dir/x.pdf", fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot create file \"/nonexistent-dir/x.pdf\". No such file or directory");
  }
  EXPECT_THROW(TFileStream("/tmp", fmOpenRead), EFOpenError);
}

TEST(FileStream, AnsiNamesAreUtf8OnDisk) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs the Windows-1252 code page";
  const std::string utf8 = GetTempDir() + "lumo_caf\xC3\xA9.bin";
  const std::string ansi = Utf8ToAnsi(utf8);
  ASSERT_NE(ansi, utf8);
  {
    TFileStream f(ansi, fmCreate);
    f.WriteString("x");
  }
  struct stat info {};
  EXPECT_EQ(::stat(utf8.c_str(), &info), 0);
  EXPECT_TRUE(FileExists(ansi));
  ::unlink(utf8.c_str());
}

TEST(FileStream, ReplaceFileWritesWholeOrNothing) {
  const std::string name = CreateTempFile("LMreplace");
  ReplaceFile(name, "new", 3);
  EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_THROW(ReplaceFile("/nonexistent-dir/x.lum", "x", 1), EFCreateError);
  ::unlink(name.c_str());
}

// ---- Outputs that replace their files only when complete ----------------------------------

using test::TempFolder;

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(OutputFile, ReplacesOnlyOnCommitAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string target = folder.File("out.txt");
  ReplaceFile(target, "old", 3);
  {
    TOutputFileStream file(target);
    file.WriteString("new");
    EXPECT_EQ(Text(target), "old");  // the target is untouched until Commit
    EXPECT_NE(file.TemporaryName(), "");
    EXPECT_TRUE(test::Exists(file.TemporaryName()));
  }  // destroyed without Commit: the old file stays, the temporary file goes
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(test::Shell("ls -A '" + folder.Path() + "'"), "out.txt\n");
  TOutputFileStream file(target);
  file.WriteString("new");
  file.Commit();
  EXPECT_EQ(Text(target), "new");
  EXPECT_EQ(test::Shell("ls -A '" + folder.Path() + "'"), "out.txt\n");
}

TEST(OutputFile, APlantedLinkIsNeverFollowed) {
  TempFolder folder;
  const std::string victim = folder.File("victim");
  const std::string target = folder.File("out.txt");
  ReplaceFile(victim, "secret", 6);
  ::chmod(victim.c_str(), 0600);
  // The names a predictable temporary file could have had.
  for (const char* suffix : {".part", ".tmp", "~"}) {
    ASSERT_EQ(::symlink(victim.c_str(), (target + suffix).c_str()), 0);
  }
  ReplaceFile(target, "report", 6);
  EXPECT_EQ(Text(victim), "secret");
  EXPECT_EQ(Text(target), "report");
  struct stat info {};
  ASSERT_EQ(::lstat(target.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(OutputFile, KeepsTheModeOfTheFileItReplaces) {
  TempFolder folder;
  const std::string target = folder.File("out.txt");
  ReplaceFile(target, "a", 1);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);  // a new file: as any other new file
  ::chmod(target.c_str(), 0640);
  ReplaceFile(target, "b", 1);
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(OutputFile, SpecialFilesAreWrittenDirectly) {
  ReplaceFile("/dev/null", "nothing", 7);
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  TempFolder folder;
  const std::string pipe = folder.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const std::vector<uint8_t> bytes = test::ReadFile(pipe);
    received.assign(bytes.begin(), bytes.end());
  });
  ReplaceFile(pipe, "through", 7);
  reader.join();
  EXPECT_EQ(received, "through");
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(OutputFile, ErrorsNameTheFileAndTheReason) {
  try {
    ReplaceFile("/dev/full", "x", 1);
    FAIL() << "a write to /dev/full succeeded";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\". No space left on device");
  }
  TempFolder folder;
  try {
    TOutputFileStream file(folder.Path());
    FAIL() << "a folder was opened as an output";
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  EXPECT_THROW(ReplaceFile(folder.File("no/such/folder.txt"), "x", 1), EFCreateError);
}

TEST(OutputFile, AFullFileSystemKeepsTheOldFile) {
  test::SmallFileSystem small(64);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string target = small.File("out.pdf");
  ReplaceFile(target, "old", 3);
  const std::vector<uint8_t> big(256 * 1024, 'x');
  try {
    ReplaceFile(target, big.data(), big.size());
    FAIL() << "256 KB fitted into 64 KB";
  } catch (const EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("out.pdf"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Text(target), "old");
  EXPECT_EQ(small.Listing(), "out.pdf\n");
}

TEST(OutputFile, SameFileComparesDeviceAndInode) {
  TempFolder folder;
  const std::string a = folder.File("a");
  ReplaceFile(a, "a", 1);
  ASSERT_EQ(::link(a.c_str(), folder.File("hard").c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), folder.File("soft").c_str()), 0);
  ReplaceFile(folder.File("b"), "a", 1);
  EXPECT_TRUE(SameFile(a, folder.File("hard")));
  EXPECT_TRUE(SameFile(a, folder.File("soft")));
  EXPECT_TRUE(SameFile(a, folder.Path() + "/./a"));
  EXPECT_FALSE(SameFile(a, folder.File("b")));
  EXPECT_FALSE(SameFile(a, folder.File("missing")));
}

TEST(TempFiles, PrefixAndFolder) {
  setenv("TMPDIR", "/tmp", 1);
  const std::string name = CreateTempFile("LM");
  EXPECT_EQ(name.rfind("/tmp/LM", 0), 0u);
  EXPECT_TRUE(FileExists(name));
  ::unlink(name.c_str());
}

}  // namespace
}  // namespace lumo
