// Data connections and the exchange between data views and them.
//
// The exchange buffer: a 65,536-byte base buffer with an 8-byte header (UsedSize,
// OverflowNumber) and a body holding one request or one answer, and two overflow buffers
// for answers that do not fit. The buffers and the control lock come from a transport
// (TLumoDataTransport); the one built in keeps them in the memory of this process.
//
// TLmCustomConnection answers the numbered requests of data views (columns, first and next
// row, end of data, current row, filter, sort, open, restore) by writing the answer formats
// into the buffer; TDataConnectManager finds connections of this process by name.
// TLumoDataSystem is the client side: it links a data view to a provider
// (TLumoDataConnection) and sends requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Extended.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace lumo {

class TLmCustomConnection;
class TLumoDataConnection;
class TLumoDataSystem;
struct TLumoConnectionRecord;

inline constexpr int32_t kExchangeBufferSize = 65536;
inline constexpr int32_t kExchangeHeaderSize = 8;
inline constexpr int32_t kOverflowSlack = 65536;
inline constexpr int32_t kDataProtocolVersion = 30003;

// Request codes.
enum TDataRequest : int32_t {
  drCaller = 0,  // the caller has written the code and its arguments
  drFirst = 1,
  drNext = 2,
  drEof = 3,
  drColumns = 4,
  drCurrent = 5,
  drFilter = 6,
  drSortChoices = 7,
  drSort = 8,
  drOpen = 9,
  drRestore = 10,
  drConnectionRecord = 11,
  drReleaseOverflow = 12,
};

enum class TRuntimeVisibility : uint8_t { rtNone, rtDeveloper, rtEndUser };
LUMO_ENUM_INFO(TRuntimeVisibility, "rtNone", "rtDeveloper", "rtEndUser")

// ---- Buffers and transport -------------------------------------------------------------------

// One block of exchange memory.
class TLumoBufferBlock {
 public:
  virtual ~TLumoBufferBlock() = default;
  virtual uint8_t* Data() = 0;
  virtual int32_t Size() const = 0;
};

// What carries the exchange: the buffers, the control lock and, for providers in other
// processes, the signalling. The in-process transport has no remote providers.
class TLumoDataTransport {
 public:
  virtual ~TLumoDataTransport() = default;
  // The base buffer (kExchangeBufferSize bytes), created when missing.
  virtual std::shared_ptr<TLumoBufferBlock> BaseBuffer() = 0;
  // Overflow buffer number (1 or 2) with at least size bytes, for the provider: an
  // existing one that is smaller is replaced by a larger one.
  virtual std::shared_ptr<TLumoBufferBlock> CreateOverflow(int number, int32_t size) = 0;
  // The existing overflow buffer number for the client, or nullptr.
  virtual std::shared_ptr<TLumoBufferBlock> OpenOverflow(int number) = 0;
  // The exclusive use of the exchange; false when not obtained within timeout_ms.
  virtual bool LockControl(int timeout_ms) = 0;
  virtual void UnlockControl() = 0;
  // A provider called name outside this process: fills link and answers true when one
  // answered. Performs a request written into the base buffer for a linked remote
  // provider. Lists the connection records of remote providers.
  virtual bool ConnectRemote(const std::string& name, TLumoDataConnection& link);
  virtual bool RequestRemote(TLumoDataConnection& link, int32_t code);
  virtual void DisconnectRemote(TLumoDataConnection& link);
  virtual std::vector<TLumoConnectionRecord> ListRemote();

  // The data system whose wait hooks a wait for a remote provider calls (none: no hooks).
  void SetClientSystem(TLumoDataSystem* system) { client_system_ = system; }
  TLumoDataSystem* ClientSystem() const { return client_system_; }

 private:
  TLumoDataSystem* client_system_ = nullptr;
};

// The process-wide transport (in process unless replaced). A replacement is installed
// before the first connection, data view or data system use: exchanges keep the transport
// and the base buffer they were made with.
TLumoDataTransport& DataTransport();
void SetDataTransport(std::unique_ptr<TLumoDataTransport> transport);
std::unique_ptr<TLumoDataTransport> MakeInProcessTransport();

// A position in the exchange buffers with the primitive encodings (little-endian; extended
// as 10 bytes; a string as chunks). Every read is checked against the current buffer and
// a read beyond it raises ELumoException: answers from another process are outside input.
// A provider's exchange grows into an overflow buffer when a write would not fit; a
// client's exchange refuses such a write.
class TLumoExchange {
 public:
  TLumoExchange(TLumoDataTransport& transport, bool provider);
  ~TLumoExchange();
  TLumoExchange(const TLumoExchange&) = delete;
  TLumoExchange& operator=(const TLumoExchange&) = delete;

