// Runs of the report system: generation into a snapshot and output through a renderer,
// the snapshot itself as output, the stream modes and their clean-up, the override
// protocol of the three windows, status lines, cancelling and failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "SystemTestSupport.h"
#include "pdf/KwRenderPDF.h"
#include "snapshot/RecordingRender.h"
#include "system/KwSystem.h"

namespace lumo {
namespace {

using systest::LogHas;
using systest::PrepareFileRun;
using systest::PrintWords;
using systest::ReadFile;
using systest::RecordCalls;
using systest::TScratchDir;
using systest::TTempDirScope;

class SystemRun : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareFileRun(system, &render, dir.File("out.bin"));
    system.OnPrint = PrintWords({"Hello", "World"});
  }
  int PrintCalls() const { return print_calls; }
  // Counts the OnPrint calls while still printing the two pages.
  void CountPrints() {
    system.OnPrint = [this, print = system.OnPrint](TObject* sender) {
      ++print_calls;
      print(sender);
    };
  }

  TScratchDir dir;
  TScratchDir temp;
  TTempDirScope temp_scope{temp.Path().string()};
  test::TRecordingRender render;
  TLmSystem system{nullptr};
  int print_calls = 0;
};

TEST_F(SystemRun, FileRendererReceivesTheReplayAndTheSnapshotIsFreed) {
  system.Execute();
  EXPECT_FALSE(system.Aborted());
  EXPECT_EQ(render.DocBegins, 1);
  EXPECT_EQ(render.DocEnds, 1);
  EXPECT_EQ(render.Only({"PageBegin"}).size(), 2u);
  EXPECT_TRUE(LogHas(render.Log, "LeftText(Hello,"));
  EXPECT_TRUE(LogHas(render.Log, "LeftText(World,"));
  EXPECT_EQ(render.OutputFileName(), dir.File("out.bin"));
  EXPECT_EQ(system.ActiveWriter(), nullptr);
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
  EXPECT_EQ(system.SystemFiler()->FileName(), "");
  // Nothing went to disk: no snapshot file, no temporary file.
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_TRUE(temp.Entries().empty());
  // The default handlers are installed into the empty properties as they are needed.
  EXPECT_TRUE(static_cast<bool>(system.OverrideStatus));
  EXPECT_FALSE(static_cast<bool>(system.OverrideSetup));
}

TEST_F(SystemRun, EventsAreHandedToTheWriter) {
  std::vector<std::string> events;
  auto note = [&events](const char* name) {
    return [&events, name](TObject* sender) {
      EXPECT_NE(dynamic_cast<TLmSNPWriter*>(sender), nullptr);
      events.push_back(name);
    };
  };
  system.OnBeforePrint = note("before");
  system.OnAfterPrint = note("after");
  system.OnNewPage = note("newpage");
  system.OnPrintHeader = note("header");
  system.OnPrintFooter = note("footer");
  system.Execute();
  EXPECT_EQ(events, (std::vector<std::string>{"before", "newpage", "header", "footer", "newpage",
                                              "header", "footer", "after"}));
}

TEST_F(SystemRun, PrintPageLoopRunsWhenThereIsNoOnPrint) {
  system.OnPrint = nullptr;
  system.OnPrintPage = [](TObject* sender, int& page) {
    TBaseReport& canvas = systest::CanvasOf(sender);
    canvas.PrintLeft("P" + std::to_string(canvas.CurrentPage()), 1.0);
    page = canvas.CurrentPage();
    return canvas.CurrentPage() < 3;
  };
  system.Execute();
  EXPECT_EQ(render.Only({"PageBegin"}).size(), 3u);
  EXPECT_TRUE(LogHas(render.Log, "LeftText(P3,"));
}

