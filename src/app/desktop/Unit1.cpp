// The desktop program's main window: one button, "Execute", that asks for a picture, puts
// it into every bitmap component of Report1.Page1 of Vindel.lum beside the program, runs
// Report1 and writes test.pdf beside the program. Failures are shown in a message box.
// While a report runs, a small status window shows the report system's status line and
// offers Cancel; the window keeps processing events between drawing operations.
#include "app/desktop/Unit1.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "app/common/PdfRun.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace lumo::app {

namespace {

GtkWidget* g_main_window = nullptr;

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// The platform's simple message box: the text and one OK button. The text also goes to
// stderr, where it can be found in logs.
void ShowMessageBox(const std::string& ansi_text) {
  const std::string text = AnsiToUtf8(ansi_text);
  std::fprintf(stderr, "lumo-app: %s\n", text.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_main_window), GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "lumo-app");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int AskMessageBox(const std::string& ansi_text, TMsgDlgType type, uint16_t buttons,
                  int default_result) {
  const std::string text = AnsiToUtf8(ansi_text);
  const GtkMessageType kind = type == TMsgDlgType::mtWarning        ? GTK_MESSAGE_WARNING
                              : type == TMsgDlgType::mtError        ? GTK_MESSAGE_ERROR
                              : type == TMsgDlgType::mtConfirmation ? GTK_MESSAGE_QUESTION
                                                                    : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_main_window), GTK_DIALOG_MODAL, kind,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "lumo-app");
  struct Button {
    uint16_t flag;
    const char* label;
    int result;
  };
  for (const Button& b :
       {Button{mbYes, "_Yes", mrYes}, Button{mbNo, "_No", mrNo}, Button{mbOK, "_OK", mrOk},
        Button{mbRetry, "_Retry", mrRetry}, Button{mbIgnore, "_Ignore", mrIgnore},
        Button{mbAbort, "_Abort", mrAbort}, Button{mbCancel, "_Cancel", mrCancel}}) {
    if (buttons & b.flag) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.result);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_result);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer < 0 ? (buttons & mbCancel ? mrCancel : default_result) : answer;
}

// The report's status window: the status line and a Cancel button.
class StatusWindow {
 public:
  StatusWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Report Status");
    gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(g_main_window));
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 90);
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    label_ = gtk_label_new("");
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { CancelRun(); }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), label_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), cancel, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
  }
  ~StatusWindow() { gtk_widget_destroy(window_); }

  void Show(const std::string& status) {
    gtk_label_set_text(GTK_LABEL(label_), AnsiToUtf8(status).c_str());
    PumpEvents();
  }

 private:
  GtkWidget* window_;
  GtkWidget* label_;
};

bool g_running = false;

}  // namespace

void TForm1::FormCreate() {
  ExeDir = Application().ExePath();
}

bool TForm1::GeneratePdf(const std::string& file_name) {
  if (g_running) return false;  // a second click while a report runs is ignored
  g_running = true;
  gtk_widget_set_sensitive(button_, FALSE);
  StatusWindow status;
  PdfRunOptions options;
  options.project_file = ExeDir + "/Vindel.lum";
  options.output_file = ExeDir + "/test.pdf";
  options.report_name = "Report1";
  options.bitmap_file = file_name;
  options.bitmap_page = "Report1.Page1";
  options.on_status = [&](const std::string& line) { status.Show(line); };
  bool result = false;
  try {
    RunPdf(options);
    result = true;
  } catch (const EAbort&) {
    // A cancelled run is silent.
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  }
  gtk_widget_set_sensitive(button_, TRUE);
  g_running = false;
  return result;
}

void TForm1::Button1Click() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Open", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "BMP");
  gtk_file_filter_add_pattern(filter, "*.[bB][mM][pP]");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) chosen = Utf8ToAnsi(name);
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  if (chosen.empty()) return;
  PumpEvents();
  GeneratePdf(chosen);
}

void TForm1::Create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_main_window = window_;
  gtk_window_set_title(GTK_WINDOW(window_), "Form1");
  gtk_window_set_default_size(GTK_WINDOW(window_), 583, 281);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* fixed = gtk_fixed_new();
  button_ = gtk_button_new_with_label("Execute");
  gtk_widget_set_size_request(button_, 94, 34);
  gtk_fixed_put(GTK_FIXED(fixed), button_, 235, 96);
  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer form) {
                     static_cast<TForm1*>(form)->Button1Click();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  Application().SetProcessMessagesHook(PumpEvents);
  Application().SetShowMessageHook(ShowMessageBox);
  Application().SetWarningHook([](const std::string& text) {
    std::fprintf(stderr, "lumo-app: warning: %s\n", AnsiToUtf8(text).c_str());
  });
  Application().SetMessageDlgHook(AskMessageBox);
  FormCreate();
  gtk_widget_show_all(window_);
}

}  // namespace lumo::app
