// `lumo render SNAPSHOT.snp -o OUT.pdf`: replays a snapshot file into a PDF document with the
// PDF renderer's settings given as options.
#include <cstdio>
#include <ostream>

#include "app/cli/CommandLine.h"
#include "app/cli/PdfOptions.h"
#include "pdf/KwRenderPDF.h"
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

int64_t FileSize(const std::string& name) {
  try {
    TFileStream file(name, fmOpenRead);
    return file.Size();
  } catch (const Exception&) {
    return -1;
  }
}

int RunRender(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::string& snapshot_name = args.Positional()[0];
  const std::string output_utf8 = args.Value("output").value_or(PdfOutputName(snapshot_name));
  const PdfSettings settings = PdfSettingsFrom(args);
  TLmRenderPDF render;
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
  const std::string output = render.OutputNameFor(Utf8ToAnsi(output_utf8));
  try {
    render.PrintRender(&snapshot, output);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // The renderer has finished the document with the pages replayed so far; a file that
    // received nothing at all (the snapshot's header was unreadable) is removed.
    if (FileSize(output) == 0) std::remove(output.c_str());
    err << "lumo: " << snapshot_name << ": " << AnsiToUtf8(e.what()) << "\n";
    return kFailure;
  }
  out << AnsiToUtf8(output) << "\n";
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
        "reported and the exit status is 1.",
    .options = WithPdfOptions({{"output", 'o', "OUT.pdf",
                                "The PDF file to write (replaced if it exists)."}}),
    .min_positional = 1,
    .max_positional = 1,
    .run = RunRender,
});

}  // namespace
}  // namespace lumo::cli
