// The label sheet of the bar-code comparison (bench_labels_vs.sh), shared with the
// ReportLab script by its numbers: labels of 2.5 x 1.0 inch, three across and ten down on
// a Letter page, each with an EAN-13 and a Code 128 below it.
#pragma once

#include <cstdio>
#include <string>

namespace lumo::bench {

inline constexpr int kLabelColumns = 3;
inline constexpr int kLabelRows = 10;
inline constexpr double kLabelLeft = 0.5, kLabelTop = 0.5;  // inches
inline constexpr double kLabelWidth = 2.5, kLabelHeight = 1.0;
// EAN-13: modules of 0.010 inch, bars 0.45 inch high; Code 128: modules of 0.008 inch,
// bars 0.2 inch high, 0.55 inch below the label's top.
inline constexpr double kEanModule = 0.010, kEanHeight = 0.45;
inline constexpr double kCode128Module = 0.008, kCode128Height = 0.2, kCode128Offset = 0.55;
inline constexpr double kMarginX = 0.15, kMarginY = 0.05;

// The 12 data digits of label n (the check digit is computed by the symbology).
inline std::string EanData(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "400%09d", n);
  return buffer;
}

inline std::string Code128Text(int n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "LBL-%06d-K", n);
  return buffer;
}

}  // namespace lumo::bench
