// Fuzz target of the interpreter: arbitrary bytes as the code of a module with a small
// stack, some global data and a small instruction budget. A run may end in any fault of
// the running code, but only as an engine exception, and never touches memory outside its
// regions (the sanitizers watch that).
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "script/LcModule.h"
#include "script/LcNative.h"

namespace {

// One native that reads its arguments as addresses, so fuzzed code reaches the checked
// accessors natives use.
void RegisterProbeNative() {
  static bool done = false;
  if (done) return;
  done = true;
  lumo::RegisterNative(
      [](lumo::TLCNativeCall& call) {
        if (call.Count() > 0) call.SetIntegerAt(0, call.IntegerAt(0) + 1);
        if (call.Count() > 1) call.SetResult(call.StringAt(1) + "!");
      },
      "Probe", "FUZZ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterProbeNative();
  lumo::TLCPUModule module;
  module.SetModuleId("FUZZ");
  module.GlobalSize = 64;
  module.StackBytes = 256;
  module.InstructionBudget = 20000;
  module.Code.assign(data, data + size);
  const auto probe = static_cast<uint32_t>(lumo::FindNative("FUZZ", "PROBE") + 1);
  for (size_t i = 0; i + 4 <= module.Code.size(); ++i) {
    if (module.Code[i] == 23 && i + 5 <= module.Code.size()) {
      std::memcpy(module.Code.data() + i + 1, &probe, 4);
    }
  }
  module.PushArgument(0x10000000);
  void* state = nullptr;
  try {
    module.Run(0, state);
    if (state) module.Run(0, state);
    if (state) module.DropSuspendState(state);
  } catch (const lumo::Exception&) {
  }
  return 0;
}
