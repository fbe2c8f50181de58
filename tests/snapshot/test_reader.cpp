// The snapshot reader: every record code reaches the right render operation, every
// stream version is read, pages are selected through the page links, placeholders and
// formatted text are expanded, and damaged streams end in the quoted errors with DocEnd.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RecordingRender.h"
#include "SnpBuilder.h"
#include "platform/Bitmap.h"
#include "platform/DateTime.h"
#include "snapshot/KwRender.h"
#include "snapshot/SnpFormat.h"

namespace lumo::test {
namespace {

using namespace snp;

// A measurer that makes widths easy to predict: 0.1 inch a byte, twice that in bold.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSnapshotTextMeasurer([](const TSaveFont& font, std::string_view text) {
      return text.size() * (font.Bold ? 0.2 : 0.1);
    });
  }
  void TearDown() override { SetSnapshotTextMeasurer(nullptr); }

  // Replays bytes into the renderer; returns the error message or "".
  static std::string Replay(const std::vector<uint8_t>& bytes, TRecordingRender& render,
                            int32_t page = 0) {
    TMemoryStream stream(bytes);
    TKWConverter converter(stream, render);
    converter.SetReplayTime(EncodeDateTime(2026, 1, 5, 9, 0, 0, 0));
    try {
      converter.Execute(page);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // The drawing log of a replay without document and page brackets.
  static std::vector<std::string> Drawn(const TRecordingRender& render) {
    std::vector<std::string> out;
    for (const auto& line : render.Log) {
      if (line == "DocBegin" || line == "DocEnd" || line == "PageEnd" ||
          line.rfind("PageBegin", 0) == 0 || line.rfind("SelectBinNumber", 0) == 0) {
        continue;
      }
      out.push_back(line);
    }
    return out;
  }

  static std::vector<uint8_t> Bitmap2x2() { return TBitmap(2, 2).SaveToBytes(); }

  static void Graphic(TSnpBuilder& b, uint8_t kind, const std::vector<uint8_t>& data) {
    b.Byte(kind).Int(static_cast<int32_t>(data.size())).Raw(data);
  }

  // A one-page stream whose page holds the records that `fill` writes.
  template <class Fill>
  static std::vector<uint8_t> OnePage(Fill fill, int version = kWriterVersion) {
    TSnpBuilder b(version);
    b.Header(1);
    b.Page(1);
    fill(b);
    b.EndPage();
    return b.Finish();
  }

  // A stream of `pages` pages, page n holding LeftText "P<n>".
  static std::vector<uint8_t> Pages(int pages, int version = kWriterVersion, char header = 'Z') {
    TSnpBuilder b(version, header);
    b.Header(pages);
    for (int n = 1; n <= pages; ++n) {
      b.Page(n);
      b.Text(rcLeftText, "P" + std::to_string(n) + "/" + MacroPlaceholder(11), 1, 2);
      b.EndPage();
    }
    return b.Finish();
  }

  static std::string PagesText(const TRecordingRender& render) {
    std::string s;
    for (const auto& line : render.Only({"LeftText"})) {
      s += line.substr(9, line.find(',') - 9) + " ";
    }
    return s;
  }
};

struct RecordCase {
  const char* Name;
  std::function<void(TSnpBuilder&)> Fill;
  std::vector<std::string> Expected;
};

TEST_F(ReaderTest, EveryRecordReachesItsOperation) {
  const auto bmp = Bitmap2x2();
  auto graphic = [&](TSnpBuilder& b) { Graphic(b, kGraphicBitmap, bmp); };
  const std::vector<RecordCase> cases = {
      {"arc",
       [](auto& b) {
         b.Byte(rcArc).Singles({1, 2, 3, 4, 5, 6, 7, 8});
       },
       {"Arc(1,2,3,4,5,6,7,8)"}},
      {"chord",
       [](auto& b) {
         b.Byte(rcChord).Singles({1, 2, 3, 4, 5, 6, 7, 8});
       },
       {"Chord(1,2,3,4,5,6,7,8)"}},
      {"pie",
       [](auto& b) {
         b.Byte(rcPie).Singles({1, 2, 3, 4, 5, 6, 7, 8});
       },
       {"Pie(1,2,3,4,5,6,7,8)"}},
      {"brushcopy",
       [&](auto& b) {
         b.Byte(rcBrushCopy);
         graphic(b);
         b.Singles({1, 1, 2, 2, 0, 0, 0.5, 0.5}).Int(255);
       },
       {"BrushCopy(72,72,144,144,2x2,0,0,36,36,255)"}},
      {"copyrect",
       [](auto& b) {
         b.Byte(rcCopyRect).Singles({1, 0, 2, 1}).Int(7).Singles({0, 0, 1, 1});
       },
       {"CopyRect(72,0,144,72,7,0,0,72,72)"}},
      {"draw",
       [&](auto& b) {
         b.Byte(rcDraw);
         graphic(b);
         b.Singles({1, 2});
       },
       {"Draw(1,2,TBitmap)"}},
      {"focus",
       [](auto& b) {
         b.Byte(rcDrawFocusRect).Singles({0, 0, 1, 2});
       },
       {"DrawFocusRect(0,0,72,144)"}},
      {"ellipse",
       [](auto& b) {
         b.Byte(rcEllipse).Singles({1, 2, 3, 4});
       },
       {"Ellipse(1,2,3,4)"}},
      {"fillrect",
       [](auto& b) {
         b.Byte(rcFillRect).Singles({0.5, 0, 1, 1});
       },
       {"FillRect(36,0,72,72)"}},
      {"floodfill",
       [](auto& b) {
         b.Byte(rcFloodFill).Singles({1, 2}).Int(99).Int(1);
       },
       {"FloodFill(1,2,99,1)"}},
      {"framerect",
       [](auto& b) {
         b.Byte(rcFrameRect).Singles({0, 0, 1, 1});
       },
       {"FrameRect(0,0,72,72)"}},
      {"moveto+lineto",
       [](auto& b) {
         b.Byte(rcMoveTo).Singles({1, 1}).Byte(rcLineTo).Singles({2, 3});
       },
       {"BrushChanged(16777215,1,-)", "MoveTo(1,1)", "LineTo(2,3)", "BrushChanged(16777215,0,-)"}},
      {"polygon",
       [](auto& b) {
         b.Byte(rcPolygon).Word(2).Singles({1, 1, 2, 2, 3, 1});
       },
       {"MoveTo(1,1)", "Polygon(1,1 2,2 3,1;2)"}},
      {"polyline",
       [](auto& b) {
         b.Byte(rcPolyline).Word(1).Singles({1, 1, 2, 2});
       },
       {"MoveTo(1,1)", "Polyline(1,1 2,2;1)"}},
      {"empty polygon", [](auto& b) { b.Byte(rcPolygon).Word(0xFFFF); }, {"Polygon(;-1)"}},
      {"printbitmap",
       [&](auto& b) {
         b.Byte(rcTransparentBitmaps).Byte(1).Byte(rcPrintBitmap);
         graphic(b);
         b.Singles({1, 2, 50, 60});
       },
       {"PrintBitmap(1,2,50,60,2x2,t1)"}},
      {"printbitmaprect",
       [&](auto& b) {
         b.Byte(rcPrintBitmapRect);
         graphic(b);
         b.Singles({1, 2, 3, 4});
       },
       {"PrintBitmapRect(1,2,3,4,2x2)"}},
      {"rectangle",
       [](auto& b) {
         b.Byte(rcRectangle).Singles({1, 2, 3, 4});
       },
       {"Rectangle(1,2,3,4)"}},
      {"tabrectangle",
       [](auto& b) {
         b.Byte(rcTabRectangle).Singles({1, 2, 3, 4});
       },
       {"Rectangle(1,2,3,4)"}},
      {"roundrect",
       [](auto& b) {
         b.Byte(rcRoundRect).Singles({1, 2, 3, 4, 0.5, 0.25});
       },
       {"RoundRect(1,2,3,4,0.5,0.25)"}},
      {"stretchdraw",
       [&](auto& b) {
         b.Byte(rcStretchDraw);
         graphic(b);
         b.Singles({0, 0, 1, 1});
       },
       {"StretchDraw(0,0,72,72,TBitmap)"}},
      {"textrect",
       [](auto& b) {
         b.Byte(rcTextRect).Singles({0, 0, 1, 1, 0.5, 0.5}).Str("in");
       },
       {"TextRect(0,0,72,72,0.5,0.5,in)"}},
      {"center", [](auto& b) { b.Text(rcCenterText, "c", 4, 1); }, {"CenterText(c,4,1)"}},
      {"left", [](auto& b) { b.Text(rcLeftText, "l", 1, 2); }, {"LeftText(l,1,2)"}},
      {"right", [](auto& b) { b.Text(rcRightText, "r", 7, 3); }, {"RightText(r,7,3)"}},
      {"bkcolor", [](auto& b) { b.Byte(rcBKColor).Int(123); }, {"SetBKColor(123)"}},
      {"scales+modes",
       [](auto& b) {
         b.Byte(rcScaleX)
             .Single(50)
             .Byte(rcScaleY)
             .Single(60)
             .Byte(rcTextBKMode)
             .Byte(1)
             .Byte(rcFrameMode)
             .Byte(2)
             .Byte(rcOrientation)
             .Byte(1);
       },
       {}},
      {"printdata", [](auto& b) { b.Byte(rcPrintData).Str("raw"); }, {"PrintData(raw)"}},
      {"printdatastream",
       [](auto& b) {
         b.Byte(rcPrintDataStream).Int(3).Raw({'a', 'b', 'c'});
         b.Text(rcLeftText, "after", 1, 1);
       },
       {"PrintDataStream(abc)", "LeftText(after,1,1)"}},
      {"blocktext",
       [](auto& b) { b.Byte(rcBlockText).Single(2).Str("a b").Single(1).Single(3); },
       {"BlockText(a b,1,2,3)"}},
      {"blocktext old",
       [](auto& b) { b.Byte(rcBlockTextOld).Single(2).Str("x").Single(1).Single(3); },
       {"BlockText(x,1,2,3)"}},
      {"imagerect",
       [](auto& b) {
         b.Byte(rcPrintImageRect).Int(4).Raw({1, 2, 3, 4}).Str("JPG").Singles({1, 2, 3, 4});
       },
       {"PrintImageRect(1,2,3,4,4,JPG)"}},
      {"brush full",
       [](auto& b) { b.Byte(rcBrushFull).Int(255).Byte(2).Byte(0); },
       {"BrushChanged(255,2,-)"}},
      {"brush colour style pattern",
       [&](auto& b) {
         b.Byte(rcBrushColor).Int(7).Byte(rcBrushStyle).Byte(3).Byte(rcBrushBitmap).Byte(1);
         graphic(b);
         b.Byte(rcBrushBitmap).Byte(0).Byte(rcBrushColor).Int(8);
       },
       {"BrushChanged(7,0,-)", "BrushChanged(7,3,-)", "BrushChanged(7,3,bmp)",
        "BrushChanged(7,3,-)", "BrushChanged(8,3,-)"}},
      {"font full",
       [](auto& b) {
         b.Byte(rcFontFull)
             .Str("Times")
             .Int(5)
             .Byte(2)
             .Byte(0)
             .Single(1.0 / 6)
             .Byte(1)
             .Byte(0)
             .Byte(1)
             .Byte(0)
             .Word(90);
       },
       {"FontChanged(Times,12,9,5,h0.167,w0,r90,cs0)"}},
      {"font parts",
       [](auto& b) {
         b.Byte(rcFontName)
             .Str("Courier")
             .Byte(rcFontColor)
             .Int(3)
             .Byte(rcFontSize)
             .Single(0.25)
             .Single(4.5);
         b.Byte(rcFontBold)
             .Byte(1)
             .Byte(rcFontUnderline)
             .Byte(1)
             .Byte(rcFontItalic)
             .Byte(1)
             .Byte(rcFontStrikeOut)
             .Byte(1);
         b.Byte(rcFontBold)
             .Byte(0)
             .Byte(rcFontRotation)
             .Word(static_cast<uint16_t>(-45))
             .Byte(rcFontCharset)
             .Byte(204);
         b.Byte(rcFontSuperscript)
             .Byte(1)
             .Byte(rcFontSubscript)
             .Byte(0)
             .Byte(rcFontAlign)
             .Byte(2)
             .Byte(rcFontPitch)
             .Byte(2);
       },
       {"FontChanged(Courier,10,0,0,h0.139,w0,r0,cs1)",
        "FontChanged(Courier,10,0,3,h0.139,w0,r0,cs1)",
        "FontChanged(Courier,18,0,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,1,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,5,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,7,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,15,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r0,cs1)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs1)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs204)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs204)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs204)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs204)",
        "FontChanged(Courier,18,14,3,h0.25,w4.5,r-45,cs204)"}},
      {"pen full",
       [](auto& b) { b.Byte(rcPenFull).Int(9).Byte(14).Byte(2).Single(20000); },
       {"PenChanged(9,14,2,2,0)"}},
      {"pen parts",
       [](auto& b) {
         b.Byte(rcPenColor)
             .Int(1)
             .Byte(rcPenMode)
             .Byte(4)
             .Byte(rcPenStyle)
             .Byte(5)
             .Byte(rcPenWidth)
             .Single(0.02);
       },
       {"PenChanged(1,4,0,1,0)", "PenChanged(1,4,0,1,0)", "PenChanged(1,4,5,1,0)",
        "PenChanged(1,4,5,1,0.02)"}},
      {"filters and bin",
       [](auto& b) {
         b.Byte(rcAllowPreviewOnly)
             .Byte(rcAllowPrinterOnly)
             .Byte(rcAllowAll)
             .Byte(rcSelectBin)
             .Str("Tray");
       },
       {"AllowPreviewOnly", "AllowPrinterOnly", "AllowAll", "SelectBin(Tray)"}},
      {"line height",
       [](auto& b) {
         b.Byte(rcLineHeight).Singles({0.1, 0.05, 0.2});
       },
       {}},
      {"rectangle beyond the device range",
       [](auto& b) {
         b.Byte(rcFillRect).Singles({1e30, -1e30, std::nan(""), 0});
       },
       {"FillRect(2147483647,-2147483648,0,0)"}},
  };
  for (const auto& c : cases) {
    TRecordingRender render;
    EXPECT_EQ(Replay(OnePage(c.Fill), render), "") << c.Name;
    EXPECT_EQ(Drawn(render), c.Expected) << c.Name;
    EXPECT_EQ(render.DocBegins, 1);
    EXPECT_EQ(render.DocEnds, 1);
  }
}

TEST_F(ReaderTest, StoredValuesReachTheRenderer) {
  TRecordingRender render;
  Replay(
      OnePage([](auto& b) {
        b.Byte(rcTextBKMode).Byte(1).Byte(rcFrameMode).Byte(2).Byte(rcTransparentBitmaps).Byte(1);
        b.Byte(rcPenWidth).Single(0.5);
      }),
      render);
  EXPECT_EQ(render.TextBKMode, 1);
  EXPECT_EQ(render.FrameMode, 2);
  EXPECT_TRUE(render.TransparentBitmaps);
  EXPECT_DOUBLE_EQ(render.PenWidth, 0.5);
}

TEST_F(ReaderTest, ReadsEveryStreamVersion) {
  struct Case {
    char Header;
    int Version;
  } cases[] = {{'Q', 1101}, {'Y', 2009}, {'Z', 2010}, {'Z', 2016}, {'Z', 2018}, {'Z', 5130}};
  for (const auto& c : cases) {
    TRecordingRender render;
    const auto bytes = Pages(3, c.Version, c.Header);
    EXPECT_EQ(Replay(bytes, render), "") << c.Version;
    EXPECT_EQ(PagesText(render), "P1/1 P2/2 P3/3 ") << c.Version;
    EXPECT_EQ(render.DocBegins, 1);
    EXPECT_EQ(render.DocEnds, 1);
    // The bin (and its SelectBinNumber) is in the header from version 2000.
    EXPECT_EQ(render.Only({"SelectBinNumber"}).size(), c.Version >= 2000 ? 1u : 0u);
  }
}

TEST_F(ReaderTest, VersionDependentFontFields) {
  // Before 2000: record 54 has no width, record 50 neither charset nor rotation.
  TRecordingRender old_render;
  Replay(OnePage(
             [](auto& b) {
               b.Byte(rcFontSize).Single(0.25);
               b.Byte(rcFontFull)
                   .Str("Old")
                   .Int(0)
                   .Byte(0)
                   .Single(0.125)
                   .Byte(0)
                   .Byte(1)
                   .Byte(0)
                   .Byte(0);
               b.Text(rcLeftText, "t", 1, 1);
             },
             1999),
         old_render);
  EXPECT_EQ(Drawn(old_render), (std::vector<std::string>{
                                   "FontChanged(Arial,18,0,0,h0.25,w0,r0,cs1)",
                                   "FontChanged(Old,9,2,0,h0.125,w0,r0,cs1)", "LeftText(t,1,1)"}));
  // From 2000 to 2017: rotation but no charset in record 50.
  TRecordingRender mid_render;
  Replay(OnePage(
             [](auto& b) {
               b.Byte(rcFontFull)
                   .Str("Mid")
                   .Int(0)
                   .Byte(0)
                   .Single(0.125)
                   .Byte(0)
                   .Byte(0)
                   .Byte(0)
                   .Byte(0)
                   .Word(30);
               b.Text(rcLeftText, "t", 1, 1);
             },
             2010),
         mid_render);
  EXPECT_EQ(Drawn(mid_render), (std::vector<std::string>{"FontChanged(Mid,9,0,0,h0.125,w0,r30,cs1)",
                                                         "LeftText(t,1,1)"}));
}

TEST_F(ReaderTest, PageSizesComeFromThePageHeads) {
  TSnpBuilder b;
  b.Header(2);
  b.Page(1, 8.5, 11).EndPage();
  b.Page(2, 11, 8.5).EndPage();
  TRecordingRender render;
  Replay(b.Finish(), render);
  EXPECT_EQ(render.Only({"PageBegin"}),
            (std::vector<std::string>{"PageBegin(1,8.5,11)", "PageBegin(2,11,8.5)"}));
}

TEST_F(ReaderTest, PageSelections) {
  const auto bytes = Pages(5);
  struct Case {
    int32_t First;
    int32_t Last;
    const char* Selection;
    int32_t Page;
    const char* Expected;
  } cases[] = {
      {0, 0, "", 0, "P1/1 P2/2 P3/3 P4/4 P5/5 "},
      {1, 9999, "", 0, "P1/1 P2/2 P3/3 P4/4 P5/5 "},
      {0, 0, "1,3-4", 0, "P1/1 P3/3 P4/4 "},
      {0, 0, "odd", 0, "P1/1 P3/3 P5/5 "},
      {0, 0, "2-", 0, "P2/2 P3/3 P4/4 P5/5 "},
      {0, 0, "-2", 0, "P1/1 P2/2 "},
      {0, 0, "R", 0, ""},
      {2, 3, "", 0, "P2/2 P3/3 "},
      {4, 7, "", 0, "P4/4 P5/5 "},
      {0, 0, "", 4, "P4/4 "},
      {0, 0, "", 1, "P1/1 "},
      {0, 0, "5,1", 0, "P1/1 P5/5 "},
  };
  for (const auto& c : cases) {
    TRecordingRender render;
    render.SetFirstPage(c.First);
    render.SetLastPage(c.Last);
    render.SetSelection(c.Selection);
    EXPECT_EQ(Replay(bytes, render, c.Page), "") << c.Selection;
    EXPECT_EQ(PagesText(render), c.Expected) << c.Selection << " " << c.First << "-" << c.Last;
  }
  // LastPage 5 on a 3-page stream is lowered to 3.
  TRecordingRender render;
  render.SetFirstPage(2);
  render.SetLastPage(5);
  Replay(Pages(3), render);
  EXPECT_EQ(render.LastPage(), 3);
  EXPECT_EQ(PagesText(render), "P2/2 P3/3 ");
}

TEST_F(ReaderTest, SelectedPagesTheLinksDoNotReachAreNotReplayed) {
  // The header promises 4 pages, the links hold 3: page 4 is not replaced by page 3.
  TSnpBuilder b;
  b.Header(4);
  for (int n = 1; n <= 3; ++n) b.Page(n).Text(rcLeftText, "P" + std::to_string(n), 1, 1).EndPage();
  b.E().Raw(std::vector<uint8_t>(40, 0).data(), 40);  // room for the promised page
  const auto bytes = b.Finish();
  TRecordingRender render;
  render.SetSelection("2,4");
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(PagesText(render), "P2 ");
}

TEST_F(ReaderTest, BaseImageOperationDecodesThroughTheEvent) {
  class TImageRender : public TKWRender {
   public:
    using TKWRender::TKWRender;
    std::string Seen;
    void PrintBitmapRect(double x1, double, double, double, TBitmap& bitmap) override {
      Seen = std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + "@" +
             std::to_string(static_cast<int>(x1));
    }
  } render(nullptr);
  std::string type;
  render.OnDecodeImage = [&](TObject*, TStream& stream, const std::string& image_type,
                             TBitmap& bitmap) {
    type =
        image_type + ":" + std::to_string(stream.Size()) + ":" + std::to_string(stream.Position());
    bitmap.SetSize(4, 3);
  };
  const auto bytes = OnePage([](auto& b) {
    b.Byte(rcPrintImageRect).Int(5).Raw({1, 2, 3, 4, 5}).Str("JPG").Singles({2, 1, 3, 4});
  });
  TMemoryStream stream(bytes);
  render.Render(&stream);
  EXPECT_EQ(type, "JPG:5:0");
  EXPECT_EQ(render.Seen, "4x3@2");
}

TEST_F(ReaderTest, PagesAreFoundThroughTheLinksNotByScanning) {
  // Page 2's records are garbage that a scanning reader would stumble over; only its
  // head and links are sound.
  TSnpBuilder b;
  b.Header(3);
  b.Page(1).Text(rcLeftText, "one", 1, 1).EndPage();
  b.Page(2).Byte(200).Byte(201).EndPage();
  b.Page(3).Text(rcLeftText, "three", 1, 1).EndPage();
  const auto bytes = b.Finish();
  TRecordingRender render;
  EXPECT_EQ(Replay(bytes, render, 3), "");
  EXPECT_EQ(PagesText(render), "three ");
  TRecordingRender selected;
  selected.SetSelection("1,3");
  EXPECT_EQ(Replay(bytes, selected), "");
  EXPECT_EQ(PagesText(selected), "one three ");
}

TEST_F(ReaderTest, Macros) {
  TSnpBuilder b;
  b.Header(3, 1, 9999, "T");
  for (int n = 1; n <= 3; ++n) {
    b.Page(n);
    std::string text;
    for (int code : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40})
      text += MacroPlaceholder(code) + "|";
    b.Text(rcLeftText, text, 0, 0);
    b.Text(rcLeftText, MacroPlaceholder(0) + " " + MacroPlaceholder(7), 0, 0);
    b.EndPage();
  }
  TRecordingRender render;
  render.MacroStrings() = {"first"};
  render.SetSelection("3");
  EXPECT_EQ(Replay(b.Finish(), render), "");
  EXPECT_EQ(render.Only({"LeftText"}),
            (std::vector<std::string>{"LeftText(1|9999|3|3||Render|Render|Render|first|||,0,0)",
                                      "LeftText(1/5/2026 09:00,0,0)"}));
}