  // Back to offset 8 of the base buffer, releasing an overflow buffer.
  void Reset() {
    ReleaseOverflow();
    position_ = kExchangeHeaderSize;
  }
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  int OverflowNumber() const { return overflow_number_; }
  int32_t CurrentSize() const { return current_size_; }
  uint8_t* Current() { return current_data_; }
  uint8_t* Base();

  void WriteInt32(int32_t value) { WriteBytes(&value, 4); }
  void WriteByte(uint8_t value) { WriteBytes(&value, 1); }
  void WriteInt64(int64_t value) { WriteBytes(&value, 8); }
  void WriteExtended(double value);
  void WriteDouble(double value) { WriteBytes(&value, 8); }
  void WriteCurrency(TCurrency value) { WriteInt64(value.Scaled()); }
  void WriteString(std::string_view value);
  void WriteBytes(const void* data, int32_t count) {
    if (count < 0 || static_cast<int64_t>(position_) + count > current_size_) EnsureRoom(count);
    if (count > 0) std::memcpy(current_data_ + position_, data, static_cast<size_t>(count));
    position_ += count;
  }
  // count zero bytes.
  void WriteZeros(int32_t count) {
    EnsureRoom(count);
    if (count > 0) ZeroBytes(current_data_ + position_, static_cast<size_t>(count));
    position_ += count;
  }
  // Overwrites an int32 at offset of the current buffer.
  void PokeInt32(int32_t offset, int32_t value) {
    CheckPoke(offset, 4);
    std::memcpy(current_data_ + offset, &value, 4);
  }
  // Raises unless count bytes at offset lie in the current buffer.
  void CheckPoke(int32_t offset, int32_t count) const {
    // One unsigned test for offset < 0 (a large unsigned value) and offset + count beyond
    // the end.
    if (uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(count) >
        static_cast<uint64_t>(current_size_)) {
      PokeOutside(offset);
    }
  }
  // Makes room for count more bytes (a provider grows; a client raises ELumoException).
  void EnsureRoom(int32_t count) {
    if (count < 0 || static_cast<int64_t>(position_) + count > current_size_) Grow(count);
  }
  // Makes room for count bytes at the position and moves past them: where to write them.
  uint8_t* Reserve(int32_t count) {
    EnsureRoom(count);
    uint8_t* at = current_data_ + position_;
    position_ += count;
    return at;
  }
  // A string at at, as one chunk of kind 1 and the closing kind 0 (12 bytes more than the
  // text); answers the end.
  static uint8_t* StoreString(uint8_t* at, std::string_view value) {
    const auto length = static_cast<int32_t>(value.size());
    const int32_t head[2] = {1, length};
    std::memcpy(at, head, sizeof head);
    CopyText(at + 8, value);
    std::memset(at + 8 + length, 0, 4);
    return at + 12 + length;
  }
  // Copies the first and the last W bytes of n (W <= n <= 2W), which cover them all.
  template <size_t W>
  static void CopyEnds(uint8_t* dest, const char* from, size_t n) {
    char head[W], tail[W];
    std::memcpy(head, from, W);
    std::memcpy(tail, from + n - W, W);
    std::memcpy(dest, head, W);
    std::memcpy(dest + n - W, tail, W);
  }
  // Zeroes the first and the last W bytes of n (W <= n <= 2W), which cover them all.
  template <size_t W>
  static void ZeroEnds(uint8_t* dest, size_t n) {
    std::memset(dest, 0, W);
    std::memset(dest + n - W, 0, W);
  }
  // Zeroes n bytes at dest; the offset tables of most rows without a call.
  static void ZeroBytes(uint8_t* dest, size_t n) {
    if (n >= 8 && n <= 16) {
      ZeroEnds<8>(dest, n);
    } else if (n > 16 && n <= 32) {
      ZeroEnds<16>(dest, n);
    } else if (n > 32 && n <= 64) {
      ZeroEnds<32>(dest, n);
    } else {
      std::memset(dest, 0, n);
    }
  }
  // Copies text to dest; the short texts of most values without a call.
  static void CopyText(uint8_t* dest, std::string_view text) {
    const size_t n = text.size();
    const char* from = text.data();
    if (n >= 8 && n <= 16) {
      CopyEnds<8>(dest, from, n);
    } else if (n > 16 && n <= 32) {
      CopyEnds<16>(dest, from, n);
    } else if (n > 0) {
      std::memcpy(dest, from, n);
    }
  }
  // Copies n bytes from from to dest, which do not overlap; the row blocks of most rows
  // without a call.
  static void CopyBlock(uint8_t* dest, const uint8_t* from, size_t n) {
    if (n > 32 && n <= 64) {
      CopyApartEnds<32>(dest, from, n);
    } else if (n > 64 && n <= 128) {
      CopyApartEnds<64>(dest, from, n);
    } else if (n <= 32) {
      CopyText(dest, {reinterpret_cast<const char*>(from), n});
    } else {
      std::memcpy(dest, from, n);
    }
  }
  // CopyEnds of bytes that do not overlap their copy: no bytes held on the way.
  template <size_t W>
  static void CopyApartEnds(uint8_t* dest, const uint8_t* from, size_t n) {
    std::memcpy(dest, from, W);
    std::memcpy(dest + n - W, from + n - W, W);
  }

