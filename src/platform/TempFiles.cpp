#include "platform/TempFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Exceptions.h"

namespace lumo {

std::string GetTempDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = (dir && *dir) ? dir : "/tmp";
  if (result.back() != '/') result += '/';
  return result;
}

std::string CreateTempFile(const std::string& prefix) {
  std::string pattern = GetTempDir() + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) RaiseFileCreateError(pattern, errno);
  ::close(fd);
  return std::string(name.data());
}

}  // namespace lumo
