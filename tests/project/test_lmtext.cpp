// The text form of projects: byte-exact round trips of files the project writer made (with
// and without LZW blocks), hand-written texts that load as expected, the fallback forms for
// data the text has no readable form for, and every kind of fault with its position.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/Extended.h"
#include "platform/Streams.h"
#include "project/LmText.h"
#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;
using ::testing::Not;

// The component gets its owner in the constructor and no test deletes it, so the returned pointer
// is good only while that owner lives. Owner and parent may differ: Refs1 is owned by page2 but
// sits inside Box1.
template <class T>
T* Put(TLumoComponent* owner, TLumoComponent* parent, const std::string& name) {
  auto* c = new T(owner);
  c->SetParent(parent);
  c->SetName(name);
  return c;
}

// Runs the binary writer with the given block method: 0 stores blocks as they are, 2 packs them
// with LZW. The result is the reference that bytes built from text are compared with.
Bytes Saved(TLumoProjectManager& project, uint8_t compression) {
  TMemoryStream stream;
  TStreamHelper helper(&stream);
  helper.SetCompression(compression);
  project.SaveToHelper(helper);
  return stream.Bytes();
}

// Reads the bytes with the project's own loader and not with the text code, so a test that
// inspects the result checks what built bytes mean, not just that they were produced.
std::unique_ptr<TLumoProjectManager> Loaded(const Bytes& bytes) {
  auto project = std::make_unique<TLumoProjectManager>(nullptr);
  TMemoryStream stream(bytes);
  project->LoadFromStream(stream);
  return project;
}

// The name "t.txt" is the label at the front of fault messages, and FaultsNameTheirPlace relies on
// it. With lzw set, blocks whose text names no method are packed too; blocks marked lzw in the
// text are packed either way.
Bytes Build(const std::string& text, bool lzw = false) {
  return BuildProjectText(text, "t.txt", TProjectBuildOptions{lzw});
}

// A project with every kind of stored value: references across items and pages, lists,
// nested objects, events, string lists, parameters, modules, 8-bit text.
std::unique_ptr<TLumoProjectManager> RichProject() {
  auto project = NewProject();
  TLumoReport* report = project->ReportItems().front();
  TLumoPage* page1 = report->FirstPage();
  TLumoPage* page2 = report->NewPage();
  auto* connection = Put<TTestConnection>(project.get(), project.get(), "Db");
  auto* view = Put<TTestDataView>(project.get(), project.get(), "View1");
  view->SetQuery("select * from \"orders\" where name = 'x'");
  view->SetConnection(connection);
  auto* shared = Put<TLumoPage>(project.get(), project.get(), "Shared");
  shared->SetOrientation(TOrientation::poLandScape);
  auto* text = Put<TTestText>(page1, page1, "Text1");
  // Mixes what the text form has to treat differently: an 8-bit letter that must become UTF-8,
  // double quotes that stay as they are, single quotes that must be doubled, and control
  // characters that must be written as #13#10 and the like.
  text->SetText("Caf\xE9 \"quoted\" 'single'\r\nsecond line\t\x01");
  text->SetLeft(0.1);
  text->SetWidth(1e300);
  // The colour has its top bit set, so as a signed 32-bit number it is 0xFF00000F - 2^32 =
  // -16777201, which is the value the dump is expected to show.
  text->SetForeColor(static_cast<TColor>(0xFF00000F));
  text->Font()->SetSize(13);
  text->Font()->SetStyle(TFontStyles{TFontStyle::fsBold, TFontStyle::fsStrikeOut});
  auto* box = Put<TTestBox>(page2, page2, "Box1");
  auto* refs = Put<TTestRefs>(page2, box, "Refs1");
  Put<TTestCircle>(page2, box, "Circle1");
  refs->SetSource(text);
  refs->SetView(view);
  refs->SetMark('\xA7');
  refs->SetCount(-0x10000000);
  refs->SetStyles(TFontStyles{TFontStyle::fsItalic});
  refs->Lines()->Add("first");
  refs->Lines()->Add("zweite Zeile \xFC");
  // At 300 characters this line is longer than a one-byte length could count.
  refs->Lines()->Add(std::string(300, 'x'));
  TLumoComponentList targets;
  targets.Add(box);
  // The empty slot must survive in its place; the dump shows the list as <Box1, nil, Shared>.
  targets.Add(nullptr);
  targets.Add(shared);
  refs->SetTargets(&targets);
  auto* item = new TTestItem;
  item->SetCaption("item one");
  refs->Items()->Add(item);
  refs->Items()->Add(new TTestItem);
  TLumoStringEvent event;
  event.SetBody("Value := 'x';");
  refs->SetOnFormat(&event);
  TLumoComponentList pages;
  // The pages go in against their order of creation, so PageList differs from LoadedPages in the
  // dump and a mix-up of the two lists would show.
  pages.Add(page2);
  pages.Add(page1);
  report->SetPageList(&pages);
  // Shared is owned by the project, not by the report, so it is written as a page of its own and
  // the report's lists name it without the Report1 prefix.
  report->AddLoadedPage(shared);
  page1->SetGotoPage(page2);
  page1->SetModule(std::make_unique<TLumoOpaqueModule>(Bytes(200, 7)));
  auto lib = std::make_unique<TLumoOpaqueModule>(Bytes{9, 8, 7});
  lib->SetModuleId("h14_no_such_module_file");
  project->ModuleManager().AddOrReplace(std::move(lib));
  // The quotes inside the value test two layers of quoting: the parameter list doubles them,
  // giving "Say ""hi""", and the text form then puts single quotes around the whole.
  project->SetParam("Title", "Say \"hi\"");
  project->SetStoreParams(true);
  project->Categories()->Add("Sales");
  project->NewReport()->SetCategory("Second");
  // A second report was just added, so the first is made active explicitly; the dump is expected
  // to name Report1.
  project->SetActiveReport(report);
  return project;
}

