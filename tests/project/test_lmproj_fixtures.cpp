// The fixture classes of the project-model tests and their registration.
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {

// Supplies the controls, data objects and fake script module that the project tests build their
// trees from, and registers them so they can be created by name. Printing controls and executed
// events write to one static log, which is created on first use and lives until the program ends,
// so a test that compares it has to clear it first. The class definitions list the stored
// properties, and a startup constant queues the registration of the whole group.
std::vector<std::string>& PrintLog() {
  static std::vector<std::string> log;
  return log;
}

TTestText::TTestText(TComponent* owner)
    : TLumoControl(owner), font_(std::make_unique<TLumoFont>()) {}

void TTestText::Print(TBaseReport*) {
  PrintLog().push_back(Name() + "@" + std::to_string(PageLeft()));
  if (fail_print) throw ELumoException("print failed");
}

void TTestBox::Print(TBaseReport*) {
  PrintLog().push_back(Name());
}

// One half of a two-sided rule: the region turns away children that are not bands, and the band's
// AcceptParent turns away parents that are not regions. Derived classes pass on both sides.
bool TTestRegion::AcceptChild(const TClassInfo& child) const {
  return child.InheritsFrom(TTestBand::StaticClass());
}

bool TTestBand::AcceptParent(const TClassInfo& parent) const {
  return parent.InheritsFrom(TTestRegion::StaticClass());
}

// The lists must exist from the start, because SetTargets and SetLines assign into them without
// testing for null.
TTestRefs::TTestRefs(TComponent* owner)
    : TLumoControl(owner),
      targets_(std::make_unique<TLumoComponentList>()),
      items_(std::make_unique<TLumoPersistentList>()),
      lines_(std::make_unique<TStringList>()) {}

// Keeps a private copy of the event. Null removes the handler, and passing the stored event itself
// changes nothing. Assign carries over only header, body and position, so the value is copied
// separately, and the sender becomes this control whatever the given event had.
void TTestRefs::SetOnFormat(TLumoStringEvent* e) {
  if (!e) {
    on_format_.reset();
    return;
  }
  if (e == on_format_.get()) return;
  if (!on_format_) on_format_ = std::make_unique<TLumoStringEvent>();
  on_format_->Assign(e);
  on_format_->SetValue(e->Value());
  on_format_->SetSender(this);
}

void TTestDefiner::DefineProperties(TFiler& filer) {
  TLumoControl::DefineProperties(filer);
  // This name is also a published property of the class. The final false says there is nothing to
  // write, so the entry matters only when reading, and left_reads tells how often the reader chose
  // it.
  filer.DefineBinaryProperty(
      "Left", [this](TStream&) { ++left_reads; }, [](TStream&) {}, false);
  filer.DefineBinaryProperty(
      "Extra",
      [this](TStream& s) {
        // Takes the size of the whole stream, so it relies on the stream standing at its start.
        // The test for empty avoids reading into a vector that has no storage.
        extra.resize(static_cast<size_t>(s.Size()));
        if (!extra.empty()) s.ReadBuffer(extra.data(), s.Size());
      },
      [this](TStream& s) { s.WriteBytes(extra); }, !extra.empty());
}

void TTestDefiner::DefineOverrides(TLumoFiler& filer) {
  // A read-only override, as the writer is null: a value stored under the old name is read as if
  // it were Width.
  filer.AddOverride("OldWidth", nullptr, [this](TLumoReader& reader) {
    reader.ReadProperty(this, ClassType().FindProperty("Width"));
  });
  filer.AddOverride(
      "Height",
      [this](TLumoWriter& writer) {
        // The replacement name has to go out before its value. There is no reader here, so this
        // override does nothing for "Extent" when loading.
        writer.Helper().PutText("Extent");
        writer.WriteFloat(GetHeight());
      },
      nullptr);
}

// Logs the run before it may suspend. The marker is static so that its address stays valid after
// the return, and only its being non-null counts. suspend_next is not reset, so later runs suspend
// too until a test clears it.
void TFakeModule::Run(int32_t position, void*& suspend) {
  PrintLog().push_back("run " + std::to_string(position));
  if (suspend_next) {
    static int marker;
    suspend = &marker;
  }
}

std::unique_ptr<TLumoProjectManager> NewProject() {
  auto project = std::make_unique<TLumoProjectManager>(nullptr);
  // Creates the report and its page. The fixtures call ReportItems().front() straight away, which
  // needs a list that is not empty.
  project->New();
  return project;
}

// Expands to several statements and leaves off the last semicolon, so it belongs inside a braced
// body and is written as a call. The classes that use it share the accessors of TLumoControl.
#define GEOMETRY(c)                                                  \
  c.Prop("Left", &TLumoControl::GetLeft, &TLumoControl::SetLeft);    \
  c.Prop("Top", &TLumoControl::GetTop, &TLumoControl::SetTop);       \
  c.Prop("Width", &TLumoControl::GetWidth, &TLumoControl::SetWidth); \
  c.Prop("Height", &TLumoControl::GetHeight, &TLumoControl::SetHeight)

LUMO_DEFINE_CLASS(TTestText, TLumoControl, [](auto& c) {
  GEOMETRY(c);
  c.Prop("Text", &TLumoControl::GetText, &TLumoControl::SetText);
  c.Prop("Color", &TLumoControl::GetForeColor, &TLumoControl::SetForeColor).Default(clBlack);
  c.Prop("Font", &TTestText::Font, &TTestText::SetFont);
})
LUMO_DEFINE_CLASS(TTestCircle, TLumoControl, [](auto& c) { GEOMETRY(c); })
LUMO_DEFINE_CLASS(TTestBox, TLumoContainerControl, [](auto& c) { GEOMETRY(c); })
LUMO_DEFINE_CLASS(TTestRegion, TLumoContainerControl, [](auto& c) { GEOMETRY(c); })
LUMO_DEFINE_CLASS(TTestBand, TLumoContainerControl, [](auto& c) { GEOMETRY(c); })
LUMO_DEFINE_CLASS(TTestDataView, TLumoDataObject, [](auto& c) {
  c.Prop("Query", &TTestDataView::Query, &TTestDataView::SetQuery);
  c.Prop("Connection", &TTestDataView::Connection, &TTestDataView::SetConnection);
})
LUMO_DEFINE_CLASS(TTestConnection, TLumoDataObject, kNoProperties)
LUMO_DEFINE_CLASS(TTestItem, TPersistent,
                  [](auto& c) { c.Prop("Caption", &TTestItem::Caption, &TTestItem::SetCaption); })
LUMO_DEFINE_CLASS(TTestRefs, TLumoControl, [](auto& c) {
  GEOMETRY(c);
  c.Prop("Source", &TTestRefs::Source, &TTestRefs::SetSource);
  c.Prop("View", &TTestRefs::View, &TTestRefs::SetView);
  c.Prop("Targets", &TTestRefs::Targets, &TTestRefs::SetTargets);
  c.Prop("Items", &TTestRefs::Items, &TTestRefs::SetItems);
  // The defaults here repeat the initial values of the members. A property equal to its default is
  // normally left out when storing, so a mismatch would load as a different value.
  c.Prop("Mark", &TTestRefs::Mark, &TTestRefs::SetMark).Default('x');
  c.Prop("Count", &TTestRefs::Count, &TTestRefs::SetCount).Default(0);
  c.Prop("Styles", &TTestRefs::Styles, &TTestRefs::SetStyles).Default(TFontStyles{});
  c.Prop("Lines", &TTestRefs::Lines, &TTestRefs::SetLines);
  c.Prop("OnFormat", &TTestRefs::OnFormat, &TTestRefs::SetOnFormat);
})
LUMO_DEFINE_CLASS(TTestDefiner, TLumoControl, [](auto& c) { GEOMETRY(c); })
LUMO_DEFINE_CLASS(TTestWide, TLumoControl,
                  [](auto& c) { c.Prop("Big", &TTestWide::Big, &TTestWide::SetBig); })

namespace {
// Nothing needs the value; the initializer is there for its effect at program start. It only
// queues the procedure, and the classes are registered when the queue is run. A new fixture class
// must join this list before it can be found by name.
const bool kRegistered = [] {
  AddRegistrationProc("LMCL", [] {
    RegisterComponentGroup(
        "Test", "Test", "Fixtures",
        {&TTestText::StaticClass(), &TTestCircle::StaticClass(), &TTestBox::StaticClass(),
         &TTestRegion::StaticClass(), &TTestBand::StaticClass(), &TTestDataView::StaticClass(),
         &TTestConnection::StaticClass(), &TTestItem::StaticClass(), &TTestRefs::StaticClass(),
         &TTestDefiner::StaticClass(), &TTestWide::StaticClass()});
  });
  return true;
}();
}  // namespace

}  // namespace lumo::test
