// What script code holds besides plain bytes: managed strings and engine objects, both as
// 32-bit handles (an index and a generation) into the engine's tables, never as host
// pointers. A handle whose entry was freed or reused is refused.
//
// Strings are immutable values shared by handle; a string lives while some root holds its
// handle (the global data of a module, the stack of a running or suspended run, a cell
// lent to a run). Collect frees the rest; runs call it when they end and when they have
// made many strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace lumo {

// Bytes that may hold handles; registered while they exist.
class TLCRootSource {
 public:
  TLCRootSource();
  virtual ~TLCRootSource();
  TLCRootSource(const TLCRootSource&) = delete;
  TLCRootSource& operator=(const TLCRootSource&) = delete;
  // Calls mark(data, size) for every byte range that may hold string handles.
  virtual void Roots(void (*mark)(const uint8_t* data, size_t size, void* context),
                     void* context) const = 0;
};

inline constexpr uint32_t kHandleIndexBits = 20;
inline constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;
// Longest string a script may make.
inline constexpr size_t kMaxScriptString = size_t{16} << 20;

class TLCObjectTable;

class TLCStringTable {
 public:
  // The handle of a new string; the empty string is handle 0.
  uint32_t New(std::string&& text);
  uint32_t New(const std::string& text) { return New(std::string(text)); }
  uint32_t New(const char* text) { return New(std::string(text)); }
  bool Valid(uint32_t handle) const {
    if (handle == 0) return true;
    const uint32_t index = handle & kHandleIndexMask;
    return index < entries_.size() && entries_[index].Live &&
           entries_[index].Generation == handle >> kHandleIndexBits;
  }
  // The text of a valid handle (check Valid first).
  const std::string& Text(uint32_t handle) const {
    // Entry 0 is never used: its text stays empty, the text of handle 0.
    return entries_[handle & kHandleIndexMask].Text;
  }
  size_t LiveCount() const { return live_; }
  // Frees every string that no registered root holds.
  void Collect();
  // Collects when many strings were made since the last collection.
  void MaybeCollect() {
    if (live_ >= next_collect_) Collect();
  }

 private:
  struct TEntry {
    std::string Text;
    uint32_t Generation = 1;
    bool Live = false;
    bool Marked = false;
  };
  static void Mark(const uint8_t* data, size_t size, void* context);
  std::vector<TEntry> entries_{1};  // entry 0 is never used
  std::vector<uint32_t> free_;
  size_t live_ = 0;
  size_t next_collect_ = 4096;
};

namespace detail {
// The engine's tables, made on first use.
extern TLCStringTable* script_strings;
extern TLCObjectTable* script_objects;
TLCStringTable& MakeScriptStrings();
TLCObjectTable& MakeScriptObjects();
}  // namespace detail

// The engine's string table (scripts run on the main thread only).
inline TLCStringTable& ScriptStrings() {
  TLCStringTable* table = detail::script_strings;
  return table ? *table : detail::MakeScriptStrings();
}

// Engine objects handed to scripts. A component's handle becomes invalid when the
// component is freed.
class TLCObjectTable {
 public:
  TLCObjectTable();
  ~TLCObjectTable();
  // The handle of an object (0 for null); the same object keeps its handle.
  uint32_t Handle(TObject* object);
  // The object of a handle, null for 0; raises EKwentor "Invalid object handle" for a
  // handle that names no live object.
  TObject* Object(uint32_t handle) const;
  bool Valid(uint32_t handle) const {
    if (handle == 0) return true;
    const uint32_t index = handle & kHandleIndexMask;
    return index < entries_.size() && entries_[index].Object &&
           entries_[index].Generation == handle >> kHandleIndexBits;
  }
  enum class TCheck { Invalid, WrongClass, Fits };
  struct TChecked {
    TCheck Result;
    TObject* Object;  // the handle's object (null for 0, which Fits)
  };
  // Checks a handle for life and for the class expected (the object's class or one of its
  // ancestors). The last class a handle passed is kept with it, until its object is freed.
  TChecked Check(uint32_t handle, const TClassInfo& expected) {
    const uint32_t index = handle & kHandleIndexMask;
    if (handle != 0 && index < entry_count_) [[likely]] {
      const TEntry& entry = entries_[index];
      // PassedClass is kept only while the object lives.
      if (entry.PassedClass == &expected && entry.Generation == handle >> kHandleIndexBits) {
        return {TCheck::Fits, entry.Object};
      }
    }
    return CheckFirstPass(handle, expected);
  }
  void Forget(TObject* object);

 private:
  class TWatcher;
  struct TEntry {
    TObject* Object = nullptr;
    uint32_t Generation = 1;
    const TClassInfo* PassedClass = nullptr;
  };
  TChecked CheckFirstPass(uint32_t handle, const TClassInfo& expected);

  std::vector<TEntry> entries_{1};
  uint32_t entry_count_ = 1;  // entries_.size(), kept for the check
  std::vector<uint32_t> free_;
  std::unique_ptr<TWatcher> watcher_;
};

inline TLCObjectTable& ScriptObjects() {
  TLCObjectTable* table = detail::script_objects;
  return table ? *table : detail::MakeScriptObjects();
}

}  // namespace lumo