TEST(ProjectText, FilesOfTheWriterComeBackByteForByte) {
  auto project = RichProject();
  const Bytes plain = Saved(*project, 0);
  const Bytes lzw = Saved(*project, 2);
  // The dump of the plain file has no lzw marks, so it can be built both ways: as it stands it
  // must give the plain file, and with the option it must give the packed one.
  const std::string text = DumpProjectText(plain);
  EXPECT_EQ(Build(text), plain);
  EXPECT_EQ(Build(text, true), lzw);
  // Here the marks come from the file itself, so the option makes no difference and both builds
  // must give the packed bytes.
  const std::string lzw_text = DumpProjectText(lzw);
  EXPECT_EQ(Build(lzw_text), lzw);
  EXPECT_EQ(Build(lzw_text, true), lzw);
  EXPECT_THAT(lzw_text, HasSubstr("report Report1 lzw\n"));
  // Everything the writer produces has a readable form.
  for (const char* fallback : {" raw ", "record ", "stored ", "rest ", "extended "}) {
    // These are the keywords of the byte-level fallbacks. Finding one means that a value the
    // writer made lost its readable form, even if the round trip still succeeds.
    EXPECT_THAT(text, Not(HasSubstr(fallback))) << fallback;
  }
  for (const char* shown : {"Version = 40005",
                            "module h14_no_such_module_file {090807}",
                            "ActiveReport = 'Report1'",
                            "object Text1: TTestText",
                            "Text = 'Caf\xC3\xA9 \"quoted\" ''single'''#13#10 +",
                            "Left = 0.1",
                            "Width = 1e+300",
                            "Color = -16777201",
                            "Size = 13",
                            "Style = [fsBold, fsStrikeOut]",
                            "Source = Page1.Text1",
                            "View = View1",
                            "Mark = #167",
                            "Count = -268435456",
                            "Targets = <Box1, nil, Shared>",
                            "item TTestItem",
                            "Caption = 'item one'",
                            "'zweite Zeile \xC3\xBC'",
                            "Body = 'Value := ''x'';'",
                            "PageList = <Report1.Page2, Report1.Page1>",
                            "Orientation = poLandScape",
                            "Params = '\"Title\",\"Say \"\"hi\"\"\";'",
                            "Module = module base64 {",
                            "LoadedPages = (Page1, Page2, Shared)",
                            "dataobject View1: TTestDataView",
                            "page Shared\n",
                            "Categories = (\n"}) {
    EXPECT_THAT(text, HasSubstr(shown)) << shown;
  }
}

