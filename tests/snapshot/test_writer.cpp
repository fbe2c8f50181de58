// The snapshot writer: exact bytes of the header, page heads, links, strings, graphics and
// variables; state recorded only on change; output filters; stream modes; AbortPage; and
// replays of what it wrote through the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RecordingRender.h"
#include "platform/Bitmap.h"
#include "snapshot/KwFiler.h"
#include "snapshot/KwRender.h"
#include "snapshot/SnpFormat.h"

namespace lumo::test {
namespace {

using namespace snp;

using TPrintFunc = std::function<void(TLmSNPWriter&)>;

// Runs a report whose OnPrint is `print` and returns the snapshot bytes.
std::vector<uint8_t> Generate(const TPrintFunc& print,
                              const std::function<void(TLmSNPWriter&)>& setup = nullptr) {
  TLmSNPWriter writer(nullptr);
  TMemoryStream stream;
  writer.SetStreamMode(TStreamMode::smUser);
  writer.SetUserStream(&stream);
  writer.SetTitle("T");
  if (setup) setup(writer);
  writer.OnPrint = [&](TObject*) { print(writer); };
  writer.Execute();
  return stream.Bytes();
}

struct TParsedPage {
  int64_t Offset = 0;
  int32_t Prev = 0;
  int32_t Next = 0;
  int32_t PageNo = 0;
};

struct TParsed {
  int32_t PageCount = 0;
  int64_t FirstPageOffset = 0;
  std::vector<TParsedPage> Pages;  // following NextPagePos from the first page
};

TParsed Parse(const std::vector<uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  TByteDecoder in(stream);
  TParsed parsed;
  EXPECT_EQ(in.Byte(), 'Z');
  EXPECT_EQ(in.Word(), 5130);
  in.String();
  parsed.PageCount = in.Int32();
  in.Skip(4 + 4 + 24 + 1 + 2 + 1 + 1 + 8);
  in.String();
  parsed.FirstPageOffset = in.Position();
  int64_t at = parsed.FirstPageOffset;
  for (int guard = 0; guard < 100 && at > 0; ++guard) {
    in.Seek(at);
    EXPECT_EQ(in.Byte(), rcPageBegin);
    TParsedPage page;
    page.Offset = at;
    page.Prev = in.Int32();
    page.Next = in.Int32();
    page.PageNo = in.Int32();
    parsed.Pages.push_back(page);
    at = page.Next;
  }
  return parsed;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSnapshotTextMeasurer(
        [](const TSaveFont&, std::string_view text) { return text.size() * 0.1; });
  }
  void TearDown() override { SetSnapshotTextMeasurer(nullptr); }

  static TRecordingRender& Replay(const std::vector<uint8_t>& bytes, TRecordingRender& render) {
    TMemoryStream stream(bytes);
    render.Render(&stream);
    return render;
  }
};

TEST_F(WriterTest, OnePageStreamHeaderAndLinks) {
  const auto bytes = Generate([](TLmSNPWriter& w) { w.PrintData("x"); });
  const TParsed parsed = Parse(bytes);
  EXPECT_EQ(parsed.PageCount, 1);
  ASSERT_EQ(parsed.Pages.size(), 1u);
  EXPECT_EQ(parsed.Pages[0].Prev, 0);
  EXPECT_EQ(parsed.Pages[0].Next, 0);
  EXPECT_EQ(parsed.Pages[0].PageNo, 1);
  // Header fields: title "T", then PageCount, FirstPage 1, LastPage 9999, paper 8.5 x 11.
  TMemoryStream stream(bytes);
  TByteDecoder in(stream);
  in.Skip(3);
  EXPECT_EQ(in.String(), "T");
  in.Int32();
  EXPECT_EQ(in.Int32(), 1);
  EXPECT_EQ(in.Int32(), 9999);
  EXPECT_DOUBLE_EQ(in.Single(), 8.5);
  EXPECT_DOUBLE_EQ(in.Single(), 11.0);
  in.Skip(16);
  EXPECT_EQ(in.Byte(), 0);    // orientation
  EXPECT_EQ(in.Word(), 265);  // bin
  in.Skip(2);
  EXPECT_EQ(in.Word(), 1);  // copies
  EXPECT_EQ(in.Word(), 1);  // paper size
  // The stream ends with the page's last record and code 82.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.end() - 4, bytes.end())),
            (std::vector<uint8_t>{rcPrintData, 1, 'x', rcPageEnd}));
  TRecordingRender render;
  Replay(bytes, render);
  EXPECT_EQ(render.Only({"PrintData"}), (std::vector<std::string>{"PrintData(x)"}));
}

