// Builders for the data layer's tests: a memory data set, a data-set connection serving it
// under a name, a project with a direct data view on that connection and field components.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/KwConDS.h"
#include "data/LmDataSet.h"
#include "data/LmDirectDataView.h"
#include "project/LmProj.h"

namespace lumo::test {

// The small table every source test uses: id, amount, name, day, note (with nulls).
inline std::unique_ptr<TLumoMemoryDataSet> MakeSmallTable() {
  auto set = std::make_unique<TLumoMemoryDataSet>();
  set->AddField({"id", "", TFieldType::ftInteger, 4});
  set->AddField({"amount", "", TFieldType::ftFloat, 10});
  set->AddField({"name", "", TFieldType::ftString, 20});
  set->AddField({"day", "", TFieldType::ftDate, 8});
  set->AddField({"note", "", TFieldType::ftString, 20});
  const TDateTime d1 = EncodeDate(2024, 3, 5);
  set->AddRow({TLumoCell::OfWhole(1), TLumoCell::OfReal(2.5), TLumoCell::Of("Ann"),
               TLumoCell::OfReal(d1), TLumoCell::Of("first")});
  set->AddRow({TLumoCell::OfWhole(2), TLumoCell::OfReal(10), TLumoCell::Of("Bob"),
               TLumoCell::OfReal(d1 + 1), TLumoCell{}});
  set->AddRow({TLumoCell::OfWhole(3), TLumoCell::OfReal(-1.25), TLumoCell::Of("Cy"), TLumoCell{},
               TLumoCell::Of("it's; \"quoted\"")});
  return set;
}

// A project with one direct data view on a data-set connection.
struct TDataFixture {
  std::unique_ptr<TLumoProjectManager> project = std::make_unique<TLumoProjectManager>(nullptr);
  std::unique_ptr<TLumoDataSet> data_set;
  std::unique_ptr<TLmDataSetConnection> connection;
  TLumoDataView* view = nullptr;

  explicit TDataFixture(std::unique_ptr<TLumoDataSet> set, const std::string& name = "Sales") {
    data_set = std::move(set);
    connection = std::make_unique<TLmDataSetConnection>(nullptr);
    connection->SetName(name);
    connection->SetDataSet(data_set.get());
    view = AddView(name + "View", name);
  }
  ~TDataFixture() {
    project.reset();
    connection.reset();
  }

  TLumoDataView* AddView(const std::string& view_name, const std::string& connection_name) {
    auto* v = new TLumoDataView(project.get());
    v->SetName(view_name);
    v->SetParent(project.get());
    v->SetConnectionName(connection_name);
    return v;
  }

  template <class Field>
  Field* AddField(const std::string& field_name, TLumoDataView* on = nullptr) {
    TLumoDataView* target = on ? on : view;
    auto* field = new Field(target);
    field->SetName(MakeFieldComponentName(target->Name(), field_name));
    field->SetFieldName(field_name);
    field->SetParent(target);
    return field;
  }
};

}  // namespace lumo::test
