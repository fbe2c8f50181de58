// The listing form of script modules: a readable, hand-writable text of a module's bytes
// (header fields, imports, types, identifiers, fixups and the code as one instruction per
// line with its position, mnemonic and decoded operands, labels for jump targets) and the
// assembler that turns a listing back into the same bytes. docs/module-listing.md
// describes the syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/LmText.h"  // ELumoTextError

namespace lumo {

// The listing of module bytes, indented by indent levels of two spaces; nullopt when the
// bytes are not a module or their listing would not assemble to the same bytes.
std::optional<std::string> DumpModuleListing(const std::vector<uint8_t>& bytes, int indent = 0);
// The module bytes of a listing; source names it in messages. Raises ELumoTextError with
// the line and column inside the listing.
std::vector<uint8_t> BuildModuleListing(std::string_view listing,
                                        const std::string& source = "listing");

// The listing of a module file's bytes. Raises ELumoException when they are no module or
// have no listing that assembles to the same bytes.
std::string ModuleFileListing(const std::vector<uint8_t>& bytes);
// Whether a text is a module listing (its first word is "module").
bool IsModuleListing(std::string_view text);

// The mnemonic of an opcode ("" for none).
std::string_view OpcodeMnemonic(uint8_t opcode);

// Lets the text form of projects show stored modules as listings.
void InstallModuleListing();

}  // namespace lumo
