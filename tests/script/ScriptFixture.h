// Helpers of the script tests: modules assembled from listings, runs, and the fault a run
// stops with.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "script/LcListing.h"
#include "script/LcModule.h"
#include "script/LcRunner.h"

namespace lumo::test {

inline std::unique_ptr<TLCPUModule> Assemble(const std::string& listing) {
  return TLCPUModule::FromBytes(BuildModuleListing(listing));
}

// A module whose code is the given lines, with globals bytes of global data.
inline std::unique_ptr<TLCPUModule> CodeModule(const std::string& code, uint32_t globals = 64,
                                               const std::string& header = "") {
  return Assemble("module 'Test'\n globals " + std::to_string(globals) + "\n" + header + " code\n" +
                  code + "\n end\nend\n");
}

// Runs the module from position (fresh run); returns the suspend state, if any.
inline void* RunAt(TLCPUModule& module, int32_t position = 0) {
  void* state = nullptr;
  module.Run(position, state);
  return state;
}

// The message a run stops with ("" when it ends normally).
inline std::string RunFault(TLCPUModule& module, int32_t position = 0) {
  try {
    RunAt(module, position);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// The start of the message of a run that used up its budget at position.
inline std::string BudgetFault(uint64_t budget, uint32_t position) {
  return "The script ran past its instruction budget (" + std::to_string(budget) +
         " instructions) at code position " + std::to_string(position);
}

// A piece of code that must stop its run with a fault.
struct TFaultCase {
  const char* Name;
  const char* Code;
  const char* Message;  // the start of the fault message, position included
};

// Runs each case's code (64 bytes of globals, a 1 KB stack, a budget no case reaches) and
// expects its fault message.
template <size_t N>
void ExpectFaults(const TFaultCase (&cases)[N]) {
  for (const TFaultCase& c : cases) {
    auto module = CodeModule(c.Code, 64);
    module->StackBytes = 1024;
    module->InstructionBudget = 100000;
    const std::string fault = RunFault(*module);
    EXPECT_EQ(fault.rfind(c.Message, 0), 0u) << c.Name << ": " << fault;
  }
}

inline int32_t GlobalInt(TLCPUModule& module, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, module.GlobalData().data() + offset, 4);
  return v;
}
inline void SetGlobalInt(TLCPUModule& module, uint32_t offset, int32_t v) {
  std::memcpy(module.GlobalData().data() + offset, &v, 4);
}
inline int64_t GlobalInt64(TLCPUModule& module, uint32_t offset) {
  int64_t v;
  std::memcpy(&v, module.GlobalData().data() + offset, 8);
  return v;
}
inline void SetGlobalInt64(TLCPUModule& module, uint32_t offset, int64_t v) {
  std::memcpy(module.GlobalData().data() + offset, &v, 8);
}
inline std::string GlobalString(TLCPUModule& module, uint32_t offset) {
  const uint32_t handle = static_cast<uint32_t>(GlobalInt(module, offset));
  return ScriptStrings().Valid(handle) ? ScriptStrings().Text(handle) : "<invalid>";
}

}  // namespace lumo::test
