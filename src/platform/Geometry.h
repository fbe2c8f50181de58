// Points and rectangles of the class library stand-in: integer device coordinates
// (TPoint, TRect) and positions in inches (TFloatPoint).
#pragma once

#include <cstdint>

namespace lumo {

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool operator==(const TRect&) const = default;
};

struct TFloatPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const TFloatPoint&) const = default;
};

}  // namespace lumo
