// The stream helper of the project file: the primitive encodings (bytes, little-endian
// integers, compact integers, strings, 10-byte floats), a stack of nested streams for the
// file's blocks, and the block codec dispatch (method 0 copies, method 2 is LZW; see
// LzwCodec.h). TLumoStackList, the small last-in first-out list under the stream stack,
// is shared with the page sequencer and band printing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas/KwDefine.h"  // ELumoException, Translate
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo {

// A last-in first-out list of object references; the last element is the top. It owns
// nothing.
class TLumoStackList {
 public:
  void Push(TObject* item) { items_.push_back(item); }
  // Removes and returns the top; nullptr when empty.
  TObject* Pop();
  // The top, or nullptr when empty.
  TObject* Top() const { return items_.empty() ? nullptr : items_.back(); }
  bool IsEmpty() const { return items_.empty(); }
  int Count() const { return static_cast<int>(items_.size()); }
  // Element by position from the bottom (0); raises EListError when out of range.
  TObject* Items(int index) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<TObject*> items_;
};

// Block compression methods.
inline constexpr uint8_t kCompressionNone = 0;
inline constexpr uint8_t kCompressionLzw = 2;

// Method written in front of the blocks of a new helper. Nothing in the engine changes it.
extern uint8_t DefaultCompression;

// A block codec: reads source from its current position to its end and appends the
// result to dest, by method number.
using TCompressProc = void (*)(uint8_t method, TStream& source, TStream& dest);
// The replaceable codec routines; CompressStream and DecompressStream at start-up.
extern TCompressProc CompressProc;
extern TCompressProc DecompressProc;

// Method 0 copies, method 2 is LZW with 8 data bits and codes of 9 to 13 bits; any other
// method raises ELumoException "Unknown compression method N".
void CompressStream(uint8_t method, TStream& source, TStream& dest);
void DecompressStream(uint8_t method, TStream& source, TStream& dest);

// Largest value of the compact integer encoding (PutIndex / GetIndex).
inline constexpr uint32_t kMaxIndexValue = 0x1FFFFFFF;

// Reads and writes the primitive values of the project file on a stack of streams; every
// operation works on CurrentStream, the top of the stack. The helper never frees the
// stream it was created on, nor streams that others push; the memory streams of blocks
// that it pushes itself are its own until popped.
class TStreamHelper {
 public:
  explicit TStreamHelper(TStream* stream);
  ~TStreamHelper();
  TStreamHelper(const TStreamHelper&) = delete;
  TStreamHelper& operator=(const TStreamHelper&) = delete;

  TStream* CurrentStream() const { return current_; }
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t method) { compression_ = method; }
  int32_t MarkedPosition() const { return marked_position_; }
  const TLumoStackList& Streams() const { return streams_; }
  // The picture shelf of the stream the helper was made on (a memory stream that carries
  // one), for the binary properties written and read through the helper.
  const std::shared_ptr<TPictureShelf>& PictureShelf() const { return picture_shelf_; }

  // Makes stream the current one (not owned by the helper).
  void PushStream(TStream* stream);
  // Removes the top and returns it; CurrentStream becomes the new top (nullptr when the
  // stack is empty). A block stream popped here becomes the caller's to free.
  TStream* PopStream();

  // Remembers the current position (its low 32 bits) and returns it.
  int64_t MarkPosition();
  void ReturnToMark();

  void PutByte(uint8_t value);
  void PutWord(uint16_t value);
  void PutInt32(int32_t value);
  // 8 bytes, copied unchanged from the value.
  void PutQuad(int64_t value);
  void PutQuad(double value);
  template <class T>
  void PutQuad(T) = delete;  // say which 8-byte value is meant
  // The 10-byte x87 extended float.
  void PutExtended(double value);
  // The compact unsigned integer (1 to 4 bytes, 0 to kMaxIndexValue); a larger value
  // raises ELumoException.
  void PutIndex(uint32_t value);
  // Compact length, then the bytes.
  void PutText(const std::string& text);
  void PutBuffer(const void* buffer, int64_t count);

  // Each reads exactly its bytes; a stream that ends first raises EReadError.
  uint8_t GetByte();
  uint16_t GetWord();
  int32_t GetInt32();
  int64_t GetQuad();
  double GetQuadDouble();
  double GetExtended();
  uint32_t GetIndex();
  std::string GetText();
  void GetBuffer(void* buffer, int64_t count);

  // Writes an int32 placeholder and returns its position.
  int64_t ReserveSize();
  // Stores at position the number of bytes written after its placeholder.
  void PatchSize(int64_t position);

  // Starts a block: its content goes to a fresh memory stream until EndWriteBlock, which
  // writes the method byte, the stored byte count and the (compressed) content.
  void BeginWriteBlock();
  void EndWriteBlock();
  // Makes the content of the block at the current position (expanded when compressed)
  // the current stream, at its start; EndReadBlock returns to the enclosing stream, which
  // is already right after the block.
  void BeginReadBlock();
  void EndReadBlock();
  // Passes over the block at the current position.
  void SkipBlock();

  bool EndOfStream();

 private:
  TStream& Stream();
  void PushOwned(TStream* stream);
  TStream* PopOwned(const char* operation);
  void Write(const void* bytes, int64_t count) { Stream().WriteBuffer(bytes, count); }
  void Read(void* bytes, int64_t count) { Stream().ReadBuffer(bytes, count); }

  TStream* current_ = nullptr;
  std::shared_ptr<TPictureShelf> picture_shelf_;
  uint8_t compression_ = 0;
  int32_t marked_position_ = -1;
  TLumoStackList streams_;
  std::vector<TStream*> owned_;  // block streams on the stack, bottom first
};

}  // namespace lumo
