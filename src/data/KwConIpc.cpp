// The named objects of the data exchange between processes: names, the private folder,
// shared blocks, signals, lock files and the records of providers.
#include "data/KwConIpc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace lumo {

namespace {

std::string SystemError(const std::string& what) {
  // The text comes from errno at the moment of this call; TLumoSharedBlock::Create puts the value
  // back after its clean-up for that reason.
  return what + ": " + std::strerror(errno);
}

// An object is used only when this user owns it and no one else may open it.
void CheckPrivate(const struct stat& info, const std::string& name) {
  // The mask 077 covers the permission bits of group and others: mode 0600 leaves 0 and passes,
  // 0640 leaves 040 and is refused.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    throw ELumoException("The data exchange object " + name +
                         " belongs to another user or is open to others; it is not used");
  }
}

// Named semaphores live in /dev/shm as "sem." + their name without the slash.
std::string SemaphorePath(const std::string& name) {
  // Expects the leading slash that DataObjectPrefix puts there: "/lumo-1000-x" becomes
  // "/dev/shm/sem.lumo-1000-x".
  return "/dev/shm/sem." + name.substr(1);
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// ---- Names --------------------------------------------------------------------------------

std::string DataNamespace() {
  const char* value = std::getenv("LUMO_DATA_NAMESPACE");
  if (!value || !*value) return "default";
  const std::string text = value;
  bool valid = text.size() <= 16;
  // Keeps "-" and "/" out of the namespace. ParseRecordName matches the namespace followed by "-"
  // at the start of a file name, and a slash would break both object names and paths.
  for (char c : text) valid = valid && IsAlnum(c);
  if (!valid) {
    throw ELumoException("LUMO_DATA_NAMESPACE must be 1 to 16 letters or digits, not \"" + text +
                         "\"");
  }
  return text;
}

// Upper-casing before encoding lets spellings that differ in case lead to the same objects: "Ab"
// and "AB" both give "4142". Each byte takes two digits, which ParseRecordName relies on.
std::string EncodeServedName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServedNameLength) {
    throw ELumoException("The connection name \"" + name +
                         "\" cannot be served: it must have 1 to " +
                         std::to_string(kMaxServedNameLength) + " characters");
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : UpperCase(name)) {
    // Plain char may be signed; without the cast a byte above 127 could become a negative index
    // into kDigits.
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string DataObjectPrefix() {
  return "/lumo-" + std::to_string(geteuid()) + "-" + DataNamespace() + "-";
}

namespace {

// Makes folder (mode 0700) when missing; true when it is this user's private folder.
bool UsablePrivateFolder(const std::string& folder, bool must) {
  // With must false, an unusable folder gives false so that the caller can try another; with must
  // true it raises. lstat does not follow a symbolic link, so a link in the folder's place fails
  // the S_ISDIR test below.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    // The second lstat fills info for the folder just made, so a new folder passes through the
    // same checks as an old one.
    if (errno != ENOENT || mkdir(folder.c_str(), 0700) != 0 || lstat(folder.c_str(), &info) != 0) {
      if (!must) return false;
      throw ELumoException(SystemError("The folder " + folder + " cannot be made"));
    }
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    if (!must) return false;
    throw ELumoException(
        "The folder " + folder +
        " is not a folder private to this user; the data exchange does not use it");
  }
  return true;
}

}  // namespace

// Providers and clients meet through the records listed in this folder, so both must arrive at the
// same one. A process with another XDG_RUNTIME_DIR looks elsewhere.
std::string PrivateDataFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat info {};
    if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()) {
      const std::string folder = std::string(runtime) + "/lumo";
      if (UsablePrivateFolder(folder, false)) return folder;
    }
  }
  // Reached when the run-time folder is unset, not absolute, not this user's, or its "lumo" folder
  // is unusable. Nothing is left to try after this, hence must is true.
  const std::string folder = "/tmp/lumo-" + std::to_string(geteuid());
  UsablePrivateFolder(folder, true);
  return folder;
}

