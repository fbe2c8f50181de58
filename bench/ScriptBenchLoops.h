// The loops of the script benchmarks, as module listings: the same loops as
// bench/script_loops.lua runs in Lua.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "script/LcListing.h"
#include "script/LcModule.h"

namespace lumo::bench {

// i := 1; while i <= n do begin sum := sum + i; i := i + 1 end
// g0 = i, g4 = sum, g8 = n, g12 = the comparison's boolean, g16 = the constant 1.
inline constexpr const char* kSumLoop = R"(
module 'Sum'
  globals 24
  code
  Lloop:
    pusha g(4)
    pusha g(0)
    iadd
    pusha g(0)
    pusha g(16)
    iadd
    pusha g(0)
    pusha g(8)
    lei g(12)
    test
    jz Lloop
    halt
  end
end
)";

// a := 'ab'; b := 'cd'; c := 'abcd'; i := 1;
// while i <= n do begin t := a + b; if t = c then k := k + 1; i := i + 1 end
// g0 a, g4 b, g8 c, g12 t, g16 i, g20 n, g24 k, g28 boolean, g32 the constant 1.
inline constexpr const char* kStringLoop = R"(
module 'Strings'
  globals 40
  code
    settext g(0), 'ab'#0
    settext g(4), 'cd'#0
    settext g(8), 'abcd'#0
    pop 12
  Lloop:
    pusha g(0)
    pusha g(4)
    concat g(12)
    pusha g(8)
    eqs g(28)
    test
    jnz Lnext
    pusha g(24)
    pusha g(32)
    iadd
  Lnext:
    pusha g(16)
    pusha g(32)
    iadd
    pusha g(16)
    pusha g(20)
    lei g(28)
    test
    jz Lloop
    halt
  end
end
)";

// An event that returns at once: enter a frame and return from it.
inline constexpr const char* kReturnAtOnce = R"(
module 'Event'
  globals 4
  code
    enter 0
    ret 0
  end
end
)";

inline std::unique_ptr<TLCPUModule> LoopModule(const char* listing) {
  auto module = TLCPUModule::FromBytes(BuildModuleListing(listing));
  module->InstructionBudget = uint64_t{1} << 40;
  return module;
}

inline void SetInt(TLCPUModule& module, uint32_t offset, int32_t value) {
  std::memcpy(module.GlobalData().data() + offset, &value, 4);
}
inline int32_t GetInt(TLCPUModule& module, uint32_t offset) {
  int32_t value;
  std::memcpy(&value, module.GlobalData().data() + offset, 4);
  return value;
}

// Runs the sum loop to n; answers the sum (modulo 2^32).
inline int32_t RunSum(TLCPUModule& module, int32_t n) {
  SetInt(module, 0, 1);
  SetInt(module, 4, 0);
  SetInt(module, 8, n);
  SetInt(module, 16, 1);
  void* state = nullptr;
  module.Run(0, state);
  return GetInt(module, 4);
}

// Runs the string loop n times; answers how often the texts were equal.
inline int32_t RunStrings(TLCPUModule& module, int32_t n) {
  SetInt(module, 16, 1);
  SetInt(module, 20, n);
  SetInt(module, 24, 0);
  SetInt(module, 32, 1);
  void* state = nullptr;
  module.Run(0, state);
  return GetInt(module, 24);
}

}  // namespace lumo::bench