TEST_F(ReaderTest, VariablesInEveryValueForm) {
  TSnpBuilder b;
  b.Header(1);
  b.Page(1);
  // immediate
  b.Byte(rcVariable).Str("Imm").Byte(3).Byte(3).Raw({'a', 'b', 'c'});
  // reserved slot, filled with 2 bytes
  const size_t filled_slot = b.Pos() + 1 + 1 + 6;
  std::vector<uint8_t> slot(128, 0);
  slot[0] = 'x';
  slot[1] = 'y';
  b.Byte(rcVariable).Str("Filled").Byte(128).Byte(2).Raw(slot);
  // reserved slot never filled: offset 0
  b.Byte(rcVariable).Str("Never").Byte(128).Byte(255).Raw(std::vector<uint8_t>(128, 0));
  // pointer (negative offset: absolute value used) to the filled slot
  b.Byte(rcVariable).Str("Ptr").Byte(4).Byte(254).Int(-static_cast<int32_t>(filled_slot));
  b.Text(rcLeftText,
         VariablePlaceholder("imm") + "," + VariablePlaceholder("FILLED") + "," +
             VariablePlaceholder("Never") + "," + VariablePlaceholder("Ptr") + "," +
             VariablePlaceholder("none"),
         0, 0);
  b.EndPage();
  TRecordingRender render;
  EXPECT_EQ(Replay(b.Finish(), render), "");
  EXPECT_EQ(render.Only({"LeftText"}), (std::vector<std::string>{"LeftText(abc,xy,,xy,,0,0)"}));
}

