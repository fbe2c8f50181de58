// One run from a project file to a PDF file, as the desktop program's "Execute" and the
// command line's `lumo pdf` do it: open the project, select a report, optionally put a
// picture into every bitmap component (and one into every metafile component) of one page,
// run the report through a report system to the file destination with the PDF renderer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/LmDataBinding.h"

#include "platform/Bitmap.h"

namespace lumo::app {

struct PdfRunOptions {
  std::string project_file;                   // the .lum file
  std::string output_file;                    // the PDF to write ("-": standard output)
  std::string report_name;                    // "" = the project's active report
  std::optional<std::string> bitmap_file;     // picture for the bitmap components
  std::string bitmap_page = "Report1.Page1";  // page whose bitmaps receive it
  std::optional<std::string> metafile_file;   // picture for the metafile components of it
  std::optional<std::string> snapshot_file;   // also keep the snapshot here
  std::string modules_folder;                 // script module files; "" = the project file's folder
  bool no_scripts = false;                    // run with the code of every event skipped
  uint64_t script_budget = 0;  // instructions one script run may execute; 0 = the default
  // PDF renderer settings.
  bool compress = false;
  bool embed_fonts = false;
  bool stream = false;  // streaming instead of buffered document (and snapshot in a temp file)
  int image_quality = 90;
  std::string pages;                                      // page selection, "" = all
  int64_t max_picture_pixels = kDefaultMaxPicturePixels;  // larger pictures are refused
  // Document information in UTF-8.
  std::string title, author, subject, keywords, creator;
  // Where the report's data connections come from, and the report parameters.
  TLumoDataBindingOptions data;
  std::vector<std::pair<std::string, std::string>> report_params;
  // Called with the status line of the run (e.g. "Generating page 3").
  std::function<void(const std::string& status)> on_status;
};

struct PdfRunResult {
  int report_pages = 0;   // pages the report generated
  int written_pages = 0;  // pages the PDF received
};

// Runs the report and records every page it generates. The PDF (and the snapshot) replace
// their files only when the run is complete: a failure or a cancel leaves them as they
// were. Throws lumo::Exception with a message for the user on failure (also when the page
// selection selects no page) and lumo::EAbort when the run was cancelled through CancelRun.
PdfRunResult RunPdf(const PdfRunOptions& options);
// Asks the running report (if any) to stop at its next printing operation.
void CancelRun();

}  // namespace lumo::app
