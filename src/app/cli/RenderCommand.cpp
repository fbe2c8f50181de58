// `lumo render SNAPSHOT.snp -o OUT.pdf`: replays a snapshot file into a PDF document with the
// PDF renderer's settings given as options.
#include <ostream>

#include "app/cli/CommandLine.h"
#include "app/cli/PdfOptions.h"
#include "app/common/PdfPages.h"
#include "pdf/KwRenderPDF.h"
#include "platform/Bitmap.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo::cli {
namespace {

// Document information the options gave; options not given leave the defaults.
void ApplyDocInfo(const PdfSettings& settings, TKWPDFDocInfo& info) {
  const struct {
    const std::string& value;
    void (TKWPDFDocInfo::*set)(const std::string&);
  } fields[] = {
      {settings.title, &TKWPDFDocInfo::SetTitle},
      {settings.author, &TKWPDFDocInfo::SetAuthor},
      {settings.subject, &TKWPDFDocInfo::SetSubject},
      {settings.keywords, &TKWPDFDocInfo::SetKeyWords},
      {settings.creator, &TKWPDFDocInfo::SetCreator},
  };
  for (const auto& field : fields)
    if (!field.value.empty()) (info.*field.set)(field.value);
}

int RunRender(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::string& snapshot_name = args.Positional()[0];
  const std::string output = args.Value("output").value_or(PdfOutputName(snapshot_name));
  const PdfSettings settings = PdfSettingsFrom(args);
  RefuseOverwritingInput(output, {snapshot_name});
  const TPictureLimitScope picture_limit(settings.max_picture_pixels);
  app::TCountingRenderPDF render;
  render.SetImageQuality(settings.image_quality);
  render.SetEmbedFonts(settings.embed_fonts);
  render.SetBufferDocument(!settings.stream);
  if (settings.compress) {
    render.SetUseCompression(true);
    render.OnCompress = FlateCompress;
  }
  if (!settings.pages.empty()) render.SetSelection(settings.pages);
  ApplyDocInfo(settings, render.DocInfo());

  TFileStream snapshot(Utf8ToAnsi(snapshot_name), fmOpenRead);
  TOutputFileStream pdf(Utf8ToAnsi(output));
  render.SetOutputFileName(Utf8ToAnsi(output));
  render.SetPrintTarget(&pdf);
  try {
    render.Render(&snapshot);
  } catch (const EAbort&) {
    throw;
  } catch (const EWriteError&) {
    throw;  // names the output and the reason
  } catch (const std::exception& e) {
    // The renderer has finished the document with the pages replayed so far; a file that
    // received nothing at all (the snapshot's header was unreadable) is not written.
    if (pdf.Size() > 0) pdf.Commit();
    err << "lumo: " << snapshot_name << ": " << AnsiToUtf8(e.what()) << "\n";
    return kFailure;
  }
  app::CheckPagesWritten(render, settings.pages);
  pdf.Commit();
  const std::string note =
      app::PagesLeftOutNote(render.SnapshotPages(), render.WrittenPages(), settings.pages);
  if (!note.empty()) err << "lumo: " << AnsiToUtf8(note) << "\n";
  if (output != "-") out << output << "\n";
  return kSuccess;
}

const CommandRegistration kRender(Command{
    .name = "render",
    .synopsis = "render SNAPSHOT.snp [-o OUT.pdf] [OPTIONS]",
    .summary = "Render a snapshot file into a PDF document.",
    .description =
        "Replays the pages of the snapshot SNAPSHOT.snp into the PDF file OUT.pdf (by\n"
        "default the snapshot's name with the extension .pdf) and prints the name of the\n"
        "file written. The document is built in memory and written at the end unless\n"
        "--stream is given, which writes each page as soon as it is complete. On a damaged\n"
        "snapshot the pages read so far are written as a complete PDF file, the error is\n"
        "reported and the exit status is 1. The file is replaced only once the document is\n"
        "complete; -o - writes it to standard output.",
    .options = WithPdfOptions({{"output", 'o', "OUT.pdf",
                                "The PDF file to write (replaced if it exists)."}}),
    .min_positional = 1,
    .max_positional = 1,
    .run = RunRender,
});

}  // namespace
}  // namespace lumo::cli
