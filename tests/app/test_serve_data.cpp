// `lumo serve-data` and `lumo pdf` as two real processes: a report read from a provider
// process gives the document of the same report read in process; a provider killed, stopped
// or doubled, a client started before its provider and a taken control lock each end the
// run in time with a message; the objects are private to the user and removed at the end.
// Every test works in its own namespace, so runs beside each other do not meet.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DataProject.h"
#include "data/KwConIpc.h"
#include "support/TestSupport.h"

namespace lumo {
namespace {

using test::ReadFile;
using test::TempPath;

std::string LumoProgram() {
  const char* dir = std::getenv("LUMO_BUILD_DIR");
  return std::string(dir && *dir ? dir : ".") + "/bin/lumo";
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A child process running `lumo ARGS` (or `PREFIX... lumo ARGS`), its stdout and stderr
// in one file; killed when still running at the end.
class TChild {
 public:
  TChild(const std::vector<std::string>& args, std::string log,
         const std::vector<std::string>& prefix = {})
      : log_(std::move(log)) {
    std::vector<std::string> argv = prefix;
    argv.push_back(LumoProgram());
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> raw;
      for (std::string& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
  }
  // A process still running is asked to end (a provider then removes its objects).
  ~TChild() {
    if (!running_) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    Wait(10);
  }
  pid_t Pid() const { return pid_; }
  std::string Log() const { return FileText(log_); }
  void Signal(int sig) const { kill(pid_, sig); }
  // The exit status, or -1 when the process did not end within seconds (it is killed).
  int Wait(double seconds) {
    const auto start = Clock::now();
    while (running_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        running_ = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (SecondsSince(start) > seconds) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        running_ = false;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // True once the log holds text, within seconds.
  bool WaitForLog(const std::string& text, double seconds) const {
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool running_ = true;
};

// The file without what depends on the moment of the run: its dates, and the identifier
// that is a hash of the whole content.
std::string Masked(const std::string& pdf) {
  std::string masked =
      std::regex_replace(pdf, std::regex("/(Creation|Mod)Date \\(D:[^)]*\\)"), "/$1Date ()");
  return std::regex_replace(masked, std::regex("/ID \\[<[0-9A-F]*> <[0-9A-F]*>\\]"), "/ID []");
}

class ServeData : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    space = "t" + std::to_string(getpid()) + "n" + std::to_string(++count);
    setenv("LUMO_DATA_NAMESPACE", space.c_str(), 1);
    test::SaveDataProject(project);
    test::MakeSqlite(db, test::kTable);
  }
  void TearDown() override {
    // What a killed process of this test left behind.
    for (const std::string& name : SharedObjects()) std::remove(name.c_str());
    const std::string folder = PrivateDataFolder();
    for (const std::string& file : {space + ".control", space + "-"}) {
      test::Shell("rm -f '" + folder + "/" + file + "'*");
    }
    for (const std::string& f : {project, db, pdf, local_pdf}) std::remove(f.c_str());
    for (int i = 0; i < logs; ++i) std::remove(Log(i).c_str());
    unsetenv("LUMO_DATA_NAMESPACE");
  }

  std::string Log(int i) const { return TempPath(space + "_" + std::to_string(i) + ".log"); }
  std::string NextLog() { return Log(logs++); }

  // A provider of "sales" over the table; started when it says so.
  std::unique_ptr<TChild> StartProvider(const std::string& query = "SELECT * FROM sales") {
    auto child = std::make_unique<TChild>(
        std::vector<std::string>{"serve-data", "--db", "sqlite:" + db, "--bind", "sales=" + query},
        NextLog());
    EXPECT_TRUE(child->WaitForLog("serving sales", 20)) << child->Log();
    return child;
  }
  std::unique_ptr<TChild> StartClient(std::vector<std::string> extra = {},
                                      const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = {"pdf", project, "-o", pdf};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TChild>(args, NextLog(), prefix);
  }
  // The object names in /dev/shm of this test's namespace.
  std::vector<std::string> SharedObjects() const {
    const std::string start = "lumo-" + std::to_string(geteuid()) + "-" + space + "-";
    std::vector<std::string> names;
    DIR* dir = opendir("/dev/shm");
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
      const std::string name = entry->d_name;
      if (name.rfind(start, 0) == 0 || name.rfind("sem." + start, 0) == 0) {
        names.push_back("/dev/shm/" + name);
      }
    }
    if (dir) closedir(dir);
    return names;
  }

  std::string space;
  std::string project = TempPath("serve.lum");
  std::string db = TempPath("serve.db");
  std::string pdf = TempPath("serve.pdf");
  std::string local_pdf = TempPath("serve_local.pdf");
  int logs = 0;
};

TEST_F(ServeData, ServedRunGivesTheInProcessDocumentAndRemovesItsObjects) {
  TChild local({"pdf", project, "-o", local_pdf, "--db", "sqlite:" + db}, NextLog());
  ASSERT_EQ(local.Wait(60), 0) << local.Log();

  auto provider = StartProvider();
  EXPECT_EQ(SharedObjects().size(), 3u);  // the block and the two signals
  auto client = StartClient();
  ASSERT_EQ(client->Wait(60), 0) << client->Log();
  const std::string served = FileText(pdf);
  ASSERT_NE(served.find("%PDF-1.3"), std::string::npos);
  EXPECT_EQ(Masked(served), Masked(FileText(local_pdf)));
  EXPECT_NE(test::Shell("pdftotext -q '" + pdf + "' -").find("Name Ann owes 2.5 for nothing"),
            std::string::npos);

  provider->Signal(SIGTERM);
  EXPECT_EQ(provider->Wait(10), 0) << provider->Log();
  EXPECT_TRUE(SharedObjects().empty());
}

// A provider frozen while the report waits for it, then killed: the report ends with the
// provider's end; the next provider removes what the killed one left.
TEST_F(ServeData, KilledProviderEndsTheRunAndItsObjectsGoAtTheNextStart) {
  auto provider = StartProvider();
  provider->Signal(SIGSTOP);
  const auto start = Clock::now();
  auto client = StartClient({"--data-wait", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  provider->Signal(SIGKILL);
  EXPECT_EQ(client->Wait(20), 1);
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_NE(client->Log().find("The provider of the data connection \"sales\""), std::string::npos)
      << client->Log();
  EXPECT_NE(client->Log().find("ended without answering"), std::string::npos);
  provider->Wait(5);
  EXPECT_EQ(SharedObjects().size(), 3u);  // left by the killed provider

  auto next = StartProvider();
  const std::string next_pid = std::to_string(next->Pid());
  for (const std::string& name : SharedObjects()) {
    EXPECT_NE(name.find("-" + next_pid + "-"), std::string::npos) << name << " was left behind";
  }
  next->Signal(SIGINT);
  EXPECT_EQ(next->Wait(10), 0);
  EXPECT_TRUE(SharedObjects().empty());
}

TEST_F(ServeData, ProviderThatStopsAnsweringEndsTheRunAtTheWaitLimit) {
  auto provider = StartProvider();
  provider->Signal(SIGSTOP);
  const auto start = Clock::now();
  auto client = StartClient({"--data-wait", "1"});
  EXPECT_EQ(client->Wait(20), 1);
  EXPECT_LT(SecondsSince(start), 8);
  EXPECT_NE(client->Log().find("The data connection \"sales\" of process " +
                               std::to_string(provider->Pid()) + " did not answer within 1"),
            std::string::npos)
      << client->Log();
  EXPECT_FALSE(test::Exists(pdf));
  provider->Signal(SIGCONT);
}

TEST_F(ServeData, TwoProvidersOfOneNameAreRefused) {
  auto first = StartProvider();
  auto second = StartProvider();
  EXPECT_NE(second->Log().find("also served by process " + std::to_string(first->Pid())),
            std::string::npos)
      << second->Log();
  auto client = StartClient({"--data-wait", "10"});
  EXPECT_EQ(client->Wait(30), 1);
  EXPECT_NE(client->Log().find("Duplicate data connections found with name \"sales\""),
            std::string::npos)
      << client->Log();
  EXPECT_FALSE(test::Exists(pdf));
}

// Without a wait the run stops at once; with one it waits for the provider that starts later.
TEST_F(ServeData, ClientStartedBeforeItsProvider) {
  auto alone = StartClient();
  EXPECT_EQ(alone->Wait(20), 1);
  EXPECT_NE(alone->Log().find("bound to nothing"), std::string::npos) << alone->Log();

  auto client = StartClient({"--provider-wait", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto provider = StartProvider("SELECT * FROM sales WHERE id = 2");
  ASSERT_EQ(client->Wait(40), 0) << client->Log();
  EXPECT_NE(test::Shell("pdftotext -q '" + pdf + "' -").find("Name Bob owes 10 for nothing"),
            std::string::npos);
}

// The control lock held elsewhere: the command line answers the retry question with its
// default, so the run ends with a message instead of asking again.
TEST_F(ServeData, TakenControlEndsTheRunWithAMessage) {
  auto provider = StartProvider();
  const std::string lock = PrivateDataFolder() + "/" + space + ".control";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0) << lock;
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto start = Clock::now();
  auto client = StartClient();
  EXPECT_EQ(client->Wait(30), 1);
  EXPECT_LT(SecondsSince(start), 15);
  EXPECT_NE(client->Log().find("Unable to gain control of LUMO Data Communication System for the "
                               "data connection \"sales\""),
            std::string::npos)
      << client->Log();
  close(fd);
}

// Another user (nobody, when the tests run as root) can open none of the objects and reads
// no rows: its report finds no provider.
TEST_F(ServeData, ObjectsArePrivateToTheirUser) {
  auto provider = StartProvider();
  const std::vector<std::string> objects = SharedObjects();
  ASSERT_EQ(objects.size(), 3u);
  for (const std::string& name : objects) {
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(info.st_uid, geteuid()) << name;
  }
  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs the tests to run as root";
  ASSERT_EQ(test::Shell("command -v runuser").empty(), false) << "runuser is missing";
  for (const std::string& name : objects) {
    int status = 0;
    const std::string out =
        test::Shell("runuser -u nobody -- sh -c 'exec 3<>\"" + name + "\"'", &status);
    EXPECT_NE(status, 0) << name << " opened by nobody: " << out;
  }
  chmod(project.c_str(), 0644);
  auto other = StartClient({}, {"runuser", "-u", "nobody", "--"});
  EXPECT_EQ(other->Wait(30), 1);
  EXPECT_NE(other->Log().find("bound to nothing"), std::string::npos) << other->Log();
  EXPECT_FALSE(test::Exists(pdf));
}

}  // namespace
}  // namespace lumo
