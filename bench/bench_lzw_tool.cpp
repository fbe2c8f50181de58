// A small command-line filter around the LZW block codec, for side-by-side runs against
// other compressors (bench/lzw_vs_compress.sh):
//   bench_lzw_tool compress   < plain  > packed
//   bench_lzw_tool decompress < packed > plain
//   bench_lzw_tool sample text|picture BYTES > file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LzwBenchData.h"
#include "platform/Exceptions.h"
#include "project/LzwCodec.h"

namespace {

int ReadStdin(uint8_t* buffer, int max_count) {
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(max_count), stdin));
}

void WriteStdout(const uint8_t* buffer, int count) {
  if (std::fwrite(buffer, 1, static_cast<size_t>(count), stdout) != static_cast<size_t>(count)) {
    throw lumo::Exception("cannot write the standard output");
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_lzw_tool compress|decompress < in > out\n"
               "       bench_lzw_tool sample text|picture BYTES > file\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  static char in_buffer[1 << 16], out_buffer[1 << 16];
  std::setvbuf(stdin, in_buffer, _IOFBF, sizeof in_buffer);
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  try {
    if (command == "compress" && argc == 2) {
      lumo::LzwEncode(lumo::kLzwDataBits, lumo::kLzwMaxBits, ReadStdin, WriteStdout);
    } else if (command == "decompress" && argc == 2) {
      lumo::LzwDecode(lumo::kLzwDataBits, lumo::kLzwMaxBits, ReadStdin, WriteStdout);
    } else if (command == "sample" && argc == 4) {
      const size_t size = std::strtoull(argv[3], nullptr, 10);
      const std::string kind = argv[2];
      if (kind != "text" && kind != "picture") return Usage();
      const auto data =
          kind == "text" ? lumo::bench::SampleText(size) : lumo::bench::SamplePicture(size);
      WriteStdout(data.data(), static_cast<int>(data.size()));
    } else {
      return Usage();
    }
    if (std::fflush(stdout) != 0) throw lumo::Exception("cannot write the standard output");
  } catch (const lumo::Exception& e) {
    std::fprintf(stderr, "bench_lzw_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
