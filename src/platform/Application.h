// The process-wide application object: the executable's path, the hook through which long
// runs let the user interface process its events, and the message boxes. The desktop
// program installs its event pump and dialogs; the command line prints to stderr and
// answers message boxes with their default button.
#pragma once

#include <functional>
#include <string>

namespace lumo {

// Buttons and results of the platform's message boxes.
enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint16_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
};
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

class TApplication {
 public:
  using ProcessMessagesHook = std::function<void()>;
  using ShowMessageHook = std::function<void(const std::string& text)>;
  // Reports a problem the run goes on past, without stopping the user.
  using WarningHook = std::function<void(const std::string& text)>;
  // Shows a question and answers with one of the buttons' results.
  using MessageDlgHook = std::function<int(const std::string& text, TMsgDlgType type,
                                           uint16_t buttons, int default_result)>;

  // The full path of the running executable, and its folder with a trailing "/".
  std::string ExeName() const;
  std::string ExePath() const;

  void ProcessMessages() const;
  void ShowMessage(const std::string& text) const;
  // A warning on stderr ("warning: " and the text, unless a program installs its own form).
  void Warn(const std::string& text) const;
  int MessageDlg(const std::string& text, TMsgDlgType type, uint16_t buttons,
                 int default_result) const;

  void SetProcessMessagesHook(ProcessMessagesHook hook) { process_messages_ = std::move(hook); }
  void SetShowMessageHook(ShowMessageHook hook) { show_message_ = std::move(hook); }
  void SetWarningHook(WarningHook hook) { warning_ = std::move(hook); }
  void SetMessageDlgHook(MessageDlgHook hook) { message_dlg_ = std::move(hook); }

  bool Terminated() const { return terminated_; }
  void Terminate() { terminated_ = true; }

 private:
  ProcessMessagesHook process_messages_;
  ShowMessageHook show_message_;
  WarningHook warning_;
  MessageDlgHook message_dlg_;
  bool terminated_ = false;
};

TApplication& Application();

// "ShowMessage" of the platform, through the application's hook.
void ShowMessage(const std::string& text);

}  // namespace lumo