TEST_F(WriterTest, OnePageStreamByteForByte) {
  double sample_width = 0;
  int xdpi = 0;
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    sample_width = w.UnitsToInches(w.TextWidth(std::string(kFontSampleText)));
    xdpi = w.XDPI();
    w.PrintData("x");
  });
  TByteEncoder e;
  e.Byte('Z');
  e.Word(5130);
  e.String("T");
  e.Int32(1);     // PageCount, patched
  e.Int32(1);     // FirstPage
  e.Int32(9999);  // LastPage
  for (double v : {8.5, 11.0, 0.0, 0.0, 0.0, 0.0}) e.Single(v);
  e.Byte(0);  // orientation
  e.Word(265);
  e.Byte(0);  // collate
  e.Byte(0);  // duplex
  for (uint16_t v : {1, 1, 0, 0}) e.Word(v);
  e.String("");
  const size_t page = e.Bytes().size();
  e.Byte(rcPageBegin);
  e.Int32(0);
  e.Int32(0);
  e.Int32(1);
  e.Single(8.5);
  e.Single(11.0);
  e.Byte(0);
  e.Word(512);
  e.Byte(rcBrushColor);
  e.Colour(clWhite);
  e.Byte(rcBrushStyle);
  e.Byte(0);
  e.Byte(rcBrushBitmap);
  e.Byte(0);
  e.Byte(rcFontName);
  e.String("Arial");
  e.Byte(rcFontColor);
  e.Colour(clBlack);
  e.Byte(rcFontPitch);
  e.Byte(0);
  e.Byte(rcFontCharset);
  e.Byte(1);
  for (uint8_t code : {rcFontBold, rcFontItalic, rcFontUnderline, rcFontStrikeOut,
                       rcFontSuperscript, rcFontSubscript}) {
    e.Byte(code);
    e.Byte(0);
  }
  e.Byte(rcFontRotation);
  e.Word(0);
  e.Byte(rcFontAlign);
  e.Byte(0);
  e.Byte(rcFontSize);
  e.Single(10.0 / 72);
  e.Single(sample_width);
  e.Byte(rcPenColor);
  e.Colour(clBlack);
  e.Byte(rcPenMode);
  e.Byte(static_cast<uint8_t>(TPenMode::pmCopy));
  e.Byte(rcPenStyle);
  e.Byte(0);
  e.Byte(rcPenWidth);
  e.Single(1.0 / xdpi);
  e.Byte(rcScaleX);
  e.Single(100);
  e.Byte(rcScaleY);
  e.Single(100);
  e.Byte(rcTextBKMode);
  e.Byte(0);
  e.Byte(rcBKColor);
  e.Colour(clWhite);
  e.Byte(rcPrintData);
  e.String("x");
  e.Byte(rcPageEnd);
  EXPECT_EQ(Parse(bytes).FirstPageOffset, static_cast<int64_t>(page));
  EXPECT_EQ(bytes, e.Bytes());
}

TEST_F(WriterTest, PageHeadRestatesStateInOrder) {
  const auto bytes = Generate([](TLmSNPWriter&) {});
  const TParsed parsed = Parse(bytes);
  TMemoryStream stream(bytes);
  TByteDecoder in(stream);
  in.Seek(parsed.Pages[0].Offset + 1 + 12 + 8 + 1 + 2);
  std::vector<int> codes;
  for (;;) {
    const uint8_t code = in.Byte();
    codes.push_back(code);
    if (code == rcPageEnd) break;
    switch (code) {
      case rcBrushColor:
      case rcFontColor:
      case rcPenColor:
      case rcBKColor:
      case rcScaleX:
      case rcScaleY:
      case rcPenWidth:
        in.Skip(4);
        break;
      case rcFontName:
        in.String();
        break;
      case rcFontSize:
        in.Skip(8);
        break;
      case rcFontRotation:
        in.Skip(2);
        break;
      case rcLineHeight:
        in.Skip(12);
        break;
      default:
        in.Skip(1);
        break;
    }
  }
  // Records 83 may follow from line-height updates; the restatement comes first.
  const std::vector<int> expected = {41, 42, 43, 51, 52, 53, 63, 55, 57, 56, 58, 59,
                                     60, 61, 62, 54, 71, 72, 73, 74, 28, 29, 26, 27};
  ASSERT_GE(codes.size(), expected.size());
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + expected.size()), expected);
}

