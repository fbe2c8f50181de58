// The desktop program's main form (see Unit1.cpp).
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace lumo::app {

class TForm1 {
 public:
  // Builds the window, installs the message hooks and runs FormCreate.
  void Create();
  // Remembers the executable's folder.
  void FormCreate();
  // Asks for a picture and runs GeneratePdf with it; a cancelled dialog does nothing.
  void Button1Click();
  // The generation run; true when the report ran to the end, false on any error (shown).
  bool GeneratePdf(const std::string& file_name);

  std::string ExeDir;  // ends in "/"

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* button_ = nullptr;
};

}  // namespace lumo::app