  int32_t ReadInt32() { return ReadFixed<int32_t>(); }
  uint8_t ReadByte() { return ReadFixed<uint8_t>(); }
  int64_t ReadInt64() { return ReadFixed<int64_t>(); }
  double ReadExtended();
  double ReadDouble() { return ReadFixed<double>(); }
  TCurrency ReadCurrency() { return TCurrency::FromScaled(ReadInt64()); }
  std::string ReadString();
  void ReadBytes(void* dest, int32_t count) {
    Need(count);
    if (count > 0) std::memcpy(dest, current_data_ + position_, static_cast<size_t>(count));
    position_ += count;
  }

  // The header at the start of the current buffer: UsedSize := position, and the overflow
  // number (0 and 0 with the explicit form).
  void WriteHeader() { WriteHeader(position_, overflow_number_); }
  void WriteHeader(int32_t used_size, int32_t overflow_number) {
    const int32_t header[2] = {used_size, overflow_number};
    std::memcpy(current_data_, header, sizeof header);
    if (overflow_) PointBaseAtOverflow();
  }
  // Client: reads the answer header of the base buffer and continues in the overflow
  // buffer it names, at offset 8.
  void OpenAnswer() {
    ReleaseOverflow();
    int32_t header[2] = {0, 0};
    std::memcpy(header, base_data_, sizeof header);
    position_ = kExchangeHeaderSize;
    if (header[1] != 0) OpenOverflowAnswer(header[1]);
  }
  // Provider: drops an overflow buffer and makes the base buffer current (without one the
  // base buffer is current already).
  void ReleaseOverflow() {
    if (overflow_ || overflow_number_ != 0) DropOverflow();
  }

 private:
  // Raises unless count bytes from the position lie in the current buffer.
  void Need(int32_t count) {
    if (count < 0 || position_ < 0 || static_cast<int64_t>(position_) + count > current_size_) {
      NotInBuffer(count);
    }
  }
  [[noreturn]] void NotInBuffer(int32_t count) const;
  template <class T>
  T ReadFixed() {
    T value{};
    ReadBytes(&value, sizeof(T));
    return value;
  }
  // EnsureRoom when the current buffer is too small: a provider grows into an overflow
  // buffer, a client raises.
  void Grow(int32_t count);
  void GrowTo(int32_t needed);
  [[noreturn]] void PokeOutside(int32_t offset) const;
  void DropOverflow();
  // The base buffer's header names the overflow buffer the answer continues in.
  void PointBaseAtOverflow();
  // OpenAnswer of an answer that continues in overflow buffer number.
  void OpenOverflowAnswer(int32_t number);
  // Keeps the current buffer's start and size at hand.
  void Track();

  TLumoDataTransport& transport_;
  bool provider_;
  std::shared_ptr<TLumoBufferBlock> base_;
  uint8_t* base_data_ = nullptr;  // base_'s bytes, which stay where they are
  std::shared_ptr<TLumoBufferBlock> overflow_;
  int overflow_number_ = 0;
  int32_t position_ = kExchangeHeaderSize;
  uint8_t* current_data_ = nullptr;
  int32_t current_size_ = 0;
};

// ---- Connections -----------------------------------------------------------------------------

// One column a connection defined.
class TDataConnectFieldDef {
 public:
  TKWDataType DataType = TKWDataType::dtString;
  std::string FieldName;  // the column's own name, not its alias
  std::string Alias;      // the name offered ("" when hidden)
  bool Included = true;
  int32_t FieldIndex = -1;
  // The filter value: its size by type, 0 for no filter.
  int32_t FilterSize = 0;
  std::string FilterText;
  int64_t FilterInt = 0;   // integer, boolean, int64 and currency values
  double FilterFloat = 0;  // float and date-time values

  void ClearFilter() { FilterSize = 0; }
};

// A filter entry as the connection read it.
struct TDataConnectFilterItem {
  std::string FieldName;  // the column's own name
  std::string Operator;
  std::string ValueText;
  TKWDataType ColumnType = TKWDataType::dtString;
};

class TLmCustomConnection : public TKwComponent {
  LUMO_CLASS(TLmCustomConnection)
 public:
  using TKWConnectorEvent = std::function<void(TLmCustomConnection& connection)>;
  using TKWEOFEvent = std::function<void(TLmCustomConnection& connection, bool& eof)>;
  using TKWValidateRowEvent = std::function<void(TLmCustomConnection& connection, bool& valid)>;

