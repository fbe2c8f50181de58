// Direct data views over a data-set connection: moving, recording and replay around the end
// of data, filters, sorts and keys, aliases, two views of one connection, names, and the
// bare connection.
#include <gtest/gtest.h>

#include "DataFixture.h"
#include "canvas/RecordingCanvas.h"
#include "platform/Application.h"

namespace lumo::test {
namespace {

// The names of the rows from the current one to the end.
std::string Rest(TLumoDataView* view, TLumoDataField* field) {
  std::string names;
  // The view is left at the end of data, so a caller must call First or RestoreState before
  // reading rows again. The current row is included, and a view already at the end gives an empty
  // string.
  for (; !view->Eof(); view->Next()) names += field->AsString() + ";";
  return names;
}

TEST(Navigation, FirstNextEof) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->First();
  EXPECT_EQ(Rest(f.view, name), "Ann;Bob;Cy;");
  EXPECT_TRUE(f.view->Eof());
  f.view->Next();  // past the end: stays at the end
  EXPECT_TRUE(f.view->Eof());
  f.view->First();
  EXPECT_EQ(name->AsString(), "Ann");
}

TEST(Recording, CheckRowsLeftKeepsThePosition) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->First();
  // The current row does not count: from Ann two rows are left, from Bob just Cy, so asking for 2
  // there fails while 1 succeeds. Counting means reading ahead, hence the checks that the field
  // still shows the row the view was on.
  EXPECT_TRUE(f.view->CheckRowsLeft(2));
  EXPECT_EQ(name->AsString(), "Ann");
  f.view->Next();
  EXPECT_FALSE(f.view->CheckRowsLeft(2));
  EXPECT_TRUE(f.view->CheckRowsLeft(1));
  EXPECT_EQ(name->AsString(), "Bob");
  EXPECT_EQ(Rest(f.view, name), "Bob;Cy;");
}

TEST(Recording, PeekThenUnpeekReplaysBeforeFetching) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->First();
  // Three steps from Ann go past Cy to the end of data, so Unpeek also has to take back the end
  // state, not just the row.
  f.view->Peek(3);
  EXPECT_TRUE(f.view->Eof());
  f.view->Unpeek();
  EXPECT_FALSE(f.view->Eof());
  EXPECT_EQ(Rest(f.view, name), "Ann;Bob;Cy;");
}

TEST(Recording, HasNextRowAroundTheEnd) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->First();
  f.view->Next();
  EXPECT_TRUE(f.view->HasNextRow());
  EXPECT_EQ(name->AsString(), "Bob");
  f.view->Next();
  // Finding out that nothing follows Cy means running into the end of data, so this call has to
  // step back from the end as well as from a row.
  EXPECT_FALSE(f.view->HasNextRow());
  // The last row is current again and prints its value, not an empty entry.
  EXPECT_EQ(name->AsString(), "Cy");
  EXPECT_FALSE(f.view->Eof());
  f.view->Next();
  EXPECT_TRUE(f.view->Eof());
  // A later recording starts clean.
  f.view->First();
  // If the look past the end above had left rows or an end mark behind, this short recording from
  // Ann to Bob would replay them, and the list below would show missing or repeated names.
  f.view->SaveState();
  f.view->Next();
  f.view->RestoreState();
  EXPECT_EQ(Rest(f.view, name), "Ann;Bob;Cy;");
}

// A group footer peeks while the band records: after Unpeek the band is still on its row
// and the peeked rows follow, none skipped.
TEST(Recording, UnpeekWhileRecordingSkipsNoRow) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->First();
  f.view->SaveState();
  // Peeking is allowed inside an open recording, unlike a second SaveState, which is refused. The
  // Unpeek that follows returns to the row of the Peek and leaves the recording open for the later
  // RestoreState.
  f.view->Peek(1);
  EXPECT_EQ(name->AsString(), "Bob");
  f.view->Unpeek();
  EXPECT_EQ(name->AsString(), "Ann");
  f.view->Next();
  EXPECT_EQ(name->AsString(), "Bob");
  f.view->Next();
  EXPECT_EQ(name->AsString(), "Cy");
  // Bob was read twice, once by the peek and once by Next, but must be replayed once. Going back
  // leads to Ann, where SaveState was called.
  f.view->RestoreState();
  EXPECT_EQ(Rest(f.view, name), "Ann;Bob;Cy;");
}

