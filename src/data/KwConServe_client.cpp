// The client side of connections served by other processes: the process transport, finding
// a provider, sending a numbered request and checking the answer before it is read.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "data/KwConServe.h"
#include "platform/Exceptions.h"

namespace lumo {

namespace {

constexpr int kRoundMs = 100;
// How long a client polls for an answer before it sleeps.
constexpr int kSpinUs = 200;
constexpr int64_t kSharedBlockSize = kSharedControlSize + kExchangeBufferSize;

TServedWaits& Waits() {
  static TServedWaits waits;
  return waits;
}

// One link to a provider of another process.
struct TRemoteLink {
  TServedProvider Provider;
  std::unique_ptr<TServedObjectNames> Names;
  std::shared_ptr<TLumoSharedBlock> Shared;
  std::unique_ptr<TLumoNamedSignal> Request;
  std::unique_ptr<TLumoNamedSignal> Answer;
  uint64_t ClientId = 0;

  TLumoSharedControl& Control() { return *reinterpret_cast<TLumoSharedControl*>(Shared->Data()); }
  uint8_t* Buffer() { return Shared->Data() + kSharedControlSize; }
};

std::string SecondsText(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

// Says through a flag of the shared block that this side sleeps on its signal, while it lives.
class TSleeping {
 public:
  explicit TSleeping(std::atomic<int32_t>& flag) : flag_(flag) { flag_.store(1); }
  ~TSleeping() { flag_.store(0); }
  TSleeping(const TSleeping&) = delete;
  TSleeping& operator=(const TSleeping&) = delete;

 private:
  std::atomic<int32_t>& flag_;
};

[[noreturn]] void Damaged(const TRemoteLink& link, const std::string& what) {
  throw ELumoException("The answer of the data connection \"" + link.Provider.Name +
                       "\" is damaged: " + what);
}

class TProcessTransport : public TLumoDataTransport {
 public:
  std::shared_ptr<TLumoBufferBlock> BaseBuffer() override { return local_->BaseBuffer(); }
  std::shared_ptr<TLumoBufferBlock> CreateOverflow(int number, int32_t size) override {
    remote_answer_ = false;
    return local_->CreateOverflow(number, size);
  }
  std::shared_ptr<TLumoBufferBlock> OpenOverflow(int number) override {
    if (!remote_answer_) return local_->OpenOverflow(number);
    return remote_overflow_[number == 2 ? 1 : 0];
  }
  // Control of the exchange between processes is the lock file; a run that reaches no
  // provider of another process never takes it, so runs on local data do not wait for
  // each other. It is taken at the first link to a provider while control is held.
  bool LockControl(int) override {
    control_wanted_ = true;
    return true;
  }
  void UnlockControl() override {
    control_wanted_ = false;
    if (control_) control_->Unlock();
  }

  bool ConnectRemote(const std::string& name, TLumoDataConnection& link) override;
  bool RequestRemote(TLumoDataConnection& link, int32_t code) override;
  void DisconnectRemote(TLumoDataConnection& link) override { link.RemoteState.reset(); }
  std::vector<TLumoConnectionRecord> ListRemote() override;

 private:
  std::shared_ptr<TRemoteLink> Open(const TServedProvider& provider);
  bool Exchange(TRemoteLink& link);
  void WaitForAnswer(TRemoteLink& link, uint32_t number, int32_t code);
  void CopyAnswerIn(TRemoteLink& link);

  std::unique_ptr<TLumoDataTransport> local_ = MakeInProcessTransport();
  void TakeControl(const std::string& name);

  std::unique_ptr<TLumoFileLock> control_;
  bool control_wanted_ = false;
  bool remote_answer_ = false;
  std::shared_ptr<TLumoBufferBlock> remote_overflow_[2];
  uint32_t links_made_ = 0;
};

std::vector<TServedProvider> FindWaiting(const std::string& name) {
  std::vector<TServedProvider> found = FindServedProviders(name);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Waits().ProviderMs);
  while (found.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = FindServedProviders(name);
  }
  return found;
}

std::shared_ptr<TRemoteLink> TProcessTransport::Open(const TServedProvider& provider) {
  auto link = std::make_shared<TRemoteLink>();
  link->Provider = provider;
  link->Names =
      std::make_unique<TServedObjectNames>(provider.HexName, provider.Pid, provider.Runtime);
  link->Shared = TLumoSharedBlock::Open(link->Names->Shared, kSharedBlockSize);
  link->Request = TLumoNamedSignal::Make(link->Names->Request, false);
  link->Answer = TLumoNamedSignal::Make(link->Names->Answer, false);
  if (!link->Shared || !link->Request || !link->Answer) return nullptr;  // it just ended
  const TLumoSharedControl& control = link->Control();
  if (link->Shared->Size() != kSharedBlockSize || control.Magic != kSharedControlMagic ||
      control.Version != kDataProtocolVersion || control.Layout != kSharedControlLayout ||
      control.ProviderPid != provider.Pid) {
    throw ELumoException("The data connection \"" + provider.Name + "\" of process " +
                         std::to_string(provider.Pid) + " speaks another exchange");
  }
  link->ClientId = (static_cast<uint64_t>(getpid()) << 32) | ++links_made_;
  return link;
}

bool TProcessTransport::ConnectRemote(const std::string& name, TLumoDataConnection& link) {
  std::vector<TServedProvider> providers;
  try {
    providers = FindWaiting(name);
  } catch (const ELumoException&) {
    return false;  // a name that cannot be served has no provider
  }
  if (!providers.empty()) TakeControl(name);
  for (const TServedProvider& provider : providers) {
    std::shared_ptr<TRemoteLink> remote = Open(provider);
    if (!remote) continue;
    uint8_t* base = local_->BaseBuffer()->Data();
    const int32_t request[3] = {kExchangeHeaderSize + 4, 0, drConnectionRecord};
    std::memcpy(base, request, sizeof request);
    if (!Exchange(*remote)) return false;
    TLumoExchange answer(*this, false);
    answer.OpenAnswer();
    const TLumoConnectionRecord record = TLumoConnectionRecord::Read(answer);
    link.Name = record.Name;
    link.Runtime = record.Runtime;
    link.AppHandle = record.AppHandle;
    link.RemoteState = remote;
    return true;
  }
  return false;
}

void TProcessTransport::TakeControl(const std::string& name) {
  if (!control_wanted_) return;
  if (!control_) {
    control_ =
        std::make_unique<TLumoFileLock>(PrivateDataFolder() + "/" + DataNamespace() + ".control");
  }
  if (!control_->Lock(TLumoDataSystem::kControlTimeoutMs)) {
    throw ELumoException(
        "Unable to gain control of LUMO Data Communication System for the data connection \"" +
        name + "\": another report process holds it");
  }
}

bool TProcessTransport::RequestRemote(TLumoDataConnection& link, int32_t) {
  auto* remote = static_cast<TRemoteLink*>(link.RemoteState.get());
  if (!remote) return false;
  return Exchange(*remote);
}

// Copies the request written in this process's base buffer to the provider, signals it and
// waits; the answer is copied back (an overflow answer is mapped where it lies).
bool TProcessTransport::Exchange(TRemoteLink& link) {
  remote_answer_ = false;
  remote_overflow_[0].reset();
  remote_overflow_[1].reset();
  uint8_t* base = local_->BaseBuffer()->Data();
  int32_t used = 0;
  std::memcpy(&used, base, 4);
  used = std::clamp(used, kExchangeHeaderSize + 4, kExchangeBufferSize);
  std::memcpy(link.Buffer(), base, static_cast<size_t>(used));
  int32_t code = 0;
  std::memcpy(&code, base + kExchangeHeaderSize, 4);

  TLumoSharedControl& control = link.Control();
  const uint32_t number = control.RequestNumber.load() + 1;
  control.ClientId.store(link.ClientId);
  control.ClientCpu.store(CurrentCpu());
  link.Answer->Drain();  // late answers of earlier requests
  control.RequestNumber.store(number);
  if (control.ListenerSleeps.load() != 0) link.Request->Post();
  WaitForAnswer(link, number, code);

  switch (static_cast<TServedStatus>(control.Status.load())) {
    case TServedStatus::ssAnswered:
      CopyAnswerIn(link);
      return true;
    case TServedStatus::ssRefused:
      return false;
    case TServedStatus::ssFailed: {
      const int32_t size = control.MessageSize;
      if (size < 0 || size > kSharedMessageSize)
        Damaged(link, "its message size is " + std::to_string(size));
      throw ELumoException("The data connection \"" + link.Provider.Name +
                           "\" failed: " + std::string(control.Message, static_cast<size_t>(size)));
    }
  }
  Damaged(link, "its status is " + std::to_string(control.Status.load()));
}

// An answer that comes at once is polled for before the first round sleeps on the signal,
// which the provider gives only while the client says it sleeps (a signal left over is
// taken away before the next request).
void TProcessTransport::WaitForAnswer(TRemoteLink& link, uint32_t number, int32_t code) {
  TLumoSharedControl& control = link.Control();
  const auto answered = [&control, number] { return control.AnswerNumber.load() == number; };
  if (SpinUntil(kSpinUs, control.ProviderCpu, answered)) return;
  const TSleeping sleeping(control.ClientSleeps);
  // Looked at again once the provider can see the flag: an answer given before is not missed.
  if (answered()) return;
  const int rounds = std::max(1, Waits().RequestMs / kRoundMs);
  TLumoRequestWait wait(ClientSystem(), code, link.Provider.Name, rounds,
                        std::max(1, Waits().LongWaitMs / kRoundMs));
  for (int count = 1; count <= rounds; ++count) {
    if (link.Answer->Wait(kRoundMs)) {
      if (answered()) {
        wait.Finish(true);
        return;
      }
      continue;  // an answer to another request
    }
    if (!ServedProviderAlive(link.Provider.RecordPath)) {
      throw ELumoException("The provider of the data connection \"" + link.Provider.Name +
                           "\" (process " + std::to_string(link.Provider.Pid) +
                           ") ended without answering");
    }
    if (!wait.Unanswered(count)) {
      throw ELumoException("The wait for the data connection \"" + link.Provider.Name +
                           "\" of process " + std::to_string(link.Provider.Pid) +
                           " was given up after " + SecondsText(count * kRoundMs) + " seconds");
    }
  }
  throw ELumoException("The data connection \"" + link.Provider.Name + "\" of process " +
                       std::to_string(link.Provider.Pid) + " did not answer within " +
                       SecondsText(rounds * kRoundMs) + " seconds");
}

// Every number of the answer's header comes from another process and is checked here.
void TProcessTransport::CopyAnswerIn(TRemoteLink& link) {
  int32_t header[2] = {0, 0};
  std::memcpy(header, link.Buffer(), sizeof header);
  if (header[1] < 0 || header[1] > 2) {
    Damaged(link, "it names overflow buffer " + std::to_string(header[1]));
  }
  if (header[0] < 0 || header[0] > kExchangeBufferSize) {
    Damaged(link, "it announces " + std::to_string(header[0]) + " bytes");
  }
  uint8_t* base = local_->BaseBuffer()->Data();
  std::memcpy(base, link.Buffer(), static_cast<size_t>(std::max(header[0], kExchangeHeaderSize)));
  remote_answer_ = true;
  if (header[1] == 0) return;
  const int slot = header[1] - 1;
  std::shared_ptr<TLumoSharedBlock> block =
      TLumoSharedBlock::Open(link.Names->Overflow[slot], kMaxOverflowSize);
  if (!block || block->Size() < kExchangeHeaderSize) {
    Damaged(link, "its overflow buffer " + std::to_string(header[1]) + " is missing");
  }
  int32_t used = 0;
  std::memcpy(&used, block->Data(), 4);
  if (used < kExchangeHeaderSize || used > block->Size()) {
    Damaged(link, "its overflow buffer of " + std::to_string(block->Size()) + " bytes announces " +
                      std::to_string(used) + " bytes");
  }
  remote_overflow_[slot] = block;
}

std::vector<TLumoConnectionRecord> TProcessTransport::ListRemote() {
  std::vector<TLumoConnectionRecord> records;
  for (const TServedProvider& provider : FindServedProviders()) {
    TLumoConnectionRecord record;
    record.Name = provider.Name;
    record.Runtime = provider.Runtime;
    record.Identity = provider.Pid;
    record.Visibility = provider.Visibility;
    records.push_back(record);
  }
  return records;
}

}  // namespace

void SetServedWaits(const TServedWaits& waits) {
  Waits() = waits;
}

TServedWaits ServedWaits() {
  return Waits();
}

std::unique_ptr<TLumoDataTransport> MakeProcessTransport() {
  return std::make_unique<TProcessTransport>();
}

}  // namespace lumo