  explicit TLmCustomConnection(TComponent* owner);
  ~TLmCustomConnection() override;

  // ---- Published properties ---------------------------------------------------------------
  TStringList* FieldAliasList() const { return alias_list_.get(); }
  void SetFieldAliasList(TStringList* lines);
  bool LocalFilter() const { return local_filter_; }
  void SetLocalFilter(bool value) { local_filter_ = value; }
  TRuntimeVisibility RuntimeVisibility() const { return visibility_; }
  void SetRuntimeVisibility(TRuntimeVisibility value) { visibility_ = value; }
  // False for a connection made by the designer (its owner is designing).
  bool Runtime() const { return runtime_; }

  // A listener serving the connection follows a rename within one of its rounds.
  void SetName(const std::string& name) override;
  // The name as another thread reads it, and a number that changes with every rename.
  std::string ListenedName() const;
  uint32_t NameGeneration() const { return name_generation_.load(); }
  // While a listener serves the connection, check refuses (raises) the names it cannot
  // serve before a rename takes place; nullptr: every valid component name is taken.
  void SetNameCheck(std::function<void(const std::string& name)> check);

  TKWConnectorEvent OnFirst, OnNext, OnGetCols, OnGetRow, OnSetFilter, OnGetSorts, OnSetSort,
      OnOpen, OnRestore;
  TKWEOFEvent OnEOF;
  TKWValidateRowEvent OnValidateRow;

  // ---- The steps (each replaced by its event when that is assigned) -----------------------
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual void GetCols();
  virtual void GetRow();
  virtual void SetFilter();
  virtual void GetSorts();
  virtual void SetSort();
  virtual void Open();
  virtual void Restore();
  virtual bool ValidateRow() { return true; }

  // ---- What a provider's steps use ----------------------------------------------------------
  void DefineColumn(const std::string& name, TKWDataType type, int32_t width,
                    const std::string& full_name, const std::string& description);
  void PutString(std::string_view display_text, std::string_view value);
  void PutInteger(std::string_view display_text, int32_t value);
  void PutInt64(std::string_view display_text, int64_t value);
  void PutBoolean(std::string_view display_text, bool value);
  void PutFloat(std::string_view display_text, double value);
  void PutCurrency(std::string_view display_text, TCurrency value);
  void PutBCD(std::string_view display_text, TCurrency value);
  void PutDateTime(std::string_view display_text, TDateTime value);
  void PutBlob(const void* buffer, int32_t length);
  void PutNull();
  // Reads the next filter entry; false at the closing empty name. An entry naming an
  // unknown column, or a value that does not convert to the column's type, raises
  // ELumoException.
  bool ReadFilterItem();
  std::string ReadString() { return exchange_.ReadString(); }
  const std::string& FilterField() const { return filter_field_; }
  const std::string& FilterOperator() const { return filter_operator_; }
  const std::string& FilterValue() const { return filter_value_; }
  const std::vector<TDataConnectFieldDef>& FieldDefs() const { return field_defs_; }
  // The index in FieldDefs of the column whose own name or alias is name, or -1.
  int FindFieldDef(std::string_view name) const;
  // The name a column is offered under (its alias or itself; "" hides it).
  std::string AliasOf(const std::string& name) const;

  // ---- Transport ------------------------------------------------------------------------------
  // Performs the request in the buffer for client (any value that tells the requesting
  // links apart); codes 1 to 10 answer true, any other code false.
  bool HandleRequest(const void* client = nullptr);
  TLumoExchange& Exchange() { return exchange_; }

 protected:
  // Called before a request from a client other than the previous one: a connection that
  // keeps one position per client switches to client's.
  virtual void SelectClient(const void* client);
  // Called when a client ends its use (restore).
  virtual void ReleaseClient(const void* client);
  const void* CurrentClient() const { return current_client_; }

  // The encodings of the value writers: each hands sink the column types it accepts (their
  // TypeBit), its filter test, the display text to store, its data size and the writer of
  // its data bytes.
  template <class Sink>
  static void EncodeStringValue(Sink&& sink, std::string_view display_text, std::string_view value);
  template <class Sink, class T>
  static void EncodeWholeValue(Sink&& sink, TKWDataType type, std::string_view display_text,
                               T value);
  template <class Sink>
  static void EncodeBooleanValue(Sink&& sink, std::string_view display_text, bool value);
  template <class Sink>
  static void EncodeFloatValue(Sink&& sink, std::string_view display_text, double value);
  template <class Sink>
  static void EncodeScaledValue(Sink&& sink, TKWDataType type, std::string_view display_text,
                                TCurrency value);
  template <class Sink>
  static void EncodeDateTimeValue(Sink&& sink, std::string_view display_text, TDateTime value);
  // A blob of length bytes at buffer (a negative length raises ELumoException).
  template <class Sink>
  static void EncodeBlobValue(Sink&& sink, const void* buffer, int32_t length);
  [[noreturn]] static void RefuseLength();
  // The sink of the value writers: PutValue.
  auto ValueSink() {
    return [this](auto&&... args) { PutValue(args...); };
  }

