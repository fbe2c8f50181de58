// The direct data view: a data view whose rows come from the data connection named by its
// ConnectionName, through the data communication system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/LmData.h"

namespace lumo {

class TLumoDataConnection;

class TLumoDataView : public TLumoBaseDataView {
  LUMO_CLASS(TLumoDataView)
 public:
  explicit TLumoDataView(TComponent* owner);
  ~TLumoDataView() override;

  const std::string& ConnectionName() const { return connection_name_; }
  void SetConnectionName(const std::string& value) { connection_name_ = value; }
  // The link to the provider (owned).
  TLumoDataConnection& Link() { return *link_; }

  void RequestRow(int code) override;
  void GetFieldInfos(std::vector<TLumoDataFieldInfo>& list) override;
  void SetFilter(const TStringList& list) override;
  void SetSort(const TStringList& list) override;

  void Activate() override;
  void Deactivate() override;
  void AfterReport() override;

 private:
  // Reads the column list answer into the field positions and FieldNameList.
  void ReadColumns();
  // Shows message (formatted with ConnectionName) and aborts the report.
  void FailConnection(const char* message);

  std::string connection_name_;
  std::unique_ptr<TLumoDataConnection> link_;
};

}  // namespace lumo
