// Metafiles in the snapshot: a StretchDraw of a metafile is recorded as graphic kind 2 with
// the file's bytes, and comes back from the reader as the same metafile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RecordingRender.h"
#include "platform/Bitmap.h"
#include "snapshot/KwFiler.h"
#include "snapshot/SnpFormat.h"

namespace lumo::test {
namespace {

// Keeps the bytes of every metafile the replay draws.
class TMetafileRender : public TRecordingRender {
 public:
  std::vector<std::vector<uint8_t>> Metafiles;
  void StretchDraw(const TRect& r, TGraphic& g) override {
    TRecordingRender::StretchDraw(r, g);
    if (auto* m = dynamic_cast<TMetafile*>(&g)) Metafiles.push_back(m->Bytes());
  }
};

TEST(SnapshotMetafile, StretchDrawKeepsTheMetafileAsGraphicKindTwo) {
  TMetafile logo;
  logo.LoadFromFile(std::string(LUMO_TEST_DATA) + "/metafiles/logo.wmf");
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  // The writer takes device pixels (600 per inch) and records points.
  writer.OnPrint = [&](TObject*) { writer.StretchDraw(TRect{600, 1200, 3000, 2400}, &logo); };
  writer.Execute();
  const std::vector<uint8_t> bytes = stream.Bytes();

  const auto found =
      std::search(bytes.begin(), bytes.end(), logo.Bytes().begin(), logo.Bytes().end());
  ASSERT_NE(found, bytes.end());
  const size_t at = static_cast<size_t>(found - bytes.begin());
  ASSERT_GE(at, 6u);
  EXPECT_EQ(bytes[at - 5], snp::kGraphicMetafile);  // kind, then the int32 size
  EXPECT_EQ(bytes[at - 6], snp::rcStretchDraw);

  TMetafileRender render;
  TMemoryStream replay(bytes);
  render.Render(&replay);
  EXPECT_EQ(render.Only({"StretchDraw"}),
            std::vector<std::string>{"StretchDraw(72,144,360,288,TMetafile)"});
  ASSERT_EQ(render.Metafiles.size(), 1u);
  EXPECT_EQ(render.Metafiles[0], logo.Bytes());
}

}  // namespace
}  // namespace lumo::test
