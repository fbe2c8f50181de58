// `lumo dump PROJECT.lum [-o FILE]`: the text form of a project file, so that report designs
// can be read and edited without a designer (`lumo build` turns the text back into a file).
#include <cstdio>
#include <ostream>

#include "app/cli/CommandLine.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "project/LmText.h"

namespace lumo::cli {
namespace {

int RunDump(const Arguments& args, std::ostream& out, std::ostream&) {
  const std::string& project_name = args.Positional()[0];
  TMemoryStream project;
  {
    TFileStream file(Utf8ToAnsi(project_name), fmOpenRead);
    project.LoadFromStream(file);
  }
  std::string text;
  try {
    text = DumpProjectText(project.Bytes());
  } catch (const ELumoException& e) {
    throw ELumoException(project_name + ": " + e.what());
  }
  const auto output = args.Value("output");
  if (!output) {
    out << text;
    return kSuccess;
  }
  // Written beside the target first, so that a failure leaves no half-written text.
  const std::string target = Utf8ToAnsi(*output);
  const std::string temporary = target + ".part";
  try {
    TFileStream file(temporary, fmCreate);
    file.WriteString(text);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw EFCreateError("Cannot create file \"" + *output + "\"");
  }
  return kSuccess;
}

const CommandRegistration kDump(Command{
    .name = "dump",
    .synopsis = "dump PROJECT.lum [-o FILE]",
    .summary = "Write the text form of a report project file.",
    .description =
        "Writes a readable, hand-editable text of the whole project PROJECT.lum: the header,\n"
        "the script modules, every item with its component tree and every stored property\n"
        "in stored order, and defined data (string lists, pictures, modules) in a compact\n"
        "text encoding. `lumo build` turns the text back into the same bytes. Parts that\n"
        "have no readable form (classes this program does not know, damaged data) are kept\n"
        "as bytes. The text goes to standard output unless -o names a file.",
    .options = {{"output", 'o', "FILE", "Write the text to FILE instead of standard output."}},
    .min_positional = 1,
    .max_positional = 1,
    .run = RunDump,
});

}  // namespace
}  // namespace lumo::cli
