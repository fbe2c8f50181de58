// The command-line frame: help texts, exit statuses and option parsing.
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli/CommandLine.h"
#include "support/TestSupport.h"

namespace lumo::cli {
namespace {

using test::RunLumo;

Command EchoCommand() {
  Command c;
  c.name = "echo-test";
  c.synopsis = "echo-test [-o FILE] WORD";
  c.summary = "Repeats a word.";
  c.description = "Repeats WORD.";
  c.options = {{"output", 'o', "FILE", "Where to write."}, {"loud", 0, "", "Shout."}};
  c.min_positional = 1;
  c.max_positional = 1;
  c.run = [](const Arguments& a, std::ostream& out, std::ostream&) {
    if (a.Positional()[0] == "fail") throw std::runtime_error("the word was \"fail\"");
    out << a.Positional()[0] << (a.Has("loud") ? "!" : "") << a.Value("output").value_or("");
    return 0;
  };
  return c;
}

const CommandRegistration kEcho(EchoCommand());

TEST(CommandLine, ExitStatusesAndMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_start;
  };
  const Case cases[] = {
      {{"echo-test", "hi"}, 0, "hi", ""},
      {{"echo-test", "--loud", "-o", "x.pdf", "hi"}, 0, "hi!x.pdf", ""},
      {{"echo-test", "--output=y", "hi"}, 0, "hiy", ""},
      {{"echo-test", "fail"}, 1, "", "lumo: the word was \"fail\"\n"},
      {{"echo-test"}, 2, "", "lumo echo-test: missing argument"},
      {{"echo-test", "a", "b"}, 2, "", "lumo echo-test: unexpected argument 'b'"},
      {{"echo-test", "--colour", "a"}, 2, "", "lumo echo-test: unknown option '--colour'"},
      {{"echo-test", "a", "-o"}, 2, "", "lumo echo-test: option '--output' needs a value FILE"},
      {{"echo-test", "--loud=1", "a"}, 2, "", "lumo echo-test: option '--loud' takes no value"},
      {{"no-such"}, 2, "", "lumo: unknown command 'no-such'"},
      {{}, 2, "", "usage: lumo COMMAND"},
      {{"echo-test", "--", "-o"}, 0, "-o", ""},
  };
  for (const Case& c : cases) {
    const auto o = RunLumo(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err.rfind(c.err_start, 0), 0u) << o.err;
  }
}

TEST(CommandLine, HelpListsCommandsAndOptions) {
  const auto all = RunLumo({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("echo-test"), std::string::npos);
  EXPECT_NE(all.out.find("Repeats a word."), std::string::npos);
  const auto one = RunLumo({"echo-test", "--help"});
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("usage: lumo echo-test [-o FILE] WORD"), std::string::npos);
  EXPECT_NE(one.out.find("-o, --output FILE"), std::string::npos);
}

}  // namespace
}  // namespace lumo::cli
