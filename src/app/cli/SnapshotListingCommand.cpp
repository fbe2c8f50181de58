// `lumo inspect FILE.snp`: a readable listing of a snapshot, so that users and developers
// can see what a report generated.
#include <ostream>

#include "app/cli/CommandLine.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"
#include "snapshot/SnapshotListing.h"

namespace lumo::cli {
namespace {

int RunInspect(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::string& file_name = args.Positional()[0];
  TFileStream file(Utf8ToAnsi(file_name), fmOpenRead);
  try {
    WriteSnapshotListing(file, out);
  } catch (const ESnapshotListing& e) {
    out.flush();
    err << "lumo: " << file_name << ": " << AnsiToUtf8(e.what()) << "\n";
    return kFailure;
  }
  return kSuccess;
}

const CommandRegistration kInspect(Command{
    .name = "inspect",
    .synopsis = "inspect FILE.snp",
    .summary = "List the header, pages and records of a snapshot file.",
    .description =
        "Prints a readable listing of the snapshot FILE.snp: the header fields, each page\n"
        "head with its links, and each record with its operands and byte offset; macro and\n"
        "variable placeholders are shown as such. Every stream version is read. On a damaged\n"
        "file the listing shows what was read, then the error with its byte offset, and the\n"
        "exit status is 1.",
    .options = {},
    .min_positional = 1,
    .max_positional = 1,
    .run = RunInspect,
});

}  // namespace
}  // namespace lumo::cli
