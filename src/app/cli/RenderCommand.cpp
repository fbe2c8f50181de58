// `lumo render SNAPSHOT.snp -o OUT.pdf`: replays a snapshot file into a PDF document with the
// PDF renderer's settings given as options.
#include <cstdio>
#include <ostream>

#include "app/cli/CommandLine.h"
#include "pdf/KwRenderPDF.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace lumo::cli {
namespace {

// The output name when -o is not given: the snapshot's name with ".pdf" for ".snp".
std::string DefaultOutputName(const std::string& snapshot) {
  const size_t slash = snapshot.rfind('/');
  const size_t dot = snapshot.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return snapshot.substr(0, dot) + ".pdf";
  return snapshot + ".pdf";
}

int QualityOption(const Arguments& args) {
  const std::string text = args.Value("quality").value_or("90");
  size_t used = 0;
  int quality = 0;
  try {
    quality = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || quality < 1 || quality > 100)
    throw UsageError{"option '--quality' needs a whole number from 1 to 100, not '" + text + "'"};
  return quality;
}

void ApplyDocInfo(const Arguments& args, TKWPDFDocInfo& info) {
  const struct {
    const char* option;
    void (TKWPDFDocInfo::*set)(const std::string&);
  } fields[] = {
      {"title", &TKWPDFDocInfo::SetTitle},     {"author", &TKWPDFDocInfo::SetAuthor},
      {"subject", &TKWPDFDocInfo::SetSubject}, {"keywords", &TKWPDFDocInfo::SetKeyWords},
      {"creator", &TKWPDFDocInfo::SetCreator},
  };
  for (const auto& field : fields)
    if (const auto value = args.Value(field.option)) (info.*field.set)(Utf8ToAnsi(*value));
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
  const std::string output_utf8 = args.Value("output").value_or(DefaultOutputName(snapshot_name));
  TLmRenderPDF render;
  render.SetImageQuality(QualityOption(args));
  render.SetEmbedFonts(args.Has("embed-fonts"));
  render.SetBufferDocument(!args.Has("stream"));
  if (args.Has("compress")) {
    render.SetUseCompression(true);
    render.OnCompress = FlateCompress;
  }
  if (const auto pages = args.Value("pages")) render.SetSelection(*pages);
  ApplyDocInfo(args, render.DocInfo());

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
    .options =
        {
            {"output", 'o', "OUT.pdf", "The PDF file to write (replaced if it exists)."},
            {"compress", 0, "", "Compress page contents and font programs (Flate)."},
            {"embed-fonts", 0, "", "Embed the TrueType fonts whose licence allows it."},
            {"stream", 0, "", "Write each page at once instead of buffering the document."},
            {"pages", 0, "SELECTION", "Render only these pages, e.g. \"1-3,7\"."},
            {"quality", 0, "N", "JPEG quality of images, 1 to 100 (default 90)."},
            {"title", 0, "TEXT", "Document title."},
            {"author", 0, "TEXT", "Document author."},
            {"subject", 0, "TEXT", "Document subject."},
            {"keywords", 0, "TEXT", "Document keywords."},
            {"creator", 0, "TEXT", "Creating application (default: the report engine)."},
        },
    .min_positional = 1,
    .max_positional = 1,
    .run = RunRender,
});

}  // namespace
}  // namespace lumo::cli
