// Fuzz target of script module files: arbitrary bytes read as a module. Reading may fail,
// but only with an engine exception; a module that reads must write, dump and assemble
// back to the same bytes as its own writer gives.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"
#include "script/LcListing.h"
#include "script/LcModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::unique_ptr<lumo::TLCPUModule> module;
  try {
    module = lumo::TLCPUModule::FromBytes(bytes);
  } catch (const lumo::Exception&) {
    return 0;
  }
  const std::vector<uint8_t> written = module->ToBytes();
  if (lumo::TLCPUModule::FromBytes(written)->ToBytes() != written) std::abort();
  if (auto listing = lumo::DumpModuleListing(written)) {
    if (lumo::BuildModuleListing(*listing) != written) std::abort();
  }
  return 0;
}