TEST_F(ReaderTest, OutputFilterHidesDrawingButNotState) {
  const auto bytes = OnePage([](auto& b) {
    b.Byte(rcAllowPreviewOnly);
    b.Text(rcLeftText, "hidden", 1, 1);
    b.Byte(rcPenColor).Int(5);
    b.Byte(rcMoveTo).Singles({2, 2});
    b.Byte(rcAllowAll);
    b.Byte(rcLineTo).Singles({3, 3});
    b.Text(rcLeftText, "shown", 1, 1);
  });
  TRecordingRender render;
  render.LogState = false;
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(Drawn(render), (std::vector<std::string>{"AllowPreviewOnly", "AllowAll", "MoveTo(2,2)",
                                                     "LineTo(3,3)", "LeftText(shown,1,1)"}));
  // A renderer of class 1 (preview) draws everything.
  TRecordingRender preview;
  preview.OutputKind = 1;
  preview.LogState = false;
  Replay(bytes, preview);
  EXPECT_EQ(preview.Only({"LeftText"}).size(), 2u);
  // Classes above 7 never draw.
  TRecordingRender odd;
  odd.OutputKind = 9;
  Replay(bytes, odd);
  EXPECT_TRUE(odd.Only({"LeftText", "LineTo"}).empty());
}

