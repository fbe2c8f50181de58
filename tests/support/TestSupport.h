// Helpers shared by the test programs: scratch file names, running a command line with its
// output, whole-file reads and writes, and running `lumo` in-process.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"

namespace lumo::test {

// A file name in the temporary folder, unique to this process.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/lumo_test_" + std::to_string(getpid()) + "_" +
         name;
}

// Runs a shell command and returns what it wrote to stdout and stderr.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int code = pipe ? pclose(pipe) : -1;
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return text;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {});
}

inline bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A new empty folder in the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = TempPath("dirXXXXXX");
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    if (!path_.empty()) Shell("rm -rf '" + path_ + "'");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file system of a few kilobytes (tmpfs), to see what a full disk does; Mounted() is
// false where the test may not mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int kilobytes) {
    if (folder_.Path().empty()) return;
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    mounted_ = mount("tmpfs", folder_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(folder_.Path().c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return folder_.File(name); }
  // The names in the folder.
  std::string Listing() const { return Shell("ls -A '" + folder_.Path() + "'"); }

 private:
  TempFolder folder_;
  bool mounted_ = false;
};

struct LumoOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command-line program in-process with the given arguments.
inline LumoOutcome RunLumo(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = cli::Run(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace lumo::test
