// The PDF renderer's options shared by `lumo render` and `lumo pdf`: their help entries,
// the default output name and the parsing of the values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/CommandLine.h"
#include "data/KwConServe.h"
#include "data/LmDataBinding.h"
#include "platform/Bitmap.h"

namespace lumo::cli {

struct PdfSettings {
  bool compress = false;
  bool embed_fonts = false;
  bool stream = false;
  int image_quality = 90;
  std::string pages;  // page selection, "" = all
  uint64_t max_picture_pixels = kDefaultMaxPicturePixels;
  // Document information in UTF-8 (the PDF file holds it in Unicode); "" = not given.
  std::string title, author, subject, keywords, creator;
};

// The entries of --compress, --embed-fonts, --stream, --pages, --quality,
// --max-picture-pixels and the document information options, for a command's option table.
std::vector<OptionSpec> PdfOptionSpecs();
// A command's own options followed by the PDF options.
std::vector<OptionSpec> WithPdfOptions(std::vector<OptionSpec> own);
// Reads those options; a bad --quality, --pages or --max-picture-pixels is a usage error
// naming the option, found before anything is read or written.
PdfSettings PdfSettingsFrom(const Arguments& args);
// The entries of --db, --bind, --csv, --csv-encoding, --csv-type, --param and --sql-param,
// for the commands that run a report.
std::vector<OptionSpec> DataOptionSpecs();
// Reads them (values in the ANSI code page); a value without "NAME=" is a usage error.
TLumoDataBindingOptions DataBindingFrom(const Arguments& args);
// The entries of --data-wait and --provider-wait, for the commands that read served
// connections.
std::vector<OptionSpec> ServedWaitOptionSpecs();
// Reads them; a value that is not a number of seconds is a usage error.
TServedWaits ServedWaitsFrom(const Arguments& args);
// The --param values as name and value.
std::vector<std::pair<std::string, std::string>> ReportParamsFrom(const Arguments& args);

// The output name when -o is not given: the input's name with the extension ".pdf".
std::string PdfOutputName(const std::string& input);

}  // namespace lumo::cli
