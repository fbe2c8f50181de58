// Serving connections to report processes of the same user, and reaching them.
//
// Provider side: TDataConnectThread listens for the requests of one connection; each
// request runs on the provider's main thread through TLumoStepQueue, and the answer or the
// failure goes back with the number of the request it belongs to.
//
// Client side: MakeProcessTransport gives the transport that keeps the buffers of this
// process (as the in-process transport) and reaches providers of other processes: a request
// is copied into the provider's shared block, the client waits in 100 ms rounds up to the
// wait limit, and every header, size and message of the answer is checked before use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/KwCon.h"
#include "data/KwConIpc.h"

namespace lumo {

// Steps handed from listener threads to the thread that runs RunPending.
class TLumoStepQueue {
 public:
  // lend_idle: a program whose main thread does nothing but serve (no windows, no thread
  // bound state) lets a listener run its step itself while the main thread waits inside
  // RunPending; the main thread then stays there until the step ends, so steps still never
  // run beside each other or beside the main thread's own code.
  explicit TLumoStepQueue(bool lend_idle = false) : lend_idle_(lend_idle) {}
  // From a listener: runs step on the main thread and waits for it. False when stop was
  // set before the step began (it then never runs); a step that began is waited for.
  bool Run(const std::function<void()>& step, const std::atomic<bool>& stop);
  // From the main thread: runs the waiting steps, waiting up to timeout_ms for the first.
  void RunPending(int timeout_ms);
  // Wakes listeners waiting in Run so they see their stop flag.
  void WakeAll();

 private:
  struct TItem {
    const std::function<void()>* Step;
    bool Running = false;
    bool Done = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TItem*> pending_;
  const bool lend_idle_;
  bool parked_ = false;    // the main thread waits inside RunPending
  bool borrowed_ = false;  // a listener runs a step in its place
  // The main thread waits for that step to end.
  bool awaiting_borrow_ = false;
};

// The listener of one served connection: makes the connection's named objects, answers its
// requests, and on destruction stops, waits for a running step and removes the objects.
// When the connection is renamed, the listener offers it under the new name from its next
// round on (at most a second later) and removes the objects of the old one; a rename to a
// name that cannot be served is refused.
class TDataConnectThread {
 public:
  TDataConnectThread(TLmCustomConnection& connection, TLumoStepQueue& steps);
  ~TDataConnectThread();
  TDataConnectThread(const TDataConnectThread&) = delete;
  TDataConnectThread& operator=(const TDataConnectThread&) = delete;

  // The names served now; the listener thread replaces them when the connection is renamed.
  const TServedObjectNames& Names() const { return names_; }

 private:
  // Makes the objects of the connection under name (hex) and only then withdraws those of
  // the name served so far; on failure nothing is offered.
  void Offer(const std::string& name);
  void Withdraw();
  // At the start of every round: follows a rename of the connection.
  void FollowName();
  void Listen();
  bool AwaitRequest();
  void Serve(uint32_t number);
  void Perform(TServedStatus& status, std::string& message);
  void CopyRequestIn();
  void CopyAnswerOut();
  void Answer(uint32_t number, TServedStatus status, const std::string& message);

  TLmCustomConnection& connection_;
  TLumoStepQueue& steps_;
  std::string name_;
  uint32_t name_generation_;
  const TRuntimeVisibility visibility_;
  TServedObjectNames names_;
  std::unique_ptr<TLumoFileLock> record_;
  std::shared_ptr<TLumoSharedBlock> shared_;
  std::shared_ptr<TLumoSharedBlock> overflow_[2];
  std::unique_ptr<TLumoNamedSignal> request_;
  std::unique_ptr<TLumoNamedSignal> answer_;
  TLumoSharedControl* control_ = nullptr;
  uint32_t last_number_ = 0;
  std::atomic<bool> stop_{false};
  // Guards the request signal, which a rename replaces, against the wake-up of destruction.
  std::mutex wake_mutex_;
  std::thread thread_;
};

// How long a client waits: for each request, and for a provider that is not there yet.
struct TServedWaits {
  int RequestMs = 60000;
  int ProviderMs = 0;
  // From how long into a wait the long-wait hook is called.
  int LongWaitMs = 5000;
};
void SetServedWaits(const TServedWaits& waits);
TServedWaits ServedWaits();

// The transport of a program that reads connections served by other processes.
std::unique_ptr<TLumoDataTransport> MakeProcessTransport();

}  // namespace lumo
