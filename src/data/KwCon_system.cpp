// The client side of the exchange: control of the exchange, linking a data view to a
// provider of this process (or, through the transport, of another one), sending requests,
// the connection record and the reading of column lists.
#include "data/KwCon.h"

#include <algorithm>

#include "data/LmDataField.h"
#include "platform/Application.h"
#include "platform/StrUtils.h"

namespace lumo {

// ---- Connection record ------------------------------------------------------------------------

void TLumoConnectionRecord::Write(TLumoExchange& exchange) const {
  // Read takes the fields in exactly this order, so a change here needs the same change there.
  exchange.WriteString(Name);
  exchange.WriteByte(Runtime ? 1 : 0);
  exchange.WriteInt32(AppHandle);
  exchange.WriteInt32(Identity);
  exchange.WriteInt32(Version);
  exchange.WriteInt32(static_cast<int32_t>(Visibility));
}

TLumoConnectionRecord TLumoConnectionRecord::Read(TLumoExchange& exchange) {
  TLumoConnectionRecord record;
  record.Name = exchange.ReadString();
  record.Runtime = exchange.ReadByte() != 0;
  record.AppHandle = exchange.ReadInt32();
  record.Identity = exchange.ReadInt32();
  record.Version = exchange.ReadInt32();
  record.Visibility = TRuntimeVisibility::rtEndUser;
  // A record whose own Version is below kDataProtocolVersion is taken to end here. Reading on
  // would consume bytes that belong to whatever follows it in the exchange.
  if (record.Version >= kDataProtocolVersion) {
    const int32_t visibility = exchange.ReadInt32();
    // A number outside 0 to 2 is consumed but not cast: a 7 leaves rtEndUser in place, and
    // RefreshConnections still lists the record.
    if (visibility >= 0 && visibility <= 2) {
      record.Visibility = static_cast<TRuntimeVisibility>(visibility);
    }
  }
  return record;
}

// ---- Data system ------------------------------------------------------------------------------

TLumoDataSystem::TLumoDataSystem(TLumoDataTransport& transport)
    : transport_(transport), exchange_(std::make_unique<TLumoExchange>(transport, false)) {
  transport_.SetClientSystem(this);
}

TLumoDataSystem::~TLumoDataSystem() {
  // Another data system may have registered with the transport since, and its registration must
  // stay.
  if (transport_.ClientSystem() == this) transport_.SetClientSystem(nullptr);
}

// Control nests: only the first gain locks the transport and only the last release unlocks it. Two
// gains followed by two releases make one lock and, at the second release, one unlock.
bool TLumoDataSystem::GainControl() {
  if (control_count_ >= 1) {
    ++control_count_;
    return true;
  }
  for (;;) {
    if (transport_.LockControl(kControlTimeoutMs)) {
      control_count_ = 1;
      return true;
    }
    // The count is still 0 here, so giving up leaves nothing to release. Each Retry waits for the
    // lock again, up to kControlTimeoutMs.
    const int answer =
        Application().MessageDlg(Translate("Unable to gain control of LUMO Data Communication "
                                           "System."),
                                 TMsgDlgType::mtError, mbCancel | mbRetry, mrCancel);
    if (answer != mrRetry) return false;
  }
}

// Without a matching GainControl there is nothing to release.
void TLumoDataSystem::ReleaseControl() {
  if (control_count_ == 0) return;
  if (--control_count_ == 0) transport_.UnlockControl();
}

void TLumoDataSystem::RefreshConnections() {
  runtime_list_.clear();
  designtime_list_.clear();
  for (TLumoConnectionRecord& record : transport_.ListRemote()) {
    if (record.Visibility != TRuntimeVisibility::rtEndUser) continue;
    (record.Runtime ? runtime_list_ : designtime_list_).push_back(std::move(record));
  }
  // From here on IsUniqueConnection judges by the lists; before that it answers true for every
  // name.
  lists_made_ = true;
}

namespace {

// Whether name appears twice in list.
bool Duplicated(const std::vector<TLumoConnectionRecord>& list, const std::string& name,
                bool& found) {
  int count = 0;
  for (const TLumoConnectionRecord& record : list) {
    if (SameText(record.Name, name)) ++count;
  }
  found = count > 0;
  return count > 1;
}

}  // namespace

// Runtime connections take precedence: one runtime match settles the answer as unique, even if two
// design-time records share the name. A name found in neither list also counts as unique.
bool TLumoDataSystem::IsUniqueConnection(const std::string& name) const {
  if (!lists_made_) return true;
  bool found = false;
  if (Duplicated(runtime_list_, name, found)) return false;
  if (found) return true;
  return !Duplicated(designtime_list_, name, found);
}

bool TLumoDataSystem::Connect(const std::string& name, TLumoDataConnection& link) {
  // Cleared first, so that a failed connect leaves the link with neither a provider nor a remote
  // side.
  link.Provider = nullptr;
  link.Remote = false;
  // A provider of this process wins over a remote one of the same name, and the transport is then
  // not asked at all.
  if (TLmCustomConnection* provider = TDataConnectManager::Instance().Find(name)) {
    link.Provider = provider;
    if (OnLinkChange) OnLinkChange(*this, 0);
    link.Name = name;
    link.Runtime = true;
    link.AppHandle = 0;
    exchange_->Reset();
    return true;
  }
  // The refresh happens once: the flag is dropped after the first connect that finds no local
  // provider.
  if (auto_update_) {
    RefreshConnections();
    auto_update_ = false;
  }
  exchange_->Reset();
  if (!transport_.ConnectRemote(name, link)) return false;
  link.Remote = true;
  if (OnLinkChange) OnLinkChange(*this, 0);
  exchange_->Reset();
  return true;
}

void TLumoDataSystem::Disconnect(TLumoDataConnection& link) {
  exchange_->ReleaseOverflow();
  // The hook runs before the link is cleared and can still see what it was connected to.
  if (OnLinkChange) OnLinkChange(*this, 1);
  if (link.Remote) transport_.DisconnectRemote(link);
  link.Provider = nullptr;
  link.Remote = false;
}

bool TLumoDataSystem::Request(int32_t code, TLumoDataConnection& link) {
  TLumoExchange& exchange = *exchange_;
  exchange.ReleaseOverflow();
  // Taken before the position moves, since it marks the end of what the caller wrote and goes into
  // the header.
  const int32_t used = exchange.Position();
  exchange.WriteHeader(used, 0);
  exchange.SetPosition(kExchangeHeaderSize);
  // With drCaller the code already stands behind the header and is read from there; any other code
  // is written to that place. Both ways leave the position just past the code when the request is
  // handed on.
  if (code != drCaller) {
    exchange.WriteInt32(code);
  } else {
    code = exchange.ReadInt32();
  }
  bool answered = false;
  const TDataConnectManager& manager = TDataConnectManager::Instance();
  // The provider list is searched only if providers were removed since this link last looked. With
  // ProviderSeenAt 3 and Removals 4 it is searched once, then skipped until the next removal. The
  // pointer is only compared, because its object may no longer exist.
  if (link.Provider && link.ProviderSeenAt != manager.Removals()) {
    const auto& providers = manager.Connections();
    if (std::find(providers.begin(), providers.end(), link.Provider) == providers.end()) {
      link.Provider = nullptr;  // the provider has gone away
    }
    link.ProviderSeenAt = manager.Removals();
  }
  if (link.Provider) {
    answered = link.Provider->HandleRequest(&link);
  } else if (link.Remote) {
    answered = transport_.RequestRemote(link, code);
  }
  if (answered) {
    exchange.OpenAnswer();
  } else {
    exchange.SetPosition(kExchangeHeaderSize);
  }
  return answered;
}

// ---- Waits for remote providers ---------------------------------------------------------------

TLumoRequestWait::TLumoRequestWait(TLumoDataSystem* system, int32_t request_code,
                                   std::string connection_name, int max_count, int long_wait_round)
    : system_(system),
      code_(request_code),
      name_(std::move(connection_name)),
      max_count_(max_count),
      long_round_(long_wait_round) {}

// A wait left without Finish, as when an exception passes through, is reported to the hooks as
// unanswered. Nothing may escape a destructor during unwinding.
TLumoRequestWait::~TLumoRequestWait() {
  if (finished_) return;
  try {
    Finish(false);
  } catch (...) {
    // The failure that ended the wait is what the caller hears of.
  }
}

// The hook steers through action: 0 goes on, 1 stops the wait, 2 handles pending messages and
// calls the hook again, and a higher value calls it again at once. The reset to 0 keeps an old
// answer from repeating the loop.
void TLumoRequestWait::Call(const TLumoDataSystem::TWaitEvent& hook, int count, int max_count,
                            bool first_call, uint8_t& action) {
  for (;;) {
    hook(*system_, count, max_count, code_, name_, first_call, action);
    if (action < 2) return;
    if (action == 2) Application().ProcessMessages();
    action = 0;
  }
}

// Answers whether to keep waiting. Both hooks share action, so OnLongWait receives a stop asked
// for by OnWaitRound and can revoke it. Rounds count from 1: with long_round_ 5, OnLongWait is
// first called at count 5, with first_call true.
bool TLumoRequestWait::Unanswered(int count) {
  if (!system_) return true;
  uint8_t action = 0;
  if (system_->OnWaitRound) {
    round_called_ = true;
    Call(system_->OnWaitRound, count, max_count_, count == 1, action);
  }
  if (count >= long_round_ && system_->OnLongWait) {
    long_called_ = true;
    Call(system_->OnLongWait, count, max_count_, count == long_round_, action);
  }
  return action != 1;
}

void TLumoRequestWait::Finish(bool answered) {
  // Set before the hooks run, so that a hook that throws is not called again by the destructor.
  finished_ = true;
  if (!system_) return;
  const int count = answered ? 0 : -1;
  uint8_t action = 0;
  // Only a hook that was called during the rounds gets the closing call, with count 0 for answered
  // or -1 for not; its action is ignored.
  if (round_called_ && system_->OnWaitRound) {
    system_->OnWaitRound(*system_, count, 0, code_, name_, false, action);
  }
  action = 0;
  if (long_called_ && system_->OnLongWait) {
    system_->OnLongWait(*system_, count, 0, code_, name_, false, action);
  }
}

// ---- Column lists -----------------------------------------------------------------------------

std::vector<TLumoColumnEntry> ReadColumnList(TLumoExchange& exchange) {
  const int32_t count = exchange.ReadInt32();
  // Every entry takes at least the 12 bytes of its closing empty key.
  if (count < 0 || static_cast<int64_t>(count) * 12 > exchange.CurrentSize()) {
    throw ELumoException("The column list of the data connection is damaged: it counts " +
                         std::to_string(count) + " columns");
  }
  std::vector<TLumoColumnEntry> columns(static_cast<size_t>(count));
  for (TLumoColumnEntry& column : columns) {
    // An entry is a run of key and value pairs up to an empty key. The value is read before the
    // key is examined, so an unknown key is skipped without losing the place.
    for (;;) {
      const std::string key = exchange.ReadString();
      if (key.empty()) break;
      const std::string value = exchange.ReadString();
      if (key == "N") {
        column.Name = value;
      } else if (key == "T") {
        if (!DataTypeFromName(value, column.DataType)) {
          throw ELumoException("The column \"" + column.Name +
                               "\" of the data connection has the unknown type \"" + value + "\"");
        }
      } else if (key == "W") {
        column.Width = StrToIntDef(value, 0);
      } else if (key == "L") {
        column.FullName = value;
      } else if (key == "D") {
        column.Description = value;
      }
    }
  }
  return columns;
}

bool ReadRowAnswer(TLumoExchange& exchange, TLumoDataRow& row) {
  if (exchange.ReadByte() != 0) return false;
  ReadRowBlock(exchange, row);
  return true;
}

void ReadRowBlock(TLumoExchange& exchange, TLumoDataRow& row) {
  const int32_t size = exchange.ReadInt32();
  // Comparing with the bytes left, instead of adding size to the position, cannot overflow on a
  // huge size.
  if (size < 0 || size > exchange.CurrentSize() - exchange.Position()) {
    throw ELumoException("The row answer of the data connection is damaged: it announces " +
                         std::to_string(size) + " bytes");
  }
  TLumoExchange::CopyBlock(row.Prepare(size), exchange.Current() + exchange.Position(),
                           static_cast<size_t>(size));
  // The copy works on the raw bytes and does not move the position, so the block is stepped over
  // here.
  exchange.SetPosition(exchange.Position() + size);
}

}  // namespace lumo
