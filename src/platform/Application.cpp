#include "platform/Application.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/CodePage.h"

namespace lumo {

TApplication& Application() {
  static TApplication application;
  return application;
}

void ShowMessage(const std::string& text) {
  Application().ShowMessage(text);
}

std::string TApplication::ExeName() const {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return Utf8ToAnsi(std::string(buffer, static_cast<size_t>(n)));
}

std::string TApplication::ExePath() const {
  const std::string name = ExeName();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
}

void TApplication::ProcessMessages() const {
  if (process_messages_) process_messages_();
}

void TApplication::ShowMessage(const std::string& text) const {
  if (show_message_) {
    show_message_(text);
  } else {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(text).c_str());
  }
}

void TApplication::Warn(const std::string& text) const {
  if (warning_) {
    warning_(text);
  } else {
    std::fprintf(stderr, "warning: %s\n", AnsiToUtf8(text).c_str());
  }
}

int TApplication::MessageDlg(const std::string& text, TMsgDlgType type, uint16_t buttons,
                             int default_result) const {
  if (message_dlg_) return message_dlg_(text, type, buttons, default_result);
  std::fprintf(stderr, "%s\n", AnsiToUtf8(text).c_str());
  return default_result;
}

}  // namespace lumo