// A band's dry run records up to the end of data and then goes back: the replayed rows
// print their values, from wherever the recording began, and the end follows them.
TEST(Recording, ReplayAfterRecordingReachedTheEnd) {
  // Each pair holds the number of rows to skip before recording and the names expected from there.
  // With 1, First lands on Ann, one Next moves to Bob, and the recording covers Bob and Cy.
  const std::pair<int, std::string> cases[] = {{0, "Ann;Bob;Cy;"}, {1, "Bob;Cy;"}, {2, "Cy;"}};
  for (const auto& [start, rows] : cases) {
    TDataFixture f(MakeSmallTable());
    auto* name = f.AddField<TLumoStringField>("name");
    f.view->First();
    for (int i = 0; i < start; ++i) f.view->Next();
    f.view->SaveState();
    EXPECT_EQ(Rest(f.view, name), rows) << "recorded from row " << start;
    f.view->RestoreState();
    EXPECT_FALSE(f.view->Eof());
    EXPECT_EQ(Rest(f.view, name), rows) << "replayed from row " << start;
    EXPECT_TRUE(f.view->Eof());
    // At the end the field must read as null; keeping the value of the last replayed row would let
    // Cy print once more.
    EXPECT_TRUE(name->IsNull());
  }
}

TEST(Recording, MisuseIsRefused) {
  TDataFixture f(MakeSmallTable());
  f.view->First();
  try {
    f.view->RestoreState();
    // FAIL returns from the test, so reaching it means no exception came. The catch form is used
    // because the message text is compared as well as the type.
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "DataView.RestoreState called when not saving.");
  }
  // The refused RestoreState must not have changed the state: this SaveState still succeeds, and
  // the next one finds the recording open.
  f.view->SaveState();
  try {
    f.view->SaveState();
    FAIL();
  } catch (const ELumoException& e) {
    EXPECT_STREQ(e.what(), "DataView.SaveState called while Saving.");
  }
}

// ---- Filters, sorts, keys ------------------------------------------------------------------

std::unique_ptr<TStringList> Triple(const std::string& field, const std::string& value,
                                    TLumoDataField* with) {
  // A condition takes three entries, field, operator and value, and an empty entry ends the list.
  // The value entry can carry the field it was read from, which gives its type; with a null field
  // there is just the text. Callers pass the list as a temporary that is gone after the SetFilter
  // statement, so the filter has to work without it when the view is opened later.
  auto list = std::make_unique<TStringList>();
  list->Add(field);
  list->Add("=");
  list->AddObject(value, with);
  list->Add("");
  return list;
}

// One filter run: whether the connection filters locally or leaves it to the data set, the
// condition, and the names that should remain. The label identifies the case in a failure message.
struct TFilterCase {
  const char* label;
  bool local;
  std::string field;
  std::string value;
  std::string expected;
};

class Filters : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(Filters, SelectTheMatchingRows) {
  const TFilterCase& c = GetParam();
  TDataFixture f(MakeSmallTable());
  f.connection->SetLocalFilter(c.local);
  // The alias is set in every case, but matters to those that filter on total: that name has to
  // lead back to the amount column.
  f.connection->FieldAliasList()->Add("amount = total");
  auto* name = f.AddField<TLumoStringField>("name");
  f.view->SetFilter(*Triple(c.field, c.value, nullptr));
  f.view->First();
  EXPECT_EQ(Rest(f.view, name), c.expected) << c.label;
  // A list holding just the closing empty entry removes the filter, and First then starts again
  // over all the rows.
  TStringList clear;
  clear.Add("");
  f.view->SetFilter(clear);
  f.view->First();
  EXPECT_EQ(Rest(f.view, name), "Ann;Bob;Cy;");
}

// The same conditions run through both routes and must select the same rows. The id and total
// cases give numbers as text, which must be converted to the column's type. The note value mixes
// an apostrophe, a semicolon and double quotes, which must be taken as data and not end the value
// early.
INSTANTIATE_TEST_SUITE_P(
    LocalAndDataSet, Filters,
    ::testing::Values(TFilterCase{"local string", true, "name", "Bob", "Bob;"},
                      TFilterCase{"set string", false, "name", "Bob", "Bob;"},
                      TFilterCase{"local int as text", true, "id", "3", "Cy;"},
                      TFilterCase{"set int as text", false, "id", "3", "Cy;"},
                      TFilterCase{"local alias", true, "total", "10", "Bob;"},
                      TFilterCase{"set alias", false, "total", "10", "Bob;"},
                      TFilterCase{"local quotes", true, "note", "it's; \"quoted\"", "Cy;"},
                      TFilterCase{"set quotes", false, "note", "it's; \"quoted\"", "Cy;"},
                      TFilterCase{"local no match", true, "name", "Zed", ""}));

