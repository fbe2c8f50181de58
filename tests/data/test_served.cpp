// Connections served to other processes, both sides in this process: a listener over a
// data-set connection answers a client of its own transport, failures come back as
// failures, damaged answers of a fake provider are refused with a message, a late answer
// is not taken for the next one, requests found by polling or by their signal are answered
// once and in order, a listener destroyed while requests arrive ends cleanly, a renamed
// connection is served under its new name only, a designer's connection is listed and
// linked apart, the wait hooks hear every round of a slow provider, and blocks of another
// exchange or objects open to others are not used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

#include "DataFixture.h"
#include "data/KwConServe.h"
#include "data/LmDataField.h"
#include "platform/Application.h"

namespace lumo {
namespace {

constexpr int64_t kSharedBlockSize = kSharedControlSize + kExchangeBufferSize;

// A namespace of its own for every test, and short waits.
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    const std::string space = "u" + std::to_string(getpid()) + "n" + std::to_string(++count);
    setenv("LUMO_DATA_NAMESPACE", space.c_str(), 1);
    SetServedWaits({2000, 0});
  }
  void TearDown() override {
    SetServedWaits({});
    unsetenv("LUMO_DATA_NAMESPACE");
  }
};

// The main thread of a provider: runs the listener's steps until it ends.
struct TPump {
  explicit TPump(bool lend_idle = false) : steps(lend_idle) {}
  TLumoStepQueue steps;
  std::atomic<bool> stop{false};
  std::thread thread{[this] {
    while (!stop) steps.RunPending(20);
  }};
  ~TPump() {
    stop = true;
    thread.join();
  }
  // Runs action on this main thread, where the provider's components are used, and waits.
  void OnMainThread(const std::function<void()>& action) {
    const std::atomic<bool> never{false};
    ASSERT_TRUE(steps.Run(action, never));
  }
};

// A client with a transport of its own.
struct TClient {
  std::unique_ptr<TLumoDataTransport> transport = MakeProcessTransport();
  TLumoDataConnection link;

  bool Connect(const std::string& name) { return transport->ConnectRemote(name, link); }
  // Sends a request without arguments; true when it was answered.
  bool Send(int32_t code) {
    const int32_t request[3] = {kExchangeHeaderSize, 0, code};
    std::memcpy(transport->BaseBuffer()->Data(), request, sizeof request);
    return transport->RequestRemote(link, code);
  }
  std::unique_ptr<TLumoExchange> Answer() {
    auto exchange = std::make_unique<TLumoExchange>(*transport, false);
    exchange->OpenAnswer();
    return exchange;
  }
};

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ELumoException& e) {
    return e.Message();
  }
  return "(no exception)";
}

// Steps run on the main thread, or (lend_idle) on the listener while the main thread waits.
class ServedListener : public Served, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(MainThreadOrLent, ServedListener, ::testing::Bool());

TEST_P(ServedListener, AnswersRowsAndSignalsFailures) {
  test::TDataFixture f(test::MakeSmallTable());
  std::atomic<bool> fail{false};
  f.connection->OnFirst = [&fail](TLmCustomConnection& connection) {
    if (fail) throw ELumoException("the table is locked");
    connection.First();
  };
  TPump pump(GetParam());
  TDataConnectThread listener(*f.connection, pump.steps);
  TClient client;
  ASSERT_TRUE(client.Connect("sales"));  // names compare ignoring case
  EXPECT_EQ(client.link.Name, "Sales");
  ASSERT_TRUE(client.Send(drOpen));
  ASSERT_TRUE(client.Send(drColumns));
  EXPECT_EQ(ReadColumnList(*client.Answer()).size(), 5u);
  ASSERT_TRUE(client.Send(drFirst));
  TLumoDataRow row;
  EXPECT_TRUE(ReadRowAnswer(*client.Answer(), row));
  EXPECT_GT(row.Size(), 0);

  EXPECT_FALSE(client.Send(99));  // a code no connection performs
  fail = true;
  EXPECT_EQ(MessageOf([&] { client.Send(drFirst); }),
            "The data connection \"Sales\" failed: the table is locked");
  fail = false;
  EXPECT_TRUE(client.Send(drFirst));  // the next request is answered again
  EXPECT_FALSE(client.Connect("Nobody"));
}