TEST_F(SystemRun, MacroTextsReachTheFileOutput) {
  system.OnPrint = [](TObject* sender) {
    TBaseReport& canvas = systest::CanvasOf(sender);
    canvas.MacroStrings() = {"sixteen", "seventeen"};
    canvas.PrintLeft(canvas.Macro(17), 1.0);
  };
  system.Execute();
  EXPECT_EQ(system.MacroStrings(), (std::vector<std::string>{"sixteen", "seventeen"}));
  EXPECT_TRUE(LogHas(render.Log, "LeftText(seventeen,"));
}

TEST_F(SystemRun, WithoutFileRendererTheSnapshotIsTheOutputFile) {
  system.SetFileRenderer(nullptr);
  std::vector<std::string> calls;
  system.OverrideStatus = RecordCalls(calls, "status");
  system.Execute();
  const std::string output = dir.File("out.bin");
  EXPECT_EQ(system.SystemFiler()->FileName(), output);
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(calls, (std::vector<std::string>{"status:omCreate", "status:omShow", "status:omFree",
                                             "status:omFree"}));
  // The file is a snapshot: replaying it gives the pages.
  test::TRecordingRender replay;
  replay.Render(output);
  EXPECT_EQ(replay.Only({"PageBegin"}).size(), 2u);
  EXPECT_TRUE(LogHas(replay.Log, "LeftText(World,"));
}

