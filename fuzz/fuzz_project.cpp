// Fuzz target: the project reader on arbitrary bytes. Any input must either load or fail
// with one of the engine's exceptions; nothing else may escape, crash or leak.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Application.h"
#include "platform/Streams.h"
#include "project/LmProj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumo::Application().SetShowMessageHook([](const std::string&) {});
  lumo::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  lumo::TLumoProjectManager project(nullptr);
  try {
    project.LoadFromStream(stream);
    lumo::TMemoryStream out;
    project.SaveToStream(out);  // whatever loaded can be written again
  } catch (const lumo::Exception&) {
  }
  return 0;
}
