// The provider side of serving connections to other processes: the step queue of the main
// thread and the listener of one connection.
#include "data/KwConServe.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Exceptions.h"

namespace lumo {

namespace {
// How long the provider's threads poll for the next request before they sleep.
constexpr int kSpinUs = 200;
}  // namespace

// ---- Step queue ---------------------------------------------------------------------------

bool TLumoStepQueue::Run(const std::function<void()>& step, const std::atomic<bool>& stop) {
  TItem item{&step};
  std::unique_lock lock(mutex_);
  if (parked_ && !borrowed_) {
    borrowed_ = true;
    lock.unlock();
    step();  // steps catch their own exceptions
    lock.lock();
    borrowed_ = false;
    // Only a main thread that waits for the lent step is woken: one that sleeps in
    // RunPending is not disturbed by every request.
    if (awaiting_borrow_) changed_.notify_all();
    return true;
  }
  pending_.push_back(&item);
  changed_.notify_all();
  const auto finished = [&] { return item.Done || (stop && !item.Running); };
  // Most steps are short: polled for a moment before the thread sleeps.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
  while (!finished() && std::chrono::steady_clock::now() < spin_until) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  changed_.wait(lock, finished);
  if (!item.Done) pending_.erase(std::find(pending_.begin(), pending_.end(), &item));
  return item.Done;
}

void TLumoStepQueue::RunPending(int timeout_ms) {
  std::unique_lock lock(mutex_);
  const auto waiting = [&] {
    return std::any_of(pending_.begin(), pending_.end(),
                       [](TItem* item) { return !item->Running; });
  };
  parked_ = lend_idle_;
  // While a report reads, a step follows the last one closely: polled for a moment first.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
  while (!lend_idle_ && !waiting() && std::chrono::steady_clock::now() < spin_until) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), waiting);
  parked_ = false;
  awaiting_borrow_ = true;
  changed_.wait(lock, [&] { return !borrowed_; });
  awaiting_borrow_ = false;
  for (;;) {
    auto next =
        std::find_if(pending_.begin(), pending_.end(), [](TItem* item) { return !item->Running; });
    if (next == pending_.end()) return;
    TItem* item = *next;
    item->Running = true;
    lock.unlock();
    (*item->Step)();  // steps catch their own exceptions
    lock.lock();
    item->Done = true;
    pending_.erase(std::find(pending_.begin(), pending_.end(), item));
    changed_.notify_all();
  }
}

void TLumoStepQueue::WakeAll() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

// ---- Listener -----------------------------------------------------------------------------

namespace {

constexpr int64_t kSharedBlockSize = kSharedControlSize + kExchangeBufferSize;

std::string RecordText(TRuntimeVisibility visibility, const std::string& name) {
  return std::to_string(static_cast<int>(visibility)) + "\n" + name;
}

}  // namespace

TDataConnectThread::TDataConnectThread(TLmCustomConnection& connection, TLumoStepQueue& steps)
    : connection_(connection),
      steps_(steps),
      name_(connection.Name()),
      name_generation_(connection.NameGeneration()),
      visibility_(connection.RuntimeVisibility()),
      names_(EncodeServedName(name_), getpid(), connection.Runtime()) {
  Offer(name_);
  connection_.SetNameCheck([](const std::string& name) { EncodeServedName(name); });
  thread_ = std::thread([this] { Listen(); });
}

TDataConnectThread::~TDataConnectThread() {
  connection_.SetNameCheck(nullptr);
  stop_ = true;
  {
    std::lock_guard lock(wake_mutex_);
    if (request_) request_->Post();
  }
  steps_.WakeAll();
  thread_.join();
  Withdraw();
}

void TDataConnectThread::Offer(const std::string& name) {
  const TServedObjectNames names(EncodeServedName(name), getpid(), connection_.Runtime());
  auto record = std::make_unique<TLumoFileLock>(names.Record + ".new");
  std::shared_ptr<TLumoSharedBlock> shared;
  std::unique_ptr<TLumoNamedSignal> request;
  std::unique_ptr<TLumoNamedSignal> answer;
  TLumoSharedControl* control = nullptr;
  try {
    if (!record->Lock(0)) throw ELumoException("The record file " + record->Path() + " is in use");
    record->Write(RecordText(visibility_, name));
    shared = TLumoSharedBlock::Create(names.Shared, kSharedBlockSize);
    control = new (shared->Data()) TLumoSharedControl{};
    control->Magic = kSharedControlMagic;
    control->Version = kDataProtocolVersion;
    control->ProviderPid = getpid();
    request = TLumoNamedSignal::Make(names.Request, true);
    answer = TLumoNamedSignal::Make(names.Answer, true);
    // Clients find the connection once everything exists.
    record->Rename(names.Record);
  } catch (...) {
    names.RemoveAll();
    unlink((names.Record + ".new").c_str());
    throw;
  }
  Withdraw();
  names_ = names;
  record_ = std::move(record);
  shared_ = std::move(shared);
  control_ = control;
  answer_ = std::move(answer);
  last_number_ = 0;
  std::lock_guard lock(wake_mutex_);
  request_ = std::move(request);
}

void TDataConnectThread::Withdraw() {
  if (!record_) return;
  names_.RemoveAll();
  record_.reset();
  {
    std::lock_guard lock(wake_mutex_);
    request_.reset();
  }
  answer_.reset();
  overflow_[0].reset();
  overflow_[1].reset();
  control_ = nullptr;
  shared_.reset();
}

