// Entry of the desktop program: initialise GTK, create the main form, run the event loop
// until the window closes.
#include <gtk/gtk.h>

#include "app/desktop/Unit1.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  lumo::app::TForm1 form;
  form.Create();
  gtk_main();
  return 0;
}
