#include "platform/Exceptions.h"

#include <cstring>

namespace lumo {

void RaiseReadError() {
  throw EReadError(messages::kReadError);
}
void RaiseWriteError() {
  throw EWriteError(messages::kWriteError);
}
void RaiseInvalidCast() {
  throw EInvalidCast(messages::kInvalidCast);
}

void RaiseClassNotFound(const std::string& class_name) {
  throw EClassNotFound("Class " + class_name + " not found");
}

void RaiseListIndexError(long long index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string SysErrorMessage(int error_code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  return text;
}

void RaiseFileCreateError(const std::string& file_name, int error_code) {
  throw EFCreateError("Cannot create file \"" + file_name + "\". " + SysErrorMessage(error_code));
}

void RaiseFileOpenError(const std::string& file_name, int error_code) {
  throw EFOpenError("Cannot open file \"" + file_name + "\". " + SysErrorMessage(error_code));
}

void RaiseLastOSError(int error_code) {
  throw EOSError("System Error.  Code: " + std::to_string(error_code) + ".\n" +
                 SysErrorMessage(error_code));
}

}  // namespace lumo