namespace {
// Hex digits are never "t" or "-": the mark of a designer's connection cannot be a name.
constexpr const char* kDesignTimeMark = "dt-";
}  // namespace

// For name "Ab", process 4321 and user 1000 in the default namespace, Shared is
// "/lumo-1000-default-4142-4321-b" and the record file is "default-4142.4321". ParseRecordName
// takes the latter apart again, so both must change together.
TServedObjectNames::TServedObjectNames(const std::string& hex_name, int pid, bool runtime) {
  const std::string kind_and_name = (runtime ? "" : kDesignTimeMark) + hex_name;
  const std::string stem = DataObjectPrefix() + kind_and_name + "-" + std::to_string(pid);
  Record =
      PrivateDataFolder() + "/" + DataNamespace() + "-" + kind_and_name + "." + std::to_string(pid);
  Shared = stem + "-b";
  Overflow[0] = stem + "-o1";
  Overflow[1] = stem + "-o2";
  Request = stem + "-req";
  Answer = stem + "-ans";
}

// Results are ignored because some objects may not exist, such as overflow blocks never needed.
// Unlinking takes away the names; existing mappings stay usable. The record goes last because
// RemoveStaleServedObjects finds the other names through it, so an interrupted removal can be
// repeated.
void TServedObjectNames::RemoveAll() const {
  shm_unlink(Shared.c_str());
  shm_unlink(Overflow[0].c_str());
  shm_unlink(Overflow[1].c_str());
  sem_unlink(Request.c_str());
  sem_unlink(Answer.c_str());
  unlink(Record.c_str());
}

// ---- Shared blocks ------------------------------------------------------------------------

std::shared_ptr<TLumoSharedBlock> TLumoSharedBlock::Create(const std::string& name, int64_t size) {
  // Removing the old name and then insisting on O_EXCL gives a fresh object. A process still
  // mapping the old block keeps that old memory and does not see the new one.
  shm_unlink(name.c_str());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) throw ELumoException(SystemError("The shared memory " + name + " cannot be made"));
  void* data = MAP_FAILED;
  // fchmod sets the exact mode whatever the process's umask took away, and ftruncate gives the
  // empty object its size. If either fails, data stays MAP_FAILED and the shared failure path
  // below runs.
  if (fchmod(fd, 0600) == 0 && ftruncate(fd, size) == 0) {
    data = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  // Saved because close and shm_unlink may change errno before the message is built. The mapping
  // itself does not need the descriptor any longer.
  const int error = errno;
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(name.c_str());
    errno = error;
    throw ELumoException(SystemError("The shared memory " + name + " cannot be mapped"));
  }
  return std::shared_ptr<TLumoSharedBlock>(new TLumoSharedBlock(static_cast<uint8_t*>(data), size));
}

std::shared_ptr<TLumoSharedBlock> TLumoSharedBlock::Open(const std::string& name,
                                                         int64_t max_size) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
  if (fd < 0) {
    if (errno == ENOENT) return nullptr;
    throw ELumoException(SystemError("The shared memory " + name + " cannot be opened"));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    throw ELumoException(SystemError("The shared memory " + name + " cannot be examined"));
  }
  // The descriptor is a plain int, so it must be closed by hand before the exception passes on.
  try {
    CheckPrivate(info, name);
  } catch (...) {
    close(fd);
    throw;
  }
  // Checked before mapping: the size comes from the object, not from the caller, and a block whose
  // creator has not yet set its size still has 0 bytes.
  if (info.st_size <= 0 || info.st_size > max_size) {
    close(fd);
    throw ELumoException("The shared memory " + name + " has the unexpected size " +
                         std::to_string(info.st_size));
  }
  void* data =
      mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) {
    throw ELumoException(SystemError("The shared memory " + name + " cannot be mapped"));
  }
  return std::shared_ptr<TLumoSharedBlock>(
      new TLumoSharedBlock(static_cast<uint8_t*>(data), info.st_size));
}

TLumoSharedBlock::~TLumoSharedBlock() {
  // Ends this process's mapping; the name remains until it is unlinked.
  munmap(data_, static_cast<size_t>(size_));
}

