// Benchmarks of text measuring: the font manager's cached handlers against measuring
// with FreeType at every call, and the number of handlers a mixed workload creates.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <string>

#include "canvas/KwFont.h"
#include "platform/FontService.h"

namespace {

using lumo::TKWFontSpec;

const std::string kText = "The quick brown fox jumps over lazy dogs";  // 40 characters

TKWFontSpec Spec(const std::string& name, int points, bool bold = false, bool italic = false) {
  TKWFontSpec font;
  font.Name = name;
  font.PixelsPerInch = 600;
  font.Height = -points * 600 / 72;
  font.Bold = bold;
  font.Italic = italic;
  return font;
}

void BM_FontManagerCached(benchmark::State& state) {
  const TKWFontSpec font = Spec("Arial", 10);
  lumo::FontManager().TextWidth(font, kText);  // the first call builds the handler
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumo::FontManager().TextWidth(font, kText));
  }
}
BENCHMARK(BM_FontManagerCached);

// What measuring without a cache costs: size the face and load every glyph at each call.
void BM_FreeTypeEachCall(benchmark::State& state) {
  const auto resolved = lumo::TFontService::Instance().Resolve({"Arial", false, false, 0, 1});
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, resolved->FilePath().c_str(), resolved->FaceIndex(), &face) != 0) {
    state.SkipWithError("cannot open the font");
    return;
  }
  for (auto _ : state) {
    FT_Set_Pixel_Sizes(face, 0, 83);
    long width = 0;
    for (const char c : kText) {
      const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
      if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) == 0) width += face->glyph->advance.x;
    }
    benchmark::DoNotOptimize(width);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeEachCall);

// The cheapest direct FreeType path: design-unit advances, no glyph loading.
void BM_FreeTypeAdvancesEachCall(benchmark::State& state) {
  const auto resolved = lumo::TFontService::Instance().Resolve({"Arial", false, false, 0, 1});
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, resolved->FilePath().c_str(), resolved->FaceIndex(), &face) != 0) {
    state.SkipWithError("cannot open the font");
    return;
  }
  for (auto _ : state) {
    long units = 0;
    for (const char c : kText) {
      FT_Fixed advance = 0;
      const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
      if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) units += advance;
    }
    benchmark::DoNotOptimize(lumo::RoundHalfEven(units * 83.0 / face->units_per_EM));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeAdvancesEachCall);

// 10,000 strings in 10 fonts at 5 sizes: one handler per font, whatever the size.
void BM_HandlersAfterMixedWorkload(benchmark::State& state) {
  const TKWFontSpec fonts[] = {
      Spec("Arial", 10),
      Spec("Arial", 10, true),
      Spec("Arial", 10, false, true),
      Spec("Arial", 10, true, true),
      Spec("Times New Roman", 10),
      Spec("Times New Roman", 10, true),
      Spec("Courier New", 10),
      Spec("Courier New", 10, true),
      Spec("DejaVu Sans", 10),
      Spec("DejaVu Serif", 10),
  };
  const int sizes[] = {8, 10, 12, 14, 18};
  size_t handlers = 0;
  for (auto _ : state) {
    lumo::TKWFontManager manager;
    long total = 0;
    for (int i = 0; i < 10000; ++i) {
      TKWFontSpec font = fonts[i % 10];
      font.Height = -sizes[(i / 10) % 5] * 600 / 72;
      total += manager.TextWidth(font, kText.substr(0, 10 + i % 30));
    }
    benchmark::DoNotOptimize(total);
    handlers = manager.HandlerCount();
  }
  state.counters["handlers"] = static_cast<double>(handlers);
}
BENCHMARK(BM_HandlersAfterMixedWorkload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