// A request that follows its answer at once is found by polling, one that comes later by
// its signal, and so is an answer that takes its time; whichever way each side finds the
// other's number, every request is answered once and in order.
TEST_P(ServedListener, RequestsAndAnswersFoundByPollingOrBySignalKeepTheirOrder) {
  struct Step {
    int pause_us;    // before the client sends the request
    int perform_us;  // the provider's time for it
  };
  // None, within the other side's polling, beyond it.
  const Step steps[] = {{0, 0},  {0, 0},   {20, 0},   {0, 3000}, {3000, 0},
                        {0, 0},  {0, 800}, {800, 0},  {0, 0},    {5000, 5000},
                        {50, 0}, {0, 0},   {0, 2000}, {2000, 0}, {0, 0}};
  const int rows = static_cast<int>(std::size(steps));
  auto set = std::make_unique<TLumoMemoryDataSet>();
  set->AddField({"id", "", TFieldType::ftInteger, 4});
  for (int id = 1; id <= rows; ++id) set->AddRow({TLumoCell::OfWhole(id)});
  test::TDataFixture f(std::move(set));
  std::atomic<int> perform_us{0};
  const auto slowly = [&perform_us](const std::function<void()>& step) {
    std::this_thread::sleep_for(std::chrono::microseconds(perform_us.load()));
    step();
  };
  f.connection->OnFirst = [&](TLmCustomConnection& c) { slowly([&c] { c.First(); }); };
  f.connection->OnNext = [&](TLmCustomConnection& c) { slowly([&c] { c.Next(); }); };
  // Shorter than the listener's sleep: a request it is not woken for fails.
  SetServedWaits({500, 0});
  TPump pump(GetParam());
  TDataConnectThread listener(*f.connection, pump.steps);
  TClient client;
  ASSERT_TRUE(client.Connect("Sales"));
  ASSERT_TRUE(client.Send(drOpen));
  ASSERT_TRUE(client.Send(drColumns));
  for (int id = 1; id <= rows; ++id) {
    SCOPED_TRACE(id);
    perform_us = steps[id - 1].perform_us;
    std::this_thread::sleep_for(std::chrono::microseconds(steps[id - 1].pause_us));
    ASSERT_TRUE(client.Send(id == 1 ? drFirst : drNext));
    TLumoDataRow row;
    ASSERT_TRUE(ReadRowAnswer(*client.Answer(), row));
    EXPECT_EQ(row.ReadInt32(row.ValueOffset(0)), id);
  }
  perform_us = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(client.Send(drNext));
  TLumoDataRow row;
  EXPECT_FALSE(ReadRowAnswer(*client.Answer(), row));  // the end of the rows
}

// A provider made by hand: it answers the connection record, then what answer writes.
struct TFakeProvider {
  using TAnswer = std::function<void(TFakeProvider&, uint32_t number)>;

