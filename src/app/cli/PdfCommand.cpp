// `lumo pdf PROJECT.lum -o OUT.pdf`: runs a report of a project file into a PDF document,
// as the desktop program's "Execute" button does, with the PDF renderer's settings, the
// report, a picture for the bitmap components of one page and a kept snapshot as options.
#include <unistd.h>

#include <ostream>

#include "app/cli/CommandLine.h"
#include "app/cli/PdfOptions.h"
#include "app/common/PdfRun.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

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

app::PdfRunOptions OptionsFrom(const Arguments& args, const std::string& output) {
  app::PdfRunOptions options;
  options.project_file = Utf8ToAnsi(args.Positional()[0]);
  options.output_file = Utf8ToAnsi(output);
  options.report_name = TextOption(args, "report");
  if (const auto bitmap = args.Value("bitmap")) options.bitmap_file = Utf8ToAnsi(*bitmap);
  if (const auto page = args.Value("bitmap-page")) {
    if (page->empty()) throw UsageError{"option '--bitmap-page' needs a page name"};
    options.bitmap_page = Utf8ToAnsi(*page);
  }
  if (const auto snapshot = args.Value("snapshot")) options.snapshot_file = Utf8ToAnsi(*snapshot);
  const PdfSettings settings = PdfSettingsFrom(args);
  options.compress = settings.compress;
  options.embed_fonts = settings.embed_fonts;
  options.stream = settings.stream;
  options.image_quality = settings.image_quality;
  options.pages = settings.pages;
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
  auto end_progress = [&] {
    if (progress_shown) err << "\r\033[K" << std::flush;
  };
  try {
    app::RunPdf(options);
  } catch (const EAbort&) {
    end_progress();
    throw;
  } catch (const Exception& e) {
    end_progress();
    err << "lumo: " << AnsiToUtf8(OneLine(e.Message())) << "\n";
    return kFailure;
  }
  end_progress();
  out << output << "\n";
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
        "component of the page given with --bitmap-page (default Report1.Page1); the\n"
        "project file itself is not changed. Without options the file is the one the\n"
        "desktop program writes. On a terminal the status of the run is shown on stderr.\n"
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
          {"snapshot", 0, "FILE.snp", "Also keep the generated snapshot in this file."},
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