TEST(ProjectText, AnEditedTextLoadsWithTheEdits) {
  auto project = RichProject();
  std::string text = DumpProjectText(Saved(*project, 0));
  // Changes only the first occurrence. A failed ASSERT leaves just this lambda, so the test goes
  // on with the text unedited and the later checks fail too.
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("Size = 13", "Size = 20");
  replace("Left = 0.1", "Left = 2");
  // The identifier is in lower case on purpose: names of enumeration values must be accepted in
  // any case.
  replace("Orientation = poLandScape", "Orientation = poportrait");
  // The literal is split before the "e" because a hexadecimal escape takes in every hex digit that
  // follows, so \x9Fe would be read as one escape. The text holds UTF-8, while the loaded caption
  // holds one byte per letter, \xFC and \xDF.
  replace("Caption = 'item one'",
          "Caption = 'Gr\xC3\xBC\xC3\x9F"
          "e'#10'zwei'");
  auto back = Loaded(Build(text));
  auto* text1 = dynamic_cast<TTestText*>(back->FindLumoComponent("Page1.Text1", nullptr));
  ASSERT_NE(text1, nullptr);
  EXPECT_EQ(text1->Font()->Size(), 20);
  EXPECT_DOUBLE_EQ(text1->GetLeft(), 2.0);
  // This value was not edited, so it shows that the quotes, line break and control characters of
  // the dump also load correctly.
  EXPECT_EQ(text1->GetText(), "Caf\xE9 \"quoted\" 'single'\r\nsecond line\t\x01");
  auto* shared = dynamic_cast<TLumoPage*>(back->FindLumoComponent("Shared", nullptr));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Orientation(), TOrientation::poPortrait);
  auto* refs = dynamic_cast<TTestRefs*>(back->FindLumoComponent("Page2.Refs1", nullptr));
  ASSERT_NE(refs, nullptr);
  ASSERT_EQ(refs->Items()->Count(), 2);
  EXPECT_EQ(dynamic_cast<TTestItem*>(refs->Items()->Items(0))->Caption(),
            "Gr\xFC\xDF"
            "e\nzwei");
  // The reference must lead to the very object found by name, not to a copy.
  EXPECT_EQ(refs->Source(), text1);
}

TEST(ProjectText, AHandWrittenTextBuildsAProject) {
  // Uses spellings that the dumps checked above do not show: a comment, bare names where the dump
  // quotes them, a hexadecimal number, strings joined by +, several values on one line, and lzw on
  // a single page.
  const std::string text = R"(// a small report
project
  Version = 40005
  ActiveReport = Sales
  object '': TLumoProjectManager
  end
  report Sales
    ActivePage = Main
    object Sales: TLumoReport
      FirstPage = Sales.Main
      Copies = 2
    end
    page Main lzw
      object Main: TLumoPage
        PageWidth = 8
        PageHeight = 11.5
        GotoMode = gmCallEach
        object Title: TTestText
          Left = 1
          Top = $10
          Text = 'Quarterly ' + 'report'
          Font = (Size = 14 Style = [fsItalic])
        end
        object Refs: TTestRefs
          Source = Title
          Mark = 'q'
          Lines = (Strings = ('a' 'b'))
          Items = items item TTestItem Caption = 'c' end end
        end
      end
    end
  end
end
)";
  auto project = Loaded(Build(text));
  ASSERT_EQ(project->ReportItems().size(), 1u);
  TLumoReport* report = project->ReportItems().front();
  EXPECT_EQ(report->Name(), "Sales");
  EXPECT_EQ(report->Copies(), 2);
  auto* page = dynamic_cast<TLumoPage*>(project->FindLumoComponent("Sales.Main", nullptr));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(report->FirstPage(), page);
  EXPECT_DOUBLE_EQ(page->PageHeight(), 11.5);
  EXPECT_EQ(page->GotoMode(), TGotoMode::gmCallEach);
  auto* title = dynamic_cast<TTestText*>(project->FindLumoComponent("Main.Title", nullptr));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), "Quarterly report");
  // The text says $10, which is hexadecimal for 16.
  EXPECT_DOUBLE_EQ(title->GetTop(), 16.0);
  EXPECT_EQ(title->Font()->Size(), 14);
  auto* refs = dynamic_cast<TTestRefs*>(project->FindLumoComponent("Main.Refs", nullptr));
  ASSERT_NE(refs, nullptr);
  // Source is written as plain Title, without the page name, and must be found among the
  // components of the same page.
  EXPECT_EQ(refs->Source(), title);
  EXPECT_EQ(refs->Mark(), 'q');
  // 'a' 'b' without a + between them are two lines, whereas the + in Title's text joins its parts
  // into one string.
  EXPECT_EQ(refs->Lines()->Count(), 2);
  EXPECT_EQ(refs->Items()->Count(), 1);
}