TEST_F(WriterTest, StringPrefixes) {
  for (size_t n : {191u, 192u, 16383u, 20000u}) {
    const auto bytes = Generate([n](TLmSNPWriter& w) { w.PrintData(std::string(n, 'a')); });
    const size_t stored = std::min<size_t>(n, kMaxString);
    const size_t prefix = StringPrefixSize(stored);
    const size_t record = bytes.size() - 1 - stored - prefix - 1;
    EXPECT_EQ(bytes[record], rcPrintData) << n;
    if (n == 191) {
      EXPECT_EQ(bytes[record + 1], 191);
    }
    if (n == 192) {
      EXPECT_EQ(bytes[record + 1], 0xC0);
      EXPECT_EQ(bytes[record + 2], 0xC0);
    }
    if (n >= 16383) {
      EXPECT_EQ(bytes[record + 1], 0xFF);
      EXPECT_EQ(bytes[record + 2], 0xFF);
    }
  }
}

// A report of `pages` pages; page n prints "G<n>" (its generated number).
TPrintFunc PagesReport(int pages) {
  return [pages](TLmSNPWriter& w) {
    for (int n = 1; n <= pages; ++n) {
      if (n > 1) w.NewPage();
      w.PrintLeftInch("G" + std::to_string(n), 1);
    }
  };
}

std::string ReplayedTexts(const std::vector<uint8_t>& bytes, const std::string& selection = "") {
  TRecordingRender render;
  render.SetSelection(selection);
  TMemoryStream stream(bytes);
  render.Render(&stream);
  std::string s;
  for (const auto& line : render.Only({"LeftText"})) s += line.substr(9, line.find(',') - 9) + " ";
  return s;
}

TEST_F(WriterTest, PagesOutsideTheSelectionAreLeftOutAndLinksSkipNothing) {
  struct Case {
    int First;
    int Last;
    const char* Selection;
    const char* Texts;
  } cases[] = {
      {1, 9999, "", "G1 G2 G3 G4 G5 "},
      {1, 9999, "1,4-5", "G1 G4 G5 "},
      {3, 4, "", "G3 G4 "},
  };
  for (const auto& c : cases) {
    const auto bytes = Generate(PagesReport(5), [&](TLmSNPWriter& w) {
      w.SetFirstPage(c.First);
      w.SetLastPage(c.Last);
      w.SetSelection(c.Selection);
    });
    const TParsed parsed = Parse(bytes);
    const int count = static_cast<int>(parsed.Pages.size());
    EXPECT_EQ(parsed.PageCount, count) << c.Selection;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(parsed.Pages[i].PageNo, i + 1);
      EXPECT_EQ(parsed.Pages[i].Prev, i == 0 ? 0 : parsed.Pages[i - 1].Offset);
    }
    EXPECT_EQ(parsed.Pages.back().Next, 0);
    EXPECT_EQ(ReplayedTexts(bytes), c.Texts) << c.Selection;
    // Backwards and forwards through the links.
    EXPECT_EQ(ReplayedTexts(bytes, "2"), std::string(c.Texts).substr(3, 3)) << c.Selection;
  }
}

TEST_F(WriterTest, GraphicWrittenOnceAndReferencedBack) {
  TBitmap bitmap(3, 2);
  const auto data = bitmap.SaveToBytes();
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    w.Draw(1, 1, &bitmap);
    w.RegisterGraphic(1);
    w.ReuseGraphic(1);
    w.Draw(2, 2, &bitmap);
  });
  // The data is stored once; the second graphic is the kind with bit 7 and the offset of
  // the first one's size field.
  const auto found = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
  ASSERT_NE(found, bytes.end());
  EXPECT_EQ(std::search(found + 1, bytes.end(), data.begin(), data.end()), bytes.end());
  const size_t size_field = static_cast<size_t>(found - bytes.begin()) - 4;
  const size_t second = size_field + 4 + data.size() + 8;  // after the first Draw's point
  ASSERT_LT(second + 6, bytes.size());
  EXPECT_EQ(bytes[second], rcDraw);
  EXPECT_EQ(bytes[second + 1], kGraphicBitmap | kGraphicBackRef);
  TMemoryStream stream(bytes);
  TByteDecoder in(stream);
  in.Seek(static_cast<int64_t>(second + 2));
  EXPECT_EQ(in.Int32(), static_cast<int32_t>(size_field));
  TRecordingRender render;
  Replay(bytes, render);
  EXPECT_EQ(render.Only({"Draw"}),
            (std::vector<std::string>{"Draw(1,1,TBitmap)", "Draw(2,2,TBitmap)"}));
}

