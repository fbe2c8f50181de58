// Feeds arbitrary bytes to the RTF converter; failures must be exceptions, never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canvas/KwFormat.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view rtf(reinterpret_cast<const char*>(data), size);
  try {
    const std::string coded = lumo::RtfToKWTF(rtf);
    lumo::TFormatState state;
    lumo::ApplyCodesToState(state, coded);
  } catch (const lumo::Exception&) {
  }
  return 0;
}
