// Pieces shared by the dumper and the builder of the project text form: the tags and
// layout constants of the project file, the words of the syntax, the literal forms of
// names, strings, numbers and bytes, the defined properties of a class, and the building
// of text fragments (the dumper checks every piece it writes by building it back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Extended.h"
#include "platform/TypeInfo.h"
#include "project/LmFormat.h"

namespace lumo::lmtext {

using namespace lmformat;

inline constexpr int kMaxDepth = 200;  // nesting of records and objects

// Words with a meaning of their own in the syntax (compared ignoring case); a name or
// identifier spelled like one is written quoted.
bool IsKeyword(std::string_view word);
// A plain identifier: a letter or "_", then letters, digits and "_".
bool IsPlainIdentifier(std::string_view text);
// A component reference word: an optional "*", then identifiers joined by ".".
bool IsReferenceWord(std::string_view text);

// A string literal of the text form for 8-bit text in the ANSI code page: quoted runs in
// UTF-8 and #n for bytes that have no exact UTF-8 form. With an indent, the literal goes on
// after each line feed on a new line at that indent, joined by "+".
std::string StringLiteral(const std::string& bytes, int indent = -1);
// A name (component, item, property): bare when a plain identifier other than "end",
// "object" and "record", else a string literal.
std::string NameLiteral(const std::string& name);
// The value of an identifier (tag 0): bare word, or `ident 'text'`.
std::string IdentLiteral(const std::string& text, bool allow_reference);
// The text of a 10-byte float: the shortest decimal form that reads back to the same bytes,
// or `extended {hex}` when there is none.
std::string FloatLiteral(const TExtendedBytes& bytes);

// Binary literals: "{hex}" for short data, "base64 {...}" in lines for longer data.
std::string HexText(const uint8_t* data, size_t size);
std::string Base64Text(const uint8_t* data, size_t size);
std::string BinaryLiteral(const uint8_t* data, size_t size, int indent);
// Decoding; nullopt on a character outside the alphabet or a bad length.
std::optional<std::vector<uint8_t>> DecodeHex(std::string_view text);
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

// Defined properties (DefineProperties) of a class, found by asking an instance; empty
// for a class that cannot be created. Cached per class.
const std::vector<std::string>& DefinedPropertyNames(const TClassInfo& info);
// Whether a property list entry of that name in an object of that class is a defined
// property: never for "Left" and "Top", which the reader keeps away from defined properties.
bool IsDefinedProperty(const TClassInfo& info, const std::string& name);
// The defined properties a reader steps over without knowing the class.
bool IsKnownDefinedName(std::string_view name);

// The class a component record of that name is read as, or null when the reader cannot
// build it (not registered, not a report component, abstract).
const TClassInfo* RecordClass(std::string_view name);

// Pieces of a text that the builder can build on their own.
enum class TFragment {
  Entry,      // one property list entry of an object of `info`
  Record,     // one component record
  Module,     // one module of the module section (name and block)
  Item,       // one item entry (kind, name, class name, block)
  PageBlock,  // a report's page section: its block only
};
// The bytes of a fragment, or nullopt when it does not build.
std::optional<std::vector<uint8_t>> BuildFragment(std::string_view text, TFragment kind,
                                                  const TClassInfo* info, int32_t version);

}  // namespace lumo::lmtext
