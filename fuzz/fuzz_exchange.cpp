// Fuzz target of the answers a data view reads from the exchange buffer (they come from
// another process when the provider is remote): arbitrary bytes as the base buffer, read
// as a column list followed by a row answer, whose values every field class then reads.
// Reading may fail, but only with an engine exception.
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/KwCon.h"
#include "data/LmData.h"
#include "platform/Exceptions.h"

namespace {

// A view whose current row is set directly.
class TFuzzView : public lumo::TLumoBaseDataView {
 public:
  TFuzzView() : TLumoBaseDataView(nullptr) {}
  void RequestRow(int) override {}
  void GetFieldInfos(std::vector<lumo::TLumoDataFieldInfo>&) override {}
  void SetFilter(const lumo::TStringList&) override {}
  void SetSort(const lumo::TStringList&) override {}
  lumo::TLumoDataRow& Row() { return DataRow(); }
};

void ReadEveryField(TFuzzView& view, int columns) {
  for (int type = 0; type <= static_cast<int>(lumo::TKWDataType::dtInt64); ++type) {
    auto* field = static_cast<lumo::TLumoDataField*>(
        lumo::FieldClassFor(static_cast<lumo::TKWDataType>(type)).Create(&view));
    field->SetParent(&view);
    for (int column = 0; column < columns; ++column) {
      field->SetColumnIndex(column);
      try {
        (void)field->AsString();
        (void)field->AsInteger();
        (void)field->AsFloat();
        (void)field->DataSize();
        (void)field->AsBlob();
        (void)field->DisplayText();
      } catch (const lumo::Exception&) {
      }
    }
    delete field;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumo::TLumoExchange exchange(lumo::DataTransport(), false);
  const size_t n = std::min<size_t>(size, lumo::kExchangeBufferSize);
  std::memset(exchange.Base(), 0, lumo::kExchangeBufferSize);
  if (n > 0) std::memcpy(exchange.Base(), data, n);
  TFuzzView view;
  int columns = 0;
  try {
    exchange.OpenAnswer();
    columns = static_cast<int>(lumo::ReadColumnList(exchange).size());
    lumo::ReadRowAnswer(exchange, view.Row());
  } catch (const lumo::Exception&) {
  }
  ReadEveryField(view, std::min(columns, 64) + 1);
  std::memset(exchange.Base(), 0, 16);
  return 0;
}
