// `lumo dump PROJECT.lum [-o FILE]`: the text form of a project file, so that report designs
// can be read and edited without a designer (`lumo build` turns the text back into a file).
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmText.h"
#include "script/LcListing.h"

namespace lumo::cli {
namespace {

bool IsModuleFileName(const std::string& name) {
  return name.size() > 4 && SameText(name.substr(name.size() - 4), ".lmc");
}

int RunDump(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::string& project_name = args.Positional()[0];
  const auto output = args.Value("output");
  if (output) RefuseOverwritingInput(*output, {project_name});
  InstallModuleListing();
  TMemoryStream project;
  {
    TFileStream file(Utf8ToAnsi(project_name), fmOpenRead);
    project.LoadFromStream(file);
  }
  std::string text;
  std::vector<std::string> damage;
  try {
    text = IsModuleFileName(project_name) ? ModuleFileListing(project.Bytes())
                                          : DumpProjectText(project.Bytes(), &damage);
  } catch (const ELumoException& e) {
    throw ELumoException(project_name + ": " + e.what());
  }
  for (const std::string& place : damage) {
    err << "lumo: warning: " << project_name << " is damaged: it " << place << "\n";
  }
  if (!output || *output == "-") {
    out << text;
    return kSuccess;
  }
  ReplaceFile(Utf8ToAnsi(*output), text.data(), text.size());
  return kSuccess;
}

const CommandRegistration kDump(Command{
    .name = "dump",
    .synopsis = "dump PROJECT.lum|MODULE.lmc [-o FILE]",
    .summary = "Write the text form of a report project file.",
    .description =
        "Writes a readable, hand-editable text of the whole project PROJECT.lum: the header,\n"
        "the script modules, every item with its component tree and every stored property\n"
        "in stored order, and defined data (string lists, pictures, modules) in a compact\n"
        "text encoding. `lumo build` turns the text back into the same bytes. Parts that\n"
        "have no readable form (classes this program does not know, damaged data) are kept\n"
        "as bytes, and a warning on stderr says where the file is damaged. The text goes to\n"
        "standard output unless -o names a file; the file is replaced only once the whole\n"
        "text is written. A script module file (.lmc) is shown as its listing\n"
        "(docs/module-listing.md).",
    .options = {{"output", 'o', "FILE",
                 "Write the text to FILE instead of standard output (\"-\": standard output)."}},
    .min_positional = 1,
    .max_positional = 1,
    .run = RunDump,
});

}  // namespace
}  // namespace lumo::cli