TEST_F(SystemRun, SnapshotFileModesRenderFromTheFile) {
  system.SystemFiler()->SetStreamMode(TStreamMode::smFile);
  system.SystemFiler()->SetFileName(dir.File("keep.snp"));
  system.Execute();
  EXPECT_TRUE(LogHas(render.Log, "LeftText(Hello,"));
  EXPECT_EQ(system.SystemFiler()->FileName(), dir.File("keep.snp"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.snp"});

  // The kept snapshot can be rendered again without generating.
  test::TRecordingRender again;
  system.SetFileRenderer(&again);
  system.SetSystemOptions(system.SystemOptions().Include(TSystemOption::soNoGenerate));
  CountPrints();
  system.Execute();
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_TRUE(LogHas(again.Log, "LeftText(World,"));
}

// When the temporary snapshot file goes away, and that the output file never does.
TEST_F(SystemRun, TemporarySnapshotFilesAreDeletedOnlyWhenAsked) {
  const struct {
    const char* name;
    bool use_filer;
    int copies;
    bool renderer;
    bool temp_kept;
  } cases[] = {
      {"plain", false, 1, true, true},
      {"soUseFiler", true, 1, true, false},
      {"manual copies", false, 2, true, false},
      {"snapshot is output", true, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchDir out_dir;
    TScratchDir temp_dir;
    TTempDirScope scope(temp_dir.Path().string());
    test::TRecordingRender recorder;
    TLmSystem run(nullptr);
    PrepareFileRun(run, c.renderer ? &recorder : nullptr, out_dir.File("out.bin"));
    run.OnPrint = PrintWords({"Temp"});
    run.SystemFiler()->SetStreamMode(TStreamMode::smTempFile);
    TSystemOptions options = run.SystemOptions();
    if (c.use_filer) options.Include(TSystemOption::soUseFiler);
    run.SetSystemOptions(options);
    run.SystemPrinter()->SetCopies(c.copies);
    run.Execute();
    EXPECT_EQ(run.ManualCopies(), c.copies > 1);
    if (c.renderer) {
      EXPECT_TRUE(LogHas(recorder.Log, "LeftText(Temp,"));
      EXPECT_EQ(run.SystemFiler()->FileName().rfind(temp_dir.File("LM"), 0), 0u);
      EXPECT_EQ(temp_dir.Entries().size(), c.temp_kept ? 1u : 0u);
      EXPECT_TRUE(out_dir.Entries().empty());
    } else {
      EXPECT_EQ(out_dir.Entries(), std::vector<std::string>{"out.bin"});
      EXPECT_TRUE(temp_dir.Entries().empty());
    }
  }
}

TEST_F(SystemRun, UserStreamModeKeepsTheCallersStream) {
  TMemoryStream mine;
  system.SystemFiler()->SetStreamMode(TStreamMode::smUser);
  system.SystemFiler()->SetStream(&mine);
  system.Execute();
  EXPECT_TRUE(LogHas(render.Log, "LeftText(Hello,"));
  EXPECT_EQ(system.SystemFiler()->Stream(), &mine);
  EXPECT_GT(mine.Size(), 0);
}

TEST_F(SystemRun, UserStreamModeWithoutStreamFails) {
  system.SystemFiler()->SetStreamMode(TStreamMode::smUser);
  CountPrints();
  try {
    system.Execute();
    FAIL() << "no error";
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "StreamMode is smUser but Stream is nil");
  }
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(system.ActiveWriter(), nullptr);
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_EQ(render.DocBegins, 0);

  // Rendering without generating meets the same check.
  system.SetSystemOptions(system.SystemOptions().Include(TSystemOption::soNoGenerate));
  EXPECT_THROW(system.Execute(), EKwentor);
}

TEST_F(SystemRun, NoGenerateWithMemoryModeHasNoSnapshotToRender) {
  system.SetSystemOptions(system.SystemOptions().Include(TSystemOption::soNoGenerate));
  CountPrints();
  EXPECT_THROW(system.Execute(), EKwentor);
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_EQ(render.DocBegins, 0);
}

TEST_F(SystemRun, PreviewHandlerSeesTheSnapshotInTheProtocolOrder) {
  std::vector<std::string> calls;
  int64_t snapshot_size = -1;
  system.SetDefaultDest(TReportDest::rdPreview);
  system.OverridePreview = [&](TLmSystem* s, TOverrideMode mode, TForm*& form) {
    RecordCalls(calls, "preview")(s, mode, form);
    if (mode == TOverrideMode::omCreate) form = new TForm(s);
    if (mode == TOverrideMode::omShow) {
      EXPECT_NE(form, nullptr);
      if (s->SystemFiler()->Stream()) snapshot_size = s->SystemFiler()->Stream()->Size();
    }
    if (mode == TOverrideMode::omFree) {
      delete form;
      form = nullptr;
    }
  };
  system.Execute();
  EXPECT_EQ(calls, (std::vector<std::string>{"preview:omCreate", "preview:omShow", "preview:omWait",
                                             "preview:omFree"}));
  EXPECT_GT(snapshot_size, 0);
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
  EXPECT_EQ(render.DocBegins, 0);  // the file renderer is for rdFile only
}

TEST_F(SystemRun, NoGenerateShowsThePreviewForTheNamedSnapshot) {
  system.SetDefaultDest(TReportDest::rdPreview);
  system.SystemFiler()->SetStreamMode(TStreamMode::smFile);
  system.SystemFiler()->SetFileName(dir.File("saved.snp"));
  system.SetSystemOptions(system.SystemOptions().Include(TSystemOption::soNoGenerate));
  CountPrints();
  std::vector<std::string> calls;
  std::string shown_file;
  system.OverridePreview = [&](TLmSystem* s, TOverrideMode mode, TForm*& form) {
    RecordCalls(calls, "preview")(s, mode, form);
    if (mode == TOverrideMode::omShow) shown_file = s->SystemFiler()->FileName();
  };
  std::vector<std::string> status_calls;
  system.OverrideStatus = RecordCalls(status_calls, "status");
  system.Execute();
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_TRUE(status_calls.empty());
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(shown_file, dir.File("saved.snp"));
}

TEST_F(SystemRun, SetupHandlerRunsTheFullProtocolAndMayChangeTheDestination) {
  system.SetSystemSetups(kDefaultSystemSetups);
  system.SetDefaultDest(TReportDest::rdPreview);  // no preview here: the setup changes it
  std::vector<std::string> calls;
  system.OverrideSetup = [&](TLmSystem* s, TOverrideMode mode, TForm*& form) {
    RecordCalls(calls, "setup")(s, mode, form);
    if (mode == TOverrideMode::omShow) s->SetReportDest(TReportDest::rdFile);
  };
  system.OverrideStatus = RecordCalls(calls, "status");
  system.Execute();
  EXPECT_EQ(calls, (std::vector<std::string>{"setup:omCreate", "setup:omShow", "setup:omWait",
                                             "setup:omFree", "status:omCreate", "status:omShow",
                                             "status:omFree"}));
  EXPECT_TRUE(LogHas(render.Log, "LeftText(Hello,"));
  EXPECT_EQ(system.ReportDest(), TReportDest::rdFile);
}

TEST_F(SystemRun, CancelledSetupEndsTheRunBeforeGeneration) {
  system.SetSystemSetups(kDefaultSystemSetups);
  std::vector<std::string> calls;
  system.OverrideSetup = [&](TLmSystem* s, TOverrideMode mode, TForm*& form) {
    RecordCalls(calls, "setup")(s, mode, form);
    if (mode == TOverrideMode::omShow) s->SetAborted(true);
  };
  CountPrints();
  system.Execute();
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_EQ(render.DocBegins, 0);
  EXPECT_EQ(calls.back(), "setup:omFree");
}

TEST_F(SystemRun, FailingSetupStillFreesItsWindow) {
  system.SetSystemSetups(kDefaultSystemSetups);
  std::vector<std::string> calls;
  system.OverrideSetup = [&](TLmSystem* s, TOverrideMode mode, TForm*& form) {
    RecordCalls(calls, "setup")(s, mode, form);
    if (mode == TOverrideMode::omShow) throw Exception("setup failed");
  };
  EXPECT_THROW(system.Execute(), Exception);
  EXPECT_EQ(calls, (std::vector<std::string>{"setup:omCreate", "setup:omShow", "setup:omFree"}));
  EXPECT_EQ(render.DocBegins, 0);
}

TEST_F(SystemRun, DefaultSetupWindowIsHeadlessAndLetsTheRunGoOn) {
  system.SetSystemSetups(kDefaultSystemSetups);
  system.Execute();
  EXPECT_TRUE(static_cast<bool>(system.OverrideSetup));
  EXPECT_TRUE(LogHas(render.Log, "LeftText(Hello,"));
  // The system owned the window only for the run.
  EXPECT_EQ(system.ComponentCount(), 0);
}

TEST_F(SystemRun, StatusDisplayReceivesStatusLines) {
  std::vector<std::string> lines;
  TLmSNPWriter* writer_at_show = nullptr;
  system.OnPrint = PrintWords({"a", "b", "c"});
  system.OverrideStatus = [&](TLmSystem* s, TOverrideMode mode, TForm*&) {
    if (mode != TOverrideMode::omShow) return;
    writer_at_show = s->ActiveWriter();
    s->ConnectStatusLabel([&lines](const std::string& line) { lines.push_back(line); });
  };
  system.Execute();
  EXPECT_NE(writer_at_show, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"Generating page 1", "Generating page 2",
                                             "Generating page 3"}));
}

