// Deterministic sample data for the LZW benchmarks: report-like text and a picture-like
// 24-bit raster (gradients, flat shapes, a noisy photo area), the same on every run.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::bench {

class TSampleRandom {
 public:
  explicit TSampleRandom(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t Below(uint32_t limit) { return Next() % limit; }

 private:
  uint32_t state_;
};

// Lines of words drawn with a skewed distribution from a vocabulary, with numbers and
// punctuation, ended by CR LF.
inline std::vector<uint8_t> SampleText(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {
      "the",     "of",      "and",    "report",  "page",     "total",    "customer", "invoice",
      "amount",  "date",    "to",     "in",      "for",      "is",       "with",     "order",
      "number",  "price",   "sum",    "band",    "section",  "header",   "footer",   "group",
      "Lumo",    "project", "print",  "canvas",  "font",     "Arial",    "quantity", "balance",
      "account", "address", "street", "city",    "country",  "payment",  "due",      "net",
      "tax",     "VAT",     "item",   "product", "category", "supplier", "shipment", "delivery"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  TSampleRandom random(seed);
  std::string text;
  text.reserve(size + 64);
  int column = 0;
  while (text.size() < size) {
    // squaring skews the choice toward the first words, as in real text
    const uint32_t r = random.Below(kCount * kCount);
    const uint32_t index = static_cast<uint32_t>(std::sqrt(static_cast<double>(r)));
    std::string word = random.Below(9) == 0 ? std::to_string(random.Below(100000))
                                            : std::string(kWords[kCount - 1 - index]);
    if (random.Below(12) == 0) word += random.Below(2) ? "," : ".";
    text += word;
    column += static_cast<int>(word.size()) + 1;
    if (column > 70) {
      text += "\r\n";
      column = 0;
    } else {
      text += ' ';
    }
  }
  text.resize(size);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Rows of 24-bit pixels, 1024 wide: a background gradient, flat rectangles and a band of
// noisy "photograph".
inline std::vector<uint8_t> SamplePicture(size_t size, uint32_t seed = 2) {
  constexpr int kWidth = 1024;
  TSampleRandom random(seed);
  std::vector<uint8_t> pixels(size);
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const int x = static_cast<int>((i / 3) % kWidth);
    const int y = static_cast<int>((i / 3) / kWidth);
    uint8_t b = static_cast<uint8_t>(x / 4), g = static_cast<uint8_t>(y / 4), r = 0xF0;
    if ((x / 128 + y / 96) % 3 == 0) b = 0x20, g = 0x60, r = 0xC0;  // flat shapes
    if (x > 600 && x < 900 && y % 400 > 150) {                      // photo area: smooth with noise
      const int base = static_cast<int>(128 + 60 * std::sin(x / 17.0) * std::cos(y / 23.0));
      b = static_cast<uint8_t>(base + static_cast<int>(random.Below(9)) - 4);
      g = static_cast<uint8_t>(base / 2 + static_cast<int>(random.Below(9)) - 4);
      r = static_cast<uint8_t>(255 - base + static_cast<int>(random.Below(9)) - 4);
    }
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
  }
  return pixels;
}

}  // namespace lumo::bench