void TDataConnectThread::FollowName() {
  const uint32_t generation = connection_.NameGeneration();
  if (generation == name_generation_) return;
  const std::string name = connection_.ListenedName();
  try {
    if (record_ && EncodeServedName(name) == EncodeServedName(name_)) {
      record_->Write(RecordText(visibility_, name));  // the same objects: only the spelling
    } else {
      Offer(name);
    }
    name_ = name;
    name_generation_ = generation;
  } catch (...) {
    // Offered under no name: the next round tries again.
    Withdraw();
  }
}

void TDataConnectThread::Listen() {
  while (!stop_) {
    FollowName();
    if (!request_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!AwaitRequest() || stop_) continue;
    // A signal repeated for a request already answered is dropped.
    const uint32_t number = control_->RequestNumber.load();
    if (number == last_number_) continue;
    last_number_ = number;
    Serve(number);
  }
}

// The requests of a report come one after the other: the number of the next is polled for
// a moment before the thread sleeps on the request signal, which the client gives only
// while the listener says it sleeps. A signal left over from a request found by polling is
// taken away with it (one given a moment later is dropped as a repeat).
bool TDataConnectThread::AwaitRequest() {
  const auto arrived = [this] { return stop_ || control_->RequestNumber.load() != last_number_; };
  if (SpinUntil(kSpinUs, control_->ClientCpu, arrived)) {
    request_->Drain();
    return true;
  }
  control_->ListenerSleeps.store(1);
  // Looked at again once the client can see the flag: a request sent before it is not missed.
  const bool signalled = arrived() || request_->Wait(1000);
  control_->ListenerSleeps.store(0);
  return signalled;
}

void TDataConnectThread::Serve(uint32_t number) {
  TServedStatus status = TServedStatus::ssAnswered;
  std::string message;
  const std::function<void()> step = [&] { Perform(status, message); };
  if (!steps_.Run(step, stop_)) return;  // stopping: the client sees the provider end
  Answer(number, status, message);
}

// On the main thread: the request runs as a request of a client in this process would.
void TDataConnectThread::Perform(TServedStatus& status, std::string& message) {
  try {
    CopyRequestIn();
    TLumoExchange& exchange = connection_.Exchange();
    exchange.Reset();
    const int32_t code = exchange.ReadInt32();
    if (code == drConnectionRecord) {
      TLumoConnectionRecord record;
      record.Name = connection_.Name();
      record.Runtime = connection_.Runtime();
      record.Identity = getpid();
      record.Visibility = connection_.RuntimeVisibility();
      exchange.Reset();
      record.Write(exchange);
      exchange.WriteHeader();
    } else if (code == drReleaseOverflow) {
      exchange.Reset();
      exchange.WriteHeader(0, 0);
    } else {
      const uint64_t client = control_->ClientId.load();
      if (!connection_.HandleRequest(
              reinterpret_cast<const void*>(static_cast<uintptr_t>(client)))) {
        status = TServedStatus::ssRefused;
        return;
      }
    }
    CopyAnswerOut();
  } catch (const Exception& e) {
    status = TServedStatus::ssFailed;
    message = e.Message();
  } catch (const std::exception& e) {
    status = TServedStatus::ssFailed;
    message = e.what();
  }
}

// The request's used size comes from another process: it is checked before the copy.
void TDataConnectThread::CopyRequestIn() {
  const uint8_t* source = shared_->Data() + kSharedControlSize;
  int32_t used = 0;
  std::memcpy(&used, source, 4);
  if (used < 0 || used > kExchangeBufferSize) {
    throw ELumoException("The data request is damaged: it announces " + std::to_string(used) +
                         " bytes");
  }
  used = std::max(used, kExchangeHeaderSize + 4);
  std::memcpy(connection_.Exchange().Base(), source, static_cast<size_t>(used));
}

void TDataConnectThread::CopyAnswerOut() {
  TLumoExchange& exchange = connection_.Exchange();
  uint8_t* target = shared_->Data() + kSharedControlSize;
  const int number = exchange.OverflowNumber();
  int32_t header[2] = {0, 0};
  std::memcpy(header, exchange.Current(), sizeof header);
  const int32_t used = std::clamp(header[0], kExchangeHeaderSize, exchange.CurrentSize());
  if (number == 0) {
    std::memcpy(target, exchange.Base(), static_cast<size_t>(used));
    return;
  }
  std::shared_ptr<TLumoSharedBlock>& block = overflow_[number - 1];
  if (!block || block->Size() < used) {
    block = TLumoSharedBlock::Create(names_.Overflow[number - 1],
                                     static_cast<int64_t>(used) + kOverflowSlack);
  }
  std::memcpy(block->Data(), exchange.Current(), static_cast<size_t>(used));
  const int32_t base_header[2] = {0, number};
  std::memcpy(target, base_header, sizeof base_header);
}

void TDataConnectThread::Answer(uint32_t number, TServedStatus status, const std::string& message) {
  const size_t size = std::min(message.size(), static_cast<size_t>(kSharedMessageSize));
  std::memcpy(control_->Message, message.data(), size);
  control_->MessageSize = static_cast<int32_t>(size);
  control_->Status.store(static_cast<int32_t>(status));
  control_->ProviderCpu.store(CurrentCpu());
  control_->AnswerNumber.store(number);
  if (control_->ClientSleeps.load() != 0) answer_->Post();
}

}  // namespace lumo
