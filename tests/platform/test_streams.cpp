// Memory and file streams: exact reads, positions and the file errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

#include "platform/Streams.h"
#include "platform/TempFiles.h"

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
  EXPECT_FALSE(FileExists(name + ".part"));
  EXPECT_THROW(ReplaceFile("/nonexistent-dir/x.lum", "x", 1), EFCreateError);
  EXPECT_FALSE(FileExists("/nonexistent-dir/x.lum.part"));
  ::unlink(name.c_str());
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