// ---- Signals ------------------------------------------------------------------------------

std::unique_ptr<TLumoNamedSignal> TLumoNamedSignal::Make(const std::string& name, bool create) {
  sem_t* sem = SEM_FAILED;
  if (create) {
    sem_unlink(name.c_str());
    // The count starts at 0, so a Wait blocks until the first Post.
    sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem != SEM_FAILED) chmod(SemaphorePath(name).c_str(), 0600);
  } else {
    struct stat info {};
    // sem_open hands out no descriptor to examine, so type, owner and mode are read through the
    // semaphore's path before it is opened.
    if (lstat(SemaphorePath(name).c_str(), &info) != 0) {
      if (errno == ENOENT) return nullptr;
      throw ELumoException(SystemError("The semaphore " + name + " cannot be examined"));
    }
    if (!S_ISREG(info.st_mode)) {
      throw ELumoException("The data exchange object " + name + " is not a semaphore");
    }
    CheckPrivate(info, name);
    sem = sem_open(name.c_str(), 0);
    // The semaphore may vanish between the lstat and the opening; that counts as none existing.
    if (sem == SEM_FAILED && errno == ENOENT) return nullptr;
  }
  if (sem == SEM_FAILED) {
    throw ELumoException(SystemError("The semaphore " + name + " cannot be opened"));
  }
  return std::unique_ptr<TLumoNamedSignal>(new TLumoNamedSignal(sem));
}

TLumoNamedSignal::~TLumoNamedSignal() {
  sem_close(sem_);
}

void TLumoNamedSignal::Post() {
  sem_post(sem_);
}

