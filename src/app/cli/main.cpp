// Entry of the command-line program: arguments arrive in UTF-8 and the engine's texts are in
// the ANSI code page; the commands convert at their edges.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return lumo::cli::Run(args, std::cout, std::cerr);
}
