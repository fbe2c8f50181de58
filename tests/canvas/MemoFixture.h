// Shared fixture of the memo buffer tests: a recording canvas on a 600-dpi test device
// where every character is 60 pixels (0.1 inch) wide, and helpers that read lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/KwFormat.h"
#include "canvas/KwMemo.h"
#include "canvas/RecordingCanvas.h"

namespace lumo::testing {

struct TMemoLine {
  std::string Text;
  bool Eol;
  bool operator==(const TMemoLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TMemoLine& line) {
  std::string shown;
  for (char c : line.Text) {
    shown += c >= 1 && c <= 4 ? "<" + std::to_string(static_cast<int>(c)) + ">" : std::string(1, c);
  }
  return out << "{'" << shown << "'" << (line.Eol ? " eol" : "") << "}";
}

// Counts the hard line changes (NewLine) besides recording.
class TMemoCanvas : public TRecordingCanvas {
 public:
  using TRecordingCanvas::TRecordingCanvas;
  int new_lines = 0;

 protected:
  void AfterNewLine() override { ++new_lines; }
};

class MemoTest : public ::testing::Test {
 protected:
  MemoTest() : canvas(&device) {
    device.char_pixels = 60;
    memo.SetBaseReport(&canvas);
  }

  void SetUp() override {
    canvas.Start();
    canvas.SetFont("Arial", 12);  // line height 0.2 inch
    canvas.AdjustLine();
  }
  void TearDown() override {
    if (canvas.Printing()) canvas.Finish();
  }

  // Sets the text width in inches (PrintStart 0): the line is 600 x inches + 1 pixels.
  void SetWidth(double inches) {
    memo.SetPrintStart(0);
    memo.SetPrintEnd(inches);
  }

  std::vector<TMemoLine> AllLines() {
    std::vector<TMemoLine> lines;
    while (!memo.AtEnd() && lines.size() < 10000) {
      bool eol = false;
      std::string text = memo.NextLine(eol);
      lines.push_back({text, eol});
    }
    return lines;
  }

  // The lines without their format codes.
  std::vector<TMemoLine> PlainLines() {
    std::vector<TMemoLine> lines = AllLines();
    for (TMemoLine& line : lines) line.Text = StripFormatCodes(line.Text);
    return lines;
  }

  // The log entries of printed text only.
  std::vector<std::string> TextLog() const {
    std::vector<std::string> out;
    for (const std::string& entry : canvas.log) {
      if (entry.rfind("Left", 0) == 0 || entry.rfind("Block", 0) == 0 ||
          entry.rfind("Center", 0) == 0 || entry.rfind("Right", 0) == 0) {
        out.push_back(entry);
      }
    }
    return out;
  }

  TTestDevice device;
  TMemoCanvas canvas;
  TMemoBuf memo;
};

}  // namespace lumo::testing
