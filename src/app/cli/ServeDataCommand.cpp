// `lumo serve-data --db ... --bind NAME=... --csv NAME=...`: offers the bound connections to
// the report processes of the same user until SIGINT or SIGTERM, then removes its objects.
#include <csignal>
#include <ostream>

#include "app/cli/CommandLine.h"
#include "app/cli/PdfOptions.h"
#include "data/KwConServe.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace lumo::cli {
namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) {
  stop_requested = 1;
}

void CatchStopSignals() {
  stop_requested = 0;
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::vector<std::string> BoundNames(const TLumoDataBindingOptions& options) {
  std::vector<std::string> names;
  for (const auto& [name, query] : options.queries) names.push_back(name);
  for (const auto& [name, file] : options.csv_files) names.push_back(name);
  return names;
}

int RunServeData(const Arguments& args, std::ostream& out, std::ostream& err) {
  const TLumoDataBindingOptions options = DataBindingFrom(args);
  const std::vector<std::string> names = BoundNames(options);
  if (names.empty()) throw UsageError{"give at least one connection with --bind or --csv"};
  try {
    TLumoDataBinding binding(options);
    RemoveStaleServedObjects();
    // This main thread does nothing but serve: listeners may run their steps in its place.
    TLumoStepQueue steps(true);
    std::vector<std::unique_ptr<TDataConnectThread>> listeners;
    for (const std::string& name : names) {
      for (const TServedProvider& other : FindServedProviders(name)) {
        if (!other.Runtime) continue;  // a designer's connection is listed apart
        err << "lumo: warning: the connection " << AnsiToUtf8(name) << " is also served by process "
            << other.Pid << "; report processes refuse duplicate connections\n";
      }
      TLmDataSetConnection* connection = binding.Connection(name);
      connection->SetRuntimeVisibility(TRuntimeVisibility::rtEndUser);
      listeners.push_back(std::make_unique<TDataConnectThread>(*connection, steps));
    }
    CatchStopSignals();
    for (const std::string& name : names) out << "serving " << AnsiToUtf8(name) << "\n";
    out << std::flush;
    while (!stop_requested) steps.RunPending(100);
    listeners.clear();
  } catch (const Exception& e) {
    err << "lumo: " << AnsiToUtf8(e.Message()) << "\n";
    return kFailure;
  }
  return kSuccess;
}

std::vector<OptionSpec> ServeOptions() {
  std::vector<OptionSpec> options;
  for (OptionSpec& spec : DataOptionSpecs()) {
    if (spec.name != "param") options.push_back(std::move(spec));
  }
  return options;
}

const CommandRegistration kServeData(Command{
    .name = "serve-data",
    .synopsis = "serve-data [--db DATABASE] --bind NAME=QUERY|--csv NAME=FILE.csv [OPTIONS]",
    .summary = "Serve data connections to report processes of the same user.",
    .description =
        "Binds connection names as `lumo pdf` does (--db, --bind, --csv and their options)\n"
        "and offers them to the report processes of the same user: a `lumo pdf` whose report\n"
        "reads a connection that nothing of its own run binds reads it from here. Prints\n"
        "\"serving NAME\" for every connection once it is offered, then serves until SIGINT\n"
        "or SIGTERM, and removes its shared objects on the way out. LUMO_DATA_NAMESPACE\n"
        "(letters and digits) keeps separate sets of providers and report processes apart.",
    .options = ServeOptions(),
    .min_positional = 0,
    .max_positional = 0,
    .run = RunServeData,
});

}  // namespace
}  // namespace lumo::cli