TEST_F(WriterTest, GraphicRegistryIndexChecks) {
  TLmSNPWriter w(nullptr);
  for (int bad : {0, 11}) {
    try {
      w.RegisterGraphic(bad);
      FAIL();
    } catch (const EKwentor& e) {
      EXPECT_STREQ(e.what(), "RegisterGraphic: Index must be between 1 and 10");
    }
  }
  EXPECT_THROW(w.ReuseGraphic(0), EKwentor);
  EXPECT_THROW(w.UnregisterGraphic(11), EKwentor);
  EXPECT_NO_THROW(w.RegisterGraphic(10));
}

TEST_F(WriterTest, VariableSetAfterTheLastPage) {
  std::string placeholder;
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    placeholder = w.PIVar("Total");
    w.PrintLeftInch("Sum " + placeholder, 1);
    w.NewPage();
    w.PrintLeftInch("Again " + w.PIVar("total"), 1);
    w.SetPIVar("Total", "42");
  });
  EXPECT_EQ(placeholder, VariablePlaceholder("Total"));
  const std::vector<uint8_t> tag(placeholder.begin(), placeholder.end());
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()), bytes.end());
  // The reserved slot holds the value.
  const std::vector<uint8_t> filled = {kSlotSize, 2, '4', '2'};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), filled.begin(), filled.end()), bytes.end());
  EXPECT_EQ(ReplayedTexts(bytes), "Sum 42 Again 42 ");
  // Page 2 alone knows the value through its page head's pointer record.
  EXPECT_EQ(ReplayedTexts(bytes, "2"), "Again 42 ");
}

TEST_F(WriterTest, VariableValueForms) {
  const std::string long_value(200, 'v');
  const std::string longer(300, 'w');
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    w.SetYPos(1);
    // A reserved slot keeps the first 128 bytes.
    w.PrintLeftInch(w.PIVar("Slot"), 1);
    w.SetPIVar("Slot", long_value);
    // An immediate value is cut to 253 bytes, never 254 or 255.
    w.SetPIVar("Imm", longer);
    w.PrintLeftInch(w.PIVar("Imm"), 1);
    // An immediate value then used through PIVar points at the immediate value.
    w.SetPIVar("Both", "b");
    w.PrintLeftInch(w.PIVar("Both"), 1);
  });
  TRecordingRender render;
  Replay(bytes, render);
  const auto texts = render.Only({"LeftText"});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "LeftText(" + long_value.substr(0, 128) + ",1,1)");
  EXPECT_EQ(texts[1], "LeftText(" + longer.substr(0, 253) + ",1,1)");
  EXPECT_EQ(texts[2], "LeftText(b,1,1)");
}

TEST_F(WriterTest, OutputFilterRecordsOnlyChanges) {
  const auto bytes = Generate([](TLmSNPWriter& w) {
    w.AllowAll();
    w.AllowAll();
    w.PrintData("a");
    w.AllowPreviewOnly();
    w.AllowPreviewOnly();
    w.AllowAll();
  });
  TRecordingRender render;
  Replay(bytes, render);
  EXPECT_EQ(render.Only({"Allow"}), (std::vector<std::string>{"AllowPreviewOnly", "AllowAll"}));
}