  TServedObjectNames names{EncodeServedName("Fake"), getpid()};
  TLumoFileLock record{names.Record + ".new"};
  std::shared_ptr<TLumoSharedBlock> shared =
      TLumoSharedBlock::Create(names.Shared, kSharedBlockSize);
  std::unique_ptr<TLumoNamedSignal> request = TLumoNamedSignal::Make(names.Request, true);
  std::unique_ptr<TLumoNamedSignal> answer = TLumoNamedSignal::Make(names.Answer, true);
  TAnswer answer_with;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit TFakeProvider(TAnswer write) : answer_with(std::move(write)) {
    new (shared->Data()) TLumoSharedControl{};
    Control().Magic = kSharedControlMagic;
    Control().Version = kDataProtocolVersion;
    Control().ProviderPid = getpid();
    Control().ListenerSleeps = 1;  // it always waits on the request signal
    record.Lock(0);
    record.Write("2\nFake");
    record.Rename(names.Record);
    thread = std::thread([this] { Listen(); });
  }
  ~TFakeProvider() {
    stop = true;
    thread.join();
    names.RemoveAll();
  }
  TLumoSharedControl& Control() { return *reinterpret_cast<TLumoSharedControl*>(shared->Data()); }
  uint8_t* Buffer() { return shared->Data() + kSharedControlSize; }
  void Header(int32_t used, int32_t overflow) {
    const int32_t header[2] = {used, overflow};
    std::memcpy(Buffer(), header, sizeof header);
  }
  void Finish(uint32_t number, TServedStatus status = TServedStatus::ssAnswered) {
    Control().Status = static_cast<int32_t>(status);
    Control().AnswerNumber = number;
    answer->Post();
  }
  void Listen() {
    while (!stop) {
      if (!request->Wait(50)) continue;
      const uint32_t number = Control().RequestNumber;
      int32_t code = 0;
      std::memcpy(&code, Buffer() + kExchangeHeaderSize, 4);
      if (code != drConnectionRecord) {
        answer_with(*this, number);
        continue;
      }
      auto local = MakeInProcessTransport();
      TLumoExchange exchange(*local, true);
      TLumoConnectionRecord{"Fake"}.Write(exchange);
      exchange.WriteHeader();
      std::memcpy(Buffer(), exchange.Base(), static_cast<size_t>(exchange.Position()));
      Finish(number);
    }
  }
};

