// Draws the sample picture of the example project: a sunset over hills with a lumo lamp,
// written as a 24-bit BMP file. usage: sample-picture OUT.bmp [WIDTH HEIGHT]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/Bitmap.h"

namespace {

uint8_t Mix(double a, double b, double t) {
  return static_cast<uint8_t>(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

void Paint(lumo::TBitmap& bitmap) {
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  const double sun_x = w * 0.68, sun_y = h * 0.52, sun_r = h * 0.16;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap.ScanLine(y);  // B, G, R, A per pixel
    const double sky = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      double r = Mix(40, 250, sky * 1.3), g = Mix(60, 150, sky), b = Mix(140, 90, sky);
      const double d = std::hypot(x - sun_x, y - sun_y);
      if (d < sun_r) {
        r = 255, g = 210, b = 60;
      } else if (d < sun_r * 1.6) {
        const double glow = 1 - (d - sun_r) / (sun_r * 0.6);
        r = Mix(r, 255, glow * 0.6), g = Mix(g, 200, glow * 0.5);
      }
      const double hill = h * (0.62 + 0.08 * std::sin(fx * 6.0) + 0.04 * std::sin(fx * 17.0));
      const double hill2 = h * (0.75 + 0.05 * std::cos(fx * 9.0));
      if (y > hill) r = 46, g = Mix(110, 70, (y - hill) / h * 3), b = 60;
      if (y > hill2) r = 30, g = 80, b = 40;
      // The lamp: a post and a glowing head on the left.
      const double post_x = w * 0.2;
      if (std::fabs(x - post_x) < w * 0.006 && y > h * 0.38 && y < hill2 + h * 0.1) {
        r = g = b = 35;
      }
      if (std::hypot(x - post_x, y - h * 0.36) < h * 0.035) r = 255, g = 245, b = 170;
      row[4 * x + 0] = static_cast<uint8_t>(b);
      row[4 * x + 1] = static_cast<uint8_t>(g);
      row[4 * x + 2] = static_cast<uint8_t>(r);
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: sample-picture OUT.bmp [WIDTH HEIGHT]\n");
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 400;
  const int height = argc == 4 ? std::atoi(argv[3]) : 300;
  if (width < 1 || height < 1 || width > 30000 || height > 30000) {
    std::fprintf(stderr, "sample-picture: the size must be 1 to 30000 pixels a side\n");
    return 2;
  }
  try {
    lumo::TBitmap bitmap;
    bitmap.SetPixelFormat(lumo::TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    Paint(bitmap);
    bitmap.SaveToFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-picture: %s\n", e.what());
    return 1;
  }
  return 0;
}