TEST_F(WriterTest, StateRecordedOnlyOnChange) {
  const auto bytes = Generate([](TLmSNPWriter& w) {
    TBrush& brush = w.DeviceCanvas().Brush();
    brush.SetColor(clRed);
    brush.SetColor(clRed);
    w.DeviceCanvas().Pen().SetColor(clBlue);
    w.SetBold(true);
    w.SetBold(true);
  });
  TRecordingRender render;
  Replay(bytes, render);
  // One brush colour after the page head's three brush records; one pen colour after its
  // four pen records.
  EXPECT_EQ(render.Only({"BrushChanged"}).size(), 3u + 1u);
  EXPECT_EQ(render.Only({"BrushChanged"}).back(), "BrushChanged(255,0,-)");
  EXPECT_EQ(render.Only({"PenChanged"}).size(), 4u + 1u);
  const auto fonts = render.Only({"FontChanged"});
  ASSERT_FALSE(fonts.empty());
  EXPECT_NE(fonts.back().find(",1,0,"), std::string::npos) << fonts.back();  // bold
}

TEST_F(WriterTest, CodedTextLeavesTheReplayedFontAsTheCanvasHasIt) {
  // Measuring coded text writes no font records; after a coded record the next text
  // restates the font, so it is not drawn in what the code group left in the reader.
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    w.SetFont("Arial", 10);
    w.PrintLeft("plain", 1);
    (void)w.TextWidth(
        "\x01Z18\x02"
        "B1\x02"
        "C255\x04"
        "measured only");
    w.PrintLeft(
        "\x01Z18\x02"
        "B1\x02"
        "C255\x04"
        "coded",
        1);
    w.PrintLeft("after", 1);
  });
  TRecordingRender render;
  Replay(bytes, render);
  std::vector<std::string> font_of;  // the font last changed before each text
  std::vector<int> changes_before;   // font changes between a text and the one before it
  std::string font;
  int changes = 0;
  for (const auto& line : render.Only({"FontChanged", "LeftText"})) {
    if (line.rfind("FontChanged", 0) == 0) {
      font = line;
      ++changes;
    } else {
      font_of.push_back(font);
      changes_before.push_back(changes);
      changes = 0;
    }
  }
  ASSERT_EQ(font_of.size(), 3u);
  EXPECT_NE(font_of[1].find("Arial,18,1,255,"), std::string::npos) << font_of[1];
  EXPECT_EQ(font_of[2], font_of[0]);
  // Before "coded": only the reader's own change for its segment.
  EXPECT_EQ(changes_before[1], 1);
}

TEST_F(WriterTest, BrushPatternIsRecordedAndRemoved) {
  TBitmap pattern(2, 2);
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    w.DeviceCanvas().Brush().SetBitmap(&pattern);
    w.FillRect({0, 0, w.XDPI(), w.YDPI()});
    w.DeviceCanvas().Brush().SetBitmap(nullptr);
    w.FillRect({0, 0, w.XDPI(), w.YDPI()});
  });
  TRecordingRender render;
  Replay(bytes, render);
  const auto lines = render.Only({"BrushChanged", "FillRect"});
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"BrushChanged(16777215,0,bmp)", "FillRect(0,0,72,72)",
                                      "BrushChanged(16777215,0,-)", "FillRect(0,0,72,72)"}));
}

TEST_F(WriterTest, PositioningTurnsSpacedTextIntoBlockText) {
  double width = 0;
  const auto bytes = Generate(
      [&](TLmSNPWriter& w) {
        w.SetYPos(1);
        width = w.UnitsToInches(w.TextWidth("ab cd"));
        w.PrintCenterInch("ab cd", 2);
        w.PrintCenterInch("abcd", 2);
        w.SetFontRotation(90);
        w.PrintCenterInch("ab cd", 2);
      },
      [](TLmSNPWriter& w) { w.SetAccuracyMethod(TAccuracyMethod::amPositioning); });
  TRecordingRender render;
  render.LogState = false;
  Replay(bytes, render);
  const auto texts = render.Only({"BlockText", "CenterText"});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "BlockText(ab cd," + Nums({2 - width / 2, 1, width}) + ")");
  EXPECT_EQ(texts[1], "CenterText(abcd,2,1)");
  EXPECT_EQ(texts[2], "CenterText(ab cd,2,1)");
}

