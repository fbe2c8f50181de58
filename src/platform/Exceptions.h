// The exception hierarchy of the engine. Every error a user can meet is one of these,
// carrying a message that names what went wrong; EAbort is the silent abort of a
// cancelled run and is never shown.
#pragma once

#include <exception>
#include <string>

namespace lumo {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

#define LUMO_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {               \
   public:                                 \
    using Base::Base;                      \
  }

// A cancelled run: callers stop quietly, nothing is reported.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

LUMO_DECLARE_EXCEPTION(EStreamError, Exception);
LUMO_DECLARE_EXCEPTION(EReadError, EStreamError);
LUMO_DECLARE_EXCEPTION(EWriteError, EStreamError);
LUMO_DECLARE_EXCEPTION(EFCreateError, EStreamError);
LUMO_DECLARE_EXCEPTION(EFOpenError, EStreamError);
LUMO_DECLARE_EXCEPTION(EConvertError, Exception);
LUMO_DECLARE_EXCEPTION(EClassNotFound, Exception);
LUMO_DECLARE_EXCEPTION(EInvalidCast, Exception);
LUMO_DECLARE_EXCEPTION(EListError, Exception);
LUMO_DECLARE_EXCEPTION(EStringListError, EListError);
LUMO_DECLARE_EXCEPTION(EComponentError, Exception);
LUMO_DECLARE_EXCEPTION(EPropertyError, Exception);
LUMO_DECLARE_EXCEPTION(EOSError, Exception);

// The platform's fixed message texts.
namespace messages {
inline constexpr const char* kReadError = "Stream read error";
inline constexpr const char* kWriteError = "Stream write error";
inline constexpr const char* kInvalidCast = "Invalid class typecast";
}  // namespace messages

[[noreturn]] void RaiseReadError();
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseInvalidCast();
// "Class NAME not found"
[[noreturn]] void RaiseClassNotFound(const std::string& class_name);
// "List index out of bounds (N)"
[[noreturn]] void RaiseListIndexError(long long index);
// "Cannot create file "NAME". REASON" / "Cannot open file "NAME". REASON"; the reason
// is the text of the system error code.
[[noreturn]] void RaiseFileCreateError(const std::string& file_name, int error_code);
[[noreturn]] void RaiseFileOpenError(const std::string& file_name, int error_code);
// "System Error.  Code: N.\nTEXT"
[[noreturn]] void RaiseLastOSError(int error_code);
std::string SysErrorMessage(int error_code);

}  // namespace lumo
