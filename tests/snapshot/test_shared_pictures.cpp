// Pictures in snapshots: a bitmap placed again is a back reference to its first occurrence
// (a changed bitmap is written anew, a dropped page takes its pictures with it), and a
// snapshot kept in memory hands the renderer the writer's pixels without BMP bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "RecordingRender.h"
#include "platform/Bitmap.h"
#include "snapshot/KwFiler.h"
#include "snapshot/KwRender.h"
#include "snapshot/SnpFormat.h"

namespace lumo::test {
namespace {

using namespace snp;
using Bytes = std::vector<uint8_t>;

// Keeps every bitmap the replay draws (sharing its pixels).
class TBitmapRender : public TRecordingRender {
 public:
  std::vector<std::unique_ptr<TBitmap>> Drawn;

  void Draw(double x, double y, TGraphic& graphic) override {
    TRecordingRender::Draw(x, y, graphic);
    Keep(graphic);
  }
  void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap& bitmap) override {
    TRecordingRender::PrintBitmapRect(x1, y1, x2, y2, bitmap);
    Keep(bitmap);
  }

 private:
  void Keep(const TGraphic& graphic) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(&graphic);
    Drawn.push_back(std::move(copy));
  }
};

class SharedPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSnapshotTextMeasurer([](const TSaveFont&, std::string_view t) { return t.size() * 0.1; });
    picture.SetSize(6, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) picture.SetPixel(x, y, RGB(x * 40, y * 50, 90));
    }
  }
  void TearDown() override { SetSnapshotTextMeasurer(nullptr); }

  // Runs a report printing `print` into `stream`.
  static void Generate(TMemoryStream& stream, const std::function<void(TLmSNPWriter&)>& print) {
    TLmSNPWriter writer(nullptr);
    writer.SetStreamMode(TStreamMode::smUser);
    writer.SetUserStream(&stream);
    writer.OnPrint = [&](TObject*) { print(writer); };
    writer.Execute();
  }
  static void Replay(TMemoryStream& stream, TBitmapRender& render) {
    stream.SetPosition(0);
    render.Render(&stream);
  }
  // How often the BMP bytes of the bitmap stand in the stream.
  static int Occurrences(const Bytes& stream, const TBitmap& bitmap) {
    const Bytes data = bitmap.SaveToBytes();
    int count = 0;
    for (auto it = stream.begin();
         (it = std::search(it, stream.end(), data.begin(), data.end())) != stream.end(); ++it) {
      ++count;
    }
    return count;
  }
  static int BackReferences(const Bytes& stream) {
    return static_cast<int>(std::count(stream.begin(), stream.end(),
                                       static_cast<uint8_t>(kGraphicBitmap | kGraphicBackRef)));
  }

  TBitmap picture;
};

TEST_F(SharedPictures, ABitmapPlacedAgainIsStoredOnceAndDecodedOnce) {
  TBitmap copy;
  copy.Assign(&picture);
  TMemoryStream stream;
  Generate(stream, [&](TLmSNPWriter& w) {
    w.Draw(1, 1, &picture);
    w.PrintBitmapRect(1, 2, 3, 4, &copy);
    w.NewPage();
    w.Draw(2, 2, &picture);
  });
  EXPECT_EQ(Occurrences(stream.Bytes(), picture), 1);
  EXPECT_EQ(BackReferences(stream.Bytes()), 2);

  TBitmapRender render;
  Replay(stream, render);
  ASSERT_EQ(render.Drawn.size(), 3u);
  for (const auto& drawn : render.Drawn) {
    EXPECT_EQ(drawn->SaveToBytes(), picture.SaveToBytes());
    // The back references take the pixels decoded for the first placement.
    EXPECT_TRUE(drawn->SharesPictureWith(*render.Drawn[0]));
  }
}

// The writer holds no pixels of its own: a bitmap nobody else shares changes in place, and
// is still written anew.
TEST_F(SharedPictures, ABitmapChangedBetweenPlacementsIsWrittenAgain) {
  const TColor before = picture.Pixel(0, 0);
  const auto* buffer = picture.SharedPixels().get();
  TMemoryStream stream;
  Generate(stream, [&](TLmSNPWriter& w) {
    w.Draw(1, 1, &picture);
    picture.SetPixel(0, 0, clWhite);
    w.Draw(2, 2, &picture);
    picture.ScanLine(1)[0] = 0x01;
    w.Draw(3, 3, &picture);
  });
  EXPECT_EQ(picture.SharedPixels().get(), buffer);
  EXPECT_EQ(Occurrences(stream.Bytes(), picture), 1);
  EXPECT_EQ(BackReferences(stream.Bytes()), 0);
  TBitmapRender render;
  Replay(stream, render);
  ASSERT_EQ(render.Drawn.size(), 3u);
  EXPECT_EQ(render.Drawn[0]->Pixel(0, 0), before);
  EXPECT_EQ(render.Drawn[1]->Pixel(0, 0), clWhite);
  EXPECT_NE(render.Drawn[1]->ScanLine(1)[0], 0x01);
  EXPECT_EQ(render.Drawn[2]->ScanLine(1)[0], 0x01);
}

TEST_F(SharedPictures, APictureOnADroppedPageIsWrittenAgainAfterIt) {
  TMemoryStream stream;
  Generate(stream, [&](TLmSNPWriter& w) {
    w.PrintLeftInch("one", 1);
    w.NewPage();
    w.Draw(1, 1, &picture);
    w.AbortPage();
    w.NewPage();
    w.Draw(2, 2, &picture);
    w.Draw(3, 3, &picture);
  });
  EXPECT_EQ(Occurrences(stream.Bytes(), picture), 1);
  TBitmapRender render;
  Replay(stream, render);
  EXPECT_EQ(render.Only({"Draw"}),
            (std::vector<std::string>{"Draw(2,2,TBitmap)", "Draw(3,3,TBitmap)"}));
  ASSERT_EQ(render.Drawn.size(), 2u);
  EXPECT_EQ(render.Drawn[1]->SaveToBytes(), picture.SaveToBytes());
}

TEST_F(SharedPictures, ASnapshotInMemoryHandsTheRendererTheWritersPixels) {
  TBitmap big(300, 200);
  big.Fill(0x2040FF);
  TMemoryStream stream;
  stream.SetPictureShelf(std::make_shared<TPictureShelf>());
  Generate(stream, [&](TLmSNPWriter& w) {
    w.Draw(1, 1, &big);
    w.PrintBitmapRect(1, 1, 2, 2, &big);
    w.Draw(1, 2, &picture);
  });
  // No BMP bytes: the stream is far smaller than one of the pictures.
  EXPECT_LT(stream.Size(), 2000);
  EXPECT_EQ(stream.PictureShelf()->Count(), 2);

  TBitmapRender render;
  Replay(stream, render);
  ASSERT_EQ(render.Drawn.size(), 3u);
  EXPECT_TRUE(render.Drawn[0]->SharesPictureWith(big));
  EXPECT_TRUE(render.Drawn[1]->SharesPictureWith(big));
  EXPECT_TRUE(render.Drawn[2]->SharesPictureWith(picture));

  // The same bytes without the shelf (as if saved to a file) cannot be replayed.
  TMemoryStream detached(stream.Bytes());
  TBitmapRender other;
  EXPECT_ANY_THROW(Replay(detached, other));
}

}  // namespace
}  // namespace lumo::test
