// `lumo pdf PROJECT.lum -o OUT.pdf`: runs a report of a project file into a PDF document,
// as the desktop program's "Execute" button does, with the PDF renderer's settings, the
// report, a picture for the bitmap components of one page and a kept snapshot as options.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "app/cli/CommandLine.h"
#include "app/cli/PdfOptions.h"
#include "app/common/PdfPages.h"
#include "app/common/PdfRun.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo::cli {
namespace {

std::string TextOption(const Arguments& args, const char* name) {
  return Utf8ToAnsi(args.Value(name).value_or(""));
}

// Messages hold CR line breaks (the platform's message boxes); one line each here.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// A device or a pipe, written directly rather than replaced.
bool IsSpecialFile(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Every file the run reads: the project, the pictures, the database and the data files.
std::vector<std::string> InputFiles(const Arguments& args) {
  std::vector<std::string> inputs{args.Positional()[0]};
  for (const char* option : {"bitmap", "metafile"}) {
    if (const auto file = args.Value(option)) inputs.push_back(*file);
  }
  if (const auto db = args.Value("db"); db && db->rfind("sqlite:", 0) == 0) {
    inputs.push_back(db->substr(7));
  }
  // NAME=FILE.csv and NAME=@FILE.sql
  const auto after_name = [](const std::string& binding) {
    const size_t equals = binding.find('=');
    return equals == std::string::npos ? std::string() : binding.substr(equals + 1);
  };
  for (const std::string& binding : args.Values("csv")) inputs.push_back(after_name(binding));
  for (const std::string& binding : args.Values("bind")) {
    const std::string query = after_name(binding);
    if (!query.empty() && query[0] == '@') inputs.push_back(query.substr(1));
  }
  return inputs;
}

// No output may be one of the files the run reads, and the snapshot is not the PDF.
void CheckOutputs(const Arguments& args, const std::string& output) {
  const std::vector<std::string> inputs = InputFiles(args);
  RefuseOverwritingInput(output, inputs);
  if (const auto snapshot = args.Value("snapshot")) {
    RefuseOverwritingInput(*snapshot, inputs);
    const bool same = *snapshot == output || SameFile(Utf8ToAnsi(*snapshot), Utf8ToAnsi(output));
    if (*snapshot == "-" || (same && !IsSpecialFile(*snapshot))) {
      throw UsageError{"option '--snapshot' names the PDF output '" + output + "'"};
    }
  }
}

app::PdfRunOptions OptionsFrom(const Arguments& args, const std::string& output) {
  app::PdfRunOptions options;
  options.project_file = Utf8ToAnsi(args.Positional()[0]);
  options.output_file = Utf8ToAnsi(output);
  options.report_name = TextOption(args, "report");
  if (const auto bitmap = args.Value("bitmap")) options.bitmap_file = Utf8ToAnsi(*bitmap);
  if (const auto metafile = args.Value("metafile")) {
    options.metafile_file = Utf8ToAnsi(*metafile);
  }
  if (const auto page = args.Value("bitmap-page")) {
    if (page->empty()) throw UsageError{"option '--bitmap-page' needs a page name"};
    options.bitmap_page = Utf8ToAnsi(*page);
  }
  if (const auto snapshot = args.Value("snapshot")) options.snapshot_file = Utf8ToAnsi(*snapshot);
  if (const auto modules = args.Value("modules")) options.modules_folder = Utf8ToAnsi(*modules);
  options.no_scripts = args.Has("no-scripts");
  if (const auto budget = args.Value("script-budget")) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
      value = std::stoull(*budget, &used);
    } catch (const std::exception&) {
    }
    if (used != budget->size() || value == 0 || (*budget)[0] == '-') {
      throw UsageError{"option '--script-budget' needs a whole number above 0, not '" + *budget +
                       "'"};
    }
    options.script_budget = value;
  }
  const PdfSettings settings = PdfSettingsFrom(args);
  options.compress = settings.compress;
  options.embed_fonts = settings.embed_fonts;
  options.stream = settings.stream;
  options.image_quality = settings.image_quality;
  options.pages = settings.pages;
  options.max_picture_pixels = settings.max_picture_pixels;
  options.title = settings.title;
  options.author = settings.author;
  options.subject = settings.subject;
  options.keywords = settings.keywords;
  options.creator = settings.creator;
  options.data = DataBindingFrom(args);
  options.report_params = ReportParamsFrom(args);
  return options;
}

int RunPdfCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::string output = args.Value("output").value_or(PdfOutputName(args.Positional()[0]));
  app::PdfRunOptions options = OptionsFrom(args, output);
  CheckOutputs(args, output);
  SetServedWaits(ServedWaitsFrom(args));
  // The status window of a terminal: one line, rewritten in place.
  const bool progress = isatty(STDERR_FILENO) == 1;
  bool progress_shown = false;
  if (progress) {
    options.on_status = [&](const std::string& line) {
      err << "\r\033[K" << AnsiToUtf8(line) << std::flush;
      progress_shown = true;
    };
  }
  if (options.no_scripts) {
    err << "lumo: scripts skipped (--no-scripts): no event code of the project runs\n";
  }
  auto end_progress = [&] {
    if (progress_shown) err << "\r\033[K" << std::flush;
  };
  app::PdfRunResult result;
  try {
    result = app::RunPdf(options);
  } catch (const EAbort&) {
    end_progress();
    throw;
  } catch (const Exception& e) {
    end_progress();
    err << "lumo: " << AnsiToUtf8(OneLine(e.Message())) << "\n";
    return kFailure;
  }
  end_progress();
  const std::string note =
      app::PagesLeftOutNote(result.report_pages, result.written_pages, options.pages);
  if (!note.empty()) err << "lumo: " << AnsiToUtf8(note) << "\n";
  if (output != "-") out << output << "\n";
  return kSuccess;
}

const CommandRegistration kPdf(Command{
    .name = "pdf",
    .synopsis = "pdf PROJECT.lum [-o OUT.pdf] [OPTIONS]",
    .summary = "Run a report of a project file into a PDF document.",
    .description =
        "Loads the report project PROJECT.lum, runs its active report (or the one given\n"
        "with --report) and writes the pages to the PDF file OUT.pdf (by default the\n"
        "project's name with the extension .pdf), then prints the name of the file written.\n"
        "With --bitmap, the picture in FILE first replaces the image of every bitmap\n"
        "component of the page given with --bitmap-page (default Report1.Page1), and\n"
        "with --metafile the EMF or WMF picture in FILE that of every metafile component\n"
        "of the same page; the project file itself is not changed. Without options the\n"
        "file is the one the desktop program writes. On a terminal the status of the run\n"
        "is shown on stderr.\n"
        "Every page of the report is written unless --pages selects some; then the number\n"
        "of pages left out is said on stderr. The PDF (and the snapshot) replace their files\n"
        "only when the run is complete; -o - writes the PDF to standard output.\n"
        "The report's data views read the connections named by their ConnectionName: bind\n"
        "each to a query of the database given with --db (--bind), to a CSV file (--csv),\n"
        "or name a table of the database. A connection that nothing of the run binds is\n"
        "read from a `lumo serve-data` of the same user when one serves it. A connection\n"
        "the report needs and nothing provides stops the run before anything is written.",
    .options = WithPdfOptions([] {
      std::vector<OptionSpec> own = {
          {"output", 'o', "OUT.pdf", "The PDF file to write (replaced if it exists)."},
          {"report", 'r', "NAME", "The report to run (default: the project's active report)."},
          {"bitmap", 'b', "FILE", "Picture for the bitmap components of the bitmap page."},
          {"bitmap-page", 0, "NAME", "Page whose bitmaps receive it (default Report1.Page1)."},
          {"metafile", 0, "FILE", "EMF or WMF picture for the metafile components of that page."},
          {"snapshot", 0, "FILE.snp", "Also keep the generated snapshot in this file."},
          {"script-budget", 0, "N",
           "Instructions one script run may execute before it stops (default 1000000000)."},
          {"no-scripts", 0, "",
           "Run the report with the code of every event skipped, for a project from a "
           "source you do not trust."},
          {"modules", 0, "DIR",
           "Read script module files (NAME.lmc) from DIR instead of the "
           "project's folder."},
      };
      for (OptionSpec& spec : DataOptionSpecs()) own.push_back(std::move(spec));
      for (OptionSpec& spec : ServedWaitOptionSpecs()) own.push_back(std::move(spec));
      return own;
    }()),
    .min_positional = 1,
    .max_positional = 1,
    .run = RunPdfCommand,
});

}  // namespace
}  // namespace lumo::cli