TEST_F(SystemRun, DefaultStatusWindowFollowsTheRunAndIsFreed) {
  std::vector<std::string> lines;
  std::string caption = "unset", button;
  bool visible = false;
  system.OnPrint = [&](TObject* sender) {
    auto* form = dynamic_cast<TLmStatusForm*>(system.StatusForm());
    ASSERT_NE(form, nullptr);
    caption = form->Caption();
    button = form->ButtonCaption();
    visible = form->Visible();
    form->OnStatusLine = [&lines](TLmStatusForm*, const std::string& l) { lines.push_back(l); };
    PrintWords({"x", "y"})(sender);
    EXPECT_EQ(form->StatusLine(), "Generating page 2");
  };
  system.Execute();
  EXPECT_EQ(caption, "");  // created in code: empty title
  EXPECT_EQ(button, "Cancel");
  EXPECT_TRUE(visible);
  EXPECT_EQ(lines, std::vector<std::string>{"Generating page 2"});
  EXPECT_EQ(system.StatusForm(), nullptr);
  EXPECT_EQ(system.ComponentCount(), 0);
}

TEST_F(SystemRun, StatusWindowOnlyWithShowStatus) {
  system.SetSystemOptions(system.SystemOptions().Exclude(TSystemOption::soShowStatus));
  bool had_form = true;
  system.OnPrint = [&](TObject* sender) {
    had_form = system.StatusForm() != nullptr;
    PrintWords({"x"})(sender);
  };
  system.Execute();
  EXPECT_FALSE(had_form);
  EXPECT_TRUE(LogHas(render.Log, "LeftText(x,"));
}