// An integer value for a float column filters by the value (it is not dropped).
TEST(FiltersTyped, IntegerValueOnFloatColumn) {
  for (bool local : {true, false}) {
    TDataFixture f(MakeSmallTable());
    f.connection->SetLocalFilter(local);
    auto* name = f.AddField<TLumoStringField>("name");
    auto keys = std::make_unique<TLumoMemoryDataSet>();
    keys->AddField({"k", "", TFieldType::ftInteger, 4});
    keys->AddRow({TLumoCell::OfWhole(10)});
    // The fixture takes over the key data set, and its connection gets its own name, Keys, so that
    // it does not clash with the one being filtered.
    TDataFixture other(std::move(keys), "Keys");
    auto* k = other.AddField<TLumoIntegerField>("k");
    // The key view has to stand on its row before the next statement reads the value, which is the
    // text 10 with the integer field attached. Bob is the row whose amount equals 10.
    other.view->First();
    f.view->SetFilter(*Triple("amount", k->AsString(), k));
    f.view->First();
    EXPECT_EQ(Rest(f.view, name), "Bob;") << local;
  }
}

TEST(FiltersTyped, ValueOfAnotherTypeFailsWithAMessage) {
  for (bool local : {true, false}) {
    TDataFixture f(MakeSmallTable());
    f.connection->SetLocalFilter(local);
    try {
      // The error comes from SetFilter itself, before any row is read, because the text cannot be
      // turned into a value of the column's type.
      f.view->SetFilter(*Triple("id", "seven", nullptr));
      FAIL() << local;
    } catch (const ELumoException& e) {
      EXPECT_STREQ(e.what(),
                   "The filter value \"seven\" for the column \"id\" of the data connection "
                   "Sales is not a dtInteger value");
    }
    // An unknown column is refused too, and on the same view whose previous SetFilter has just
    // failed.
    EXPECT_THROW(f.view->SetFilter(*Triple("missing", "1", nullptr)), ELumoException);
  }
}

TEST(Sorts, OrderTheRowsStably) {
  TDataFixture f(MakeSmallTable());
  auto* name = f.AddField<TLumoStringField>("name");
  TStringList sort;
  sort.Add("amount");
  sort.Add("");
  f.view->SetSort(sort);
  f.view->First();
  EXPECT_EQ(Rest(f.view, name), "Cy;Ann;Bob;");
  TStringList by_note;
  by_note.Add("note");  // nulls first, then by text
  by_note.Add("");
  // The new list replaces the earlier sort instead of adding to it; otherwise amount would still
  // come first and the order would stay Cy, Ann, Bob.
  f.view->SetSort(by_note);
  f.view->First();
  EXPECT_EQ(Rest(f.view, name), "Bob;Ann;Cy;");
}

TEST(Keys, MasterDetailFilterAndSort) {
  TDataFixture detail(MakeSmallTable(), "Detail");
  auto* name = detail.AddField<TLumoStringField>("name");
  TDataFixture master(MakeSmallTable(), "Master");
  master.AddField<TLumoIntegerField>("id");
  master.view->First();
  master.view->Next();
  // The detail view is limited to rows whose id equals that of the master's current row, so the
  // master must be on its second row first. The detail needs no First of its own before it is
  // read.
  detail.view->SetKeys("Detail.id", master.view, "name", "id");
  EXPECT_EQ(Rest(detail.view, name), "Bob;");
  // Lookup finds Cy although the key filter leaves just Bob in the view. The result is an
  // expression evaluated on the found row, where & joins its parts with a space, giving "Cy !".
  // When no row matches, the last argument is returned.
  EXPECT_EQ(detail.view->Lookup("name", "Cy", nullptr, "name & '!'", "none"), "Cy !");
  EXPECT_EQ(detail.view->Lookup("name", "Zed", nullptr, "name", "none"), "none");
}

// ---- Connections -------------------------------------------------------------------------------

