#include "platform/Streams.h"

#include "platform/CodePage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lumo {

int64_t TStream::Size() {
  const int64_t here = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) RaiseReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) RaiseWriteError();
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // Bytes in memory go over in one write from where they stand, and a memory stream takes
  // what it reads in one read into room sized once: a big picture is not passed on in
  // chunks through a growing buffer.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
    const int64_t at = memory->Position();
    if (count < 0 || count > memory->Size() - at) RaiseReadError();
    WriteBuffer(memory->Memory() + at, count);
    memory->Seek(count, TSeekOrigin::soCurrent);
    return count;
  }
  if (auto* memory = dynamic_cast<TMemoryStream*>(this); memory && count > 0) {
    const int64_t at = memory->Position();
    const int64_t old_size = memory->Size();
    memory->SetSize(std::max(old_size, at + count));
    try {
      source.ReadBuffer(memory->Memory() + at, count);
    } catch (...) {
      memory->SetSize(old_size);
      memory->SetPosition(at);
      throw;
    }
    memory->SetPosition(at + count);
    return count;
  }
  uint8_t buffer[65536];
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, sizeof buffer);
    source.ReadBuffer(buffer, n);
    WriteBuffer(buffer, n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream ----------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (end > Size()) {
    if (static_cast<size_t>(end) > data_.capacity()) {
      data_.reserve(std::max<size_t>(static_cast<size_t>(end), data_.capacity() * 2));
    }
    // A position beyond the end leaves a gap of zeros; the bytes past the old end are
    // appended rather than zeroed first and then overwritten (big pictures pass through here).
    if (position_ > Size()) data_.resize(static_cast<size_t>(position_));
    const int64_t inside = Size() - position_;
    std::memcpy(data_.data() + position_, bytes, static_cast<size_t>(inside));
    data_.insert(data_.end(), bytes + inside, bytes + count);
  } else {
    std::memcpy(data_.data() + position_, bytes, static_cast<size_t>(count));
  }
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = Size() + offset;
      break;
  }
  if (position_ < 0) position_ = 0;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
  position_ = 0;
  return std::exchange(data_, {});
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  data_.resize(static_cast<size_t>(size));
  source.ReadBuffer(data_.data(), size);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
  data_ = ReadFileBytes(file_name);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  dest.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& file_name) {
  WriteFileBytes(file_name, data_);
}

// ---- TFileStream ------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& file_name, uint16_t mode) : file_name_(file_name) {
  if (mode == fmCreate) {
    fd_ = ::open(AnsiToUtf8(file_name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) RaiseFileCreateError(file_name, errno);
    return;
  }
  int flags = O_RDONLY;
  if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
  if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  fd_ = ::open(AnsiToUtf8(file_name).c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) RaiseFileOpenError(file_name, errno);
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    RaiseFileOpenError(file_name, EISDIR);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t result = ::lseek(fd_, offset, whence);
  return result < 0 ? -1 : result;
}

void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) RaiseLastOSError(errno);
  if (Position() > size) SetPosition(size);
}

// ---- TFileView --------------------------------------------------------------------------

TFileView::TFileView(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead);
  struct stat info {};
  if (::fstat(file.Handle(), &info) != 0) RaiseLastOSError(errno);
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // Populated at once: the reader goes through every byte anyway.
    void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ,
                          MAP_PRIVATE | MAP_POPULATE, file.Handle(), 0);
    if (mapped != MAP_FAILED) {
      data_ = static_cast<const uint8_t*>(mapped);
      size_ = static_cast<size_t>(info.st_size);
      return;
    }
  }
  read_ = ReadFileBytes(file_name);
  data_ = read_.data();
  size_ = read_.size();
}

TFileView::~TFileView() {
  if (read_.empty() && data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

std::vector<uint8_t> ReadFileBytes(const std::string& file_name) {
  TFileStream file(file_name, fmOpenRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
  file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void WriteFileBytes(const std::string& file_name, const std::vector<uint8_t>& bytes) {
  TFileStream file(file_name, fmCreate);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void ReplaceFile(const std::string& file_name, const void* data, size_t size) {
  const std::string temporary = file_name + ".part";
  try {
    TFileStream file(temporary, fmCreate);
    file.WriteBuffer(data, static_cast<int64_t>(size));
  } catch (...) {
    ::unlink(AnsiToUtf8(temporary).c_str());
    throw;
  }
  if (::rename(AnsiToUtf8(temporary).c_str(), AnsiToUtf8(file_name).c_str()) != 0) {
    const int error = errno;
    ::unlink(AnsiToUtf8(temporary).c_str());
    RaiseFileCreateError(file_name, error);
  }
}

bool FileExists(const std::string& file_name) {
  struct stat info {};
  return ::stat(AnsiToUtf8(file_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace lumo
