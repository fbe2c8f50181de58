// Helpers of the PDF renderer tests: a renderer writing into memory with a fixed clock,
// and the outside checkers (qpdf, pdftotext, pdftoppm, pikepdf, fontTools) run on written
// documents.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "pdf/KwRenderPDF.h"
#include "platform/Streams.h"

namespace lumo::pdftest {

inline constexpr std::time_t kFixedTime = 1700000000;

// A renderer whose document goes to a memory stream.
struct TMemoryPdf {
  TMemoryPdf();
  // Starts the document (and its first page).
  void Begin(bool buffered = true);
  // Ends the current page and the document; returns the file bytes.
  std::string Finish();
  // Bytes of the current page's content stream so far.
  std::string ContentSoFar();

  std::unique_ptr<TLmRenderPDF> Render;
  TMemoryStream Output;
};

std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a command; returns its exit code and fills out with its standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);
// "qpdf --check" of the bytes; empty when the file is sound, otherwise qpdf's report.
std::string QpdfProblems(const std::string& pdf_bytes);
std::string PdfToText(const std::string& pdf_bytes);
// Output of a poppler tool run on the bytes, e.g. "pdffonts" or "pdfimages -list".
std::string PopplerOutput(const std::string& tool, const std::string& pdf_bytes);
// Renders page 1 at 72 dpi; returns the RGB pixels (width x height x 3).
struct TRaster {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
  uint32_t At(int x, int y) const;  // 0xRRGGBB
};
TRaster RenderPage(const std::string& pdf_bytes);

// The words of page 1 with their boxes in points, as "pdftotext -bbox" finds them.
struct TWordBox {
  std::string Word;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
std::vector<TWordBox> WordBoxes(const std::string& pdf_bytes);

// Facts read by pdf_probe.py (pikepdf and fontTools), one a line: "pages", "info", "uris"
// or "fonts" of a document. A probe that cannot run fails the calling test.
std::string Probe(const std::string& command, const std::string& pdf_bytes);
// The same for a font file ("fontfile PATH", "glyphs-for PATH TEXT").
std::string ProbeFont(const std::string& command, const std::string& font_path,
                      const std::string& text = "");
// The value after "key=" on the first line holding it, or "".
std::string ProbeValue(const std::string& lines, const std::string& key);

}  // namespace lumo::pdftest
