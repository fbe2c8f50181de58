// The constants of the project file's layout, shared by the project reader and writer and
// by the text form of projects: the signature, the versions that add fields, the item
// entry kinds and the value tags of property lists.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumo::lmformat {

inline constexpr std::string_view kSignature = "LUM\x1A";
inline constexpr int32_t kVersionWithModules = 40004;     // modules when above
inline constexpr int32_t kVersionWithActivePage = 30003;  // a report's active page when above

// Item entry kinds.
enum : uint8_t {
  kItemDirectDataView = 2,
  kItemGlobalPage = 3,
  kItemReport = 4,
  kItemDataObject = 6,
};

// The record tag before a component record's class name (not used when read).
inline constexpr uint8_t kRecordTag = 0;

// Value tags of property lists.
enum : uint8_t {
  kTagIdent = 0,
  kTagPositive = 1,
  kTagNegative = 2,
  kTagInt32 = 3,
  kTagChar = 4,
  kTagFloat = 5,
  kTagString = 6,
  kTagSet = 7,
  kTagList = 8,
  kTagComponentList = 9,
  kTagPersistentList = 10,
};

// A nil element of a component list: a name no component can have, which keeps the
// element's place instead of ending the list as an empty name would.
inline constexpr std::string_view kNilElementName = ".";

}  // namespace lumo::lmformat
