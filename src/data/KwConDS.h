// The data-set connection: serves the rows of a data set (TLumoDataSet) to data views with
// no code of the application's. Each requesting view gets its own cursor over the rows, so
// two views of one connection keep their own positions, filters and sort orders.
#pragma once

#include <map>
#include <memory>

#include "data/KwCon.h"
#include "data/LmDataSet.h"

namespace lumo {

class TLmCustomDataSetConnection : public TLmCustomConnection {
  LUMO_CLASS(TLmCustomDataSetConnection)
 public:
  explicit TLmCustomDataSetConnection(TComponent* owner);
  ~TLmCustomDataSetConnection() override;

  bool DisableDataSource() const { return disable_data_source_; }
  void SetDisableDataSource(bool value) { disable_data_source_ = value; }
  bool RestoreDataSet() const { return restore_data_set_; }
  void SetRestoreDataSet(bool value) { restore_data_set_ = value; }

  // The data set the current request works on (nullptr: none configured).
  virtual TLumoDataSet* GetDataSet() = 0;

  void First() override;
  void Next() override;
  bool Eof() override;
  void GetCols() override;
  void GetRow() override;
  // Filters of typed terms (never text joined into a query); sort names map aliases to
  // their columns. Unknown columns and operators raise ELumoException.
  void SetFilter() override;
  void SetSort() override;
  void Open() override;
  void Restore() override;

 private:
  TLumoDataSet& DataSetOrFail() {
    TLumoDataSet* data_set = GetDataSet();
    if (!data_set) NoDataSet();
    return *data_set;
  }
  [[noreturn]] void NoDataSet() const;
  // Writes the value of a field that is not null, with its display text, through sink.
  template <class Sink>
  void PutField(Sink&& sink, TLumoDataSet& data_set, int field, TKWDataType type,
                std::string_view display);
  // A row through a TPlainRow (PlainRow holds), and one whose values go through the value
  // writers with their filter tests.
  void GetPlainRow(TLumoDataSet& data_set);
  void GetTestedRow(TLumoDataSet& data_set);

  bool disable_data_source_ = true;
  bool restore_data_set_ = true;
  // Per cursor: the state Open saved for Restore.
  struct TSavedState {
    bool FirstCheck = false;
    bool WasActive = false;
    int64_t Bookmark = 0;
    std::vector<TLumoFilterTerm> Filter;
    bool Filtered = false;
    std::vector<std::string> Sort;
    bool Saved = false;
  };
  std::map<const TLumoDataSet*, TSavedState> saved_;
  // How many data sets still have their first end check to come (most rows have none).
  int pending_first_checks_ = 0;
};

class TLmDataSetConnection : public TLmCustomDataSetConnection {
  LUMO_CLASS(TLmDataSetConnection)
 public:
  explicit TLmDataSetConnection(TComponent* owner);
  ~TLmDataSetConnection() override;

  // The data set served (not owned); each client works on a clone of it when it has one.
  TLumoDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TLumoDataSet* data_set);

  TLumoDataSet* GetDataSet() override;

 protected:
  void ReleaseClient(const void* client) override;

 private:
  // GetDataSet for a client other than the latest one.
  [[gnu::noinline]] TLumoDataSet* FindCursor();

  TLumoDataSet* data_set_ = nullptr;
  std::map<const void*, std::unique_ptr<TLumoDataSet>> cursors_;
  // The cursor of the latest client, asked for several times a row.
  const void* last_client_ = nullptr;
  TLumoDataSet* last_cursor_ = nullptr;
};

}  // namespace lumo