TEST_F(ReaderTest, FormattedTextIsMeasuredAndCentred) {
  // A code block that switches bold on, then two letters, centred on x = 2: measured in
  // bold (0.4 inch), so drawn from 1.8.
  const auto bytes = OnePage([](auto& b) {
    b.Text(rcCenterText,
           "\x01"
           "B1\x04"
           "ab",
           2, 1);
    b.Text(rcRightText,
           "a\x01"
           "B1\x04"
           "bc",
           5, 1);
    b.Text(rcLeftText,
           "\x01"
           "r\x04"
           "x\x01"
           "NTimes\x02Z20\x02"
           "C255\x04"
           "y",
           1, 1);
  });
  TRecordingRender render;
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(Drawn(render),
            (std::vector<std::string>{
                "FontChanged(Arial,10,1,0,h0.139,w0,r0,cs1)", "LeftText(ab,1.8,1)",
                // right: "a" in bold left over from the last record (0.2), "bc" bold (0.4)
                "FontChanged(Arial,10,1,0,h0.139,w0,r0,cs1)", "LeftText(a,4.4,1)",
                "FontChanged(Arial,10,1,0,h0.139,w0,r0,cs1)", "LeftText(bc,4.6,1)",
                "FontChanged(Arial,10,0,0,h0.139,w0,r0,cs1)", "LeftText(x,1,1)",
                "FontChanged(Times,20,0,255,h0.278,w0,r0,cs1)", "LeftText(y,1.1,1)"}));
}