TEST_F(SystemRun, StatusWaitRecaptionsTheButtonOk) {
  TComponent designer(nullptr);
  designer.SetState(TComponentStateFlag::csDesigning, true);
  TLmSystem placed(&designer);
  placed.SetSystemOptions(placed.SystemOptions().Include(TSystemOption::soWaitForOK));
  PrepareFileRun(placed, &render, dir.File("out.bin"));
  placed.OnPrint = [&](TObject* sender) {
    auto* form = dynamic_cast<TLmStatusForm*>(placed.StatusForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), "Report Status");
    TForm* same = form;
    placed.OverrideStatus(&placed, TOverrideMode::omWait, same);
    EXPECT_EQ(form->ButtonCaption(), "Ok");
    EXPECT_EQ(form->ModalResult(), mrOk);
    // The button now closes the window instead of cancelling.
    form->ClickButton();
    EXPECT_FALSE(form->Visible());
    PrintWords({"still"})(sender);
  };
  placed.Execute();
  EXPECT_FALSE(placed.Aborted());
  EXPECT_TRUE(LogHas(render.Log, "LeftText(still,"));
}

TEST_F(SystemRun, CancelButtonAbortsAtTheNextCanvasCall) {
  system.SetFileRenderer(nullptr);  // the snapshot would be the output file
  bool reached_after_cancel = false;
  system.OnPrint = [&](TObject* sender) {
    TBaseReport& canvas = systest::CanvasOf(sender);
    canvas.PrintLeft("first", 1.0);
    dynamic_cast<TLmStatusForm*>(system.StatusForm())->ClickButton();
    canvas.PrintLeft("second", 1.0);
    reached_after_cancel = true;
  };
  EXPECT_THROW(system.Execute(), EAbort);
  EXPECT_FALSE(reached_after_cancel);
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(system.ActiveWriter(), nullptr);
  EXPECT_EQ(system.StatusForm(), nullptr);
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
}

TEST_F(SystemRun, CancelDuringGenerationGivesNoOutput) {
  system.OnPrint = [&](TObject* sender) {
    TBaseReport& canvas = systest::CanvasOf(sender);
    canvas.PrintLeft("first", 1.0);
    system.Cancel();
    canvas.NewPage();
  };
  EXPECT_THROW(system.Execute(), EAbort);
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(render.DocBegins, 0);
  EXPECT_TRUE(dir.Entries().empty());

  // A handler that returns after cancelling ends quietly, still without output.
  system.OnPrint = [&](TObject*) { system.Cancel(); };
  system.Execute();
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(render.DocBegins, 0);
}

TEST_F(SystemRun, ErrorsDuringGenerationPropagateAfterCleanUp) {
  std::vector<std::string> calls;
  system.OverrideStatus = RecordCalls(calls, "status");
  system.OnPrint = [](TObject* sender) {
    systest::CanvasOf(sender).PrintLeft("partial", 1.0);
    throw Exception("database went away");
  };
  try {
    system.Execute();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "database went away");
  }
  EXPECT_TRUE(system.Aborted());
  EXPECT_EQ(system.ActiveWriter(), nullptr);
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
  EXPECT_EQ(render.DocBegins, 0);
  EXPECT_EQ(calls.back(), "status:omFree");

  // With the snapshot as output, the partial file is left in place.
  system.SetFileRenderer(nullptr);
  EXPECT_THROW(system.Execute(), Exception);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