TEST_F(WriterTest, PrimitivesRoundTrip) {
  const auto bytes = Generate([](TLmSNPWriter& w) {
    w.Rectangle(1, 1, 2, 2);
    w.TabRectangle(1, 2, 3, 4);
    w.Ellipse(0, 0, 1, 0.5);
    w.RoundRect(1, 1, 3, 3, 0.25, 0.5);
    w.Arc(1, 2, 3, 4, 5, 6, 7, 8);
    w.Chord(1, 2, 3, 4, 5, 6, 7, 8);
    w.Pie(1, 2, 3, 4, 5, 6, 7, 8);
    w.FloodFill(1, 1, clRed, 1);
    w.MoveTo(1, 1);
    w.LineTo(2, 3);  // diagonal: drawn at once
    w.LineTo(2, 5);  // vertical: buffered, drawn at the page end
    w.SetOriginX(1);
    w.Rectangle(0, 0, 1, 1);
    w.SetOriginX(0);
    w.SetScaleX(50);
    w.Rectangle(2, 0, 4, 1);
    w.SetScaleX(100);
    w.SetYPos(2);
    w.PrintBlockInch("x y", 1, 3);
    w.PrintRightInch("r", 7);
    w.SelectBin("Tray");
    w.SetFrameMode(1);
    w.SetTextBKMode(TBKMode::bkOpaque);
  });
  TRecordingRender render;
  render.LogState = false;
  Replay(bytes, render);
  EXPECT_EQ(render.Only({"Rectangle", "Ellipse", "RoundRect", "Arc", "Chord", "Pie", "FloodFill",
                         "MoveTo", "LineTo", "BlockText", "RightText", "SelectBin("}),
            (std::vector<std::string>{
                "Rectangle(1,1,2,2)", "Rectangle(1,2,3,4)", "Ellipse(0,0,1,0.5)",
                "RoundRect(1,1,3,3,0.25,0.5)", "Arc(1,2,3,4,5,6,7,8)", "Chord(1,2,3,4,5,6,7,8)",
                "Pie(1,2,3,4,5,6,7,8)", "FloodFill(1,1,255,1)", "MoveTo(1,1)", "LineTo(2,3)",
                "Rectangle(1,0,2,1)", "Rectangle(1,0,2,1)", "BlockText(x y,1,2,3)",
                "RightText(r,7,2)", "SelectBin(Tray)", "MoveTo(2,3)", "LineTo(2,5)"}));
  EXPECT_EQ(render.FrameMode, 1);
  EXPECT_EQ(render.TextBKMode, 1);
}

TEST_F(WriterTest, CopyRectIsRefused) {
  try {
    Generate([](TLmSNPWriter& w) { w.CopyRect({}, nullptr, {}); });
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "CopyRect() not supported in file mode.");
  }
}