  // Whether the row being written may go through a TPlainRow: no value of it has been
  // written, no value can fail a local filter test, and its offset table, made for every
  // included column, is open (WriteRow is writing it).
  bool PlainRow() const {
    return column_index_ == 0 && included_index_ == 0 && row_valid_ && row_table_open_ &&
           !(any_filter_ && local_filter_);
  }
  class TPlainRow;

 private:
  void WriteRow();
  bool IsValidRow();
  void DoFirst();
  void DoNext();
  bool DoEof();
  void RequestFirst();
  void RequestNext();
  void RequestColumns();
  void RequestFilter();
  // The bit of a column type in the accepted set of a value writer.
  static constexpr uint32_t TypeBit(TKWDataType type) {
    return uint32_t{1} << static_cast<unsigned>(type);
  }
  // The column the next value goes to; a value beyond the defined columns raises.
  const TDataConnectFieldDef& ValueColumn() const {
    if (column_index_ >= column_count_) RefuseValue(false);
    return field_defs_[static_cast<size_t>(column_index_)];
  }
  // Raises the error of a value beyond the defined columns or of the wrong type.
  [[noreturn]] void RefuseValue(bool wrong_type) const;
  // The common course of a value writer: the local filter test of an included column
  // (matches tells whether the value equals the column's filter value), then, while the
  // row still passes, the type check against accepted (the TypeBit of each column type
  // the writer takes) and the value's offsets, its display text and its data_size bytes,
  // which write_data stores at the place it is given. The column is passed either way.
  template <class Matches, class Write>
  void PutValue(uint32_t accepted, Matches matches, std::string_view display_text,
                int32_t data_size, Write write_data);
  // The value's offsets in the row's slot at offset slot (the bounds of the slot tested when
  // kChecked), then its display text and its data_size bytes.
  template <bool kChecked, class Write>
  void StoreValue(int32_t slot, std::string_view display_text, int32_t data_size, Write write_data);

  TLumoExchange exchange_;
  std::unique_ptr<TStringList> alias_list_;
  bool runtime_ = true;
  mutable std::mutex name_mutex_;
  std::string listened_name_;
  std::atomic<uint32_t> name_generation_{0};
  std::function<void(const std::string& name)> name_check_;
  bool local_filter_ = true;
  TRuntimeVisibility visibility_ = TRuntimeVisibility::rtDeveloper;
  std::vector<TDataConnectFieldDef> field_defs_;
  int column_count_ = 0;        // field_defs_.size(), asked for every value
  int32_t included_count_ = 0;  // the included columns of field_defs_
  // Whether a column of field_defs_ may have a filter value (FilterSize not 0): without
  // one, no value needs the filter test.
  bool any_filter_ = false;
  int column_index_ = 0;
  int included_index_ = 0;
  int32_t row_block_start_ = 0;
  // Whether WriteRow is writing a row whose offset table it made.
  bool row_table_open_ = false;
  bool row_valid_ = true;
  int placeholder_row_ = 0;
  int placeholder_count_ = 0;
  std::string filter_field_;
  std::string filter_operator_;
  std::string filter_value_;
  const void* current_client_ = nullptr;
  bool has_client_ = false;
};

// A row written column by column from its first while TLmCustomConnection::PlainRow holds:
// the column and the slot of the next value are kept at hand, and no filter test is made.
// Each included column takes a value through Sink or PutNull, and every column is passed
// with Next, in order; End sets the connection's place after the columns passed.
class TLmCustomConnection::TPlainRow {
 public:
  explicit TPlainRow(TLmCustomConnection& connection)
      : connection_(connection),
        column_(connection.field_defs_.data()),
        slot_(connection.row_block_start_) {}

  const TDataConnectFieldDef& Column() const { return *column_; }
  // The sink for the encodings: the value of the current column, which is included.
  auto Sink() {
    return [this](uint32_t accepted, auto&&, std::string_view display_text, int32_t data_size,
                  auto&& write_data) { Put(accepted, display_text, data_size, write_data); };
  }
  // A null value of the current column, which is included.
  void PutNull() {
    const int32_t null_offset = -1;
    std::memcpy(connection_.exchange_.Current() + slot_, &null_offset, 4);
    slot_ += 8;
  }
  // On to the next column (after a value of an included one).
  void Next() { ++column_; }
  void End() {
    connection_.column_index_ = Index();
    connection_.included_index_ = (slot_ - connection_.row_block_start_) / 8;
  }

