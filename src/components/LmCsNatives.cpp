// The natives of data views, data fields, calculations, bands and memos that are operations
// rather than published properties: navigation of a view, a field's value in each type, the
// values of calculations, a band's region and a memo's text. Registered with the component classes;
// the script engine's native table picks them up when it starts.
#include "components/LmCsData.h"
#include "components/LmCsRpt.h"
#include "components/LmCsStd.h"
#include "data/LmData.h"
#include "data/LmDataField.h"
#include "platform/TypeInfo.h"
#include "script/LcNatives.h"

namespace lumo {

namespace {

template <class T, class F>
void Member(std::string_view group, const std::string& name, F body) {
  AddNativeOperation(group, name, [body](TLCNativeCall& call) {
    TNativeArgs args(call);
    body(args.Object<T>(), args, call);
  });
}

template <class T, class F>
void Answer(std::string_view group, const std::string& name, F value) {
  Member<T>(group, name, [value](T& object, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(value(object));
  });
}

void AddDataViewNatives() {
  const std::string view = "TLUMOBASEDATAVIEW.";
  using V = TLumoBaseDataView;
  Member<V>("LMDATA", view + "FIRST", [](V& v, TNativeArgs&, TLCNativeCall&) { v.First(); });
  Member<V>("LMDATA", view + "NEXT", [](V& v, TNativeArgs&, TLCNativeCall&) { v.Next(); });
  Member<V>("LMDATA", view + "GETCURRENTROW",
            [](V& v, TNativeArgs&, TLCNativeCall&) { v.GetCurrentRow(); });
  Answer<V>("LMDATA", view + "EOF", [](V& v) { return int64_t{v.Eof()}; });
  Answer<V>("LMDATA", view + "EMPTY", [](V& v) { return int64_t{v.Empty()}; });
  Answer<V>("LMDATA", view + "SAVING", [](V& v) { return int64_t{v.Saving()}; });
  Member<V>("LMDATA", view + "CHECKROWSLEFT", [](V& v, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(int64_t{v.CheckRowsLeft(args.Integer())});
  });
  Member<V>("LMDATA", view + "PEEK", [](V& v, TNativeArgs& args, TLCNativeCall& call) {
    const int32_t count = args.Integer();
    if (count < 0) NativeFault(call, "Peek count below 0: " + std::to_string(count));
    v.Peek(count);
  });
  Member<V>("LMDATA", view + "UNPEEK", [](V& v, TNativeArgs&, TLCNativeCall&) { v.Unpeek(); });
  // The field component of a column, or nil when the view has no column of that name.
  Member<V>("LMDATA", view + "FIELDBYNAME", [](V& v, TNativeArgs& args, TLCNativeCall& call) {
    const int index = v.FieldNameList().IndexOf(args.String());
    call.SetObjectResult(index < 0 ? nullptr : v.FieldNameList().Objects(index));
  });
}

void AddDataFieldNatives() {
  const std::string field = "TLUMODATAFIELD.";
  using F = TLumoDataField;
  Answer<F>("LMDATA", field + "DATATYPE", [](F& f) { return static_cast<int64_t>(f.DataType()); });
  Answer<F>("LMDATA", field + "ASSTRING", [](F& f) { return f.AsString(); });
  Answer<F>("LMDATA", field + "ASBOOLEAN", [](F& f) { return int64_t{f.AsBoolean()}; });
  Answer<F>("LMDATA", field + "ASINTEGER", [](F& f) { return int64_t{f.AsInteger()}; });
  Answer<F>("LMDATA", field + "ASFLOAT", [](F& f) { return f.AsFloat(); });
  // A currency as its scaled 64-bit value (result kind 9).
  Answer<F>("LMDATA", field + "ASCURRENCY",
            [](F& f) { return static_cast<double>(f.AsCurrency().Scaled()); });
  Answer<F>("LMDATA", field + "ASDATETIME", [](F& f) { return f.AsDateTime(); });
  Answer<F>("LMDATA", field + "ASDATE", [](F& f) { return f.AsDate(); });
  Answer<F>("LMDATA", field + "ASTIME", [](F& f) { return f.AsTime(); });
  Answer<F>("LMDATA", field + "ASBLOB", [](F& f) { return std::string(f.AsBlob()); });
  Answer<F>("LMDATA", field + "DATASIZE", [](F& f) { return int64_t{f.DataSize()}; });
  Answer<F>("LMDATA", field + "ISNULL", [](F& f) { return int64_t{f.IsNull()}; });
}

void AddCalcNatives() {
  Answer<TLumoCalcText>("LMCSDATA", "TLUMOCALCTEXT.GETVALUE",
                        [](TLumoCalcText& c) { return c.Totals().Final(); });
  Answer<TLumoCalcVariable>("LMCSDATA", "TLUMOCALCVARIABLE.GETVALUE",
                            [](TLumoCalcVariable& c) { return c.Value(); });
  Answer<TLumoCalcVariable>("LMCSDATA", "TLUMOCALCVARIABLE.GETISNULL",
                            [](TLumoCalcVariable& c) { return int64_t{c.IsNull()}; });
}

void AddBandAndMemoNatives() {
  Member<TLumoBand>("LMCSRPT", "TLUMOBAND.GETREGION",
                    [](TLumoBand& band, TNativeArgs&, TLCNativeCall& call) {
                      call.SetObjectResult(band.Region());
                    });
  Answer<TLumoMemo>("LMCSSTD", "TLUMOMEMO.GETMEMOTEXT", [](TLumoMemo& m) { return m.GetText(); });
  Member<TLumoMemo>(
      "LMCSSTD", "TLUMOMEMO.SETMEMOTEXT",
      [](TLumoMemo& m, TNativeArgs& args, TLCNativeCall&) { m.SetText(args.String()); });
}

const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    AddDataViewNatives();
    AddDataFieldNatives();
    AddCalcNatives();
    AddBandAndMemoNatives();
  });
  return true;
}();

}  // namespace

}  // namespace lumo
