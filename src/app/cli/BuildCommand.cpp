// `lumo build FILE -o PROJECT.lum [--lzw]`: turns the text form of a project (see
// `lumo dump`) into a project file. A fault in the text is reported with its line and
// column, and then nothing is written.
#include <ostream>

#include "app/cli/CommandLine.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "project/LmText.h"
#include "script/LcListing.h"

namespace lumo::cli {
namespace {

int RunBuild(const Arguments& args, std::ostream&, std::ostream& err) {
  const std::string& text_name = args.Positional()[0];
  InstallModuleListing();
  const auto output = args.Value("output");
  if (!output) throw UsageError{"option '--output' is required: where to write the project"};
  RefuseOverwritingInput(*output, {text_name});
  TMemoryStream text;
  {
    TFileStream file(Utf8ToAnsi(text_name), fmOpenRead);
    text.LoadFromStream(file);
  }
  TProjectBuildOptions options;
  options.ForceLzw = args.Has("lzw");
  std::vector<uint8_t> project;
  try {
    const std::string_view source(reinterpret_cast<const char*>(text.Memory()),
                                  text.Bytes().size());
    project = IsModuleListing(source) ? BuildModuleListing(source, text_name)
                                      : BuildProjectText(source, text_name, options);
  } catch (const ELumoTextError& e) {
    err << "lumo: " << AnsiToUtf8(e.what()) << "\n";
    return kFailure;
  }
  ReplaceFile(Utf8ToAnsi(*output), project.data(), project.size());
  return kSuccess;
}

const CommandRegistration kBuild(Command{
    .name = "build",
    .synopsis = "build FILE -o PROJECT.lum [--lzw]",
    .summary = "Build a report project file from its text form.",
    .description =
        "Reads the project text FILE (the form that `lumo dump` writes, see\n"
        "docs/project-text-format.md) and writes the project file PROJECT.lum. Class,\n"
        "property and identifier names are checked against the classes this program knows,\n"
        "and every value against the kind of its property. A fault is reported as\n"
        "FILE:LINE:COLUMN with the name at fault, and nothing is written. Blocks keep the\n"
        "compression the text gives them; --lzw writes every block with LZW (method 2).\n"
        "A module listing (a text that begins with `module`, docs/module-listing.md)\n"
        "becomes a script module file.",
    .options = {{"output", 'o', "PROJECT.lum", "The project file to write (required)."},
                {"lzw", 0, "", "Compress every block with LZW (method 2)."}},
    .min_positional = 1,
    .max_positional = 1,
    .run = RunBuild,
});

}  // namespace
}  // namespace lumo::cli