 private:
  int Index() const { return static_cast<int>(column_ - connection_.field_defs_.data()); }
  template <class Write>
  void Put(uint32_t accepted, std::string_view display_text, int32_t data_size, Write write_data);
  [[noreturn]] void Refuse() {
    connection_.column_index_ = Index();
    connection_.RefuseValue(true);
  }

  TLmCustomConnection& connection_;
  const TDataConnectFieldDef* column_;
  int32_t slot_;
};

// ---- Value writers ------------------------------------------------------------------------------
// Inline: a provider calls them for every value of every row.

template <bool kChecked, class Write>
inline void TLmCustomConnection::StoreValue(int32_t slot, std::string_view display_text,
                                            int32_t data_size, Write write_data) {
  const int32_t text_size =
      display_text.empty() ? 0 : 12 + static_cast<int32_t>(display_text.size());
  const int32_t at = exchange_.Position() - row_block_start_;
  uint8_t* out = exchange_.Reserve(text_size + data_size);
  if constexpr (kChecked) exchange_.CheckPoke(slot, text_size != 0 ? 8 : 4);
  // Taken after Reserve: growing moves the row into an overflow buffer at the same offsets.
  uint8_t* slot_bytes = exchange_.Current() + slot;
  const int32_t offsets[2] = {at + text_size, at};
  if (text_size != 0) {
    std::memcpy(slot_bytes, offsets, 8);
    out = TLumoExchange::StoreString(out, display_text);
  } else {
    std::memcpy(slot_bytes, offsets, 4);
  }
  write_data(out);
}

template <class Matches, class Write>
inline void TLmCustomConnection::PutValue(uint32_t accepted, Matches matches,
                                          std::string_view display_text, int32_t data_size,
                                          Write write_data) {
  const TDataConnectFieldDef& def = ValueColumn();
  if (def.Included) {
    if (any_filter_ && local_filter_ && row_valid_ && def.FilterSize != 0 && !matches(def)) {
      row_valid_ = false;
    }
    if (row_valid_) {
      if ((accepted & TypeBit(def.DataType)) == 0) RefuseValue(true);
      StoreValue<true>(row_block_start_ + included_index_ * 8, display_text, data_size, write_data);
    }
    ++included_index_;
  }
  ++column_index_;
}

template <class Write>
inline void TLmCustomConnection::TPlainRow::Put(uint32_t accepted, std::string_view display_text,
                                                int32_t data_size, Write write_data) {
  if ((accepted & TypeBit(column_->DataType)) == 0) Refuse();
  connection_.StoreValue<false>(slot_, display_text, data_size, write_data);
  slot_ += 8;
}

namespace detail {

// The display text a value writer stores: the one given, unless it is the value's own text.
template <class T>
std::string_view OwnIntegerText(std::string_view display_text, T value) {
  if (display_text.empty() || display_text == IntToStr(value)) return {};
  return display_text;
}

}  // namespace detail

template <class Sink>
inline void TLmCustomConnection::EncodeStringValue(Sink&& sink, std::string_view display_text,
                                                   std::string_view value) {
  const std::string_view text =
      display_text.empty() || display_text == value ? std::string_view() : display_text;
  sink(
      TypeBit(TKWDataType::dtString),
      [&](const TDataConnectFieldDef& def) { return def.FilterText == value; }, text,
      12 + static_cast<int32_t>(value.size()),
      [&](uint8_t* out) { TLumoExchange::StoreString(out, value); });
}

template <class Sink, class T>
inline void TLmCustomConnection::EncodeWholeValue(Sink&& sink, TKWDataType type,
                                                  std::string_view display_text, T value) {
  sink(
      TypeBit(type), [&](const TDataConnectFieldDef& def) { return def.FilterInt == value; },
      detail::OwnIntegerText(display_text, value), sizeof(T),
      [&](uint8_t* out) { std::memcpy(out, &value, sizeof(T)); });
}

template <class Sink>
inline void TLmCustomConnection::EncodeBooleanValue(Sink&& sink, std::string_view display_text,
                                                    bool value) {
  sink(
      TypeBit(TKWDataType::dtBoolean),
      [&](const TDataConnectFieldDef& def) { return (def.FilterInt != 0) == value; }, display_text,
      1, [&](uint8_t* out) { *out = value ? 1 : 0; });
}

template <class Sink>
inline void TLmCustomConnection::EncodeFloatValue(Sink&& sink, std::string_view display_text,
                                                  double value) {
  sink(
      TypeBit(TKWDataType::dtFloat),
      [&](const TDataConnectFieldDef& def) { return def.FilterFloat == value; }, display_text, 10,
      [&](uint8_t* out) {
        const TExtendedBytes bytes = EncodeExtended(value);
        std::memcpy(out, bytes.data(), bytes.size());
      });
}

