// Throughput of the LZW block codec (encode and decode, MB/s of uncompressed data) on
// report-like text and picture-like raster data, directly and through the stream helper's
// block path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "LzwBenchData.h"
#include "platform/Streams.h"
#include "project/LmUtil.h"
#include "project/LzwCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSampleSize = 4 << 20;

const Bytes& Sample(int kind) {
  static const Bytes text = lumo::bench::SampleText(kSampleSize);
  static const Bytes picture = lumo::bench::SamplePicture(kSampleSize);
  return kind == 0 ? text : picture;
}

Bytes Encode(const Bytes& data) {
  lumo::TMemoryStream source(data), dest;
  lumo::CompressStream(lumo::kCompressionLzw, source, dest);
  return dest.TakeBytes();
}

void Label(benchmark::State& state, const Bytes& data, size_t packed_size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(state.range(0) == 0 ? "text" : "picture");
  state.counters["ratio"] = static_cast<double>(packed_size) / static_cast<double>(data.size());
}

void BM_LzwEncode(benchmark::State& state) {
  const Bytes& data = Sample(static_cast<int>(state.range(0)));
  size_t packed_size = 0;
  for (auto _ : state) {
    lumo::TMemoryStream source(data), dest;
    lumo::CompressStream(lumo::kCompressionLzw, source, dest);
    packed_size = static_cast<size_t>(dest.Size());
    benchmark::DoNotOptimize(dest.Memory());
  }
  Label(state, data, packed_size);
}
BENCHMARK(BM_LzwEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LzwDecode(benchmark::State& state) {
  const Bytes& data = Sample(static_cast<int>(state.range(0)));
  const Bytes packed = Encode(data);
  for (auto _ : state) {
    lumo::TMemoryStream source(packed), dest;
    lumo::DecompressStream(lumo::kCompressionLzw, source, dest);
    benchmark::DoNotOptimize(dest.Memory());
  }
  Label(state, data, packed.size());
}
BENCHMARK(BM_LzwDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A compressed block read back through the stream helper, as a project file load does.
void BM_ReadCompressedBlock(benchmark::State& state) {
  const Bytes& data = Sample(static_cast<int>(state.range(0)));
  lumo::TMemoryStream file;
  {
    lumo::TStreamHelper writer(&file);
    writer.SetCompression(lumo::kCompressionLzw);
    writer.BeginWriteBlock();
    writer.PutBuffer(data.data(), static_cast<int64_t>(data.size()));
    writer.EndWriteBlock();
  }
  for (auto _ : state) {
    file.SetPosition(0);
    lumo::TStreamHelper reader(&file);
    reader.BeginReadBlock();
    benchmark::DoNotOptimize(reader.GetByte());
    reader.EndReadBlock();
  }
  Label(state, data, static_cast<size_t>(file.Size()));
}
BENCHMARK(BM_ReadCompressedBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
