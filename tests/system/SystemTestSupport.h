// Helpers of the report system tests: a scratch folder, file checks, outside commands, a
// recorder of override-protocol calls and a small two-page report.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/KwBase.h"
#include "system/KwSystem.h"

namespace lumo::systest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "lumo-systest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names of the entries, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Points $TMPDIR at a folder while alive.
class TTempDirScope {
 public:
  explicit TTempDirScope(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TTempDirScope() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TTempDirScope(const TTempDirScope&) = delete;
  TTempDirScope& operator=(const TTempDirScope&) = delete;

 private:
  std::optional<std::string> old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command; returns its exit status and its standard output.
inline int RunCommand(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes every override call as "window:mode" into a shared log.
inline TLmSystemEvent RecordCalls(std::vector<std::string>& log, const std::string& window) {
  return [&log, window](TLmSystem*, TOverrideMode mode, TForm*&) {
    log.push_back(window + ":" + EnumInfo<TOverrideMode>().Identifier(static_cast<int>(mode)));
  };
}

inline TBaseReport& CanvasOf(TObject* sender) {
  return *dynamic_cast<TBaseReport*>(sender);
}

// A report system for file output through a renderer: no setup window, no printer.
inline void PrepareFileRun(TLmSystem& system, TKWRender* renderer, const std::string& output) {
  system.SetDefaultDest(TReportDest::rdFile);
  system.SetUseNativeOutput(false);
  system.SetSystemSetups(system.SystemSetups().Exclude(TSystemSetup::ssAllowSetup));
  system.SetFileRenderer(renderer);
  system.SetOutputFileName(output);
}

// Prints one word per page on the given number of pages.
inline TNotifyEvent PrintWords(std::vector<std::string> words) {
  return [words](TObject* sender) {
    TBaseReport& canvas = CanvasOf(sender);
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) canvas.NewPage();
      canvas.GotoXY(1.0, 1.0);
      canvas.PrintLeft(words[i], 1.0);
    }
  };
}

// Whether some log line contains text.
inline bool LogHas(const std::vector<std::string>& log, const std::string& text) {
  for (const auto& line : log) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lumo::systest
