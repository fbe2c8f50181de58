// Fuzz target: the parser of the project text form on arbitrary text. Any input must either
// build or fail with a positioned text error; a text that builds must dump again, and the
// dumped text must build the very same bytes (the round trip is lossless). Inputs that are
// project files themselves (they begin with the signature) go through the dumper first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/Application.h"
#include "project/LmText.h"

namespace {

void CheckRoundTrip(const std::vector<uint8_t>& bytes) {
  const std::string text = lumo::DumpProjectText(bytes);
  if (lumo::BuildProjectText(text, "dump") != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumo::Application().SetShowMessageHook([](const std::string&) {});
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.substr(0, 4) == std::string_view("LUM\x1A", 4)) {
    CheckRoundTrip(std::vector<uint8_t>(data, data + size));
    return 0;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = lumo::BuildProjectText(input, "fuzz");
  } catch (const lumo::ELumoTextError&) {
    return 0;
  }
  CheckRoundTrip(bytes);
  return 0;
}