TEST_F(ReaderTest, JustifiedTextSpreadsTheGaps) {
  // Two words "ab cd" (0.5 inch natural) over 1.5 inch: one blank, gap 1.0.
  const auto bytes = OnePage([](auto& b) {
    b.Byte(rcBlockText)
        .Single(1)
        .Str(
            "\x01\x04"
            "ab cd")
        .Single(1)
        .Single(1.5);
  });
  TRecordingRender render;
  render.LogState = false;
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(Drawn(render), (std::vector<std::string>{"LeftText(ab,1,1)", "RightText( cd,2.5,1)"}));
}

TEST_F(ReaderTest, FormattedTextSegmentsAndCodeValues) {
  // Plain text before the first group, two codes in one group, an empty group, two groups
  // in a row, a face name with an ignored 0x03, an empty size value (the size stays), and
  // a group left open at the end that carries no text.
  const auto bytes = OnePage([](auto& b) {
    b.Text(rcLeftText,
           "lead\x01"
           "B1\x02"
           "C255\x04"
           "bold\x01\x04"
           "same\x01"
           "B0\x04\x01"
           "NTimes\x03 New\x02Z\x04"
           "face\x01"
           "B1",
           1, 1);
  });
  TRecordingRender render;
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(Drawn(render),
            (std::vector<std::string>{
                "FontChanged(Arial,10,0,0,h0.139,w0,r0,cs1)", "LeftText(lead,1,1)",
                "FontChanged(Arial,10,1,255,h0.139,w0,r0,cs1)", "LeftText(bold,1.4,1)",
                "FontChanged(Arial,10,1,255,h0.139,w0,r0,cs1)", "LeftText(same,2.2,1)",
                "FontChanged(Times New,10,0,255,h0.139,w0,r0,cs1)", "LeftText(face,3,1)",
                "FontChanged(Times New,10,1,255,h0.139,w0,r0,cs1)", "LeftText(,3.4,1)"}));
}