TEST_F(Served, DamagedAnswersAreRefusedWithAMessage) {
  struct Case {
    const char* what;
    TFakeProvider::TAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {"used size beyond the buffer",
       [](TFakeProvider& p, uint32_t n) { p.Header(70000, 0), p.Finish(n); },
       "announces 70000 bytes"},
      {"negative used size", [](TFakeProvider& p, uint32_t n) { p.Header(-4, 0), p.Finish(n); },
       "announces -4 bytes"},
      {"unknown overflow buffer", [](TFakeProvider& p, uint32_t n) { p.Header(0, 3), p.Finish(n); },
       "names overflow buffer 3"},
      {"missing overflow buffer", [](TFakeProvider& p, uint32_t n) { p.Header(0, 1), p.Finish(n); },
       "its overflow buffer 1 is missing"},
      {"overflow buffer smaller than it says",
       [](TFakeProvider& p, uint32_t n) {
         auto block = TLumoSharedBlock::Create(p.names.Overflow[1], 100);
         const int32_t header[2] = {5000, 2};
         std::memcpy(block->Data(), header, sizeof header);
         p.Header(0, 2);
         p.Finish(n);
       },
       "overflow buffer of 100 bytes announces 5000 bytes"},
      {"message size beyond its field",
       [](TFakeProvider& p, uint32_t n) {
         p.Control().MessageSize = 5000;
         p.Finish(n, TServedStatus::ssFailed);
       },
       "its message size is 5000"},
      {"unknown status", [](TFakeProvider& p, uint32_t n) { p.Finish(n, TServedStatus{7}); },
       "its status is 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeProvider provider(c.answer);
    TClient client;
    ASSERT_TRUE(client.Connect("Fake"));
    const std::string message = MessageOf([&] { client.Send(drFirst); });
    EXPECT_NE(message.find("The answer of the data connection \"Fake\" is damaged"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// A shared block whose start says it was made for another exchange is not used.
TEST_F(Served, BlockOfAnotherExchangeIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(TLumoSharedControl&)> change;
  };
  const Case cases[] = {
      {"another mark", [](TLumoSharedControl& c) { c.Magic = 0x4F4D554C; }},
      {"another protocol version", [](TLumoSharedControl& c) { c.Version = 30002; }},
      {"another arrangement", [](TLumoSharedControl& c) { c.Layout = kSharedControlLayout + 1; }},
      {"another process", [](TLumoSharedControl& c) { c.ProviderPid = getpid() + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeProvider provider([](TFakeProvider& p, uint32_t n) { p.Finish(n); });
    c.change(provider.Control());
    TClient client;
    EXPECT_NE(MessageOf([&] { client.Connect("Fake"); }).find("speaks another exchange"),
              std::string::npos);
  }
}

TEST_F(Served, RowSizeBeyondTheBufferIsRefused) {
  TFakeProvider provider([](TFakeProvider& p, uint32_t n) {
    p.Header(20, 0);
    p.Buffer()[8] = 0;  // a row follows
    const int32_t size = 100000;
    std::memcpy(p.Buffer() + 9, &size, 4);
    p.Finish(n);
  });
  TClient client;
  ASSERT_TRUE(client.Connect("Fake"));
  ASSERT_TRUE(client.Send(drFirst));
  TLumoDataRow row;
  EXPECT_NE(MessageOf([&] { ReadRowAnswer(*client.Answer(), row); }).find("announces 100000 bytes"),
            std::string::npos);
}

// An answer numbered for another request is not the answer: the client waits on for its own.
TEST_F(Served, AnswerOfAnotherRequestIsIgnored) {
  TFakeProvider provider([](TFakeProvider& p, uint32_t n) {
    p.Header(9, 0);
    p.Buffer()[8] = 1;
    p.Finish(n - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    p.Buffer()[8] = 7;
    p.Finish(n);
  });
  TClient client;
  ASSERT_TRUE(client.Connect("Fake"));
  ASSERT_TRUE(client.Send(drEof));
  EXPECT_EQ(client.Answer()->ReadByte(), 7);
}

TEST_F(Served, UnansweredRequestFailsAtTheWaitLimit) {
  SetServedWaits({300, 0});
  TFakeProvider provider([](TFakeProvider& p, uint32_t n) { p.Finish(n + 5); });
  TClient client;
  ASSERT_TRUE(client.Connect("Fake"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(MessageOf([&] { client.Send(drFirst); })
                .find("The data connection \"Fake\" of process " + std::to_string(getpid()) +
                      " did not answer within 0.3"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Requests keep arriving while the listener is destroyed: the client is told the provider
// ended, and nothing is used after it is freed (run under ThreadSanitizer by hand).
TEST_P(ServedListener, DestroyedWhileRequestsArrive) {
  for (int round = 0; round < 4; ++round) {
    test::TDataFixture f(test::MakeSmallTable());
    TPump pump(GetParam());
    auto listener = std::make_unique<TDataConnectThread>(*f.connection, pump.steps);
    TClient client;
    ASSERT_TRUE(client.Connect("Sales"));
    ASSERT_TRUE(client.Send(drOpen));
    ASSERT_TRUE(client.Send(drColumns));
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::string ended;
    std::thread requests([&] {
      ended = MessageOf([&] {
        for (;;) {
          client.Send(drFirst);
          ++answered;
        }
      });
      done = true;
    });
    while (!done && answered < 5 + round * 20) std::this_thread::yield();
    EXPECT_FALSE(done) << ended;
    listener.reset();
    requests.join();
    EXPECT_NE(ended.find("ended without answering"), std::string::npos) << ended;
  }
}

// Waits up to three seconds until test holds for the providers of name.
bool ProvidersBecome(const std::string& name,
                     const std::function<bool(const std::vector<TServedProvider>&)>& test) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!test(FindServedProviders(name))) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Counted(const std::string& name, size_t count) {
  return ProvidersBecome(name, [count](const auto& found) { return found.size() == count; });
}

TEST_F(Served, RenamedConnectionIsServedUnderTheNewNameOnly) {
  test::TDataFixture f(test::MakeSmallTable());
  TPump pump;
  TDataConnectThread listener(*f.connection, pump.steps);
  TClient before;
  ASSERT_TRUE(before.Connect("Sales"));
  ASSERT_TRUE(before.Send(drOpen));

  pump.OnMainThread([&] { f.connection->SetName("Orders"); });
  ASSERT_TRUE(Counted("Orders", 1));
  EXPECT_TRUE(FindServedProviders("Sales").empty());
  EXPECT_FALSE(TClient().Connect("Sales"));
  TClient after;
  ASSERT_TRUE(after.Connect("Orders"));
  EXPECT_EQ(after.link.Name, "Orders");
  ASSERT_TRUE(after.Send(drOpen));
  ASSERT_TRUE(after.Send(drColumns));
  EXPECT_EQ(ReadColumnList(*after.Answer()).size(), 5u);
  // A link made under the old name hears that its provider is gone.
  EXPECT_NE(MessageOf([&] { before.Send(drFirst); }).find("ended without answering"),
            std::string::npos);

  // Another spelling of the same name keeps the objects: links go on, the record follows.
  pump.OnMainThread([&] { f.connection->SetName("ORDERS"); });
  ASSERT_TRUE(ProvidersBecome(
      "Orders", [](const auto& found) { return found.size() == 1 && found[0].Name == "ORDERS"; }));
  EXPECT_TRUE(after.Send(drFirst));
  TClient again;
  ASSERT_TRUE(again.Connect("orders"));
  EXPECT_EQ(again.link.Name, "ORDERS");

  // A name that cannot be served is refused before the rename.
  std::string refused;
  pump.OnMainThread([&] {
    refused = MessageOf([&] { f.connection->SetName(std::string(kMaxServedNameLength + 1, 'A')); });
  });
  EXPECT_NE(refused.find("cannot be served"), std::string::npos) << refused;
  EXPECT_EQ(f.connection->Name(), "ORDERS");
  EXPECT_TRUE(again.Send(drFirst));
}

// A designer's connection has names of its own: it is found as a design-time provider and
// linked through its own answer; a run-time connection of the same name is linked first.
TEST_F(Served, DesignTimeConnectionIsListedAndLinkedApart) {
  TComponent designer(nullptr);
  designer.SetState(TComponentStateFlag::csDesigning, true);
  std::unique_ptr<TLumoDataSet> set = test::MakeSmallTable();
  auto* design = new TLmDataSetConnection(&designer);
  design->SetName("Sales");
  design->SetDataSet(set.get());
  design->SetRuntimeVisibility(TRuntimeVisibility::rtEndUser);
  ASSERT_FALSE(design->Runtime());
  TPump pump;
  auto design_listener = std::make_unique<TDataConnectThread>(*design, pump.steps);

  const std::vector<TServedProvider> found = FindServedProviders("Sales");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].Runtime);
  TClient client;
  ASSERT_TRUE(client.Connect("Sales"));
  EXPECT_FALSE(client.link.Runtime);
  ASSERT_TRUE(client.Send(drOpen));
  ASSERT_TRUE(client.Send(drColumns));
  ASSERT_TRUE(client.Send(drFirst));
  TLumoDataRow row;
  EXPECT_TRUE(ReadRowAnswer(*client.Answer(), row));

  test::TDataFixture f(test::MakeSmallTable());
  TDataConnectThread runtime_listener(*f.connection, pump.steps);
  TClient second;
  ASSERT_TRUE(second.Connect("Sales"));
  EXPECT_TRUE(second.link.Runtime);
  ASSERT_TRUE(second.Send(drOpen));
  design_listener.reset();
}

// A provider's record file as a process of that pid leaves it, alive while this holds it.
class TRecordOnly {
 public:
  TRecordOnly(const std::string& name, int pid, bool runtime, TRuntimeVisibility visibility)
      : record_(TServedObjectNames(EncodeServedName(name), pid, runtime).Record) {
    record_.Lock(0);
    record_.Write(std::to_string(static_cast<int>(visibility)) + "\n" + name);
  }
  ~TRecordOnly() { unlink(record_.Path().c_str()); }

 private:
  TLumoFileLock record_;
};

// The run-time list decides when the name is in it, else the design-time list; offers
// visible to developers only are not listed.
TEST_F(Served, UniqueConnectionLooksInTheRunTimeListThenTheDesignTimeList) {
  constexpr auto kEndUser = TRuntimeVisibility::rtEndUser;
  constexpr auto kDeveloper = TRuntimeVisibility::rtDeveloper;
  struct TOffer {
    const char* name;
    bool runtime;
    TRuntimeVisibility visibility;
  };
  struct Case {
    const char* what;
    std::vector<TOffer> offers;
    bool unique;
  };
  const Case cases[] = {
      {"none", {}, true},
      {"one run-time", {{"Sales", true, kEndUser}}, true},
      {"two run-time", {{"Sales", true, kEndUser}, {"SALES", true, kEndUser}}, false},
      {"one design-time", {{"Sales", false, kEndUser}}, true},
      {"two design-time", {{"Sales", false, kEndUser}, {"sales", false, kEndUser}}, false},
      {"one of each", {{"Sales", true, kEndUser}, {"Sales", false, kEndUser}}, true},
      {"run-time before two design-time",
       {{"Sales", true, kEndUser}, {"Sales", false, kEndUser}, {"Sales", false, kEndUser}},
       true},
      {"a developer-only twin", {{"Sales", false, kEndUser}, {"Sales", false, kDeveloper}}, true},
      {"another name twice", {{"Orders", false, kEndUser}, {"Orders", false, kEndUser}}, true},
  };
  auto transport = MakeProcessTransport();
  TLumoDataSystem system(*transport);
  EXPECT_TRUE(system.IsUniqueConnection("Sales"));  // before any list is made
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<TRecordOnly>> records;
    int pid = 900000000;
    for (const TOffer& offer : c.offers) {
      records.push_back(
          std::make_unique<TRecordOnly>(offer.name, ++pid, offer.runtime, offer.visibility));
    }
    system.RefreshConnections();
    EXPECT_EQ(system.IsUniqueConnection("Sales"), c.unique);
  }
}

// One call of a wait hook.
struct THookCall {
  int count;
  int max_count;
  int32_t code;
  std::string name;
  bool first_call;
};

// The provider of "Sales" whose first-row step takes step_ms, and a client with a data
// system that records the calls of its wait hooks.
struct TSlowProvider {
  explicit TSlowProvider(int step_ms) {
    // Set on the provider's main thread, which runs the connection's steps.
    pump.OnMainThread([this, step_ms] {
      f.connection->OnFirst = [step_ms](TLmCustomConnection& connection) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
        connection.First();
      };
    });
    EXPECT_TRUE(client.Connect("Sales"));
    EXPECT_TRUE(client.Send(drOpen));
    EXPECT_TRUE(client.Send(drColumns));
    system.OnWaitRound = Recorder(rounds, give_up_round);
    system.OnLongWait = Recorder(long_waits, give_up_long);
  }
  TLumoDataSystem::TWaitEvent Recorder(std::vector<THookCall>& calls, int& give_up_at) {
    return
        [this, &calls, &give_up_at](TLumoDataSystem& sender, int count, int max_count, int32_t code,
                                    const std::string& name, bool first_call, uint8_t& action) {
          EXPECT_EQ(&sender, &system);
          calls.push_back({count, max_count, code, name, first_call});
          if (count == give_up_at) action = 1;
          if (count == again_round && &calls == &rounds && calls.size() == 1) action = 2;
        };
  }

  test::TDataFixture f{test::MakeSmallTable()};
  TPump pump;
  TDataConnectThread listener{*f.connection, pump.steps};
  TClient client;
  TLumoDataSystem system{*client.transport};
  std::vector<THookCall> rounds;
  std::vector<THookCall> long_waits;
  int give_up_round = -2;
  int give_up_long = -2;
  int again_round = -2;  // the round whose first call asks to be called again
};

void ExpectRounds(const std::vector<THookCall>& calls, size_t from, int first_count, int last) {
  for (size_t i = from; i < calls.size(); ++i) {
    const int count = first_count + static_cast<int>(i - from);
    if (count > last) break;
    SCOPED_TRACE("round " + std::to_string(count));
    EXPECT_EQ(calls[i].count, count);
    EXPECT_EQ(calls[i].max_count, 20);
    EXPECT_EQ(calls[i].code, drFirst);
    EXPECT_EQ(calls[i].name, "Sales");
    EXPECT_EQ(calls[i].first_call, i == from);
  }
}

void ExpectClosing(const std::vector<THookCall>& calls, int count) {
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().count, count);
  EXPECT_EQ(calls.back().max_count, 0);
  EXPECT_FALSE(calls.back().first_call);
}

TEST_F(Served, WaitHooksHearEveryRoundOfASlowProvider) {
  SetServedWaits({2000, 0, 300});  // 20 rounds, the long wait from round 3
  TSlowProvider slow(1000);
  slow.again_round = 1;
  int processed = 0;
  Application().SetProcessMessagesHook([&processed] { ++processed; });
  const bool answered = slow.client.Send(drFirst);
  Application().SetProcessMessagesHook(nullptr);
  ASSERT_TRUE(answered);

  // Round 1 twice (it asked to be called again, after the messages), rounds 2 to n, then
  // the closing call; the long-wait hook from round 3 to n, then its closing call.
  EXPECT_EQ(processed, 1);
  ASSERT_GE(slow.rounds.size(), 3u);
  const int unanswered = static_cast<int>(slow.rounds.size()) - 2;
  EXPECT_GE(unanswered, 5);
  EXPECT_LE(unanswered, 11);
  EXPECT_EQ(slow.rounds[0].count, 1);
  EXPECT_TRUE(slow.rounds[0].first_call);
  ExpectRounds(slow.rounds, 1, 1, unanswered);
  ExpectClosing(slow.rounds, 0);
  ASSERT_EQ(slow.long_waits.size(), static_cast<size_t>(unanswered - 1));
  ExpectRounds(slow.long_waits, 0, 3, unanswered);
  ExpectClosing(slow.long_waits, 0);

  // A fast answer calls no hook.
  slow.rounds.clear();
  slow.long_waits.clear();
  slow.pump.OnMainThread([&] { slow.f.connection->OnFirst = nullptr; });
  ASSERT_TRUE(slow.client.Send(drEof));
  EXPECT_TRUE(slow.rounds.empty());
  EXPECT_TRUE(slow.long_waits.empty());
}

TEST_F(Served, AWaitHookGivesUpWithAMessage) {
  struct Case {
    const char* what;
    int round_gives_up;
    int long_gives_up;
    const char* after;
    size_t long_calls;
  };
  const Case cases[] = {
      {"the round hook at round 2", 2, -2, "0.2 seconds", 0},
      {"the long-wait hook at its first round", -2, 3, "0.3 seconds", 2},
  };
  SetServedWaits({2000, 0, 300});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSlowProvider slow(700);
    slow.give_up_round = c.round_gives_up;
    slow.give_up_long = c.long_gives_up;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { slow.client.Send(drFirst); }),
              "The wait for the data connection \"Sales\" of process " + std::to_string(getpid()) +
                  " was given up after " + c.after);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
    ExpectClosing(slow.rounds, -1);
    EXPECT_EQ(slow.long_waits.size(), c.long_calls);
    if (c.long_calls > 0) ExpectClosing(slow.long_waits, -1);
  }
}

TEST(ServedNames, ConnectionNamesAreEncodedAndLimited) {
  EXPECT_EQ(EncodeServedName("Sales"), "53414c4553");
  EXPECT_EQ(EncodeServedName("sales"), EncodeServedName("SALES"));
  EXPECT_EQ(EncodeServedName("../x y"), "2e2e2f582059");
  EXPECT_NO_THROW(EncodeServedName(std::string(kMaxServedNameLength, 'a')));
  EXPECT_THROW(EncodeServedName(std::string(kMaxServedNameLength + 1, 'a')), ELumoException);
  EXPECT_THROW(EncodeServedName(""), ELumoException);
}

TEST_F(Served, ObjectsOpenToOthersAreNotUsed) {
  const std::string name = DataObjectPrefix() + "open";
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
  EXPECT_NE(MessageOf([&] { TLumoSharedBlock::Open(name, 4096); }).find("open to others"),
            std::string::npos);
  shm_unlink(name.c_str());
  EXPECT_EQ(TLumoSharedBlock::Open(name, 4096), nullptr);

  setenv("LUMO_DATA_NAMESPACE", "a/../b", 1);
  EXPECT_THROW(DataObjectPrefix(), ELumoException);
}

}  // namespace
}  // namespace lumo
