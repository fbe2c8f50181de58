// Byte streams of the class library stand-in: the abstract TStream with its exact reads
// (a short read raises the stream read error), a memory stream over a byte vector and a
// file stream over a POSIX file. Every other layer reads and writes bytes through these.
// File names are text in the ANSI code page, converted to UTF-8 at the system call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace lumo {

class TPictureShelf;

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Reads up to count bytes; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t size);

  // Reads exactly count bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly count bytes or raises EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(const std::vector<uint8_t>& bytes) {
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  void WriteString(const std::string& text) {
    WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  // Copies count bytes from source (all of source from its start when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);

  template <class T>
  T ReadValue() {
    T value;
    ReadBuffer(&value, sizeof value);
    return value;
  }
  template <class T>
  void WriteValue(const T& value) {
    WriteBuffer(&value, sizeof value);
  }

 protected:
  // Raised by ReadBuffer and WriteBuffer when the bytes could not be read or written;
  // streams that know more (a file's name, the system's reason) say it.
  [[noreturn]] virtual void RaiseReadFault();
  [[noreturn]] virtual void RaiseWriteFault();
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  void Clear();
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::vector<uint8_t> TakeBytes();

  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& file_name);
  void SaveToStream(TStream& dest);
  void SaveToFile(const std::string& file_name);

  // The shelf of pictures written into this stream by reference (TPictureShelf, in
  // Bitmap.h); null for a stream whose bytes may leave the process.
  const std::shared_ptr<TPictureShelf>& PictureShelf() const { return picture_shelf_; }
  void SetPictureShelf(std::shared_ptr<TPictureShelf> shelf) { picture_shelf_ = std::move(shelf); }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
  std::shared_ptr<TPictureShelf> picture_shelf_;
};

// File open modes of the platform: fmCreate makes a new file (or empties one),
// the others open an existing file.
enum TFileMode : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

class TFileStream : public TStream {
 public:
  // Raises EFCreateError or EFOpenError naming the file and the system's reason.
  TFileStream(const std::string& file_name, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_name_; }
  int Handle() const { return fd_; }

 protected:
  // A stream without a file yet; AdoptHandle gives it one.
  struct TNoFile {};
  TFileStream(const std::string& file_name, TNoFile) : file_name_(file_name) {}
  void AdoptHandle(int fd) { fd_ = fd; }
  // Closes the file; returns 0 or the system's error code.
  int CloseHandle();
  // A read error names the file and the system's reason; a file that ends too early is
  // the stream read error.
  [[noreturn]] void RaiseReadFault() override;
  // "Cannot write file "NAME". REASON".
  [[noreturn]] void RaiseWriteFault() override;

 private:
  std::string file_name_;
  int fd_ = -1;
  int read_error_ = 0;   // errno of the last failed read
  int write_error_ = 0;  // errno of the last failed write
};

// A whole file mapped read-only into memory, for readers that take a file's bytes as they
// stand (a big picture is then neither copied nor held twice). Errors as TFileStream's.
// The bytes are those of the file while it is mapped: a file cut short by another program
// meanwhile is not guarded against, as with any mapped file.
class TFileView {
 public:
  explicit TFileView(const std::string& file_name);
  ~TFileView();
  TFileView(const TFileView&) = delete;
  TFileView& operator=(const TFileView&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<uint8_t> read_;  // the bytes of a file that cannot be mapped (a pipe)
};

// An output file that replaces its target only when it is complete. The bytes go to a new
// file with a unique name in the target's folder, created exclusively so that no planted
// link is followed; Commit flushes it to disk and renames it over the target. A stream
// destroyed without Commit removes its file, and so does SIGINT or SIGTERM once
// InstallOutputCleanup has run. A target that exists and is not a regular file (a device,
// a pipe), and any name under /dev or /proc (/dev/stdout), is written directly; "-" is
// standard output.
class TOutputFileStream : public TFileStream {
 public:
  // Raises EFCreateError naming the target and the system's reason.
  explicit TOutputFileStream(const std::string& file_name);
  ~TOutputFileStream() override;
  TOutputFileStream(const TOutputFileStream&) = delete;
  TOutputFileStream& operator=(const TOutputFileStream&) = delete;

  // Makes the written bytes the target; raises EWriteError naming it on failure, and the
  // target is then as it was.
  void Commit();
  // The file the bytes go to until Commit ("" when the target is written directly).
  const std::string& TemporaryName() const { return temporary_; }
  const std::string& TargetName() const { return target_; }

 private:
  std::string target_;
  std::string temporary_;
  int cleanup_slot_ = -1;  // where the signal handler finds temporary_
  bool committed_ = false;
};

// Removes the temporary files of unfinished outputs when SIGINT or SIGTERM arrives and ends
// the program with status 128 + the signal's number (130, 143).
void InstallOutputCleanup();

// True when the two names are the same existing file (same device and inode); for
// outputs that would overwrite an input.
bool SameFile(const std::string& a, const std::string& b);

// Whole-file helpers with the same error messages as TFileStream.
std::vector<uint8_t> ReadFileBytes(const std::string& file_name);
void WriteFileBytes(const std::string& file_name, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& file_name);
// Writes the bytes through a TOutputFileStream, so that a failure leaves the file as it was.
void ReplaceFile(const std::string& file_name, const void* data, size_t size);

}  // namespace lumo
