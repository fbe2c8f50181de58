#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/StrUtils.h"

namespace lumo {

namespace {

struct LanguageEntry {
  const char* prefix;  // "ja" or "ja_JP"; the longest matching prefix wins
  uint16_t locale_id;
  uint16_t code_page;
};

// Locale identifiers and ANSI code pages of the languages the platform knows best.
constexpr LanguageEntry kLanguages[] = {
    {"en", 1033, 1252},    {"en_GB", 2057, 1252}, {"en_AU", 3081, 1252}, {"en_CA", 4105, 1252},
    {"de", 1031, 1252},    {"de_AT", 3079, 1252}, {"de_CH", 2055, 1252}, {"fr", 1036, 1252},
    {"fr_CA", 3084, 1252}, {"fr_BE", 2060, 1252}, {"fr_CH", 4108, 1252}, {"es", 3082, 1252},
    {"es_MX", 2058, 1252}, {"it", 1040, 1252},    {"nl", 1043, 1252},    {"nl_BE", 2067, 1252},
    {"pt", 2070, 1252},    {"pt_BR", 1046, 1252}, {"sv", 1053, 1252},    {"da", 1030, 1252},
    {"nb", 1044, 1252},    {"no", 1044, 1252},    {"nn", 2068, 1252},    {"fi", 1035, 1252},
    {"is", 1039, 1252},    {"ca", 1027, 1252},    {"eu", 1069, 1252},    {"ga", 2108, 1252},
    {"pl", 1045, 1250},    {"cs", 1029, 1250},    {"sk", 1051, 1250},    {"hu", 1038, 1250},
    {"sl", 1060, 1250},    {"hr", 1050, 1250},    {"ro", 1048, 1250},    {"sq", 1052, 1250},
    {"ru", 1049, 1251},    {"uk", 1058, 1251},    {"be", 1059, 1251},    {"bg", 1026, 1251},
    {"sr", 3098, 1251},    {"mk", 1071, 1251},    {"el", 1032, 1253},    {"tr", 1055, 1254},
    {"he", 1037, 1255},    {"ar", 1025, 1256},    {"fa", 1065, 1256},    {"et", 1061, 1257},
    {"lv", 1062, 1257},    {"lt", 1063, 1257},    {"vi", 1066, 1258},    {"th", 1054, 874},
    {"ja", 1041, 932},     {"ko", 1042, 949},     {"zh", 2052, 936},     {"zh_CN", 2052, 936},
    {"zh_SG", 4100, 936},  {"zh_TW", 1028, 950},  {"zh_HK", 3076, 950},
};

std::string IconvName(uint16_t code_page) {
  switch (code_page) {
    case 932:
      return "CP932";
    case 936:
      return "GBK";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    case 874:
      return "CP874";
    default:
      return "CP" + std::to_string(code_page);
  }
}

// One conversion through iconv; unconvertible input is replaced, never dropped silently.
std::string Convert(std::string_view text, const std::string& from, const std::string& to,
                    const char* replacement) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Unknown code page: fall back to Windows-1252.
    cd = iconv_open(to == "UTF-8" ? "UTF-8" : "CP1252", from == "UTF-8" ? "UTF-8" : "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  }
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one input character and go on.
      out += replacement;
      // iconv may report a failure after taking the whole input (an incomplete sequence
      // at the end); there is nothing left to skip then.
      if (in_left == 0) break;
      size_t skip = 1;
      if (from == "UTF-8") {
        size_t pos = 0;
        NextUtf8(std::string_view(in, in_left), pos);
        skip = pos;
      }
      skip = std::min(skip, in_left);
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

TSystemLocale LocaleFromName(std::string_view posix_name) {
  const std::string name(posix_name.substr(0, posix_name.find_first_of(".@")));
  const LanguageEntry* best = nullptr;
  size_t best_length = 0;
  for (const auto& entry : kLanguages) {
    const std::string_view prefix(entry.prefix);
    if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // A language prefix must end at the territory separator.
    if (name.size() > prefix.size() && name[prefix.size()] != '_') continue;
    if (prefix.size() > best_length) {
      best = &entry;
      best_length = prefix.size();
    }
  }
  if (!best) return {};
  return {best->locale_id, best->code_page};
}

TSystemLocale LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleFromName(value);
  }
  return {};
}

static const TSystemLocale& ProcessLocale() {
  static const TSystemLocale locale = LocaleFromEnvironment();
  return locale;
}

uint16_t GetUserDefaultLCID() {
  return ProcessLocale().LocaleId;
}
uint16_t GetACP() {
  return ProcessLocale().AnsiCodePage;
}

uint8_t CharSetOfCodePage(uint16_t code_page) {
  switch (code_page) {
    case 932:
      return 128;
    case 949:
      return 129;
    case 1361:
      return 130;
    case 936:
      return 134;
    case 950:
      return 136;
    case 1253:
      return 161;
    case 1254:
      return 162;
    case 1258:
      return 163;
    case 1255:
      return 177;
    case 1256:
      return 178;
    case 1257:
      return 186;
    case 1251:
      return 204;
    case 874:
      return 222;
    case 1250:
      return 238;
    default:
      return 0;
  }
}

uint16_t CodePageOfCharSet(uint8_t char_set) {
  switch (char_set) {
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 1:
      return GetACP();
    default:
      return 1252;
  }
}

std::string AnsiToUtf8(std::string_view text, uint16_t code_page) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  return Convert(text, IconvName(code_page), "UTF-8", "\xEF\xBF\xBD");
}

