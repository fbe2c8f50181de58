#include "app/cli/CommandLine.h"

#include <algorithm>
#include <exception>
#include <ostream>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace lumo::cli {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

CommandRegistration::CommandRegistration(Command command) {
  Commands().push_back(std::move(command));
}

std::optional<std::string> Arguments::Value(const std::string& option) const {
  auto it = values_.find(option);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Arguments::Values(const std::string& option) const {
  auto it = all_values_.find(option);
  return it == all_values_.end() ? std::vector<std::string>{} : it->second;
}

namespace {

const OptionSpec* FindOption(const Command& command, const std::string& name, char short_name) {
  for (const OptionSpec& o : command.options) {
    if ((!name.empty() && o.name == name) || (short_name && o.short_name == short_name)) return &o;
  }
  return nullptr;
}

void PrintProgramHelp(std::ostream& out) {
  out << "usage: lumo COMMAND [OPTIONS] [ARGUMENTS]\n\n"
         "Lumo turns report projects into PDF files and shows what a report generated.\n\n"
         "Commands:\n";
  std::vector<const Command*> sorted;
  for (const Command& c : Commands()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  for (const Command* c : sorted) {
    std::string name = "  " + c->name;
    name.resize(std::max<size_t>(name.size() + 2, 14), ' ');
    out << name << c->summary << "\n";
  }
  out << "\nRun 'lumo COMMAND --help' for the options of a command.\n";
}

void PrintCommandHelp(const Command& c, std::ostream& out) {
  out << "usage: lumo " << c.synopsis << "\n\n" << c.description << "\n";
  if (c.options.empty()) return;
  out << "\nOptions:\n";
  for (const OptionSpec& o : c.options) {
    std::string left = "  ";
    if (o.short_name) left += std::string("-") + o.short_name + ", ";
    left += "--" + o.name;
    if (!o.value_name.empty()) left += " " + o.value_name;
    left.resize(std::max<size_t>(left.size() + 2, 28), ' ');
    out << left << o.help << "\n";
  }
  out << "  -h, --help                Show this help.\n";
}

}  // namespace

Arguments Parse(const Command& command, const std::vector<std::string>& args) {
  Arguments result;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      result.positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name;
    char short_name = 0;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
    } else {
      short_name = arg[1];
      if (arg.size() > 2) inline_value = arg.substr(2);
    }
    const OptionSpec* spec = FindOption(command, name, short_name);
    if (!spec) throw UsageError{"unknown option '" + arg + "'"};
    if (spec->value_name.empty()) {
      if (inline_value) throw UsageError{"option '--" + spec->name + "' takes no value"};
      result.values_[spec->name] = "";
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        throw UsageError{"option '--" + spec->name + "' needs a value " + spec->value_name};
      }
      inline_value = args[++i];
    }
    result.values_[spec->name] = *inline_value;
    result.all_values_[spec->name].push_back(*inline_value);
  }
  if (result.positional_.size() < command.min_positional) {
    throw UsageError{"missing argument"};
  }
  if (result.positional_.size() > command.max_positional) {
    throw UsageError{"unexpected argument '" + result.positional_[command.max_positional] + "'"};
  }
  return result;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintProgramHelp(err);
    return kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintProgramHelp(out);
    return kSuccess;
  }
  const auto& commands = Commands();
  auto it = std::find_if(commands.begin(), commands.end(),
                         [&](const Command& c) { return c.name == args[0]; });
  if (it == commands.end()) {
    err << "lumo: unknown command '" << args[0] << "' (see 'lumo --help')\n";
    return kUsage;
  }
  const Command& command = *it;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
    PrintCommandHelp(command, out);
    return kSuccess;
  }
  try {
    const Arguments parsed = Parse(command, rest);
    return command.run(parsed, out, err);
  } catch (const UsageError& e) {
    err << "lumo " << command.name << ": " << e.message << "\nusage: lumo " << command.synopsis
        << "\n";
    return kUsage;
  } catch (const EAbort&) {
    err << "lumo: cancelled\n";
    return kFailure;
  } catch (const std::exception& e) {
    err << "lumo: " << AnsiToUtf8(e.what()) << "\n";
    return kFailure;
  }
}

}  // namespace lumo::cli