TEST(Connections, TwoViewsKeepTheirOwnPositions) {
  TDataFixture f(MakeSmallTable());
  auto* a = f.AddField<TLumoStringField>("name");
  TLumoDataView* second = f.AddView("Second", "Sales");
  auto* b = f.AddField<TLumoStringField>("name", second);
  f.view->First();
  second->First();
  f.view->Next();
  EXPECT_EQ(a->AsString(), "Bob");
  EXPECT_EQ(b->AsString(), "Ann");
  // The moves are interleaved on purpose: the second view goes from Ann to Cy while the first
  // stands on Bob, and the first then reaches the end while the second stays on Cy. A position
  // kept in the shared connection would mix these up.
  second->Next();
  second->Next();
  f.view->Next();
  EXPECT_EQ(a->AsString(), "Cy");
  EXPECT_EQ(b->AsString(), "Cy");
  f.view->Next();
  EXPECT_TRUE(f.view->Eof());
  EXPECT_FALSE(second->Eof());
}

TEST(Connections, AliasRenamesOrHidesAColumn) {
  TDataFixture f(MakeSmallTable());
  // Spaces around both names are ignored, and the renamed column keeps its place and type. An
  // alias with nothing after the equals sign hides the column, so note is missing from the list
  // below.
  f.connection->FieldAliasList()->Add(" amount = Total ");
  f.connection->FieldAliasList()->Add("note=");
  std::vector<TLumoDataFieldInfo> infos;
  f.view->GetFieldInfos(infos);
  std::string names;
  for (const auto& info : infos) names += info.Name + ":" + DataTypeName(info.DataType) + ";";
  EXPECT_EQ(names, "id:dtInteger;Total:dtFloat;name:dtString;day:dtDate;");
  auto* total = f.AddField<TLumoFloatField>("Total");
  f.view->First();
  EXPECT_EQ(total->AsString(), "2.5");
  EXPECT_EQ(FieldByName(f.view, "note"), nullptr);
}

TEST(Connections, BareConnectionOffersOnePlaceholderRow) {
  // Locals are destroyed in reverse order, so declaring the connection first makes it outlive the
  // project, whose view refers to it by name.
  TLmCustomConnection bare(nullptr);
  bare.SetName("Bare");
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetConnectionName("Bare");
  auto* field = new TLumoStringField(view);
  field->SetFieldName("FieldName");
  field->SetParent(view);
  view->First();
  EXPECT_EQ(field->AsString(), "[Inactive at design-time]");
  view->Next();
  EXPECT_TRUE(view->Eof());
  view->AfterReport();
}

TEST(Connections, UnknownConnectionGivesEndOfData) {
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetConnectionName("Nowhere");
  // Outside printing, a connection that cannot be found raises nothing: the view is simply at the
  // end of data.
  view->First();
  EXPECT_TRUE(view->Eof());
  EXPECT_EQ(FieldText(view, "x"), "(invalid)");
}

// A view whose provider is missing while a report runs: the message, then the report is
// aborted (its canvas marked, the silent abort raised).
TEST(Connections, MissingProviderAbortsARunningReport) {
  TLumoProjectManager project(nullptr);
  auto* view = new TLumoDataView(&project);
  view->SetParent(&project);
  view->SetConnectionName("Nowhere");
  testing::TRecordingCanvas canvas;
  canvas.Start();
  // The canvas and the printing flag must both be set before First, since they turn the quiet end
  // of data into an abort. The canvas is declared after the project and so is destroyed before it,
  // which is why it is detached again at the end.
  project.SetOutputCanvas(&canvas);
  project.SetPrinting(true);
  std::string shown;
  Application().SetShowMessageHook([&](const std::string& text) { shown = text; });
  EXPECT_THROW(view->First(), EAbort);
  // The hook writes to a local string and must be removed before that string goes away.
  // EXPECT_THROW does not leave the test on failure, so this line is reached either way.
  Application().SetShowMessageHook(nullptr);
  EXPECT_TRUE(canvas.Aborted());
  EXPECT_EQ(shown, "Error!  Could not open data connection \"Nowhere\".  Aborting report.");
  project.SetPrinting(false);
  project.SetOutputCanvas(nullptr);
}

TEST(Connections, ControlCountsAndUnmatchedRelease) {
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  ASSERT_TRUE(system.GainControl());
  // Gains nest, and each needs its own release. The system is a shared instance, so the test has
  // to bring the count back to 0 for whatever runs next.
  ASSERT_TRUE(system.GainControl());
  EXPECT_EQ(system.ControlCount(), 2);
  system.ReleaseControl();
  system.ReleaseControl();
  // A release without a matching gain does nothing, and control can be gained again.
  EXPECT_NO_THROW(system.ReleaseControl());
  EXPECT_EQ(system.ControlCount(), 0);
  ASSERT_TRUE(system.GainControl());
  EXPECT_EQ(system.ControlCount(), 1);
  system.ReleaseControl();
  EXPECT_TRUE(system.IsUniqueConnection("Anything"));
}

