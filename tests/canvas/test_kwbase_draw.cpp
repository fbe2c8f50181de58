// Pens and their width rules, the destination filter and the line buffer's merge rule.
#include <gtest/gtest.h>

#include "canvas/RecordingCanvas.h"

namespace lumo {
namespace {

using testing::TRecordingCanvas;
using testing::TTestDevice;

TEST(KwBasePens, WidthRulesOfSetPenAndNewPen) {
  const struct {
    int dpi, width, set_pen, new_pen;
  } cases[] = {
      {600, -1, 6, 6}, {600, -10050, 3, 60300}, {72, -1, 1, 1},
      {600, 5, 5, 5},  {600, 0, 0, 0},          {300, -100, 300, 300},
  };
  for (const auto& k : cases) {
    TTestDevice device(k.dpi);
    TRecordingCanvas c(&device);
    c.ReadDeviceMetrics();
    c.SetPen(clRed, TPenStyle::psDash, k.width, TPenMode::pmXor);
    EXPECT_EQ(c.DeviceCanvas().Pen().Width(), k.set_pen) << k.dpi << " " << k.width;
    EXPECT_EQ(c.DeviceCanvas().Pen().Color(), clRed);
    EXPECT_EQ(c.DeviceCanvas().Pen().Style(), TPenStyle::psDash);
    EXPECT_EQ(c.DeviceCanvas().Pen().Mode(), TPenMode::pmXor);
    EXPECT_EQ(c.NewPen(clBlack, TPenStyle::psSolid, k.width, TPenMode::pmCopy)->Width(), k.new_pen)
        << k.dpi << " " << k.width;
  }
  TTestDevice device(600);
  TRecordingCanvas c(&device);
  c.ReadDeviceMetrics();
  c.SetPen(clBlack, TPenStyle::psSolid, INT32_MIN, TPenMode::pmCopy);  // no overflow
  EXPECT_GT(c.DeviceCanvas().Pen().Width(), 0);
}

TEST(KwBaseFilter, DestinationFilterHidesOutputOfOtherKinds) {
  TTestDevice device;
  TRecordingCanvas printer(&device);
  TRecordingCanvas snapshot(&device, kOutputSnapshot);
  for (TRecordingCanvas* c : {&printer, &snapshot}) {
    c->Run([&] {
      c->AllowPreviewOnly();
      c->Rectangle(0, 0, 1, 1);
      c->AllowAll();
      c->Rectangle(0, 0, 2, 2);
      c->AllowPrinterOnly();
      EXPECT_EQ(c->DestinationFilter(), 0x1Du);
      c->Rectangle(0, 0, 3, 3);
    });
  }
  EXPECT_EQ(printer.log.size(), 2u);
  EXPECT_EQ(snapshot.log.size(), 3u);
}

class KwBaseLineBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas.Start();
    canvas.SetPen(clBlack, TPenStyle::psSolid, 1, TPenMode::pmCopy);
  }
  void TearDown() override {
    if (canvas.Printing()) canvas.Finish();
  }
  void Line(double x1, double y1, double x2, double y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  }
  TTestDevice device{600};
  TRecordingCanvas canvas{&device};
};

TEST_F(KwBaseLineBuffer, MergesCollinearSegmentsWithTheSamePen) {
  Line(1, 1, 2, 1);
  Line(2, 1, 1, 1);      // the same line again
  Line(2, 1, 3, 1);      // touching: merged
  Line(1.5, 1, 2.5, 1);  // inside: nothing added
  ASSERT_EQ(canvas.HorizontalLines().size(), 1u);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].LowEnd, 1);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].HighEnd, 3);
  Line(0.5, 1.00005, 4, 1.00005);  // covers it within the tolerance: replaces it
  ASSERT_EQ(canvas.HorizontalLines().size(), 1u);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].LowEnd, 0.5);
  EXPECT_DOUBLE_EQ(canvas.HorizontalLines()[0].HighEnd, 4);
  canvas.SetPen(clRed, TPenStyle::psSolid, 1, TPenMode::pmCopy);
  Line(1, 1, 2, 1);  // another colour stays separate
  EXPECT_EQ(canvas.HorizontalLines().size(), 2u);
  Line(5, 1, 5, 3);
  Line(5, 3, 5, 4);
  ASSERT_EQ(canvas.VerticalLines().size(), 1u);
  EXPECT_DOUBLE_EQ(canvas.VerticalLines()[0].HighEnd, 4);
  EXPECT_TRUE(canvas.log.empty());
}

TEST_F(KwBaseLineBuffer, DiagonalsAndNoBufferLineDrawAtOnce) {
  Line(0, 0, 1, 1);
  ASSERT_EQ(canvas.log.size(), 1u);
  EXPECT_EQ(canvas.log[0].rfind("Line 0.0000 0.0000 1.0000 1.0000", 0), 0u);
  canvas.SetNoBufferLine(true);
  Line(1, 1, 2, 1);
  EXPECT_EQ(canvas.log.size(), 2u);
  EXPECT_TRUE(canvas.HorizontalLines().empty());
}

TEST_F(KwBaseLineBuffer, FlushDrawsEachEntryWithItsPenAndRestoresThePen) {
  canvas.SetOriginX(1);
  Line(1, 1, 2, 1);
  canvas.SetPen(clRed, TPenStyle::psDot, 3, TPenMode::pmCopy);
  Line(0, 0, 0, 2);
  canvas.SetPen(clBlue, TPenStyle::psSolid, 2, TPenMode::pmCopy);
  canvas.FlushLineBuffer();
  ASSERT_EQ(canvas.log.size(), 2u);
  // Vertical first, each at its own place (origin taken off again) with its own pen.
  EXPECT_EQ(canvas.log[0], "Flush 0.0000 0.0000 0.0000 2.0000 w=3 c=" + std::to_string(clRed));
  EXPECT_EQ(canvas.log[1], "Flush 1.0000 1.0000 2.0000 1.0000 w=1 c=" + std::to_string(clBlack));
  EXPECT_EQ(canvas.DeviceCanvas().Pen().Color(), clBlue);
  EXPECT_FALSE(canvas.NoBufferLine());
  EXPECT_TRUE(canvas.HorizontalLines().empty());
}

}  // namespace
}  // namespace lumo
