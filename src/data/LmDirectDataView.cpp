// The direct data view: opening through its connection, reading the column list and the
// row answers, filters and sorts as requests, closing, and the registration of the data
// view and field classes.
#include "data/LmDirectDataView.h"

#include "data/KwCon.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"

namespace lumo {

LUMO_DEFINE_CLASS(TLumoDataView, TLumoBaseDataView, [](auto& c) {
  c.Prop("ConnectionName", &TLumoDataView::ConnectionName, &TLumoDataView::SetConnectionName);
})

TLumoDataView::TLumoDataView(TComponent* owner)
    : TLumoBaseDataView(owner), link_(std::make_unique<TLumoDataConnection>()) {}

TLumoDataView::~TLumoDataView() {
  if (link_->Linked()) TLumoDataSystem::Instance().Disconnect(*link_);
}

void TLumoDataView::FailConnection(const char* message) {
  ShowMessage(Format(Translate(message), {connection_name_}));
  AbortReport(*this);
}

// ---- Opening -----------------------------------------------------------------------------------

void TLumoDataView::Activate() {
  if (Opened()) return;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  if (!system.IsUniqueConnection(connection_name_)) {
    FailConnection("Error!  Duplicate data connections found with name \"%s\".  Aborting report.");
    return;
  }
  if (!link_->Linked() && !system.Connect(connection_name_, *link_)) {
    FailConnection("Error!  Could not open data connection \"%s\".  Aborting report.");
    return;
  }
  TLumoBaseDataView::Activate();
  SetOpened(system.Request(drOpen, *link_));
  if (!Opened()) {
    TLumoProjectItem::Deactivate();
    AbortReport(*this);
    return;
  }
  if (!system.Request(drColumns, *link_)) {
    AbortReport(*this);
    return;
  }
  ReadColumns();
}

void TLumoDataView::ReadColumns() {
  DataRow().Clear();
  MutableFieldNameList().Clear();
  for (int i = 0; i < ChildCount(); ++i) {
    if (auto* field = dynamic_cast<TLumoDataField*>(GetChild(i))) field->SetColumnIndex(-1);
  }
  try {
    const std::vector<TLumoColumnEntry> columns =
        ReadColumnList(TLumoDataSystem::Instance().Buffer());
    for (size_t k = 0; k < columns.size(); ++k) {
      AddColumn(static_cast<int>(k), columns[k].Name, columns[k].DataType);
    }
  } catch (...) {
    MutableFieldNameList().Clear();
    throw;
  }
}

// ---- Rows
// ----------------------------------------------------------------------------------------

void TLumoDataView::RequestRow(int code) {
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  if (!Opened() || !system.Request(code, *link_)) {
    SetEofFlag(true);
    AbortReport(*this);
    return;
  }
  TLumoExchange& buffer = system.Buffer();
  SetEofFlag(buffer.ReadByte() != 0);
  if (Eof()) {
    if (Saving()) {
      SetEmpty(true);
      if (code == kMoveFirst) AppendEntry();
      LastEntry()->SetRowType(TLumoDataRow::kLastRow);
    }
    return;
  }
  TLumoDataRow* target = &DataRow();
  if (Saving()) {
    target = AppendEntry();
    if (code == kMoveFirst) target->SetRowType(TLumoDataRow::kFirstRow);
  }
  ReadRowBlock(buffer, *target);
}

// ---- Filters and sorts
// -----------------------------------------------------------------------------

namespace {

void WriteFilterValue(TLumoExchange& buffer, const TLumoDataField* field) {
  if (!field) {
    buffer.WriteInt32(static_cast<int32_t>(TKWDataType::dtString));
    return;
  }
  const TKWDataType type = field->DataType();
  buffer.WriteInt32(static_cast<int32_t>(type));
  switch (type) {
    case TKWDataType::dtInteger:
      buffer.WriteInt32(field->AsInteger());
      break;
    case TKWDataType::dtBoolean:
      buffer.WriteByte(field->AsBoolean() ? 1 : 0);
      break;
    case TKWDataType::dtFloat:
      buffer.WriteExtended(field->AsFloat());
      break;
    case TKWDataType::dtCurrency:
    case TKWDataType::dtBCD:
      buffer.WriteCurrency(field->AsCurrency());
      break;
    case TKWDataType::dtDate:
    case TKWDataType::dtTime:
    case TKWDataType::dtDateTime:
      buffer.WriteDouble(field->AsDateTime());
      break;
    case TKWDataType::dtInt64:
      buffer.WriteInt64(field->AsInt64());
      break;
    default:
      break;
  }
}

}  // namespace

void TLumoDataView::SetFilter(const TStringList& list) {
  if (Replaying()) return;
  Activate();
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  TLumoExchange& buffer = system.Buffer();
  buffer.Reset();
  buffer.WriteInt32(drFilter);
  for (int i = 0; i < list.Count(); ++i) {
    buffer.WriteString(list.Strings(i));
    if (i % 3 == 2) WriteFilterValue(buffer, dynamic_cast<const TLumoDataField*>(list.Objects(i)));
  }
  if (!system.Request(drCaller, *link_)) AbortReport(*this);
}

void TLumoDataView::SetSort(const TStringList& list) {
  if (Replaying()) return;
  Activate();
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  TLumoExchange& buffer = system.Buffer();
  buffer.Reset();
  buffer.WriteInt32(drSort);
  for (int i = 0; i < list.Count(); ++i) buffer.WriteString(list.Strings(i));
  if (!system.Request(drCaller, *link_)) AbortReport(*this);
}

// ---- Column descriptions
// -----------------------------------------------------------------------------

void TLumoDataView::GetFieldInfos(std::vector<TLumoDataFieldInfo>& list) {
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  if (!system.GainControl()) {
    throw ELumoException(
        "Unable to gain control of LUMO Data Communication System for the data "
        "connection \"" +
        connection_name_ + "\"");
  }
  TLumoDataConnection link;
  bool opened = false;
  try {
    if (!system.Connect(connection_name_, link)) {
      AbortReport(*this);
    } else if (!(opened = system.Request(drOpen, link)) || !system.Request(drColumns, link)) {
      AbortReport(*this);
    } else {
      for (const TLumoColumnEntry& column : ReadColumnList(system.Buffer())) {
        list.push_back(
            {column.Name, column.DataType, column.Width, column.FullName, column.Description});
      }
    }
  } catch (...) {
    if (opened) system.Request(drRestore, link);
    system.Disconnect(link);
    system.ReleaseControl();
    throw;
  }
  if (opened) system.Request(drRestore, link);
  system.Disconnect(link);
  system.ReleaseControl();
}

// ---- Closing
// -----------------------------------------------------------------------------------------

void TLumoDataView::Deactivate() {
  TLumoBaseDataView::Deactivate();
  if (!Opened()) return;
  if (TLumoDataSystem::Instance().Request(drRestore, *link_)) {
    SetOpened(false);
    TLumoProjectItem::Deactivate();
  } else {
    TLumoProjectItem::Activate();
    AbortReport(*this);
  }
}

void TLumoDataView::AfterReport() {
  if (Opened()) Deactivate();
  if (link_->Linked()) TLumoDataSystem::Instance().Disconnect(*link_);
  TLumoBaseDataView::AfterReport();
}

// ---- Registration
// ------------------------------------------------------------------------------------

namespace {
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup("LmData", Translate("Direct Data View"), "LmData",
                           {&TLumoDataView::StaticClass(), &TLumoStringField::StaticClass(),
                            &TLumoBooleanField::StaticClass(), &TLumoIntegerField::StaticClass(),
                            &TLumoInt64Field::StaticClass(), &TLumoFloatField::StaticClass(),
                            &TLumoCurrencyField::StaticClass(), &TLumoBCDField::StaticClass(),
                            &TLumoDateTimeField::StaticClass(), &TLumoDateField::StaticClass(),
                            &TLumoTimeField::StaticClass(), &TLumoBlobField::StaticClass(),
                            &TLumoMemoField::StaticClass(), &TLumoGraphicField::StaticClass()});
  });
  return true;
}();
}  // namespace

}  // namespace lumo
