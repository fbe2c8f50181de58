// Renderers and their streams around a replay: a caller's input stream is not kept after
// the replay, an input file the renderer opened survives a renderer closing its files in
// the middle of the replay, and the writer's status line shows every page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "snapshot/KwFiler.h"
#include "snapshot/KwRender.h"

namespace lumo::test {
namespace {

// A snapshot of `pages` pages, each with one text naming its page.
std::vector<uint8_t> Snapshot(int pages, std::vector<std::string>* status = nullptr) {
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.SetStatusFormat("Generating page %p");
  if (status) writer.StatusLabel = [status](const std::string& line) { status->push_back(line); };
  writer.OnPrint = [&](TObject*) {
    for (int page = 1; page <= pages; ++page) {
      if (page > 1) writer.NewPage();
      writer.PrintXY(1, 1, "page " + std::to_string(page));
    }
  };
  writer.Execute();
  return stream.Bytes();
}

std::string TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/lumo_streams_" +
                           std::to_string(getpid()) + "_" + name;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Counts what it is given and can close its files when a page ends, as a renderer that
// writes one file per page would.
class TStreamRender : public TKWRenderStream {
 public:
  using TKWRenderStream::TKWRenderStream;
  TStream* Input() const { return InputStream(); }
  bool OwnsInput() const { return OwnsInputStream(); }
  void DocBegin() override { ++Docs; }
  void LeftText(const std::string& text, double, double) override { Texts += text + ";"; }
  void PageEnd() override {
    if (CloseAtPageEnd) CloseFileStream();
  }
  void DocEnd() override { CloseFileStream(); }

  int Docs = 0;
  std::string Texts;
  bool CloseAtPageEnd = false;
};

TEST(RenderStreams, ACallersStreamIsForgottenWhenTheReplayEnds) {
  const auto bytes = Snapshot(1);
  const std::string path = TempFile("forget.snp", bytes);
  TStreamRender render(nullptr);
  {
    TMemoryStream stream(bytes);
    render.Render(&stream);
    EXPECT_EQ(render.Input(), nullptr);
  }
  EXPECT_EQ(render.Docs, 1);
  // Nothing is left to replay from the stream that is gone ...
  render.RenderPage(0);
  EXPECT_EQ(render.Docs, 1);
  // ... and a later replay opens the render file instead of using it.
  render.SetRenderFileName(path);
  render.Render(static_cast<TStream*>(nullptr));
  EXPECT_EQ(render.Docs, 2);
  EXPECT_EQ(render.Texts, "page 1;page 1;");
  // A failing replay forgets the stream too.
  TMemoryStream damaged(std::vector<uint8_t>{'X', 0, 0});
  EXPECT_ANY_THROW(render.Render(&damaged));
  EXPECT_EQ(render.Input(), nullptr);
  std::remove(path.c_str());
}

TEST(RenderStreams, ClosingFilesDuringTheReplayKeepsTheInputUntilItEnds) {
  const auto bytes = Snapshot(3);
  const std::string path = TempFile("close.snp", bytes);
  for (bool close_at_page_end : {false, true}) {
    TStreamRender render(nullptr);
    render.CloseAtPageEnd = close_at_page_end;
    render.Render(path);
    // Every page is replayed from the file, which is closed once the replay is over.
    EXPECT_EQ(render.Texts, "page 1;page 2;page 3;") << close_at_page_end;
    EXPECT_EQ(render.Input(), nullptr);
    EXPECT_FALSE(render.OwnsInput());
  }
  std::remove(path.c_str());
}

TEST(RenderStreams, StatusLineShowsEveryPageFromTheFirst) {
  std::vector<std::string> status;
  Snapshot(2, &status);
  EXPECT_EQ(status, (std::vector<std::string>{"Generating page 1", "Generating page 2"}));
}

}  // namespace
}  // namespace lumo::test