TEST_F(WriterTest, DataLargerThanTheBufferArrivesIntact) {
  std::string data(40000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const auto bytes = Generate([&](TLmSNPWriter& w) {
    for (int i = 0; i < 3000; ++i) w.PrintData("small");
    TMemoryStream source(std::vector<uint8_t>(data.begin(), data.end()));
    w.PrintDataStream(&source, 0);
    w.PrintData("end");
  });
  TRecordingRender render;
  Replay(bytes, render);
  const auto lines = render.Only({"PrintData"});
  ASSERT_EQ(lines.size(), 3002u);
  EXPECT_EQ(lines[3000], "PrintDataStream(" + data + ")");
  EXPECT_EQ(lines[3001], "PrintData(end)");
}

TEST_F(WriterTest, AbortPageDropsThePage) {
  const auto bytes = Generate([](TLmSNPWriter& w) {
    w.PrintLeftInch("one", 1);
    w.NewPage();
    w.PrintLeftInch("dropped " + w.PIVar("v"), 1);
    w.PrintLeftInch(std::string(500, 'x'), 1);
    w.AbortPage();
    w.PrintLeftInch("ignored", 1);
    w.NewPage();
    w.PrintLeftInch("two", 1);
    w.SetPIVar("v", "late");  // its slot went with the dropped page: a new immediate value
  });
  const TParsed parsed = Parse(bytes);
  EXPECT_EQ(parsed.PageCount, 2);
  ASSERT_EQ(parsed.Pages.size(), 2u);
  EXPECT_EQ(parsed.Pages[1].PageNo, 2);
  EXPECT_EQ(parsed.Pages[1].Prev, parsed.Pages[0].Offset);
  EXPECT_EQ(ReplayedTexts(bytes), "one two ");
  EXPECT_EQ(bytes.back(), rcPageEnd);

  // Dropping the last page leaves the stream ending with the page before it.
  const auto last_dropped = Generate([](TLmSNPWriter& w) {
    w.PrintLeftInch("kept", 1);
    w.NewPage();
    w.PrintLeftInch(std::string(300, 'd'), 1);
    w.AbortPage();
  });
  const TParsed kept = Parse(last_dropped);
  EXPECT_EQ(kept.PageCount, 1);
  ASSERT_EQ(kept.Pages.size(), 1u);
  EXPECT_EQ(kept.Pages[0].Next, 0);
  EXPECT_EQ(last_dropped.back(), rcPageEnd);
  EXPECT_EQ(ReplayedTexts(last_dropped), "kept ");
}

TEST_F(WriterTest, StreamModes) {
  const auto dir = std::filesystem::temp_directory_path() / "lumo-h6-writer";
  std::filesystem::create_directories(dir);
  // smFile writes the named file.
  {
    TLmSNPWriter w(nullptr);
    w.SetStreamMode(TStreamMode::smFile);
    w.SetFileName((dir / "a.snp").string());
    w.OnPrint = [&](TObject*) { w.PrintData("f"); };
    w.Execute();
    EXPECT_EQ(ReplayedTexts(ReadFileBytes(w.FileName())), "");
    EXPECT_EQ(ReadFileBytes(w.FileName()).back(), rcPageEnd);
  }
  // smTempFile makes an "LM" file in $TMPDIR and names it in FileName.
  {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    TLmSNPWriter w(nullptr);
    w.SetStreamMode(TStreamMode::smTempFile);
    w.OnPrint = [&](TObject*) { w.PrintData("t"); };
    w.Execute();
    if (old) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    const std::filesystem::path made(w.FileName());
    EXPECT_EQ(made.parent_path(), dir);
    EXPECT_EQ(made.filename().string().substr(0, 2), "LM");
    EXPECT_FALSE(ReadFileBytes(w.FileName()).empty());
  }
  // smMemory keeps the bytes and saves them to FileName when one is set.
  {
    TLmSNPWriter w(nullptr);
    w.SetFileName((dir / "m.snp").string());
    w.OnPrint = [&](TObject*) { w.PrintData("m"); };
    w.Execute();
    EXPECT_EQ(ReadFileBytes(w.FileName()), w.MemoryBytes());
  }
  // smUser without a stream.
  {
    TLmSNPWriter w(nullptr);
    w.SetStreamMode(TStreamMode::smUser);
    try {
      w.Execute();
      FAIL();
    } catch (const EKwentor& e) {
      EXPECT_STREQ(e.what(), "StreamMode is smUser but Stream is nil");
    }
    EXPECT_FALSE(w.Printing());
  }
  std::filesystem::remove_all(dir);
}

TEST_F(WriterTest, FailureDuringPrintingStillCompletesTheStream) {
  TLmSNPWriter w(nullptr);
  TMemoryStream stream;
  w.SetStreamMode(TStreamMode::smUser);
  w.SetUserStream(&stream);
  bool after = false;
  w.OnAfterPrint = [&](TObject*) { after = true; };
  w.OnPrint = [&](TObject*) {
    w.PrintLeftInch("before", 1);
    throw Exception("boom");
  };
  EXPECT_THROW(w.Execute(), Exception);
  EXPECT_TRUE(after);
  EXPECT_FALSE(w.Printing());
  EXPECT_EQ(ReplayedTexts(stream.Bytes()), "before ");
}

TEST_F(WriterTest, AWriterRunsSeveralReports) {
  TLmSNPWriter w(nullptr);
  TMemoryStream stream;
  w.SetStreamMode(TStreamMode::smUser);
  w.SetUserStream(&stream);
  w.OnPrint = [&](TObject*) {
    w.PrintLeftInch(std::string(300, 'l'), 1);
    w.NewPage();
  };
  w.Execute();
  const auto first = stream.Bytes();
  w.OnPrint = [&](TObject*) { w.PrintLeftInch("short", 1); };
  w.Execute();
  EXPECT_LT(stream.Bytes().size(), first.size());
  EXPECT_EQ(ReplayedTexts(stream.Bytes()), "short ");
  EXPECT_EQ(Parse(stream.Bytes()).PageCount, 1);
}

}  // namespace
}  // namespace lumo::test
