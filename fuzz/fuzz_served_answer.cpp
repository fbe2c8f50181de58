// Fuzz target of the answers a client reads from a provider of another process: a provider
// of this process answers every request with the input, laid out as
// [status:1][message size:4][overflow size:4][base buffer bytes...], where an overflow
// size above 0 makes overflow buffer 1 of that size (at most 1 MB) hold the bytes after
// the first 65,536. The client takes the answer and reads it as a column list followed by
// a row. Everything may fail, but only with an engine exception.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/KwConServe.h"
#include "data/LmDataField.h"
#include "platform/Exceptions.h"

namespace {

using namespace lumo;

constexpr int64_t kSharedBlockSize = kSharedControlSize + kExchangeBufferSize;

std::string Namespace() {
  const std::string space = "fuzz" + std::to_string(getpid());
  setenv("LUMO_DATA_NAMESPACE", space.c_str(), 1);
  return space;
}

// A provider answering with the current input.
struct TProvider {
  std::string space = Namespace();
  TServedObjectNames names{EncodeServedName("Fuzz"), getpid()};
  TLumoFileLock record{names.Record + ".new"};
  std::shared_ptr<TLumoSharedBlock> shared =
      TLumoSharedBlock::Create(names.Shared, kSharedBlockSize);
  std::unique_ptr<TLumoNamedSignal> request = TLumoNamedSignal::Make(names.Request, true);
  std::unique_ptr<TLumoNamedSignal> answer = TLumoNamedSignal::Make(names.Answer, true);
  std::vector<uint8_t> input;
  std::atomic<bool> stop{false};
  std::thread thread;

  TProvider() {
    auto* control = new (shared->Data()) TLumoSharedControl{};
    control->Magic = kSharedControlMagic;
    control->Version = kDataProtocolVersion;
    control->ProviderPid = getpid();
    control->ListenerSleeps = 1;  // it always waits on the request signal
    record.Lock(0);
    record.Write("2\nFuzz");
    record.Rename(names.Record);
    thread = std::thread([this] { Listen(); });
  }
  ~TProvider() {
    stop = true;
    thread.join();
    names.RemoveAll();
  }
  TLumoSharedControl& Control() { return *reinterpret_cast<TLumoSharedControl*>(shared->Data()); }
  uint8_t* Buffer() { return shared->Data() + kSharedControlSize; }

  void Listen() {
    while (!stop) {
      if (!request->Wait(20)) continue;
      const uint32_t number = Control().RequestNumber;
      int32_t code = 0;
      std::memcpy(&code, Buffer() + kExchangeHeaderSize, 4);
      code == drConnectionRecord ? AnswerRecord() : AnswerInput();
      Control().AnswerNumber = number;
      answer->Post();
    }
  }
  void AnswerRecord() {
    auto local = MakeInProcessTransport();
    TLumoExchange exchange(*local, true);
    TLumoConnectionRecord{"Fuzz"}.Write(exchange);
    exchange.WriteHeader();
    std::memcpy(Buffer(), exchange.Base(), static_cast<size_t>(exchange.Position()));
    Control().Status = 0;
  }
  void AnswerInput() {
    uint8_t head[9] = {};
    std::memcpy(head, input.data(), std::min(input.size(), sizeof head));
    const size_t rest_size = input.size() > sizeof head ? input.size() - sizeof head : 0;
    const uint8_t* rest = input.data() + sizeof head;
    int32_t message_size = 0;
    uint32_t overflow_size = 0;
    std::memcpy(&message_size, head + 1, 4);
    std::memcpy(&overflow_size, head + 5, 4);
    Control().Status = head[0] % 4;
    Control().MessageSize = message_size;
    std::memset(Buffer(), 0, kExchangeBufferSize);
    const size_t base = std::min(rest_size, static_cast<size_t>(kExchangeBufferSize));
    std::memcpy(Buffer(), rest, base);
    shm_unlink(names.Overflow[0].c_str());
    if (overflow_size == 0) return;
    auto block = TLumoSharedBlock::Create(names.Overflow[0], std::min(overflow_size, 1u << 20));
    std::memcpy(block->Data(), rest + base,
                std::min(rest_size - base, static_cast<size_t>(block->Size())));
  }
};

TProvider& Provider() {
  static TProvider provider;
  return provider;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool waits = (SetServedWaits({2000, 0}), true);
  (void)waits;
  TProvider& provider = Provider();
  provider.input.assign(data, data + size);
  auto transport = MakeProcessTransport();
  TLumoDataConnection link;
  if (!transport->ConnectRemote("Fuzz", link)) std::abort();
  const int32_t request[3] = {kExchangeHeaderSize, 0, drFirst};
  std::memcpy(transport->BaseBuffer()->Data(), request, sizeof request);
  try {
    if (transport->RequestRemote(link, drFirst)) {
      TLumoExchange exchange(*transport, false);
      exchange.OpenAnswer();
      const size_t columns = ReadColumnList(exchange).size();
      TLumoDataRow row;
      if (ReadRowAnswer(exchange, row) && columns > 1000000) std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