template <class Sink>
inline void TLmCustomConnection::EncodeScaledValue(Sink&& sink, TKWDataType type,
                                                   std::string_view display_text, TCurrency value) {
  const int64_t scaled = value.Scaled();
  sink(
      TypeBit(type), [&](const TDataConnectFieldDef& def) { return def.FilterInt == scaled; },
      display_text, 8, [&](uint8_t* out) { std::memcpy(out, &scaled, 8); });
}

template <class Sink>
inline void TLmCustomConnection::EncodeDateTimeValue(Sink&& sink, std::string_view display_text,
                                                     TDateTime value) {
  sink(
      TypeBit(TKWDataType::dtDate) | TypeBit(TKWDataType::dtTime) |
          TypeBit(TKWDataType::dtDateTime),
      [&](const TDataConnectFieldDef& def) { return def.FilterFloat == value; }, display_text, 8,
      [&](uint8_t* out) { std::memcpy(out, &value, 8); });
}

// A blob takes no filter.
template <class Sink>
inline void TLmCustomConnection::EncodeBlobValue(Sink&& sink, const void* buffer, int32_t length) {
  if (length < 0) RefuseLength();
  sink(
      TypeBit(TKWDataType::dtBlob) | TypeBit(TKWDataType::dtMemo) | TypeBit(TKWDataType::dtGraphic),
      [](const TDataConnectFieldDef&) { return true; }, std::string_view(), 4 + length,
      [&](uint8_t* out) {
        std::memcpy(out, &length, 4);
        if (length > 0) std::memcpy(out + 4, buffer, static_cast<size_t>(length));
      });
}

inline void TLmCustomConnection::PutString(std::string_view display_text, std::string_view value) {
  EncodeStringValue(ValueSink(), display_text, value);
}

inline void TLmCustomConnection::PutInteger(std::string_view display_text, int32_t value) {
  EncodeWholeValue(ValueSink(), TKWDataType::dtInteger, display_text, value);
}

inline void TLmCustomConnection::PutInt64(std::string_view display_text, int64_t value) {
  EncodeWholeValue(ValueSink(), TKWDataType::dtInt64, display_text, value);
}

inline void TLmCustomConnection::PutBoolean(std::string_view display_text, bool value) {
  EncodeBooleanValue(ValueSink(), display_text, value);
}

inline void TLmCustomConnection::PutFloat(std::string_view display_text, double value) {
  EncodeFloatValue(ValueSink(), display_text, value);
}

inline void TLmCustomConnection::PutCurrency(std::string_view display_text, TCurrency value) {
  EncodeScaledValue(ValueSink(), TKWDataType::dtCurrency, display_text, value);
}

inline void TLmCustomConnection::PutBCD(std::string_view display_text, TCurrency value) {
  EncodeScaledValue(ValueSink(), TKWDataType::dtBCD, display_text, value);
}

inline void TLmCustomConnection::PutDateTime(std::string_view display_text, TDateTime value) {
  EncodeDateTimeValue(ValueSink(), display_text, value);
}

// Every connection of this process in creation order.
class TDataConnectManager {
 public:
  // Inline: every request asks for it.
  static TDataConnectManager& Instance() {
    static TDataConnectManager manager;
    return manager;
  }
  void Add(TLmCustomConnection* connection);
  void Remove(TLmCustomConnection* connection);
  // The first connection whose Name equals name ignoring case, or nullptr.
  TLmCustomConnection* Find(std::string_view name) const;
  const std::vector<TLmCustomConnection*>& Connections() const { return connections_; }
  // Counts the removals: a link that saw its provider at this count needs no new look.
  uint64_t Removals() const { return removals_; }

 private:
  std::vector<TLmCustomConnection*> connections_;
  uint64_t removals_ = 0;
};

// ---- Client side -----------------------------------------------------------------------------

// A data view's link to its provider.
class TLumoDataConnection {
 public:
  std::string Name;
  bool Runtime = false;
  int32_t AppHandle = 0;
  // The provider of this process, or nullptr.
  TLmCustomConnection* Provider = nullptr;
  // TDataConnectManager::Removals() when Provider was last seen among the connections.
  uint64_t ProviderSeenAt = UINT64_MAX;
  // Linked to a provider of another process (the transport keeps its signalling).
  bool Remote = false;
  // An opaque value the transport may keep for a remote link.
  std::shared_ptr<void> RemoteState;

  bool Linked() const { return Provider != nullptr || Remote; }
};

// The connection record of a provider (the answer to request 11).
struct TLumoConnectionRecord {
  std::string Name;
  bool Runtime = true;
  int32_t AppHandle = 0;
  int32_t Identity = 0;
  int32_t Version = kDataProtocolVersion;
  TRuntimeVisibility Visibility = TRuntimeVisibility::rtEndUser;

