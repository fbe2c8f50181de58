// Entry of the desktop program: initialise GTK, create the main form, run the event loop
// until the window closes. SIGINT and SIGTERM remove the temporary file of a test.pdf being
// written.
#include <gtk/gtk.h>

#include "app/desktop/Unit1.h"
#include "platform/Streams.h"

int main(int argc, char** argv) {
  lumo::InstallOutputCleanup();
  gtk_init(&argc, &argv);
  lumo::app::TForm1 form;
  form.Create();
  gtk_main();
  return 0;
}
