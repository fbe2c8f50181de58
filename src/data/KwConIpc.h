// The named objects that carry the data exchange between processes of one user: POSIX
// shared memory and named semaphores created with mode 0600, and lock files in a folder
// private to the user. Every object name holds the user id, the exchange's namespace and
// the connection name in hex, so the processes of one user never meet those of another;
// an object that exists is used only when this user owns it and nobody else may open it.
//
// A provider process serving a connection keeps, per connection: a record file (locked
// while the provider lives, so a dead provider is told apart without signals), one shared
// memory block (the control area and the 65,536-byte base buffer), two overflow blocks as
// needed, and a request and an answer semaphore. The control lock of the clients is a
// lock file taken with flock: the kernel releases it when its holder dies.
#pragma once

#include <sched.h>
#include <semaphore.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/KwCon.h"

namespace lumo {

// The longest connection name that can be served (bytes of its upper-case form).
inline constexpr size_t kMaxServedNameLength = 64;
inline constexpr uint32_t kSharedControlMagic = 0x4C554D4F;  // "LUMO"
inline constexpr int32_t kSharedControlSize = 4096;
inline constexpr int32_t kSharedMessageSize = 1024;
// The largest overflow block a client maps.
inline constexpr int64_t kMaxOverflowSize = int64_t{1} << 30;

// Outcome of a request as the provider reports it.
enum class TServedStatus : int32_t { ssAnswered = 0, ssFailed = 1, ssRefused = 2 };

// The arrangement of TLumoSharedControl; a block of another arrangement is not used.
inline constexpr int32_t kSharedControlLayout = 2;

// The start of a provider's shared block, before the base buffer. What the client writes
// and what the provider writes lie on cache lines of their own, so that the side polling for
// the other's number does not take the line away while the other writes beside it.
struct TLumoSharedControl {
  uint32_t Magic;
  int32_t Version;
  int32_t ProviderPid;
  int32_t Layout = kSharedControlLayout;
  // Written by the client. The requesting link (client process and link number), for
  // per-client cursors; the number of the request in the buffer; the processor the client
  // last ran on when it sent it; not 0 while it sleeps on the answer signal (a client that
  // polls for the answer's number is not signalled).
  alignas(64) std::atomic<uint64_t> ClientId;
  std::atomic<uint32_t> RequestNumber;
  std::atomic<int32_t> ClientCpu;
  std::atomic<int32_t> ClientSleeps;
  // Written by the provider. The number of the request the answer belongs to, its outcome,
  // the processor the provider last ran on when it answered, and not 0 while its listener
  // sleeps on the request signal.
  alignas(64) std::atomic<uint32_t> AnswerNumber;
  std::atomic<int32_t> Status;
  std::atomic<int32_t> ProviderCpu;
  std::atomic<int32_t> ListenerSleeps;
  int32_t MessageSize;
  char Message[kSharedMessageSize];
};
static_assert(sizeof(TLumoSharedControl) <= kSharedControlSize);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Tells the processor that this thread polls, so that the core's other hardware thread
// gets the time and the poll does not flood the memory system.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// ---- Names --------------------------------------------------------------------------------

// The namespace of the exchange: LUMO_DATA_NAMESPACE (letters and digits, at most 16) or
// "default". Processes meet only within one namespace. A bad value raises ELumoException.
std::string DataNamespace();
// The upper-case connection name in hex; a name that is empty or longer than
// kMaxServedNameLength raises ELumoException naming it.
std::string EncodeServedName(const std::string& name);
// "/lumo-UID-NAMESPACE-" : the start of every object name of this user and namespace.
std::string DataObjectPrefix();
// The folder of lock and record files: $XDG_RUNTIME_DIR/lumo when that is this user's,
// else /tmp/lumo-UID; created with mode 0700. A folder that another user owns or that
// others may enter raises ELumoException.
std::string PrivateDataFolder();

// The object names of one served connection (hex name) of one provider process. The
// connections of a designer (not run-time) have names of their own, marked "dt-".
struct TServedObjectNames {
  std::string Record;  // the record file
  std::string Shared;  // control area and base buffer
  std::string Overflow[2];
  std::string Request;  // semaphore: a request is in the buffer
  std::string Answer;   // semaphore: the answer is ready

