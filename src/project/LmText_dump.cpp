// The dumper of the project text form. It walks the project file as the reader does
// (header, module section, item entries, blocks, component records, property lists) and
// writes each piece in its readable form. Every piece is built back at once and compared
// with the bytes it came from; a piece that does not give the same bytes is written in a
// lower form instead (the raw bytes of an entry, a record, a block's content, the block as
// stored, the rest of the file), so the text always builds the same file.
#include <functional>

#include "platform/CodePage.h"
#include "platform/StrUtils.h"
#include "platform/Streams.h"
#include "project/LmClass.h"
#include "project/LmText.h"
#include "project/LmText_internal.h"
#include "project/LmUtil.h"

namespace lumo {
namespace lmtext {
namespace {

// Thrown inside the dumper when a piece has no structured form.
struct EUnstructured {};

std::string Pad(int indent) {
  return std::string(static_cast<size_t>(indent) * 2, ' ');
}

struct TBlockRead {
  int64_t Start = 0;
  int64_t End = 0;
  uint8_t Method = 0;
  std::vector<uint8_t> Stored;
  std::optional<std::vector<uint8_t>> Content;  // none when it cannot be expanded
};

std::string MethodAttribute(uint8_t method) {
  if (method == kCompressionNone) return "";
  if (method == kCompressionLzw) return " lzw";
  return " method " + std::to_string(method);
}

class TDumper {
 public:
  TDumper(std::vector<uint8_t> bytes, int32_t version)
      : stream_(std::move(bytes)), h_(&stream_), version_(version) {}

  // Where the file is damaged, in words; filled by Project.
  std::vector<std::string> Damage;

  std::string Project();
  // The whole file after its signature as one block of bytes: the form that always builds
  // back, for files whose readable text does not.
  std::string RawProject() {
    return "project\n  rest " + Binary(static_cast<int64_t>(kSignature.size()), stream_.Size(), 1) +
           "\nend\n";
  }
  std::string ReportContent(int indent);
  std::string FormatRecord(int indent, int depth);
  bool AtEnd() { return stream_.Position() == stream_.Size(); }

 private:
  int64_t Pos() { return stream_.Position(); }
  void Seek(int64_t position) { stream_.SetPosition(position); }
  std::vector<uint8_t> Bytes(int64_t from, int64_t to) const {
    const uint8_t* base = stream_.Memory();
    return std::vector<uint8_t>(base + from, base + to);
  }
  std::string Binary(int64_t from, int64_t to, int indent) const {
    return BinaryLiteral(stream_.Memory() + from, static_cast<size_t>(to - from), indent);
  }
  bool Builds(const std::string& text, TFragment kind, const TClassInfo* info, int64_t from,
              int64_t to) const {
    const auto built = BuildFragment(text, kind, info, version_);
    return built && *built == Bytes(from, to);
  }
  static void CheckDepth(int depth) {
    if (depth > kMaxDepth) throw ELumoException("objects nest too deeply");
  }

  // ---- Extents, as the reader takes them --------------------------------------------------

  void SkipPayload() {
    const uint32_t size = h_.GetIndex();
    if (static_cast<int64_t>(size) > stream_.Size() - Pos()) RaiseReadError();
    Seek(Pos() + size);
  }

  void SkipStrings() {
    while (!h_.GetText().empty()) {
    }
  }

  void SkipEntryBody(const std::string& name, const TClassInfo* context, int depth) {
    if (context && IsDefinedProperty(*context, name)) return SkipPayload();
    if (const TPropInfo* p = context ? context->FindProperty(name) : nullptr) {
      return SkipValue(p, depth);
    }
    const int64_t at = Pos();
    const uint8_t first = h_.GetByte();
    Seek(at);
    if (IsKnownDefinedName(name) || first > kTagPersistentList) return SkipPayload();
    SkipValue(nullptr, depth);
  }

  void SkipPropertyList(const TClassInfo* context, int depth) {
    CheckDepth(depth);
    for (;;) {
      const std::string name = h_.GetText();
      if (name.empty()) return;
      SkipEntryBody(name, context, depth);
    }
  }