TEST(ProjectText, FaultsNameTheirPlace) {
  const std::string head = "project\n  Version = 40005\n  ActiveReport = R\n";
  const std::string record = "  object '': TLumoProjectManager\n  end\n";
  const auto in_page = [&](const std::string& body) {
    return head + record + "  page G\n    object G: TLumoPage\n" + body + "    end\n  end\nend\n";
  };
  // Lines and columns count from 1. Each position is that of the offending word or value, so any
  // change to head, record or the indentation moves the expected numbers.
  const struct {
    std::string text;
    int line;
    int column;
    std::string message;
  } cases[] = {
      {"project\n  Version 40005\n", 2, 11, "'=' expected, found '40005'"},
      {head + "  object '': TNoSuchClass\n  end\nend\n", 4, 14, "unknown class 'TNoSuchClass'"},
      {in_page("      Colour = 5\n"), 8, 7, "unknown property 'Colour' of class TLumoPage"},
      {in_page("      Orientation = poSideways\n"), 8, 21,
       "unknown identifier 'poSideways' for property 'Orientation' (TOrientation)"},
      {in_page("      PageWidth = 'wide'\n"), 8, 19,
       "wrong kind of value for property 'PageWidth' of TLumoPage: a number expected"},
      {in_page("      object T: TTestText\n        Font = (Style = [fsBold, fsHuge])\n      end\n"),
       9, 34, "unknown identifier 'fsHuge' for property 'Style'"},
      {in_page("      GridLines = 99999999999\n"), 8, 19, "out of the 32-bit range"},
      {in_page("      BinCustom = 'open\n"), 8, 19, "not closed on its line"},
      {in_page("      BinCustom = '\xE6\xBC\xA2'\n"), 8, 19, "cannot represent"},
      {in_page("      object T: TTestRefs\n        Lines = (Strings = {0G})\n      end\n"), 9, 28,
       "hexadecimal data is not valid"},
      {in_page("      GotoPage = 5\n"), 8, 18, "wrong kind of value for property 'GotoPage'"},
      {"project\n  Version = 40004\n  module M {00}\n", 3, 3, "a module section needs a Version"},
      {head + record + "  page G method 7\n    object G: TLumoPage\n    end\n  end\nend\n", 6, 17,
       "compression method 7 is unknown"},
      {head + record + "  pages G\n", 6, 3,
       "an item (report, page, dataobject, dataview) expected"},
      {head + record + "  page G\n    object G: TLumoPage\n    end\n  end\nend\nextra\n", 11, 1,
       "the end of the text expected"},
      {in_page("      object T: TTestRefs\n        Lines = (Strings = 5)\n      end\n"), 9, 28,
       "the defined property 'Strings' takes data"},
  };
  for (const auto& c : cases) {
    // The call is made inside a try block and not in an EXPECT_THROW because the position and the
    // message of the exception are examined too. A case that throws nothing is recorded as a
    // failure and the loop goes on.
    try {
      Build(c.text);
      ADD_FAILURE() << "no error for:\n" << c.text;
    } catch (const ELumoTextError& e) {
      EXPECT_EQ(e.Line(), c.line) << e.what();
      EXPECT_EQ(e.Column(), c.column) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), HasSubstr("t.txt:" + std::to_string(c.line) + ":" +
                                      std::to_string(c.column) + ": "));
    }
  }
}