  TServedObjectNames(const std::string& hex_name, int pid, bool runtime = true);
  // Removes every object of these names (those of a provider that ended).
  void RemoveAll() const;
};

// ---- Objects ------------------------------------------------------------------------------

// A mapped shared memory block.
class TLumoSharedBlock : public TLumoBufferBlock {
 public:
  // A new block of size bytes (an existing one of this user is replaced).
  static std::shared_ptr<TLumoSharedBlock> Create(const std::string& name, int64_t size);
  // The existing block, or nullptr when there is none; a block another user owns or
  // others may open, or one larger than max_size, raises ELumoException.
  static std::shared_ptr<TLumoSharedBlock> Open(const std::string& name, int64_t max_size);
  ~TLumoSharedBlock() override;

  uint8_t* Data() override { return data_; }
  int32_t Size() const override { return static_cast<int32_t>(size_); }

 private:
  TLumoSharedBlock(uint8_t* data, int64_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  int64_t size_;
};

// A named semaphore used as an auto-reset signal.
class TLumoNamedSignal {
 public:
  // create: a new one (an existing one of this user is replaced); else the existing one,
  // nullptr when there is none. Ownership and mode are checked as for shared blocks.
  static std::unique_ptr<TLumoNamedSignal> Make(const std::string& name, bool create);
  ~TLumoNamedSignal();
  void Post();
  // True when signalled within timeout_ms.
  bool Wait(int timeout_ms);
  // Takes every pending signal away.
  void Drain();

 private:
  explicit TLumoNamedSignal(sem_t* sem) : sem_(sem) {}
  sem_t* sem_;
};

// The processor this thread runs on (-1 when unknown).
inline int32_t CurrentCpu() {
  return sched_getcpu();
}

// Polls ready() without sleeping, for at most spin_us microseconds; true as soon as it
// holds. The requests and answers of a report follow each other within microseconds: one
// that comes while the other side polls passes without a wake-up by the scheduler, and the
// bound keeps a side whose peer is idle from holding a processor. peer_cpu is where the
// other side last ran, as it wrote it (only compared): when that is this thread's
// processor, the other side can go on only once this one gives way, so the poll yields the
// processor instead of pausing.
template <class Ready>
bool SpinUntil(int spin_us, const std::atomic<int32_t>& peer_cpu, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
  for (;;) {
    if (peer_cpu.load(std::memory_order_relaxed) == CurrentCpu()) {
      std::this_thread::yield();
      if (ready()) return true;
    } else {
      for (int i = 0; i < 32; ++i) {
        if (ready()) return true;
        CpuRelax();
      }
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// A lock file of the private folder held with flock.
class TLumoFileLock {
 public:
  explicit TLumoFileLock(std::string path);
  ~TLumoFileLock();
  TLumoFileLock(const TLumoFileLock&) = delete;
  TLumoFileLock& operator=(const TLumoFileLock&) = delete;
  // Tries for timeout_ms (0: once); true when held.
  bool Lock(int timeout_ms);
  void Unlock();
  bool Held() const { return held_; }
  const std::string& Path() const { return path_; }
  // Writes text into the locked file (a reader meanwhile sees the old text or the new).
  void Write(const std::string& text);
  // Gives the held file its final name (a record appears only once it is locked).
  void Rename(const std::string& path);

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// ---- Providers ----------------------------------------------------------------------------

// A provider process offering a connection, as its record file tells.
struct TServedProvider {
  std::string Name;  // the connection's name as the provider spells it
  std::string HexName;
  int Pid = 0;
  TRuntimeVisibility Visibility = TRuntimeVisibility::rtEndUser;
  std::string RecordPath;
  bool Runtime = true;  // false for a connection of a designer
};

// The living providers of this user and namespace (all, or those of one name ignoring case),
// the run-time ones first.
std::vector<TServedProvider> FindServedProviders(const std::string& name = "");
// Whether the provider of a record file still lives (holds the file's lock).
bool ServedProviderAlive(const std::string& record_path);
// Removes the objects of providers of this namespace that ended without removing them.
void RemoveStaleServedObjects();

}  // namespace lumo
