// The command-line program's frame: a table of commands with their help texts, the option
// parser shared by all commands, and the exit-status convention (0 success, 1 failure with
// one message on stderr beginning "lumo: ", 2 usage error).
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::cli {

enum ExitStatus : int { kSuccess = 0, kFailure = 1, kUsage = 2 };

// A usage error: wrong or missing arguments. Reported with the command's usage line.
struct UsageError {
  std::string message;
};

struct OptionSpec {
  std::string name;        // long name without "--"
  char short_name = 0;     // one-letter form, or 0
  std::string value_name;  // "" for a flag
  std::string help;
};

// Parsed arguments of one command.
class Arguments {
 public:
  bool Has(const std::string& option) const { return values_.count(option) != 0; }
  std::optional<std::string> Value(const std::string& option) const;
  // Every value of an option given more than once, in command-line order.
  std::vector<std::string> Values(const std::string& option) const;
  const std::vector<std::string>& Positional() const { return positional_; }

  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> all_values_;
  std::vector<std::string> positional_;
};

struct Command {
  std::string name;
  std::string synopsis;     // "inspect FILE.snp"
  std::string summary;      // one line for the command list
  std::string description;  // paragraphs for `lumo COMMAND --help`
  std::vector<OptionSpec> options;
  size_t min_positional = 0;
  size_t max_positional = 0;
  std::function<int(const Arguments&, std::ostream& out, std::ostream& err)> run;
};

// Every command of the program; commands add themselves in their own source files.
std::vector<Command>& Commands();
struct CommandRegistration {
  explicit CommandRegistration(Command command);
};

Arguments Parse(const Command& command, const std::vector<std::string>& args);
// Runs the program with argv[1..]; returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lumo::cli