// ---- Data without a readable form ---------------------------------------------------------

// Bytes of a hand-made project file.
class TFileBytes {
 public:
  TFileBytes() : helper_(&stream_) {}
  TStreamHelper& H() { return helper_; }
  Bytes Get() { return stream_.Bytes(); }
  // Writes all that comes before the first item: signature, version, the module count for versions
  // above 40004, the active report's name, and a project record without properties or nested
  // components. The version test matches the fault "a module section needs a Version".
  void Header(int32_t version = 40005) {
    helper_.PutBuffer("LUM\x1A", 4);
    helper_.PutInt32(version);
    helper_.PutByte(0);
    if (version > 40004) helper_.PutIndex(0);
    helper_.PutText("R");
    RecordStart("TLumoProjectManager", "");
    helper_.PutText("");
    helper_.PutIndex(0);
  }
  // Only opens a record. The caller must go on with the properties, an empty name that ends them,
  // and the number of nested records; without these the reader would take the following bytes for
  // properties.
  void RecordStart(const std::string& class_name, const std::string& name) {
    helper_.PutByte(0);
    helper_.PutText(class_name);
    helper_.PutText(name);
    helper_.PutByte(8);
  }

 private:
  // The stream must be declared before the helper: members are built in this order, and the helper
  // is given the stream's address.
  TMemoryStream stream_;
  TStreamHelper helper_;
};

TEST(ProjectText, ForeignDataIsKeptAsBytes) {
  // The message hook belongs to the whole application, so it is set back at the end of the test;
  // until then messages raised while loading go nowhere.
  Application().SetShowMessageHook([](const std::string&) {});
  TFileBytes f;
  f.Header();
  TStreamHelper& h = f.H();
  h.PutByte(3);  // a global page
  h.PutText("G");
  h.BeginWriteBlock();
  f.RecordStart("TLumoPage", "G");
  // The dump must keep the bytes 03 05 00 00 00 as raw, since a plain 5 would be built back in the
  // shorter form and the file would differ.
  h.PutText("GridLines");  // an integer in the 4-byte form although it is small
  h.PutByte(3);
  h.PutInt32(5);
  h.PutText("OldSetting");  // a property this class does not have
  h.PutByte(6);
  h.PutText("old");
  h.PutText("Orientation");  // an identifier the enumeration does not define
  h.PutByte(0);
  h.PutText("poSideways");
  h.PutText("PageWidth");  // an extended float that no double gives
  h.PutByte(5);
  // The value is 1 + 2^-63, which needs all 64 bits of the extended significand; a double has 53
  // and would round it to 1.
  const uint8_t precise[10] = {1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  h.PutBuffer(precise, 10);
  h.PutText("");
  // Two nested records follow, X1 and C1. C1 can be read only if the end of X1 is found without
  // knowing its class.
  h.PutIndex(2);
  f.RecordStart("TFromAnotherProgram", "X1");  // a class this program does not know
  h.PutText("Strings");
  h.PutIndex(3);
  h.PutBuffer("\x01\x06\x00", 3);
  h.PutText("Size");
  h.PutByte(1);
  h.PutIndex(7);
  h.PutText("");
  h.PutIndex(0);
  f.RecordStart("TTestCircle", "C1");
  h.PutText("");
  h.PutIndex(0);
  h.EndWriteBlock();
  // The whole stays loadable: the unknown component is skipped, the rest is read.
  const Bytes loadable = f.Get();
  auto project = Loaded(Build(DumpProjectText(loadable), true));
  EXPECT_NE(project->FindLumoComponent("G.C1", nullptr), nullptr);
  // a block of an unknown compression method, and one that does not expand
  for (uint8_t method : {uint8_t{9}, uint8_t{2}}) {
    h.PutByte(3);
    h.PutText("M" + std::to_string(method));
    h.PutByte(method);
    h.PutInt32(3);
    h.PutBuffer("abc", 3);
  }
  const Bytes bytes = f.Get();
  const std::string text = DumpProjectText(bytes);
  EXPECT_EQ(Build(text), bytes);
  for (const char* shown :
       {"GridLines = raw {0305000000}", "OldSetting = raw {06036F6C64}",
        "Orientation = raw {000A706F5369646577617973}",
        "PageWidth = extended {0100000000000080FF3F}", "    record {", "object C1: TTestCircle",
        "page M9 method 9 stored {616263}", "page M2 lzw stored {616263}"}) {
    EXPECT_THAT(text, HasSubstr(shown)) << text;
  }
  Application().SetShowMessageHook(nullptr);
}

TEST(ProjectText, DamagedFilesKeepTheirRest) {
  const Bytes whole = Saved(*RichProject(), 2);
  // The early cuts fall at the edges of the header: 4 leaves just the signature, 5 ends inside the
  // version and 8 right after it. The last one loses a single byte.
  std::vector<size_t> cuts{4, 5, 8, 9, 10, whole.size() - 1};
  // The step is a little over 1/97 of the size, so there are at most 97 of these cuts however
  // large the file is; the + 1 keeps the step from being zero.
  for (size_t cut = 11; cut < whole.size(); cut += whole.size() / 97 + 1) cuts.push_back(cut);
  for (size_t cut : cuts) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string text = DumpProjectText(part);
    EXPECT_THAT(text, HasSubstr("rest ")) << cut;
    EXPECT_EQ(Build(text), part) << cut;
  }
  // A wrong signature is refused outright and not dumped as one long rest.
  EXPECT_THROW(DumpProjectText(Bytes{'L', 'U', 'X', 0x1A, 0}), ELumoException);
}

