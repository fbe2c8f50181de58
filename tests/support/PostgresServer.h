// A throw-away PostgreSQL server for the tests that read a real database: a cluster made
// with initdb in a fresh temporary folder, listening only on a unix socket in that folder
// (no TCP port, nothing shared with other test runs), run as the unprivileged "postgres"
// user (or "nobody") when the tests run as root, and stopped and removed at process exit.
// It starts on first use; when it cannot start, Error() says why and callers fail.
#pragma once

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace lumo::test {

class TPostgresServer {
 public:
  static TPostgresServer& Instance() {
    static TPostgresServer server;
    return server;
  }

  // The connection string of the running server, or "" when it could not start.
  const std::string& ConnInfo() const { return conninfo_; }
  const std::string& Error() const { return error_; }

  ~TPostgresServer() { Stop(); }

 private:
  TPostgresServer() { Start(); }

  static std::string BinDir() {
    glob_t found{};
    std::string dir;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
      std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
      std::sort(paths.begin(), paths.end());
      dir = paths.back().substr(0, paths.back().size() - 6);  // keeps the "/" before "initdb"
    }
    globfree(&found);
    return dir;
  }

  void Start() {
    const std::string bin = BinDir();
    if (bin.empty()) {
      error_ = "no PostgreSQL server is installed (package postgresql)";
      return;
    }
    char pattern[] = "/tmp/lumo_pg_XXXXXX";
    if (!mkdtemp(pattern)) {
      error_ = "no temporary folder for the cluster";
      return;
    }
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* user = getpwnam("postgres");
      if (!user) user = getpwnam("nobody");
      if (!user || chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = "no unprivileged user to run the server as";
        return;
      }
      as_user_ = std::string("runuser -u ") + user->pw_name + " -- ";
    }
    int status = 0;
    const std::string init = Shell(as_user_ + bin + "initdb -D " + dir_ +
                                       "/data -A trust -U lumo -E UTF8 --locale=C --no-sync",
                                   &status);
    if (status != 0) {
      error_ = "initdb failed: " + init;
      return;
    }
    const std::string start =
        Shell(as_user_ + bin + "pg_ctl -D " + dir_ + "/data -l " + dir_ +
                  "/server.log -w -t 60 -o \"-k " + dir_ +
                  " -c listen_addresses='' -c fsync=off -c max_connections=20\" start",
              &status);
    if (status != 0) {
      error_ = "the server did not start: " + start + Shell("cat " + dir_ + "/server.log");
      return;
    }
    bin_ = bin;
    conninfo_ = "host=" + dir_ + " port=5432 user=lumo dbname=postgres";
  }

  void Stop() {
    if (!bin_.empty()) {
      Shell(as_user_ + bin_ + "pg_ctl -D " + dir_ + "/data -m immediate -w stop");
      bin_.clear();
    }
    if (!dir_.empty()) {
      Shell("rm -rf " + dir_);
      dir_.clear();
    }
    conninfo_.clear();
  }

  std::string dir_;
  std::string bin_;
  std::string as_user_;
  std::string conninfo_;
  std::string error_;
};

}  // namespace lumo::test
