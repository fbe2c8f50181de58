#include "app/cli/PdfOptions.h"

#include <limits>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "snapshot/SnpText.h"

namespace lumo::cli {

std::vector<OptionSpec> PdfOptionSpecs() {
  return {
      {"compress", 0, "", "Compress page contents and font programs (Flate)."},
      {"embed-fonts", 0, "", "Embed the TrueType fonts whose licence allows it."},
      {"stream", 0, "", "Write each page at once instead of buffering the document."},
      {"pages", 0, "SELECTION", "Write only these pages, e.g. \"1-3,7\"."},
      {"quality", 0, "N", "JPEG quality of images, 1 to 100 (default 90)."},
      {"max-picture-pixels", 0, "N", "Refuse pictures of more pixels than N (default 100000000)."},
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

// A selection such as "1-3,7", "odd" or "2-": every item a keyword or whole numbers, and
// a range that can hold a page.
std::string PagesOption(const Arguments& args) {
  const std::string text = args.Value("pages").value_or("");
  if (!args.Has("pages")) return text;
  const UsageError bad{"option '--pages' needs page numbers and ranges such as \"1-3,7\", not '" +
                       text + "'"};
  if (text.find_first_not_of(" ,") == std::string::npos) throw bad;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(begin, end - begin);
    begin = end + 1;
    try {
      // An item that accepts no page at all selects nothing ("0", "3-1").
      (void)snp::SelectionAccepts(item, 1);
    } catch (const Exception&) {
      throw bad;
    }
    const size_t dash = item.find('-');
    const auto number = [&](const std::string& part, int empty) {
      const size_t first = part.find_first_not_of(' ');
      if (first == std::string::npos) return empty;
      try {
        return std::stoi(part);
      } catch (const std::exception&) {
        return -1;  // a keyword
      }
    };
    if (dash == std::string::npos) {
      if (number(item, 1) == 0) throw bad;
      continue;
    }
    const int from = number(item.substr(0, dash), 1);
    const int to = number(item.substr(dash + 1), std::numeric_limits<int>::max());
    if (from < 1 || to < from) throw bad;
  }
  return text;
}

uint64_t MaxPicturePixelsOption(const Arguments& args) {
  const std::string text =
      args.Value("max-picture-pixels").value_or(std::to_string(kDefaultMaxPicturePixels));
  size_t used = 0;
  unsigned long long value = 0;
  try {
    value = text.empty() || text[0] == '-' ? 0 : std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value == 0) {
    throw UsageError{"option '--max-picture-pixels' needs a whole number above 0, not '" + text +
                     "'"};
  }
  return value;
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
  settings.pages = PagesOption(args);
  settings.max_picture_pixels = MaxPicturePixelsOption(args);
  settings.title = TextOption(args, "title");
  settings.author = TextOption(args, "author");
  settings.subject = TextOption(args, "subject");
  settings.keywords = TextOption(args, "keywords");
  settings.creator = TextOption(args, "creator");
  return settings;
}

std::vector<OptionSpec> DataOptionSpecs() {
  return {
      {"db", 0, "sqlite:FILE|postgresql:CONNINFO", "The database of the run (read only)."},
      {"bind", 0, "NAME=QUERY|NAME=@FILE.sql", "The connection NAME answers the query's rows."},
      {"csv", 0, "NAME=FILE.csv", "The connection NAME answers the rows of a CSV file."},
      {"csv-encoding", 0, "NAME=utf8|ansi", "The text encoding of that CSV file (default utf8)."},
      {"csv-type", 0, "NAME.COLUMN=TYPE",
       "A CSV column's type (integer, int64, float, "
       "currency, bcd, boolean, date, time, datetime, "
       "string)."},
      {"param", 0, "NAME=VALUE", "A report parameter (PARAM.NAME)."},
      {"sql-param", 0, "NAME=VALUE", "A query parameter, bound as :NAME."},
  };
}

namespace {

std::pair<std::string, std::string> NameValue(const std::string& option, const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw UsageError{"option '--" + option + "' needs NAME=VALUE, not '" + text + "'"};
  }
  return {Utf8ToAnsi(text.substr(0, eq)), Utf8ToAnsi(text.substr(eq + 1))};
}

}  // namespace

TLumoDataBindingOptions DataBindingFrom(const Arguments& args) {
  TLumoDataBindingOptions options;
  const std::vector<std::string> databases = args.Values("db");
  if (databases.size() > 1) throw UsageError{"option '--db' may be given once"};
  if (!databases.empty()) options.database = Utf8ToAnsi(databases[0]);
  for (const std::string& text : args.Values("bind")) {
    options.queries.push_back(NameValue("bind", text));
  }
  for (const std::string& text : args.Values("csv")) {
    options.csv_files.push_back(NameValue("csv", text));
  }
  for (const std::string& text : args.Values("csv-encoding")) {
    const auto [name, value] = NameValue("csv-encoding", text);
    if (value != "utf8" && value != "ansi") {
      throw UsageError{"option '--csv-encoding' takes utf8 or ansi, not '" + value + "'"};
    }
    options.csv_encodings[name] = value == "ansi" ? TCsvEncoding::ceAnsi : TCsvEncoding::ceUtf8;
  }
  for (const std::string& text : args.Values("csv-type")) {
    const auto [key, value] = NameValue("csv-type", text);
    const size_t dot = key.find('.');
    TFieldType type{};
    if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) {
      throw UsageError{"option '--csv-type' needs NAME.COLUMN=TYPE, not '" + text + "'"};
    }
    if (!CsvTypeFromName(value, type)) {
      throw UsageError{"option '--csv-type': '" + value + "' is not a column type"};
    }
    options.csv_types[key.substr(0, dot)][key.substr(dot + 1)] = type;
  }
  for (const std::string& text : args.Values("sql-param")) {
    const auto [name, value] = NameValue("sql-param", text);
    options.sql_params[name] = value;
  }
  return options;
}

std::vector<OptionSpec> ServedWaitOptionSpecs() {
  return {
      {"data-wait", 0, "SECONDS",
       "How long a request to a connection served by another process may take (default 60)."},
      {"provider-wait", 0, "SECONDS",
       "How long to wait for a provider of a connection nothing binds (default 0)."},
  };
}

namespace {

int SecondsOption(const Arguments& args, const char* name, int default_ms) {
  const auto text = args.Value(name);
  if (!text) return default_ms;
  size_t used = 0;
  double seconds = -1;
  try {
    seconds = std::stod(*text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text->size() || !(seconds >= 0 && seconds <= 3600)) {
    throw UsageError{"option '--" + std::string(name) + "' needs a number of seconds from 0 to " +
                     "3600, not '" + *text + "'"};
  }
  return static_cast<int>(seconds * 1000);
}

}  // namespace

TServedWaits ServedWaitsFrom(const Arguments& args) {
  TServedWaits waits;
  waits.RequestMs = SecondsOption(args, "data-wait", waits.RequestMs);
  waits.ProviderMs = SecondsOption(args, "provider-wait", waits.ProviderMs);
  return waits;
}

std::vector<std::pair<std::string, std::string>> ReportParamsFrom(const Arguments& args) {
  std::vector<std::pair<std::string, std::string>> params;
  for (const std::string& text : args.Values("param")) params.push_back(NameValue("param", text));
  return params;
}

std::string PdfOutputName(const std::string& input) {
  const size_t slash = input.rfind('/');
  const size_t dot = input.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return input.substr(0, dot) + ".pdf";
  return input + ".pdf";
}

}  // namespace lumo::cli