  void Write(TLumoExchange& exchange) const;
  static TLumoConnectionRecord Read(TLumoExchange& exchange);
};

// The client side of the exchange, one per process.
class TLumoDataSystem {
 public:
  // How long GainControl waits for the lock before asking the user.
  static constexpr int kControlTimeoutMs = 5000;

  // A wait hook: called with the round (1 up; 0 after an answered wait, -1 after one that
  // failed), the rounds allowed, the request code, the connection's name, whether it is the
  // hook's first round of this wait, and Action: 0 goes on waiting, 1 gives up, 2 or more
  // asks to be called again (2: once the application has processed its messages).
  using TWaitEvent =
      std::function<void(TLumoDataSystem& sender, int count, int max_count, int32_t request_code,
                         const std::string& connection_name, bool first_call, uint8_t& action)>;

  // Inline: a data view asks for it with every row.
  static TLumoDataSystem& Instance() {
    static TLumoDataSystem system(DataTransport());
    return system;
  }
  // A data system over transport (the process-wide one is over DataTransport()); it hears
  // the transport's waits for remote providers while it lives.
  explicit TLumoDataSystem(TLumoDataTransport& transport);
  ~TLumoDataSystem();
  TLumoDataSystem(const TLumoDataSystem&) = delete;
  TLumoDataSystem& operator=(const TLumoDataSystem&) = delete;

  bool GainControl();
  void ReleaseControl();
  int ControlCount() const { return control_count_; }

  // Records of remote providers (run-time ones; in process there are none).
  void RefreshConnections();
  bool IsUniqueConnection(const std::string& name) const;
  bool AutoUpdate() const { return auto_update_; }
  void SetAutoUpdate(bool value) { auto_update_ = value; }

  bool Connect(const std::string& name, TLumoDataConnection& link);
  void Disconnect(TLumoDataConnection& link);
  // Sends request code (0: already written by the caller) and opens the answer.
  bool Request(int32_t code, TLumoDataConnection& link);

  TLumoExchange& Buffer() { return *exchange_; }

  // Called for every unanswered round of a wait for a remote provider, and from the
  // long-wait round on, as TWaitEvent says; none is assigned by the engine itself.
  TWaitEvent OnWaitRound;
  TWaitEvent OnLongWait;
  // Called when a link is made (kind 0) and released (kind 1).
  std::function<void(TLumoDataSystem& sender, int kind)> OnLinkChange;

 private:
  TLumoDataTransport& transport_;
  std::unique_ptr<TLumoExchange> exchange_;
  int control_count_ = 0;
  bool auto_update_ = false;
  std::vector<TLumoConnectionRecord> runtime_list_;
  std::vector<TLumoConnectionRecord> designtime_list_;
  bool lists_made_ = false;
};

// One wait of a client for a provider of another process, in rounds: the wait hooks of the
// data system (when there is one) hear of every unanswered round and, once more, of the end.
class TLumoRequestWait {
 public:
  TLumoRequestWait(TLumoDataSystem* system, int32_t request_code, std::string connection_name,
                   int max_count, int long_wait_round);
  // A wait that ends without Finish (by an exception) ends as failed.
  ~TLumoRequestWait();
  TLumoRequestWait(const TLumoRequestWait&) = delete;
  TLumoRequestWait& operator=(const TLumoRequestWait&) = delete;

  // After the unanswered round count: false when a hook gave up.
  bool Unanswered(int count);
  // The closing calls of the hooks that were called: count 0 when answered, else -1.
  void Finish(bool answered);

 private:
  // Calls hook until it leaves Action below 2.
  void Call(const TLumoDataSystem::TWaitEvent& hook, int count, int max_count, bool first_call,
            uint8_t& action);

  TLumoDataSystem* system_;
  int32_t code_;
  std::string name_;
  int max_count_;
  int long_round_;
  bool round_called_ = false;
  bool long_called_ = false;
  bool finished_ = false;
};

// Reading answers (shared by the data views and the fuzz target) ----------------------------

// One column of a column list answer: its keys N, T, W, L, D (others ignored).
struct TLumoColumnEntry {
  std::string Name;
  TKWDataType DataType = TKWDataType::dtString;
  int32_t Width = 0;
  std::string FullName;
  std::string Description;
};
// Reads a column list at the exchange's position; a damaged list raises ELumoException.
std::vector<TLumoColumnEntry> ReadColumnList(TLumoExchange& exchange);

class TLumoDataRow;
// Reads a row answer into row: false at the end of data (row untouched); a row size that
// leaves the buffer raises ELumoException.
bool ReadRowAnswer(TLumoExchange& exchange, TLumoDataRow& row);
// The same after the answer's end-of-data byte 0 was read: the row's size and block.
void ReadRowBlock(TLumoExchange& exchange, TLumoDataRow& row);

}  // namespace lumo
