// The text report the PDF comparison renders: pages of 60 lines of 80 characters in
// Helvetica 10 pt, at the same positions in every tool (bench_pdf_reportlab.py and
// hpdf_driver.cpp build the same strings).
#pragma once

#include <cstdio>
#include <string>

namespace lumo::bench {

inline constexpr int kLinesPerPage = 60;
inline constexpr double kLeftInch = 0.5;
inline constexpr double kTopInch = 0.75;
inline constexpr double kLineInch = 0.15;
// The width the justified variant spreads each line to.
inline constexpr double kJustifiedWidthInch = 7.0;
// The two TrueType faces the embedded-fonts comparison alternates between, line by line.
inline constexpr const char* kTrueTypeFaces[2] = {"DejaVu Sans", "Liberation Serif"};

// Line `line` (0-based) of page `page` (1-based): "PPPP-LL " and 72 characters of a
// repeating sentence starting at an offset that moves with every line.
inline std::string ReportLine(int page, int line) {
  static const std::string kCycle = "The quick brown fox jumps over the lazy dog 0123456789 ";
  char head[16];
  std::snprintf(head, sizeof head, "%04d-%02d ", page, line);
  std::string text = head;
  size_t at = static_cast<size_t>(page * kLinesPerPage + line) % kCycle.size();
  while (text.size() < 80) {
    text += kCycle[at];
    at = (at + 1) % kCycle.size();
  }
  return text;
}

}  // namespace lumo::bench
