#include "app/cli/PdfOptions.h"

namespace lumo::cli {

std::vector<OptionSpec> PdfOptionSpecs() {
  return {
      {"compress", 0, "", "Compress page contents and font programs (Flate)."},
      {"embed-fonts", 0, "", "Embed the TrueType fonts whose licence allows it."},
      {"stream", 0, "", "Write each page at once instead of buffering the document."},
      {"pages", 0, "SELECTION", "Write only these pages, e.g. \"1-3,7\"."},
      {"quality", 0, "N", "JPEG quality of images, 1 to 100 (default 90)."},
      {"title", 0, "TEXT", "Document title."},
      {"author", 0, "TEXT", "Document author."},
      {"subject", 0, "TEXT", "Document subject."},
      {"keywords", 0, "TEXT", "Document keywords."},
      {"creator", 0, "TEXT", "Creating application (default: the report engine)."},
  };
}

std::vector<OptionSpec> WithPdfOptions(std::vector<OptionSpec> own) {
  for (OptionSpec& spec : PdfOptionSpecs()) own.push_back(std::move(spec));
  return own;
}

namespace {

int QualityOption(const Arguments& args) {
  const std::string text = args.Value("quality").value_or("90");
  size_t used = 0;
  int quality = 0;
  try {
    quality = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || quality < 1 || quality > 100)
    throw UsageError{"option '--quality' needs a whole number from 1 to 100, not '" + text + "'"};
  return quality;
}

// Document information stays UTF-8: the PDF file writes it in Unicode, so characters
// outside the ANSI code page are kept.
std::string TextOption(const Arguments& args, const char* name) {
  return args.Value(name).value_or("");
}

}  // namespace

PdfSettings PdfSettingsFrom(const Arguments& args) {
  PdfSettings settings;
  settings.compress = args.Has("compress");
  settings.embed_fonts = args.Has("embed-fonts");
  settings.stream = args.Has("stream");
  settings.image_quality = QualityOption(args);
  settings.pages = args.Value("pages").value_or("");
  settings.title = TextOption(args, "title");
  settings.author = TextOption(args, "author");
  settings.subject = TextOption(args, "subject");
  settings.keywords = TextOption(args, "keywords");
  settings.creator = TextOption(args, "creator");
  return settings;
}

std::string PdfOutputName(const std::string& input) {
  const size_t slash = input.rfind('/');
  const size_t dot = input.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return input.substr(0, dot) + ".pdf";
  return input + ".pdf";
}

}  // namespace lumo::cli
