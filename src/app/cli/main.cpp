// Entry of the command-line program: arguments arrive in UTF-8 and the engine's texts are in
// the ANSI code page; the commands convert at their edges. Messages the engine would show
// in a box become warnings on stderr, and questions take their default answer. SIGINT and
// SIGTERM remove the temporary files of unfinished outputs. Data connections that no
// binding of a run provides may come from `lumo serve-data`.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"
#include "data/KwConServe.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"

int main(int argc, char** argv) {
  lumo::InstallOutputCleanup();
  // Connections may be served by other processes of this user.
  lumo::SetDataTransport(lumo::MakeProcessTransport());
  lumo::Application().SetShowMessageHook([](const std::string& text) {
    std::cerr << "lumo: warning: " << lumo::AnsiToUtf8(text) << "\n";
  });
  lumo::Application().SetWarningHook([](const std::string& text) {
    std::cerr << "lumo: warning: " << lumo::AnsiToUtf8(text) << "\n";
  });
  std::vector<std::string> args(argv + 1, argv + argc);
  return lumo::cli::Run(args, std::cout, std::cerr);
}