std::string Utf8ToAnsi(std::string_view text, uint16_t code_page) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  return Convert(text, "UTF-8", IconvName(code_page), "?");
}

bool IsDoubleByteCodePage(uint16_t code_page) {
  return code_page == 932 || code_page == 936 || code_page == 949 || code_page == 950;
}

bool IsLeadByte(uint8_t byte, uint16_t code_page) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

const std::array<char32_t, 256>& CodePageTable(uint16_t code_page) {
  static std::mutex lock;
  static std::map<uint16_t, std::array<char32_t, 256>> tables;
  std::lock_guard guard(lock);
  auto it = tables.find(code_page);
  if (it != tables.end()) return it->second;
  std::array<char32_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    if (code < 0x80) {
      table[code] = static_cast<char32_t>(code);
      continue;
    }
    if (IsLeadByte(static_cast<uint8_t>(code), code_page)) continue;
    const char byte = static_cast<char>(code);
    const std::string utf8 = Convert(std::string_view(&byte, 1), IconvName(code_page), "UTF-8", "");
    size_t pos = 0;
    const char32_t cp = utf8.empty() ? 0 : NextUtf8(utf8, pos);
    table[code] = cp == 0xFFFD ? 0 : cp;
  }
  return tables.emplace(code_page, table).first->second;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t NextUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + extra >= text.size()) {
    pos = text.size();
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      pos += i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  pos += extra + 1;
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

namespace {

// Simple upper-case mapping of the letters the single-byte code pages hold.
char32_t UpperCodePoint(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0xB5) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x137) return c & 1 ? c - 1 : c;
  if (c >= 0x139 && c <= 0x148) return c & 1 ? c : c - 1;
  if (c >= 0x14A && c <= 0x177) return c & 1 ? c - 1 : c;
  if (c >= 0x179 && c <= 0x17E) return c & 1 ? c : c - 1;
  if (c == 0x192) return 0x191;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0x490 && c <= 0x4BF) return c & 1 ? c - 1 : c;
  return c;
}

using TCaseTable = std::array<char, 256>;

TCaseTable BuildUpperTable(uint16_t code_page) {
  TCaseTable table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<char>(b);
  for (int b = 'a'; b <= 'z'; ++b) table[b] = static_cast<char>(b - 32);
  if (IsDoubleByteCodePage(code_page)) return table;  // only the ASCII letters there
  const std::array<char32_t, 256>& chars = CodePageTable(code_page);
  for (int b = 0x80; b < 256; ++b) {
    const char32_t upper = UpperCodePoint(chars[b]);
    if (upper == chars[b]) continue;
    for (int u = 0x80; u < 256; ++u) {
      if (chars[u] == upper) {
        table[b] = static_cast<char>(u);
        break;
      }
    }
  }
  return table;
}

}  // namespace

const std::array<char, 256>& AnsiUpperTable() {
  static const TCaseTable table = BuildUpperTable(GetACP());
  return table;
}

std::string AnsiUpperCase(std::string_view text) {
  const TCaseTable& table = AnsiUpperTable();
  std::string out(text);
  for (char& c : out) c = table[static_cast<uint8_t>(c)];
  return out;
}

}  // namespace lumo
