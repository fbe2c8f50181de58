// Loads arbitrary coded text (or RTF) into a memo buffer, wraps, measures, prints and edits
// it; failures must be exceptions, never crashes or hangs.
//
// Input: one settings byte, then the text. Settings bits: 0 RTF, 1 keep leading blanks,
// 2 do not parse format codes, 3 hard breaks, 4-7 the text width.
#include <cstddef>
#include <cstdint>
#include <string>

#include "NullCanvas.h"
#include "canvas/KwMemo.h"
#include "platform/Exceptions.h"

namespace {

void Exercise(lumo::TNullCanvas& canvas, uint8_t settings, const std::string& text) {
  lumo::TMemoBuf memo;
  memo.SetBaseReport(&canvas);
  memo.SetKeepLeadingBlanks(settings & 2);
  memo.SetParseFormatCodes(!(settings & 4));
  memo.SetHardBreaks(settings & 8);
  memo.SetPrintStart(0.25);
  memo.SetPrintEnd(0.25 + 0.01 + (settings >> 4) * 0.5);
  if (settings & 1) {
    memo.SetRtfText(text);
  } else {
    memo.SetText(text);
  }
  const int lines = memo.LinesLeftToPrint();
  int read = 0;
  bool eol = false;
  while (!memo.AtEnd() && read <= lines) {
    memo.NextLine(eol);
    ++read;
  }
  memo.Reset();
  memo.MemoHeightLimit(2);
  memo.PrintHeight(1.5, true);
  memo.PrintLines(0, false);
  memo.SetReadPos(0);
  if (memo.FindFirst(text.substr(0, 2), false)) memo.FindNext();
  memo.ReplaceAll(text.substr(0, 1), text.substr(0, 3), settings & 16);
  memo.DeleteText(static_cast<int64_t>(text.size() / 3), static_cast<int64_t>(text.size() / 4));
  memo.InsertText(static_cast<int64_t>(text.size() / 2), text.substr(0, 5));
  memo.Reset();
  memo.PrintLines(0, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  lumo::TFixedWidthDevice device;
  lumo::TNullCanvas canvas(&device);
  canvas.Start();
  canvas.SetFont("Arial", 10);
  try {
    Exercise(canvas, data[0], text);
  } catch (const lumo::Exception&) {
  }
  canvas.Finish();
  return 0;
}