TEST(ProjectText, StringsAndFloatsKeepEveryByte) {
  std::string all;
  // Zero is left out here and covered by the text below, whose length is given explicitly because
  // a plain literal would end at its first zero byte.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  auto project = NewProject();
  TLumoPage* page = project->ReportItems().front()->FirstPage();
  page->SetBinCustom(all);
  auto* text = Put<TTestText>(page, page, "T");
  text->SetText(std::string("\0mid\0", 5));
  text->SetWidth(-1.0 / 3);
  text->SetHeight(123456789.125);
  const Bytes bytes = Saved(*project, 0);
  const std::string dumped = DumpProjectText(bytes);
  EXPECT_EQ(Build(dumped), bytes);
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(dumped)), dumped) << "the text is valid UTF-8";
  EXPECT_THAT(dumped, HasSubstr("Text = #0'mid'#0"));
  EXPECT_THAT(dumped, HasSubstr("Width = -0.3333333333333333"));
  EXPECT_THAT(dumped, HasSubstr("Height = 123456789.125"));

  // Floats as written come back as the same shortest text.
  const std::string head =
      "project\n  Version = 40005\n  ActiveReport = R\n  object '': TLumoProjectManager\n  end\n  "
      "page G\n    object G: TLumoPage\n";
  // These are the edges of the number form: the sign of zero, the smallest and largest doubles,
  // and values that need the extended form. The check runs from text to bytes and back to text,
  // the reverse of the other round trips.
  for (const char* value : {"-0.0", "5e-324", "1.7976931348623157e+308", "0.1", "2.5e-10",
                            "extended {0100000000000080FF3F}", "extended {0000000000000080FF7F}"}) {
    const std::string text = head + "      GridSpacing = " + value + "\n    end\n  end\nend\n";
    EXPECT_THAT(DumpProjectText(Build(text)), HasSubstr(std::string("GridSpacing = ") + value));
  }
}

}  // namespace
}  // namespace lumo::test