TEST_F(ReaderTest, JustifiedTextWidensBlanksAtSegmentStarts) {
  // "ab" bold (0.4), " cd ef" (0.6), " gh " bold (0.8): 1.8 inch natural, three inner
  // blanks, over 2.7 inch: each inner blank widens by 0.3, also the ones that start a
  // segment; the trailing blank keeps its width and ends at 1 + 2.7.
  const auto bytes = OnePage([](auto& b) {
    b.Byte(rcBlockText)
        .Single(1)
        .Str(
            "\x01"
            "B1\x04"
            "ab\x01"
            "B0\x04"
            " cd ef\x01"
            "B1\x04"
            " gh ")
        .Single(1)
        .Single(2.7);
  });
  TRecordingRender render;
  render.LogState = false;
  EXPECT_EQ(Replay(bytes, render), "");
  EXPECT_EQ(Drawn(render), (std::vector<std::string>{"LeftText(ab,1,1)", "LeftText( cd,1.7,1)",
                                                     "RightText( ef,2.6,1)", "LeftText( gh,2.9,1)",
                                                     "RightText( ,3.7,1)"}));
}

TEST_F(ReaderTest, GraphicBackReferencesAndKinds) {
  const auto bmp = Bitmap2x2();
  TSnpBuilder b;
  b.Header(1);
  b.Page(1);
  b.Byte(rcDraw);
  const size_t size_at = b.Pos() + 1;
  Graphic(b, kGraphicBitmap, bmp);
  b.Singles({1, 1});
  b.Byte(rcDraw)
      .Byte(kGraphicBitmap | kGraphicBackRef)
      .Int(static_cast<int32_t>(size_at))
      .Singles({2, 2});
  // Another graphic class: its data is skipped and nothing is drawn.
  b.Byte(rcDraw);
  Graphic(b, kGraphicOther, {1, 2, 3});
  b.Singles({3, 3});
  b.Text(rcLeftText, "after", 0, 0);
  b.EndPage();
  TRecordingRender render;
  EXPECT_EQ(Replay(b.Finish(), render), "");
  EXPECT_EQ(Drawn(render), (std::vector<std::string>{"Draw(1,1,TBitmap)", "Draw(2,2,TBitmap)",
                                                     "LeftText(after,0,0)"}));
}