  static TTypeKind KindOfTag(uint8_t tag) {
    switch (tag) {
      case kTagIdent:
        return TTypeKind::tkEnumeration;
      case kTagPositive:
      case kTagNegative:
      case kTagInt32:
        return TTypeKind::tkInteger;
      case kTagChar:
        return TTypeKind::tkChar;
      case kTagFloat:
        return TTypeKind::tkFloat;
      case kTagString:
        return TTypeKind::tkLString;
      case kTagSet:
        return TTypeKind::tkSet;
      case kTagList:
      case kTagComponentList:
      case kTagPersistentList:
        return TTypeKind::tkClass;
      default:
        throw ELumoException("Invalid property value (tag " + std::to_string(tag) +
                             ") in project file.");
    }
  }

  static const TClassInfo* ItemClass(const TPropInfo* p, const std::string& class_name) {
    if (!p || p->Role != TObjectRole::orPersistentList) return nullptr;
    const TClassInfo* info = GetClass(class_name);
    if (!info || !info->InheritsFrom(TPersistent::StaticClass()) || !info->CanCreate()) {
      return nullptr;
    }
    return info;
  }

  void SkipValue(const TPropInfo* p, int depth) {
    const uint8_t tag = h_.GetByte();
    const TTypeKind kind = p ? p->Kind : KindOfTag(tag);
    switch (kind) {
      case TTypeKind::tkInteger:
        if (tag == kTagPositive || tag == kTagNegative) h_.GetIndex();
        if (tag == kTagInt32) h_.GetInt32();
        return;
      case TTypeKind::tkChar:
        h_.GetByte();
        return;
      case TTypeKind::tkFloat:
        h_.GetExtended();
        return;
      case TTypeKind::tkString:
      case TTypeKind::tkLString:
      case TTypeKind::tkEnumeration:
        h_.GetText();
        return;
      case TTypeKind::tkSet:
        SkipStrings();
        return;
      case TTypeKind::tkClass:
        switch (tag) {
          case kTagIdent:
            h_.GetText();
            return;
          case kTagPositive:
            h_.GetIndex();
            return;
          case kTagList: {
            const TClassInfo* nested =
                p && p->Role == TObjectRole::orPersistent ? p->PropClass() : nullptr;
            SkipPropertyList(nested, depth + 1);
            return;
          }
          case kTagComponentList:
            SkipStrings();
            return;
          case kTagPersistentList:
            for (;;) {
              const std::string class_name = h_.GetText();
              if (class_name.empty()) return;
              h_.GetByte();
              SkipPropertyList(ItemClass(p, class_name), depth + 1);
            }
          default:
            return;
        }
      default:
        if (kind == TTypeKind::tkVariant && p && p->Name == "Tag") return;
        throw ELumoException("Attempt to read invalid property type.  TTypeKind = " +
                             std::to_string(static_cast<int>(kind)));
    }
  }

  void SkipRecord(int depth) {
    CheckDepth(depth);
    h_.GetByte();
    const std::string class_name = h_.GetText();
    h_.GetText();
    const TClassInfo* info = RecordClass(class_name);
    h_.GetByte();
    SkipPropertyList(info, depth);
    const uint32_t children = h_.GetIndex();
    for (uint32_t i = 0; i < children; ++i) SkipRecord(depth + 1);
  }

  // ---- Readable forms ----------------------------------------------------------------

  std::string FormatEntries(const TClassInfo& info, int indent, int depth);
  std::string FormatValue(const std::string& name, const TClassInfo& info, int indent, int depth);
  std::string FormatObjectValue(const TPropInfo& p, uint8_t tag, int indent, int depth);
  std::string FormatPayload(const std::string& name, const std::vector<uint8_t>& payload,
                            int indent);
  std::string ListText(const std::vector<std::string>& elements, const char* open,
                       const char* close) const;

  TBlockRead ReadBlock();
  std::string BlockText(const std::string& head, const std::string& tail, const TBlockRead& block,
                        int indent, const std::function<std::string(TDumper&)>& content,
                        const std::function<bool(const std::string&)>& builds);
  std::string ItemText(int indent);
  std::string ModuleText(int indent);