// The end-of-data and sort-choice requests, which no view sends while printing; the link
// change hook hears the link made and released.
TEST(Connections, EndOfDataAndSortChoiceRequests) {
  TDataFixture f(MakeSmallTable());
  TLumoDataConnection link;
  TLumoDataSystem& system = TLumoDataSystem::Instance();
  std::vector<int> link_changes;
  system.OnLinkChange = [&](TLumoDataSystem& sender, int kind) {
    EXPECT_EQ(&sender, &system);
    link_changes.push_back(kind);
  };
  // The hook captures locals by reference while the system outlives this test. A failed ASSERT
  // returns early, so a destructor clears the hook; being declared last, it runs before those
  // locals are destroyed.
  struct TForget {
    TLumoDataSystem& system;
    ~TForget() { system.OnLinkChange = nullptr; }
  } forget{system};
  ASSERT_TRUE(system.Connect("Sales", link));
  EXPECT_EQ(link_changes, std::vector<int>{0});
  ASSERT_TRUE(system.Request(drOpen, link));
  ASSERT_TRUE(system.Request(drEof, link));
  // Answers arrive in one buffer shared by the requests, so each is read before the next request
  // is sent. The 0 says that the freshly opened data is not at its end.
  EXPECT_EQ(system.Buffer().ReadByte(), 0);
  ASSERT_TRUE(system.Request(drSortChoices, link));
  EXPECT_EQ(system.Buffer().ReadString(), "");
  EXPECT_FALSE(system.Request(drConnectionRecord, link));  // not a provider's step
  ASSERT_TRUE(system.Request(drRestore, link));
  system.Disconnect(link);
  // Kind 0 is reported when the link is made and 1 when it is released; the requests in between
  // add no entry.
  EXPECT_EQ(link_changes, (std::vector<int>{0, 1}));
}

// ---- Names
// ----------------------------------------------------------------------------------------

TEST(Names, BracketsAndKeyParts) {
  // A space or a hyphen makes brackets necessary, a plain name stays as it is, and a name already
  // in brackets is not wrapped twice.
  const std::pair<std::string, std::string> bracket[] = {
      {"Name", "Name"}, {"First Name", "<First Name>"}, {"<a b>", "<a b>"}, {"a-b", "<a-b>"}};
  for (const auto& [in, out] : bracket) EXPECT_EQ(BracketName(in), out) << in;
  EXPECT_EQ(UnbracketName("<First Name>"), "First Name");
  EXPECT_EQ(UnbracketName("a>b"), "a>b");
  std::string text = " <a+b> + c ";
  char separator = 0;
  // Each call cuts one part off the front of the text and trims it. The plus sign inside the
  // brackets belongs to the name, so the first part is "<a+b>" and the plus after it is returned
  // as the separator. The second call takes "c", finds no further separator, sets it to 0 and
  // leaves the text empty.
  EXPECT_EQ(NextKeyPart(text, "+", separator), "<a+b>");
  EXPECT_EQ(separator, '+');
  EXPECT_EQ(NextKeyPart(text, "+", separator), "c");
  EXPECT_EQ(separator, 0);
  EXPECT_TRUE(text.empty());
  // The brackets and the hyphen are dropped and the space becomes an underscore, so "<First
  // name-x>" turns into "First_namex" behind the view's name.
  EXPECT_EQ(MakeFieldComponentName("Customers", "<First name-x>"), "CustomersFirst_namex");
}

TEST(Names, RenamingTheViewRenamesItsFields) {
  TDataFixture f(MakeSmallTable(), "Customers");
  // The view is named before the field is added because the field's component name is built from
  // it. Renaming the view later swaps that prefix and keeps the rest.
  f.view->SetName("Customers");
  auto* field = f.AddField<TLumoStringField>("Name");
  ASSERT_EQ(field->Name(), "CustomersName");
  f.view->SetName("Clients");
  EXPECT_EQ(field->Name(), "ClientsName");
  // The full name is first made equal to the field name. The change of field name then carries it
  // along, with brackets in the field name and without them in the full name.
  field->SetFullName("Name");
  field->SetFieldName("Full Name");
  EXPECT_EQ(field->FieldName(), "<Full Name>");
  EXPECT_EQ(field->FullName(), "Full Name");
}

}  // namespace
}  // namespace lumo::test