TEST_F(ReaderTest, NonBitmapWhereABitmapIsNeededIsAnInvalidCast) {
  std::vector<uint8_t> icon = {0, 0, 1, 0, 0, 0};
  TRecordingRender render;
  const auto bytes = OnePage([&](auto& b) {
    b.Byte(rcPrintBitmap);
    Graphic(b, kGraphicIcon, icon);
    b.Singles({1, 2, 3, 4});
  });
  TMemoryStream stream(bytes);
  TKWConverter converter(stream, render);
  EXPECT_THROW(converter.Execute(0), Exception);
  EXPECT_EQ(render.DocEnds, 1);
}

// ---- Damaged streams -----------------------------------------------------------------------

struct DamageCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
  std::string Error;
  int DocEnds;
};

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

TEST_F(ReaderTest, DamagedStreamsGiveClearErrorsAndEndTheDocument) {
  const auto good = Pages(2);
  const std::vector<DamageCase> cases = {
      {"header code",
       [] {
         return std::vector<uint8_t>{'X', 1, 2};
       },
       "Unexpected header code [88] found in report file.", 0},
      {"empty", [] { return std::vector<uint8_t>{}; }, "Stream read error", 0},
      {"truncated header", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 20); },
       "Stream read error", 0},
      {"truncated page", [&] { return Truncated(good, 3); }, "Stream read error", 1},
      {"unknown code", [] { return OnePage([](auto& b) { b.Byte(44); }); },
       "Unexpected code [44] found in report file.", 1},
      {"page head inside a page", [] { return OnePage([](auto& b) { b.Byte(rcPageBegin); }); },
       "Unexpected code [80] found in report file.", 1},
      {"no page head",
       [] {
         TSnpBuilder b;
         b.Header(1).Byte(rcLeftText).Raw(std::vector<uint8_t>(40, 0));
         return b.Finish();
       },
       "Unexpected code found in report file.", 1},
      {"page count 0",
       [] {
         TSnpBuilder b;
         b.Header(0);
         return b.Finish();
       },
       "Report file contains no pages.", 0},
      {"page count beyond the file",
       [] {
         TSnpBuilder b;
         b.Header(2000000000);
         b.Page(1).EndPage();
         return b.Finish();
       },
       "Page count [2000000000] in report file is larger than the file can hold.", 0},
      {"graphic size beyond the stream",
       [] { return OnePage([](auto& b) { b.Byte(rcDraw).Byte(kGraphicBitmap).Int(0x7FFFFFF0); }); },
       "Stream read error", 1},
      {"negative graphic size",
       [] { return OnePage([](auto& b) { b.Byte(rcDraw).Byte(kGraphicBitmap).Int(-5); }); },
       "Stream read error", 1},
      {"back reference outside the stream",
       [] {
         return OnePage([](auto& b) {
           b.Byte(rcDraw).Byte(kGraphicBitmap | kGraphicBackRef).Int(1 << 30).Singles({1, 1});
         });
       },
       "Stream read error", 1},
      {"back reference before the stream",
       [] {
         return OnePage([](auto& b) {
           b.Byte(rcDraw).Byte(kGraphicBitmap | kGraphicBackRef).Int(-8).Singles({1, 1});
         });
       },
       "Stream read error", 1},
      {"huge polygon", [] { return OnePage([](auto& b) { b.Byte(rcPolygon).Word(30000); }); },
       "Stream read error", 1},
      {"huge data stream",
       [] { return OnePage([](auto& b) { b.Byte(rcPrintDataStream).Int(1 << 30); }); },
       "Stream read error", 1},
      {"huge image", [] { return OnePage([](auto& b) { b.Byte(rcPrintImageRect).Int(1 << 30); }); },
       "Stream read error", 1},
      {"variable pointer outside",
       [] {
         return OnePage(
             [](auto& b) { b.Byte(rcVariable).Str("v").Byte(4).Byte(254).Int(1 << 30); });
       },
       "Stream read error", 1},
      {"variable pointer loop",
       [] {
         TSnpBuilder b;
         b.Header(1);
         b.Page(1);
         const size_t field = b.Pos() + 1 + 2;
         b.Byte(rcVariable).Str("v").Byte(4).Byte(254).Int(static_cast<int32_t>(field));
         b.EndPage();
         return b.Finish();
       },
       "", 1},
  };
  for (const auto& c : cases) {
    TRecordingRender render;
    const std::string error = Replay(c.Make(), render);
    if (c.Error.empty()) {
      EXPECT_NE(error.find("Variable value pointers loop"), std::string::npos) << c.Name << error;
    } else {
      EXPECT_EQ(error, c.Error) << c.Name;
    }
    EXPECT_EQ(render.DocEnds, c.DocEnds) << c.Name;
    EXPECT_EQ(render.DocBegins, c.DocEnds) << c.Name;
  }
}

TEST_F(ReaderTest, LoopingPageLinksEndInAnError) {
  // Page 2's links point at itself and its number never reaches 5.
  TSnpBuilder b;
  b.Header(2);
  b.Page(1).EndPage();
  b.Page(2).EndPage();
  auto bytes = b.Finish();
  const auto page2 = static_cast<int32_t>(b.PageOffsets()[1]);
  for (int i = 0; i < 4; ++i) bytes[page2 + 5 + i] = static_cast<uint8_t>(page2 >> (8 * i));
  TRecordingRender render;
  EXPECT_EQ(Replay(bytes, render, 5), "Page links in report file are damaged.");
  EXPECT_EQ(render.DocEnds, 1);
}