TEST_F(SystemRun, DestinationsWithoutADeviceFailBeforeGenerating) {
  const struct {
    const char* name;
    TReportDest dest;
    bool native;
    const char* message_start;
  } cases[] = {
      {"printer", TReportDest::rdPrinter, false, "No printer output exists"},
      {"native file", TReportDest::rdFile, true, "No printer output exists"},
      {"preview", TReportDest::rdPreview, false, "No preview window is available"},
  };
  CountPrints();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.SetDefaultDest(c.dest);
    system.SetUseNativeOutput(c.native);
    try {
      system.Execute();
      ADD_FAILURE() << "no error";
    } catch (const EKwentor& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(PrintCalls(), 0);
  EXPECT_EQ(render.DocBegins, 0);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(SystemRun, ErrorMessagesPassThroughTheTranslationHook) {
  system.SetDefaultDest(TReportDest::rdPrinter);
  TranslateHook = [](const std::string& text) { return "<" + text + ">"; };
  std::string message;
  try {
    system.Execute();
  } catch (const EKwentor& e) {
    message = e.what();
  }
  TranslateHook = nullptr;
  EXPECT_EQ(message, std::string("<") + sysmsg::kNoPrinter + ">");
}

TEST_F(SystemRun, ANestedRunIsRefusedAndTheOuterRunCompletes) {
  std::string nested_error;
  system.OnPrint = [&](TObject* sender) {
    try {
      system.Execute();
    } catch (const EKwentor& e) {
      nested_error = e.what();
    }
    PrintWords({"outer"})(sender);
  };
  system.Execute();
  EXPECT_EQ(nested_error, sysmsg::kAlreadyRunning);
  EXPECT_TRUE(LogHas(render.Log, "LeftText(outer,"));
  EXPECT_EQ(render.DocBegins, 1);
}

TEST_F(SystemRun, AFreedRendererIsForgotten) {
  auto* temporary = new test::TRecordingRender(nullptr);
  system.SetFileRenderer(temporary);
  delete temporary;
  EXPECT_EQ(system.FileRenderer(), nullptr);
}

TEST(SystemPdf, RendersAPdfThroughTheFileRenderer) {
  TScratchDir dir;
  TScratchDir temp;
  TTempDirScope scope(temp.Path().string());
  TLmRenderPDF pdf(nullptr);
  TLmSystem system(nullptr);
  const std::string output = dir.File("report.pdf");
  PrepareFileRun(system, &pdf, output);
  system.OnPrint = [](TObject* sender) {
    TBaseReport& canvas = systest::CanvasOf(sender);
    canvas.SetFont("Arial", 14);
    canvas.GotoXY(1.0, 1.5);
    canvas.PrintLeft("Hello Lumo", 1.0);
    canvas.NewPage();
    canvas.GotoXY(1.0, 1.5);
    canvas.PrintLeft("Second page", 1.0);
  };
  system.Execute();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(temp.Entries().empty());
  EXPECT_EQ(system.SystemFiler()->Stream(), nullptr);
  ASSERT_EQ(ReadFile(output).rfind("%PDF-1.3", 0), 0u);

  std::string out;
  EXPECT_EQ(systest::RunCommand("qpdf --check '" + output + "' 2>&1", out), 0) << out;
  ASSERT_EQ(systest::RunCommand("pdftotext '" + output + "' - 2>&1", out), 0) << out;
  EXPECT_NE(out.find("Hello Lumo"), std::string::npos) << out;
  EXPECT_NE(out.find("Second page"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumo
