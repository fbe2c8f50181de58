// Helpers of the PDF renderer tests.
#include "PdfTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace lumo::pdftest {

TMemoryPdf::TMemoryPdf() : Render(std::make_unique<TLmRenderPDF>()) {
  Render->Clock = [] { return kFixedTime; };
}

void TMemoryPdf::Begin(bool buffered) {
  Render->SetBufferDocument(buffered);
  Render->SetOutputStream(&Output);
  Render->DocBegin();
  Render->PageBegin();
}

std::string TMemoryPdf::Finish() {
  Render->PageEnd();
  Render->DocEnd();
  return std::string(reinterpret_cast<const char*>(Output.Memory()),
                     static_cast<size_t>(Output.Size()));
}

std::string TMemoryPdf::ContentSoFar() {
  TMemoryStream& content = Render->CurrentPage()->Content().Stream();
  return std::string(reinterpret_cast<const char*>(content.Memory()),
                     static_cast<size_t>(content.Size()));
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/lumo_pdf_" + std::to_string(getpid()) + "_" +
         name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string QpdfProblems(const std::string& pdf_bytes) {
  const std::string path = TempPath("check.pdf");
  WriteFile(path, pdf_bytes);
  std::string out;
  const int code = RunCommand("qpdf --check '" + path + "'", &out);
  std::remove(path.c_str());
  // qpdf exits 0 when clean, 3 on warnings, 2 on errors: all but 0 are problems.
  return code == 0 ? std::string() : "qpdf exit " + std::to_string(code) + ":\n" + out;
}

std::string PdfToText(const std::string& pdf_bytes) {
  const std::string path = TempPath("text.pdf");
  WriteFile(path, pdf_bytes);
  std::string out;
  RunCommand("pdftotext -q '" + path + "' -", &out);
  std::remove(path.c_str());
  return out;
}

std::string PopplerOutput(const std::string& tool, const std::string& pdf_bytes) {
  const std::string path = TempPath("tool.pdf");
  WriteFile(path, pdf_bytes);
  std::string out;
  RunCommand(tool + " '" + path + "'", &out);
  std::remove(path.c_str());
  return out;
}

uint32_t TRaster::At(int x, int y) const {
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3;
  return (uint32_t{Pixels[i]} << 16) | (uint32_t{Pixels[i + 1]} << 8) | Pixels[i + 2];
}

TRaster RenderPage(const std::string& pdf_bytes) {
  const std::string path = TempPath("raster.pdf");
  const std::string stem = TempPath("raster");
  WriteFile(path, pdf_bytes);
  RunCommand("pdftoppm -r 72 -singlefile -f 1 -l 1 '" + path + "' '" + stem + "'");
  std::ifstream file(stem + ".ppm", std::ios::binary);
  std::string magic;
  TRaster raster;
  int maxval = 0;
  file >> magic >> raster.Width >> raster.Height >> maxval;
  file.get();
  raster.Pixels.resize(static_cast<size_t>(raster.Width) * static_cast<size_t>(raster.Height) * 3);
  file.read(reinterpret_cast<char*>(raster.Pixels.data()),
            static_cast<std::streamsize>(raster.Pixels.size()));
  std::remove(path.c_str());
  std::remove((stem + ".ppm").c_str());
  if (magic != "P6" || !file) raster = TRaster{};
  return raster;
}

std::vector<TWordBox> WordBoxes(const std::string& pdf_bytes) {
  const std::string path = TempPath("bbox.pdf");
  WriteFile(path, pdf_bytes);
  std::string out;
  const int code = RunCommand("pdftotext -q -bbox -f 1 -l 1 '" + path + "' -", &out);
  std::remove(path.c_str());
  EXPECT_EQ(code, 0) << out;
  std::vector<TWordBox> boxes;
  const std::regex word(
      "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" "
      "yMax=\"([-0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator();
       ++it)
    boxes.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                     std::stod((*it)[4])});
  return boxes;
}

namespace {

std::string ProbeScript() {
  return std::string(LUMO_TEST_DATA) + "/../pdf/pdf_probe.py";
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string Probe(const std::string& command, const std::string& pdf_bytes) {
  const std::string path = TempPath("probe.pdf");
  WriteFile(path, pdf_bytes);
  std::string out;
  // The Debian interpreter, which the packages pikepdf and fontTools belong to.
  const int code =
      RunCommand("/usr/bin/python3 " + ProbeScript() + " " + command + " " + Quoted(path), &out);
  std::remove(path.c_str());
  EXPECT_EQ(code, 0) << "pdf_probe.py " << command << ":\n" << out;
  return out;
}

std::string ProbeFont(const std::string& command, const std::string& font_path,
                      const std::string& text) {
  std::string out;
  const int code = RunCommand("/usr/bin/python3 " + ProbeScript() + " " + command + " " +
                                  Quoted(font_path) + (text.empty() ? "" : " " + Quoted(text)),
                              &out);
  EXPECT_EQ(code, 0) << "pdf_probe.py " << command << ":\n" << out;
  return out;
}

std::string ProbeValue(const std::string& lines, const std::string& key) {
  const std::string needle = key + "=";
  size_t at = lines.find(needle);
  while (at != std::string::npos && at > 0 && lines[at - 1] != ' ' && lines[at - 1] != '\n')
    at = lines.find(needle, at + 1);
  if (at == std::string::npos) return "";
  const size_t start = at + needle.size();
  return lines.substr(start, lines.find_first_of(" \n", start) - start);
}

}  // namespace lumo::pdftest