bool TLumoNamedSignal::Wait(int timeout_ms) {
  struct timespec until {};
  // The deadline is absolute, so a wait resumed after an interrupting signal does not grow longer,
  // and the monotonic clock ignores changes of the system time. With 1500 ms from 10 s 700,000,000
  // ns, the sum 11 s 1,200,000,000 ns is carried over to 12 s 200,000,000 ns.
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(sem_, CLOCK_MONOTONIC, &until) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void TLumoNamedSignal::Drain() {
  // A semaphore counts its posts, so several may be pending; this takes them one by one until none
  // is left, without blocking.
  while (sem_trywait(sem_) == 0) {
  }
}

// ---- Lock files ---------------------------------------------------------------------------

TLumoFileLock::TLumoFileLock(std::string path) : path_(std::move(path)) {}

TLumoFileLock::~TLumoFileLock() {
  Unlock();
}

bool TLumoFileLock::Lock(int timeout_ms) {
  // A second call while held succeeds at once and does not nest: one Unlock releases the lock.
  if (held_) return true;
  if (fd_ < 0) {
    // O_CLOEXEC matters for the lock as well: flock belongs to the open file, so a program started
    // from here would otherwise inherit the descriptor and could keep the lock alive.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw ELumoException(SystemError("The lock file " + path_ + " cannot be opened"));
    struct stat info {};
    if (fstat(fd_, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
      close(fd_);
      fd_ = -1;
      throw ELumoException("The lock file " + path_ + " is not private to this user");
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // flock has no time limit of its own, so it is tried without blocking every 10 ms. The time is
    // looked at after the attempt, which gives a timeout of 0 its single try. After a timeout the
    // descriptor stays open for the next call.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TLumoFileLock::Unlock() {
  if (fd_ >= 0) {
    if (held_) flock(fd_, LOCK_UN);
    close(fd_);
  }
  fd_ = -1;
  held_ = false;
}

void TLumoFileLock::Rename(const std::string& path) {
  // The lock belongs to the open file and not to its name, so it stays held across the renaming.
  // An existing file at the new path is replaced.
  if (rename(path_.c_str(), path.c_str()) != 0) {
    throw ELumoException(SystemError("The record file " + path + " cannot be made"));
  }
  path_ = path;
}

void TLumoFileLock::Write(const std::string& text) {
  // Cutting the file to the new length removes the rest of a longer old text. A partial write
  // counts as a failure.
  if (fd_ < 0 || pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
    throw ELumoException(SystemError("The record file " + path_ + " cannot be written"));
  }
}

// ---- Providers ----------------------------------------------------------------------------

bool ServedProviderAlive(const std::string& record_path) {
  const int fd = open(record_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The provider holds an exclusive lock, so a shared attempt is turned away while it lives.
  // Asking for a shared lock keeps two simultaneous checks from taking each other for the
  // provider. Closing the descriptor gives up a lock obtained here.
  const bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return alive;
}

namespace {

// A record file's name "NAMESPACE-HEX.PID" or "NAMESPACE-dt-HEX.PID" split; false for other
// files.
bool ParseRecordName(const std::string& file, const std::string& space, std::string& hex, int& pid,
                     bool& runtime) {
  // With namespace "default", "default-dt-4142.77" yields hex "4142", pid 77 and runtime false. A
  // record still being prepared, "default-4142.77.new", fails because "new" is not a number.
  std::string start = space + "-";
  if (file.rfind(start, 0) != 0) return false;
  runtime = file.compare(start.size(), 3, kDesignTimeMark) != 0;
  if (!runtime) start += kDesignTimeMark;
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot <= start.size()) return false;
  hex = file.substr(start.size(), dot - start.size());
  const std::string digits = file.substr(dot + 1);
  // Nine digits at most keep std::stoi within the range of int.
  if (digits.empty() || digits.size() > 9 || hex.size() % 2 != 0 ||
      hex.size() > 2 * kMaxServedNameLength) {
    return false;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  pid = std::stoi(digits);
  return pid > 0;
}

// The record's text: the visibility ordinal, a line break and the name.
void ReadRecord(TServedProvider& provider) {
  const int fd = open(provider.RecordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char text[kMaxServedNameLength + 8] = {};
  const ssize_t count = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  // At least one byte of name must follow the ordinal and the line break. On this and the other
  // early returns Name stays empty, which makes FindServedProviders leave the provider out.
  if (count < 3 || text[1] != '\n' || text[0] < '0' || text[0] > '2') return;
  provider.Visibility = static_cast<TRuntimeVisibility>(text[0] - '0');
  std::string name(text + 2, static_cast<size_t>(count - 2));
  // The name inside must encode to the hex in the file's name, so a record cannot announce a
  // connection other than the one its objects belong to.
  if (EncodeServedName(name) == provider.HexName) provider.Name = name;
}

template <typename Visit>
void EachRecord(Visit visit) {
  const std::string folder = PrivateDataFolder();
  const std::string space = DataNamespace();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    std::string hex;
    int pid = 0;
    bool runtime = true;
    if (ParseRecordName(entry->d_name, space, hex, pid, runtime))
      visit(folder + "/" + entry->d_name, hex, pid, runtime);
  }
  closedir(dir);
}

}  // namespace

std::vector<TServedProvider> FindServedProviders(const std::string& name) {
  // The empty name means all providers and must not reach EncodeServedName, which raises for it.
  const std::string wanted = name.empty() ? "" : EncodeServedName(name);
  std::vector<TServedProvider> found;
  EachRecord([&](const std::string& path, const std::string& hex, int pid, bool runtime) {
    if (!wanted.empty() && hex != wanted) return;
    if (!ServedProviderAlive(path)) return;
    TServedProvider provider{"", hex, pid, TRuntimeVisibility::rtEndUser, path, runtime};
    ReadRecord(provider);
    if (!provider.Name.empty()) found.push_back(provider);
  });
  // Stable, so within each of the two groups the order of the folder listing is kept.
  std::stable_partition(found.begin(), found.end(),
                        [](const TServedProvider& provider) { return provider.Runtime; });
  return found;
}

void RemoveStaleServedObjects() {
  EachRecord([](const std::string& path, const std::string& hex, int pid, bool runtime) {
    // The parsed parts rebuild the names the ended provider used; without the runtime flag, the
    // "dt-" objects of a designer would be missed.
    if (!ServedProviderAlive(path)) TServedObjectNames(hex, pid, runtime).RemoveAll();
  });
}

}  // namespace lumo