TEST_F(ReaderTest, SelfReferencingVariableEnds) {
  const auto bytes = OnePage([](auto& b) {
    const std::string self = VariablePlaceholder("v");
    b.Byte(rcVariable)
        .Str("v")
        .Byte(static_cast<uint8_t>(self.size() + 1))
        .Byte(static_cast<uint8_t>(self.size() + 1))
        .Raw(std::vector<uint8_t>(self.begin(), self.end()))
        .Byte('!');
    b.Text(rcLeftText, self, 0, 0);
  });
  TRecordingRender render;
  EXPECT_EQ(Replay(bytes, render), "");
  ASSERT_EQ(render.Only({"LeftText"}).size(), 1u);
}

TEST_F(ReaderTest, RenderEntryPointsAndBusyFlag) {
  const auto bytes = Pages(2);
  struct TPagedRender : TRecordingRender {
    using TKWRender::SetInputStream;
  } render;
  TMemoryStream stream(bytes);
  render.Render(&stream);
  EXPECT_EQ(PagesText(render), "P1/1 P2/2 ");
  EXPECT_FALSE(render.Busy());
  EXPECT_EQ(render.Converter(), nullptr);
  // Render does not keep the caller's stream: nothing is left to replay a page from.
  render.Log.clear();
  render.RenderPage(2);
  EXPECT_EQ(PagesText(render), "");
  // With an input stream set, one page is replayed.
  render.SetInputStream(&stream);
  render.RenderPage(2);
  EXPECT_EQ(PagesText(render), "P2/2 ");
  // A failure leaves the renderer idle.
  TMemoryStream bad(std::vector<uint8_t>{'Z', 0x0A, 0x14});
  EXPECT_THROW(render.Render(&bad), EReadError);
  EXPECT_FALSE(render.Busy());
  // A missing file names the file.
  try {
    render.Render(std::string("/nonexistent/report.snp"));
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/report.snp"), std::string::npos);
  }
}

TEST(RenderBase, WordHelpers) {
  TKWRender render(nullptr);
  EXPECT_EQ(render.CountInnerSpaces("  a b  c  "), 3);
  EXPECT_EQ(render.CountInnerSpaces("   "), 0);
  std::string text = "  ab cd";
  std::string word;
  render.NextWord(text, word);
  EXPECT_EQ(word, "  ab");
  EXPECT_EQ(text, " cd");
  render.NextWord(text, word);
  EXPECT_EQ(word, " cd");
  EXPECT_EQ(text, "");
  std::string blanks;
  text = "  x y";
  render.SplitLeadingBlanks(text, blanks);
  EXPECT_EQ(blanks, "  ");
  EXPECT_EQ(text, "x y");
  text = "   ";
  render.SplitLeadingBlanks(text, blanks);
  EXPECT_EQ(text, "");
  double x = 1, y = 1;
  render.AdvancePos(x, y, 2);
  EXPECT_DOUBLE_EQ(x, 3);
  EXPECT_EQ(render.InchToDeviceX(1.5), 108);
}

TEST(RenderBase, OutputFilterOperations) {
  TKWRender render(nullptr);
  EXPECT_TRUE(render.OutputAllowed());
  render.AllowPreviewOnly();
  EXPECT_EQ(render.OutputFilter(), 0x1E);
  EXPECT_FALSE(render.OutputAllowed());
  render.AllowPrinterOnly();
  EXPECT_EQ(render.OutputFilter(), 0x1D);
  render.AllowAll();
  EXPECT_EQ(render.OutputFilter(), 0x1F);
}

TEST(RenderRegistry, ListsActiveRenderersInOrder) {
  const size_t before = GetRenderList().size();
  {
    TKWRender a(nullptr);
    a.SetDisplayName("Alpha");
    a.SetFileExtension("*.a");
    TKWRender b(nullptr);
    b.SetDisplayName("Beta");
    b.SetFileExtension("*.b");
    TKWRender c(nullptr);
    c.SetDisplayName("Gamma");
    c.SetActive(false);
    auto list = GetRenderList();
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(list[before].first, "Alpha");
    EXPECT_EQ(list[before].second, &a);
    EXPECT_EQ(list[before + 1].first, "Beta");
    EXPECT_NE(GetRenderFilter().find("Alpha|*.a|Beta|*.b"), std::string::npos);
    TStringList strings;
    strings.Add("stale");
    GetRenderList(strings);
    ASSERT_EQ(strings.Count(), static_cast<int>(before + 2));
    EXPECT_EQ(strings.Strings(static_cast<int>(before)), "Alpha");
    EXPECT_EQ(strings.Objects(static_cast<int>(before)), &a);
  }
  EXPECT_EQ(GetRenderList().size(), before);
}

TEST(RenderStream, PrintsToItsOutput) {
  TKWRenderStream render(nullptr);
  TMemoryStream out;
  render.SetOutputStream(&out);
  render.Print("a");
  render.PrintLn("b");
  render.PrintF("%d-%s", {4, "x"});
  render.Print("");
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "ab\r\n4-x");
  render.CloseFileStream();
  EXPECT_EQ(render.OutputStream(), nullptr);
}

}  // namespace
}  // namespace lumo::test
