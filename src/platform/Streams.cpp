#include "platform/Streams.h"

#include "platform/CodePage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/Exceptions.h"

namespace lumo {

int64_t TStream::Size() {
  const int64_t here = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) RaiseReadFault();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) RaiseWriteFault();
}

void TStream::RaiseReadFault() {
  RaiseReadError();
}

void TStream::RaiseWriteFault() {
  RaiseWriteError();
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
  CloseHandle();
}

int TFileStream::CloseHandle() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = errno;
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
    if (n <= 0) {
      write_error_ = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  return done;
}

void TFileStream::RaiseReadFault() {
  if (read_error_ == 0) RaiseReadError();
  throw EReadError("Cannot read file \"" + file_name_ + "\". " + SysErrorMessage(read_error_));
}

void TFileStream::RaiseWriteFault() {
  const int error = write_error_ != 0 ? write_error_ : EIO;
  throw EWriteError("Cannot write file \"" + file_name_ + "\". " + SysErrorMessage(error));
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
  TOutputFileStream file(file_name);
  file.WriteBuffer(data, static_cast<int64_t>(size));
  file.Commit();
}

// ---- TOutputFileStream ------------------------------------------------------------------

namespace {

// The temporary files of unfinished outputs, for the signal handler: fixed slots, so that
// the handler reads them without allocating or locking.
struct TCleanupSlot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
TCleanupSlot cleanup_slots[16];

int RegisterCleanup(const std::string& path) {
  if (path.size() >= sizeof cleanup_slots[0].path) return -1;
  for (int i = 0; i < static_cast<int>(std::size(cleanup_slots)); ++i) {
    TCleanupSlot& slot = cleanup_slots[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    return i;
  }
  return -1;
}

void UnregisterCleanup(int& slot) {
  if (slot >= 0) cleanup_slots[slot].used.store(false);
  slot = -1;
}

extern "C" void RemoveOutputsAndExit(int signal_number) {
  for (TCleanupSlot& slot : cleanup_slots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  ::_exit(128 + signal_number);
}

// SIGINT and SIGTERM wait while a temporary file is made and registered, so that the
// handler never misses one that exists.
class TTerminatingSignalsHeld {
 public:
  TTerminatingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~TTerminatingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TTerminatingSignalsHeld(const TTerminatingSignalsHeld&) = delete;
  TTerminatingSignalsHeld& operator=(const TTerminatingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The mode a new file gets from the process's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace

TOutputFileStream::TOutputFileStream(const std::string& file_name)
    : TFileStream(file_name, TNoFile{}), target_(file_name) {
  const std::string target = AnsiToUtf8(file_name);
  if (target == "-") {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) RaiseFileCreateError(file_name, errno);
    AdoptHandle(fd);
    return;
  }
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) RaiseFileCreateError(file_name, EISDIR);
  // The names of the system's own files (/dev/stdout, /dev/fd/1, /proc/self/fd/1) stand for
  // files opened elsewhere even when they lead to a regular file: never replaced.
  const bool system_name = target.rfind("/dev/", 0) == 0 || target.rfind("/proc/", 0) == 0;
  if (exists && (!S_ISREG(info.st_mode) || system_name)) {
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CLOEXEC | (S_ISREG(info.st_mode) ? O_TRUNC : 0));
    if (fd < 0) RaiseFileCreateError(file_name, errno);
    AdoptHandle(fd);
    return;
  }
  std::string pattern = FolderOf(target) + "." + target.substr(FolderOf(target).size()) + ".XXXXXX";
  const TTerminatingSignalsHeld held;
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) RaiseFileCreateError(file_name, errno);
  ::fchmod(fd, exists ? (info.st_mode & 07777) : NewFileMode());
  AdoptHandle(fd);
  temporary_ = pattern;
  cleanup_slot_ = RegisterCleanup(temporary_);
}

TOutputFileStream::~TOutputFileStream() {
  if (committed_ || temporary_.empty()) return;
  CloseHandle();
  ::unlink(temporary_.c_str());
  UnregisterCleanup(cleanup_slot_);
}

void TOutputFileStream::Commit() {
  if (committed_) return;
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
  int error = ::fsync(Handle()) == 0 ? 0 : errno;
  const int close_error = CloseHandle();
  if (error == 0) error = close_error;
  if (error == 0 && ::rename(temporary_.c_str(), AnsiToUtf8(target_).c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary_.c_str());
    UnregisterCleanup(cleanup_slot_);
    committed_ = true;
    throw EWriteError("Cannot write file \"" + target_ + "\". " + SysErrorMessage(error));
  }
  committed_ = true;
  UnregisterCleanup(cleanup_slot_);
}

void InstallOutputCleanup() {
  struct sigaction action {};
  action.sa_handler = RemoveOutputsAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(AnsiToUtf8(a).c_str(), &first) == 0 &&
         ::stat(AnsiToUtf8(b).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool FileExists(const std::string& file_name) {
  struct stat info {};
  return ::stat(AnsiToUtf8(file_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace lumo
