// The number and date texts and the extended codec a data-view row pays for, each beside
// the general routine it stands in for: FloatToStr of quarter values, the short date of
// whole days (through FormatDateTime("c"), DateTimeToStr and DayToStr), IntToStr of row
// numbers and the 10-byte extended codec of doubles. Reports values per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Extended.h"
#include "platform/SysUtils.h"

namespace {

constexpr int kValues = 4096;

// The values of the data benchmark's float column: i * 0.25 for rows around 10^5.
std::vector<double> QuarterValues() {
  std::vector<double> values;
  for (int i = 0; i < kValues; ++i) values.push_back((100000 + i * 37) * 0.25);
  return values;
}

template <class Text>
void RunTexts(benchmark::State& state, const std::vector<double>& values, Text text) {
  for (auto _ : state) {
    for (double value : values) benchmark::DoNotOptimize(text(value));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

void BM_FloatToStr(benchmark::State& state) {
  RunTexts(state, QuarterValues(), [](double v) { return lumo::FloatToStr(v); });
}

void BM_FloatToStrGeneral(benchmark::State& state) {
  RunTexts(state, QuarterValues(), [](double v) {
    return lumo::FloatToStrFGeneral(v, lumo::TFloatFormat::ffGeneral, 15, 0);
  });
}

std::vector<double> WholeDays() {
  std::vector<double> days;
  for (int i = 0; i < kValues; ++i) days.push_back(36526.0 + i * 397);
  return days;
}

void BM_ShortDate(benchmark::State& state) {
  RunTexts(state, WholeDays(), [](double v) { return lumo::FormatDateTime("c", v); });
}

void BM_DateTimeToStr(benchmark::State& state) {
  RunTexts(state, WholeDays(), [](double v) { return lumo::DateTimeToStr(v); });
}

void BM_DayToStr(benchmark::State& state) {
  RunTexts(state, WholeDays(), [](double v) { return lumo::DayToStr(v); });
}

void BM_ShortDateGeneral(benchmark::State& state) {
  RunTexts(state, WholeDays(), [](double v) { return lumo::FormatDateTimeGeneral("c", v); });
}

void BM_IntToStr(benchmark::State& state) {
  std::vector<double> rows;
  for (int i = 0; i < kValues; ++i) rows.push_back(100000 + i * 211);
  RunTexts(state, rows, [](double v) { return lumo::IntToStr(static_cast<int64_t>(v)); });
}

void BM_ExtendedRoundTrip(benchmark::State& state) {
  RunTexts(state, QuarterValues(),
           [](double v) { return lumo::DecodeExtended(lumo::EncodeExtended(v)); });
}

void BM_ExtendedRoundTripGeneral(benchmark::State& state) {
  RunTexts(state, QuarterValues(),
           [](double v) { return lumo::DecodeExtendedGeneral(lumo::EncodeExtendedGeneral(v)); });
}

BENCHMARK(BM_FloatToStr);
BENCHMARK(BM_FloatToStrGeneral);
BENCHMARK(BM_ShortDate);
BENCHMARK(BM_DateTimeToStr);
BENCHMARK(BM_DayToStr);
BENCHMARK(BM_ShortDateGeneral);
BENCHMARK(BM_IntToStr);
BENCHMARK(BM_ExtendedRoundTrip);
BENCHMARK(BM_ExtendedRoundTripGeneral);

}  // namespace

BENCHMARK_MAIN();