  TMemoryStream stream_;
  TStreamHelper h_;
  int32_t version_;
};

std::string TDumper::ListText(const std::vector<std::string>& elements, const char* open,
                              const char* close) const {
  std::string out = open;
  for (size_t i = 0; i < elements.size(); ++i) out += (i ? ", " : "") + elements[i];
  return out + close;
}

std::string TDumper::FormatEntries(const TClassInfo& info, int indent, int depth) {
  CheckDepth(depth);
  std::string out;
  for (;;) {
    const int64_t name_start = Pos();
    const std::string name = h_.GetText();
    if (name.empty()) break;
    const int64_t body = Pos();
    SkipEntryBody(name, &info, depth);
    const int64_t end = Pos();
    const std::string head = Pad(indent) + NameLiteral(name) + " = ";

    std::vector<std::string> candidates;
    Seek(body);
    try {
      std::string value = FormatValue(name, info, indent, depth);
      if (Pos() == end) candidates.push_back(head + value);
    } catch (const EUnstructured&) {
    } catch (const Exception&) {
    }
    if (IsDefinedProperty(info, name)) {
      Seek(body);
      const uint32_t size = h_.GetIndex();
      candidates.push_back(head + Binary(Pos(), Pos() + size, indent));
    }
    std::string text = head + "raw " + Binary(body, end, indent);
    for (const auto& candidate : candidates) {
      if (Builds(candidate, TFragment::Entry, &info, name_start, end)) {
        text = candidate;
        break;
      }
    }
    out += text + "\n";
    Seek(end);
  }
  return out;
}

std::string TDumper::FormatValue(const std::string& name, const TClassInfo& info, int indent,
                                 int depth) {
  if (IsDefinedProperty(info, name)) {
    const uint32_t size = h_.GetIndex();
    std::vector<uint8_t> payload(size);
    if (size) h_.GetBuffer(payload.data(), size);
    return FormatPayload(name, payload, indent);
  }
  const TPropInfo* p = info.FindProperty(name);
  if (!p) throw EUnstructured{};
  const uint8_t tag = h_.GetByte();
  switch (p->Kind) {
    case TTypeKind::tkInteger:
      if (tag == kTagPositive) return std::to_string(h_.GetIndex());
      if (tag == kTagNegative) return "-" + std::to_string(h_.GetIndex());
      if (tag == kTagInt32) return std::to_string(h_.GetInt32());
      break;
    case TTypeKind::tkChar:
      if (tag == kTagChar) return "#" + std::to_string(h_.GetByte());
      break;
    case TTypeKind::tkFloat:
      if (tag == kTagFloat) {
        TExtendedBytes bytes;
        h_.GetBuffer(bytes.data(), 10);
        return FloatLiteral(bytes);
      }
      break;
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
      if (tag == kTagString) return StringLiteral(h_.GetText(), indent + 2);
      break;
    case TTypeKind::tkEnumeration:
      if (tag == kTagIdent) {
        const std::string ident = h_.GetText();
        if (p->EnumType && p->EnumType->Ordinal(ident) < 0) break;
        return IdentLiteral(ident, false);
      }
      break;
    case TTypeKind::tkSet:
      if (tag == kTagSet) {
        std::vector<std::string> elements;
        for (std::string e = h_.GetText(); !e.empty(); e = h_.GetText()) {
          elements.push_back(IdentLiteral(e, false));
        }
        return ListText(elements, "[", "]");
      }
      break;
    case TTypeKind::tkClass:
      return FormatObjectValue(*p, tag, indent, depth);
    default:
      break;
  }
  throw EUnstructured{};
}

std::string TDumper::FormatObjectValue(const TPropInfo& p, uint8_t tag, int indent, int depth) {
  if (tag == kTagPositive) {
    if (h_.GetIndex() == 0) return "nil";
    throw EUnstructured{};
  }
  switch (p.Role) {
    case TObjectRole::orComponent:
      if (tag == kTagIdent) return IdentLiteral(h_.GetText(), true);
      break;
    case TObjectRole::orPersistent:
      if (tag == kTagList && p.PropClass()) {
        const std::string inner = FormatEntries(*p.PropClass(), indent + 1, depth + 1);
        return inner.empty() ? "()" : "(\n" + inner + Pad(indent) + ")";
      }
      break;
    case TObjectRole::orComponentList:
      if (tag == kTagComponentList) {
        std::vector<std::string> elements;
        for (std::string e = h_.GetText(); !e.empty(); e = h_.GetText()) {
          if (e == kNilElementName) {
            elements.push_back("nil");
          } else if (IsReferenceWord(e) && !IsKeyword(e)) {
            elements.push_back(e);
          } else {
            elements.push_back(StringLiteral(e));
          }
        }
        return ListText(elements, "<", ">");
      }
      break;
    case TObjectRole::orPersistentList:
      if (tag == kTagPersistentList) {
        std::string out = "items\n";
        for (std::string class_name = h_.GetText(); !class_name.empty();
             class_name = h_.GetText()) {
          const TClassInfo* item = GetClass(class_name);
          if (!item || !IsPlainIdentifier(class_name) || h_.GetByte() != kTagList) {
            throw EUnstructured{};
          }
          out += Pad(indent + 1) + "item " + class_name + "\n";
          out += FormatEntries(*item, indent + 2, depth + 1);
          out += Pad(indent + 1) + "end\n";
        }
        return out + Pad(indent) + "end";
      }
      break;
  }
  throw EUnstructured{};
}

// The listing of module bytes one level deeper than indent, when the script engine gives one.
std::optional<std::string> Listing(const uint8_t* data, size_t size, int indent) {
  if (!ModuleListingHooks.Dump) return std::nullopt;
  return ModuleListingHooks.Dump(std::vector<uint8_t>(data, data + size), indent + 1);
}

std::string TDumper::FormatPayload(const std::string& name, const std::vector<uint8_t>& payload,
                                   int indent) {
  TMemoryStream s(payload);
  const auto rest = [&s] { return s.Size() - s.Position(); };
  const auto tail = [&](int64_t skip) {
    return BinaryLiteral(payload.data() + skip, payload.size() - static_cast<size_t>(skip), indent);
  };
  try {
    if (SameText(name, "Strings") && s.ReadValue<uint8_t>() == 1) {
      std::string lines;
      for (;;) {
        if (s.ReadValue<uint8_t>() == 0) break;
        s.Seek(-1, TSeekOrigin::soCurrent);
        lines += Pad(indent + 1) + StringLiteral(ReadPlatformString(s), indent + 3) + "\n";
      }
      if (rest() == 0) return lines.empty() ? "()" : "(\n" + lines + Pad(indent) + ")";
    } else if (SameText(name, "Params")) {
      const std::string text = ReadPlatformString(s);
      if (rest() == 0) return StringLiteral(text);
    } else if (SameText(name, "Module") && payload.size() >= 4) {
      if (s.ReadValue<int32_t>() == rest()) {
        if (auto listing = Listing(payload.data() + 4, payload.size() - 4, indent)) {
          return "module listing {\n" + *listing + Pad(indent) + "}";
        }
        return "module " + tail(4);
      }
    } else if (SameText(name, "Data") && payload.size() >= 4 && s.ReadValue<int32_t>() == rest()) {
      return "sized " + tail(4);  // a graphic's own data: its file bytes after their size
    } else if (SameText(name, "Data") && !payload.empty()) {
      s.SetPosition(0);
      const uint8_t length = s.ReadValue<uint8_t>();
      std::string class_name(length, '\0');
      s.ReadBuffer(class_name.data(), length);
      const int32_t stored = s.ReadValue<int32_t>();
      const int64_t skip = s.Position();
      if ((class_name == "TBitmap" && stored == rest()) ||
          (class_name == "TMetafile" && stored >= 4 && stored - 4 == rest())) {
        return "picture " + class_name + " " + tail(skip);
      }
    }
  } catch (const Exception&) {
  }
  return BinaryLiteral(payload.data(), payload.size(), indent);
}

std::string TDumper::FormatRecord(int indent, int depth) {
  CheckDepth(depth);
  const int64_t start = Pos();
  const uint8_t tag = h_.GetByte();
  const std::string class_name = h_.GetText();
  const std::string name = h_.GetText();
  const TClassInfo* info = RecordClass(class_name);
  bool structured = tag == 0 && info && IsPlainIdentifier(class_name);
  if (structured) structured = h_.GetByte() == kTagList;
  if (!structured) {
    Seek(start);
    SkipRecord(depth);
    return Pad(indent) + "record " + Binary(start, Pos(), indent) + "\n";
  }
  std::string out = Pad(indent) + "object " + (name.empty() ? "''" : NameLiteral(name)) + ": " +
                    class_name + "\n";
  out += FormatEntries(*info, indent + 1, depth + 1);
  const uint32_t children = h_.GetIndex();
  for (uint32_t i = 0; i < children; ++i) out += FormatRecord(indent + 1, depth + 1);
  return out + Pad(indent) + "end\n";
}

// ---- Blocks, items and the file --------------------------------------------------------

TBlockRead TDumper::ReadBlock() {
  TBlockRead block;
  block.Start = Pos();
  block.Method = h_.GetByte();
  const int32_t size = h_.GetInt32();
  if (size < 0 || size > stream_.Size() - Pos()) RaiseReadError();
  block.Stored = Bytes(Pos(), Pos() + size);
  Seek(Pos() + size);
  block.End = Pos();
  if (block.Method == kCompressionNone) {
    block.Content = block.Stored;
  } else if (block.Method == kCompressionLzw) {
    try {
      TMemoryStream source(block.Stored);
      TMemoryStream content;
      DecompressStream(block.Method, source, content);
      block.Content = content.TakeBytes();
    } catch (const Exception&) {
    }
  }
  return block;
}

std::string TDumper::BlockText(const std::string& head, const std::string& tail,
                               const TBlockRead& block, int indent,
                               const std::function<std::string(TDumper&)>& content,
                               const std::function<bool(const std::string&)>& builds) {
  const std::string attr = MethodAttribute(block.Method);
  if (block.Content) {
    if (content) {
      try {
        TDumper inner(*block.Content, version_);
        std::string body = content(inner);
        if (inner.AtEnd()) {
          std::string text = head + attr + "\n" + body + tail;
          if (builds(text)) return text;
        }
      } catch (const EUnstructured&) {
      } catch (const Exception&) {
      }
    }
    const char* keyword = content ? " raw " : " ";
    std::string text = head + attr + keyword +
                       BinaryLiteral(block.Content->data(), block.Content->size(), indent) + "\n" +
                       tail;
    if (builds(text)) return text;
  }
  return head + attr + " stored " +
         BinaryLiteral(block.Stored.data(), block.Stored.size(), indent) + "\n" + tail;
}

std::string TDumper::ModuleText(int indent) {
  const int64_t start = Pos();
  const std::string name = h_.GetText();
  const TBlockRead block = ReadBlock();
  if (block.Content) {
    if (auto listing = Listing(block.Content->data(), block.Content->size(), indent)) {
      const std::string text = Pad(indent) + "module " + NameLiteral(name) +
                               MethodAttribute(block.Method) + " listing {\n" + *listing +
                               Pad(indent) + "}\n";
      if (Builds(text, TFragment::Module, nullptr, start, block.End)) return text;
    }
  }
  return BlockText(Pad(indent) + "module " + NameLiteral(name), "", block, indent, nullptr,
                   [&](const std::string& text) {
                     return Builds(text, TFragment::Module, nullptr, start, block.End);
                   });
}

std::string TDumper::ReportContent(int indent) {
  std::string out;
  if (version_ > kVersionWithActivePage) {
    const std::string active = h_.GetText();
    if (!active.empty()) out += Pad(indent) + "ActivePage = " + NameLiteral(active) + "\n";
  }
  std::vector<std::string> pages;
  const uint32_t page_count = h_.GetIndex();
  for (uint32_t i = 0; i < page_count; ++i) {
    if (h_.GetByte() != 0) throw EUnstructured{};
    pages.push_back(h_.GetText());
  }
  std::vector<std::string> loaded;
  const uint32_t loaded_count = h_.GetIndex();
  for (uint32_t i = 0; i < loaded_count; ++i) loaded.push_back(NameLiteral(h_.GetText()));
  if (!loaded.empty()) out += Pad(indent) + "LoadedPages = " + ListText(loaded, "(", ")") + "\n";
  out += FormatRecord(indent, 0);
  for (const std::string& page : pages) {
    const TBlockRead block = ReadBlock();
    out += BlockText(
        Pad(indent) + "page " + NameLiteral(page), Pad(indent) + "end\n", block, indent,
        [indent](TDumper& d) { return d.FormatRecord(indent + 1, 0); },
        [&](const std::string& text) {
          return Builds(text, TFragment::PageBlock, nullptr, block.Start, block.End);
        });
  }
  return out;
}

std::string TDumper::ItemText(int indent) {
  const int64_t start = Pos();
  const uint8_t kind = h_.GetByte();
  const std::string name = NameLiteral(h_.GetText());
  std::string head = Pad(indent);
  std::function<std::string(TDumper&)> content = [indent](TDumper& d) {
    return d.FormatRecord(indent + 1, 0);
  };
  switch (kind) {
    case kItemDirectDataView:
      head += "dataview " + name;
      break;
    case kItemGlobalPage:
      head += "page " + name;
      break;
    case kItemDataObject: {
      const std::string class_name = h_.GetText();
      const bool known = IsPlainIdentifier(class_name) && GetClass(class_name);
      head += "dataobject " + name + ": " + (known ? class_name : StringLiteral(class_name));
      break;
    }
    default:
      head += "report " + name + (kind == kItemReport ? "" : " kind " + std::to_string(kind));
      content = [indent](TDumper& d) { return d.ReportContent(indent + 1); };
      break;
  }
  const TBlockRead block = ReadBlock();
  if (!block.Content) {
    Damage.push_back("the block at byte " + std::to_string(block.Start) +
                     " cannot be decompressed; it is kept as stored");
  }
  return BlockText(head, Pad(indent) + "end\n", block, indent, content,
                   [&](const std::string& text) {
                     return Builds(text, TFragment::Item, nullptr, start, block.End);
                   });
}

std::string TDumper::Project() {
  std::string out = "project\n";
  const auto rest = [&](int64_t from) {
    Damage.push_back("cannot be read from byte " + std::to_string(from) + " on; the remaining " +
                     std::to_string(stream_.Size() - from) + " bytes are kept as bytes");
    return out + "  rest " + Binary(from, stream_.Size(), 1) + "\nend\n";
  };
  Seek(static_cast<int64_t>(kSignature.size()));
  int64_t at = Pos();
  try {
    version_ = h_.GetInt32();
    const uint8_t header_code = h_.GetByte();
    out += "  Version = " + std::to_string(version_) + "\n";
    if (header_code != 0) out += "  HeaderCode = " + std::to_string(header_code) + "\n";
  } catch (const Exception&) {
    return rest(at);
  }
  if (version_ > kVersionWithModules) {
    at = Pos();
    try {
      std::string modules;
      const uint32_t count = h_.GetIndex();
      for (uint32_t i = 0; i < count; ++i) modules += ModuleText(1);
      out += modules;
    } catch (const Exception&) {
      return rest(at);
    }
  }
  at = Pos();
  try {
    out += "  ActiveReport = " + StringLiteral(h_.GetText()) + "\n";
  } catch (const Exception&) {
    return rest(at);
  }
  at = Pos();
  try {
    std::string record;
    try {
      record = FormatRecord(1, 0);
    } catch (const EUnstructured&) {
      record.clear();
    }
    if (record.empty() || !Builds(record, TFragment::Record, nullptr, at, Pos())) {
      Seek(at);
      SkipRecord(0);
      record = "  record " + Binary(at, Pos(), 1) + "\n";
    }
    out += record;
  } catch (const Exception&) {
    return rest(at);
  }
  while (!AtEnd()) {
    at = Pos();
    try {
      out += ItemText(1);
    } catch (const Exception&) {
      return rest(at);
    }
  }
  return out + "end\n";
}

}  // namespace
}  // namespace lmtext

std::string DumpProjectText(const std::vector<uint8_t>& bytes) {
  return DumpProjectText(bytes, nullptr);
}

std::string DumpProjectText(const std::vector<uint8_t>& bytes, std::vector<std::string>* damage) {
  using namespace lmtext;
  if (bytes.size() < kSignature.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), kSignature.size()) !=
          kSignature) {
    throw ELumoException(
        "Invalid Project Format: the data does not begin with the project signature LUM#26");
  }
  EnsureLumoClassesRegistered();
  TDumper dumper(bytes, 0);
  std::string text = dumper.Project();
  if (damage) *damage = dumper.Damage;
  if (BuildProjectText(text, "dump") == bytes) return text;
  if (damage) damage->push_back("is kept whole as bytes");
  // Some damage can make a piece read back differently than it was checked on its own; the
  // file is then kept whole as bytes rather than lost.
  text = dumper.RawProject();
  if (BuildProjectText(text, "dump") != bytes) {
    throw ELumoException("The project text would not give back the same bytes; nothing dumped.");
  }
  return text;
}

}  // namespace lumo
