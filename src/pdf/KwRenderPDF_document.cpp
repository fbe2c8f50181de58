// Document level of the PDF renderer: settings, the document objects (catalog, outlines,
// page tree, pages, content streams, procedure set, information), object numbering, the
// buffered and streaming file layouts, cross-reference table and trailer.
#include <algorithm>
#include <cstring>
#include <string>

#include "pdf/KwRenderPDF.h"
#include "platform/DateTime.h"

namespace lumo {

namespace {

constexpr int kKidsPerLine = 25;

// Runs a cleanup when the scope ends, also on an exception.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  ~TScopeExit() { f_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F f_;
};

int DecimalDigits(int value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

const char* PDFEncodingName(TPDFFontEncoding encoding) {
  switch (encoding) {
    case TPDFFontEncoding::feMacRomanEncoding:
      return "MacRomanEncoding";
    case TPDFFontEncoding::feMacExpertEncoding:
      return "MacExpertEncoding";
    case TPDFFontEncoding::feWinAnsiEncoding:
      return "WinAnsiEncoding";
    case TPDFFontEncoding::fePDFDocEncoding:
      return "PDFDocEncoding";
    case TPDFFontEncoding::feStandardEncoding:
      return "StandardEncoding";
  }
  return "WinAnsiEncoding";
}

LUMO_DEFINE_CLASS(TKWPDFDocInfo, TPersistent, [](auto& c) {
  c.Prop("Title", &TKWPDFDocInfo::Title, &TKWPDFDocInfo::SetTitle);
  c.Prop("Author", &TKWPDFDocInfo::Author, &TKWPDFDocInfo::SetAuthor);
  c.Prop("Subject", &TKWPDFDocInfo::Subject, &TKWPDFDocInfo::SetSubject);
  c.Prop("KeyWords", &TKWPDFDocInfo::KeyWords, &TKWPDFDocInfo::SetKeyWords);
  c.Prop("Creator", &TKWPDFDocInfo::Creator, &TKWPDFDocInfo::SetCreator);
  c.Prop("Producer", &TKWPDFDocInfo::Producer, &TKWPDFDocInfo::SetProducer);
})

void TKWPDFDocInfo::Assign(const TPersistent* source) {
  const auto* info = dynamic_cast<const TKWPDFDocInfo*>(source);
  if (!info) {
    TPersistent::Assign(source);
    return;
  }
  title_ = info->title_;
  author_ = info->author_;
  subject_ = info->subject_;
  key_words_ = info->key_words_;
  creator_ = info->creator_;
  producer_ = info->producer_;
}

// ---- objects -------------------------------------------------------------------------

void TKWPDFObject::BeginObject() {
  saved_target_ = owner_->PrintTarget();
  data_.Clear();
  owner_->SetPrintTarget(&data_);
  if (owner_->Streaming() && object_number_ == 0) object_number_ = owner_->NextObjectNumber();
  owner_->PrintLnF("%d 0 obj", object_number_);
}

void TKWPDFObject::EndObject() {
  owner_->PrintLn("endobj");
  owner_->PrintLn();
  data_.SetPosition(0);
  owner_->SetPrintTarget(saved_target_);
}

void TKWPDFCatalog::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /Catalog");
  if (r.Streaming()) {
    r.PrintLn("/Outlines 2 0 R");
    r.PrintLn("/Pages        0 R");
  } else {
    r.PrintLnF("/Outlines %d 0 R", r.Outlines()->ObjectNumber());
    r.PrintLnF("/Pages %d 0 R", r.Pages()->ObjectNumber());
  }
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFOutlines::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /Outlines");
  r.PrintLnF("/Count %d", r.OutlineCount());
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFPages::WriteObject() {
  TLmRenderPDF& r = *Owner();
  // A page without a number was begun but never written (a streamed replay that failed
  // part-way); listing it would refer to a missing object.
  const std::vector<int> numbers = r.PageNumbers();
  std::string kids;
  for (size_t i = 0; i < numbers.size(); ++i) {
    kids += FormatPDF("%d 0 R ", numbers[i]);
    if (i > 0 && i % kKidsPerLine == 0) kids += "\r\n";
  }
  if (!kids.empty()) kids.pop_back();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /Pages");
  r.PrintLnF("/Count %d", static_cast<int>(numbers.size()));
  r.PrintLnF("/Kids [ %s ] ", kids);
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFProcSet::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  if (!r.Streaming() && r.ImageCount() == 0)
    r.PrintLn("[/PDF /Text]");
  else
    r.PrintLn("[/PDF /Text /ImageB /ImageC /ImageI]");
  EndObject();
}

void TKWPDFInfo::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  const TKWPDFDocInfo& info = r.DocInfo();
  const std::pair<const char*, const std::string*> entries[] = {
      {"/Title %s", &info.Title()},     {"/Author %s", &info.Author()},
      {"/Subject %s", &info.Subject()}, {"/Keywords %s", &info.KeyWords()},
      {"/Creator %s", &info.Creator()}, {"/Producer %s", &info.Producer()},
  };
  for (const auto& [format, value] : entries)
    if (!value->empty()) r.PrintLnF(format, PdfTextString(*value));
  // A document is written once: it was last modified when it was created.
  const std::string date = r.Clock ? PdfDateText(r.Clock(), false) : [] {
    const TRunMoment moment = RunMoment();
    return PdfDateText(moment.Seconds, moment.FromEnvironment);
  }();
  r.PrintLnF("/CreationDate (%s)", date);
  r.PrintLnF("/ModDate (%s)", date);
  r.PrintLn(">>");
  EndObject();
}

TKWPDFPageContent::TKWPDFPageContent(TLmRenderPDF* owner) : TKWPDFObject(owner) {
  owner->SetPrintTarget(&stream_);
  owner->PrintLn("2 J");
}

void TKWPDFPageContent::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  stream_.SetPosition(0);
  if (r.UseCompression() && r.OnCompress) {
    TMemoryStream compressed;
    std::string method = "FlateDecode";
    r.OnCompress(&r, stream_, compressed, method);
    r.PrintLn("<<");
    r.PrintLnF("/Length %d", compressed.Size());
    r.PrintLn("/Filter [/" + method + "]");
    r.PrintLn(">>");
    r.PrintLn("stream");
    r.Print(std::string_view(reinterpret_cast<const char*>(compressed.Memory()),
                             static_cast<size_t>(compressed.Size())));
    // The line end keeps "endstream" on its own line; /Length counts only the data.
    r.PrintLn();
  } else {
    r.PrintLnF("<< /Length %d >>", stream_.Size());
    r.PrintLn("stream");
    const std::string_view text(reinterpret_cast<const char*>(stream_.Memory()),
                                static_cast<size_t>(stream_.Size()));
    r.Print(text);
    if (!text.empty() && text.back() != '\n') r.PrintLn();
  }
  stream_.Seek(0, TSeekOrigin::soEnd);
  r.PrintLn("endstream");
  EndObject();
}

void TKWPDFPageContent::Compact() {
  // A stream grown from nothing takes just the room it needs.
  const std::vector<uint8_t> bytes = stream_.TakeBytes();
  stream_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TKWPDFPage::TKWPDFPage(TLmRenderPDF* owner)
    : TKWPDFObject(owner), content_(std::make_unique<TKWPDFPageContent>(owner)) {}

void TKWPDFPage::InvalidateState() {
  TextColorSet = false;
  PenColorSet = false;
  LineWidthSet = false;
  PenStyleSet = false;
  BrushColorSet = false;
  BrushStyleSet = false;
}

void TKWPDFPage::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  r.PrintLn("/Type /Page");
  if (r.Streaming())
    r.PrintLn("/Parent        0 R");
  else
    r.PrintLnF("/Parent %d 0 R", r.Pages()->ObjectNumber());
  WriteResources();
  r.PrintLnF("/MediaBox [0 0 %.0f %.0f]", Width * 72.0, Height * 72.0);
  r.PrintLnF("/Contents %d 0 R", ObjectNumber() + 1);
  if (!links_.empty()) {
    r.PrintLn("/Annots [");
    for (const auto& link : links_) r.PrintLnF("%d 0 R", link->ObjectNumber());
    r.PrintLn("]");
  }
  r.PrintLn(">>");
  EndObject();
}

void TKWPDFPage::WriteResources() {
  TLmRenderPDF& r = *Owner();
  r.PrintLn("/Resources <<");
  if (!used_.Fonts.empty()) {
    r.PrintLn("/Font <<");
    for (const TKWPDFFont* font : used_.Fonts)
      r.PrintLnF("/%s %d 0 R ", font->ResourceName, font->ObjectNumber());
    r.PrintLn(">>");
  }
  if (!used_.Patterns.empty()) {
    r.PrintLn("/Pattern <<");
    for (const TKWPDFPattern* pattern : used_.Patterns)
      r.PrintLnF("/%s %d 0 R ", pattern->ResourceName(), pattern->ObjectNumber());
    r.PrintLn(">>");
  }
  if (!used_.Images.empty()) {
    r.PrintLn("/XObject <<");
    for (const TKWPDFXObject* image : used_.Images)
      r.PrintLnF("/%s %d 0 R", image->Name(), image->ObjectNumber());
    r.PrintLn(">>");
  }
  r.PrintLnF("/ProcSet %d 0 R", r.ProcSet()->ObjectNumber());
  r.PrintLn(">>");
}

namespace {

// Adds the item to the list unless it is there; the last entry is tested first, as
// drawing mostly goes on with what it used last.
template <class T>
void AddOnce(std::vector<T*>& list, T* item) {
  if (!list.empty() && list.back() == item) return;
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

void TKWPDFPage::UseFont(TKWPDFFont* font) {
  AddOnce(used_.Fonts, font);
}

void TKWPDFPage::UsePattern(TKWPDFPattern* pattern) {
  AddOnce(used_.Patterns, pattern);
}

void TKWPDFPage::UseImage(TKWPDFXObject* image) {
  AddOnce(used_.Images, image);
}

void TKWPDFPage::AddLink(const std::string& text, double left, double bottom, double right,
                         double top) {
  if (Owner()->DisableHyperlinks()) return;
  links_.push_back(std::make_unique<TPDFLink>(Owner(), this, text, left, bottom, right, top));
}

TPDFLink::TPDFLink(TLmRenderPDF* owner, TKWPDFPage* page, std::string uri, double left,
                   double bottom, double right, double top)
    : TKWPDFObject(owner),
      page_(page),
      uri_(std::move(uri)),
      left_(left),
      bottom_(bottom),
      right_(right),
      top_(top) {}

void TPDFLink::WriteObject() {
  TLmRenderPDF& r = *Owner();
  BeginObject();
  r.PrintLn("<<");
  // The address is escaped like any literal string: an unbalanced parenthesis or a
  // backslash in it would otherwise break the file's syntax.
  r.PrintLnF("/A << /S /URI /URI (%s) >>", EscapeText(uri_));
  r.PrintLn("/Type /Annot");
  r.PrintLn("/Subtype /Link");
  r.PrintLnF("/Rect [%.4f %.4f %.4f %.4f]", page_->XToPDF(left_), page_->YToPDF(bottom_),
             page_->XToPDF(right_), page_->YToPDF(top_));
  r.PrintLn("/Border [16 16 0]");
  r.PrintLn(">>");
  EndObject();
}

// ---- renderer: settings and output ---------------------------------------------------

LUMO_DEFINE_CLASS(TLmRenderPDF, TKWRenderStream, [](auto& c) {
  c.Prop("EmbedFonts", &TLmRenderPDF::EmbedFonts, &TLmRenderPDF::SetEmbedFonts).Default(false);
  c.Prop("ImageQuality", &TLmRenderPDF::ImageQuality, &TLmRenderPDF::SetImageQuality).Default(90);
  c.Prop("MetafileDPI", &TLmRenderPDF::MetafileDPI, &TLmRenderPDF::SetMetafileDPI).Default(300);
  c.Prop("FontEncoding", &TLmRenderPDF::FontEncoding, &TLmRenderPDF::SetFontEncoding)
      .Default(TPDFFontEncoding::feWinAnsiEncoding);
  c.Prop("DocInfo", &TLmRenderPDF::DocInfoObject, &TLmRenderPDF::SetDocInfoObject);
  c.Prop("BufferDocument", &TLmRenderPDF::BufferDocument, &TLmRenderPDF::SetBufferDocument)
      .Default(true);
  c.Prop("DisableHyperlinks", &TLmRenderPDF::DisableHyperlinks, &TLmRenderPDF::SetDisableHyperlinks)
      .Default(false);
  c.Prop("UseCompression", &TLmRenderPDF::UseCompression, &TLmRenderPDF::SetUseCompression)
      .Default(false);
})

TLmRenderPDF::TLmRenderPDF(TComponent* owner) : TKWRenderStream(owner) {
  SetDisplayName("Adobe Acrobat (PDF)");
  SetFileExtension("*.pdf");
}

TLmRenderPDF::~TLmRenderPDF() = default;

void TLmRenderPDF::SetImageQuality(int v) {
  if (v < 1 || v > 100)
    throw Exception("TLmRenderPDF.ImageQuality: " + std::to_string(v) +
                    " is outside the range 1..100");
  image_quality_ = v;
}

void TLmRenderPDF::PrintFormatted(bool line_end, std::string_view format,
                                  std::initializer_list<TPdfArg> args) {
  format_buffer_.clear();
  AppendFormatPDFArgs(format_buffer_, format, args);
  if (line_end) format_buffer_ += "\r\n";
  Print(format_buffer_);
}

std::string TLmRenderPDF::OutputNameFor(const std::string& file_name) const {
  if (file_name.find('.') != std::string::npos) return file_name;
  const std::string file_extension = FileExtension();
  const size_t dot = file_extension.find('.');
  if (dot == std::string::npos) return file_name;
  std::string extension = file_extension.substr(dot);
  const size_t semicolon = extension.find(';');
  if (semicolon != std::string::npos) extension.resize(semicolon);
  return file_name + extension;
}

void TLmRenderPDF::PrintRender(TStream* stream, const std::string& output_file_name) {
  const std::string name = OutputNameFor(output_file_name);
  SetOutputFileName(name);
  CreateOutputFile(name);
  TScopeExit close([this] { CloseFileStream(); });
  Render(stream);
}

// ---- document lifecycle ---------------------------------------------------------------

void TLmRenderPDF::DocBegin() {
  TStream* output = OutputStream();
  ResetDocument();
  output_stream_ = output;
  font_dirty_ = true;
  if (buffer_document_) {
    buffer_ = std::make_unique<TMemoryStream>();
    doc_stream_ = buffer_.get();
  }
  catalog_ = std::make_unique<TKWPDFCatalog>(this);
  pages_ = std::make_unique<TKWPDFPages>(this);
  AddPage();
  outlines_ = std::make_unique<TKWPDFOutlines>(this);
  proc_set_ = std::make_unique<TKWPDFProcSet>(this);
  start_xref_ = 0;
  font_size_ = 12.0;
  first_page_pending_ = true;
  doc_open_ = true;
  if (!buffer_document_) {
    doc_stream_ = &OpenOutput();
    object_counter_ = 0;
    WriteHeader();
    WriteToDocument(*catalog_);
    WriteToDocument(*outlines_);
    WriteToDocument(*proc_set_);
  }
}

TStream& TLmRenderPDF::OpenOutput() {
  if (output_stream_) return *output_stream_;
  if (OutputFileName().empty())
    throw Exception("TLmRenderPDF: no output file name and no output stream for the document");
  own_file_ = std::make_unique<TFileStream>(OutputFileName(), fmCreate);
  return *own_file_;
}

void TLmRenderPDF::AddPage() {
  auto page = std::make_unique<TKWPDFPage>(this);
  if (current_page_) {
    page->TextColor = current_page_->TextColor;
    page->PenColor = current_page_->PenColor;
    page->BrushColor = current_page_->BrushColor;
    // A streamed page is in the file once it has a number; holding its content until the
    // end would make memory grow with the page count.
    if (Streaming() && current_page_->ObjectNumber() != 0) {
      written_pages_.push_back({current_page_->ObjectNumber(), current_page_->FilePos});
      page_list_.pop_back();
    }
  }
  current_page_ = page.get();
  page_list_.push_back(std::move(page));
}

std::vector<int> TLmRenderPDF::PageNumbers() const {
  std::vector<int> numbers;
  numbers.reserve(written_pages_.size() + page_list_.size());
  for (const TWrittenPage& page : written_pages_) numbers.push_back(page.ObjectNumber);
  for (const auto& page : page_list_)
    if (page->ObjectNumber() != 0) numbers.push_back(page->ObjectNumber());
  return numbers;
}

void TLmRenderPDF::PageBegin() {
  if (!doc_open_) throw Exception("TLmRenderPDF.PageBegin: no document has begun");
  if (first_page_pending_)
    first_page_pending_ = false;
  else
    AddPage();
  current_page_->Width = PaperWidth;
  current_page_->Height = PaperHeight;
}

void TLmRenderPDF::PageEnd() {
  if (!doc_open_) return;
  if (buffer_document_) {
    // The page waits in memory until the document ends.
    current_page_->Content().Compact();
    return;
  }
  TStream* saved = OutputStream();
  WriteUnwrittenImages();
  for (const auto& link : current_page_->Links()) WriteToDocument(*link);
  current_page_->FilePos = doc_stream_->Position();
  WriteToDocument(*current_page_);
  WriteToDocument(current_page_->Content());
  current_page_->Content().FreeStream();
  SetOutputStream(saved);
}

void TLmRenderPDF::DocEnd() {
  if (!doc_open_) return;
  TScopeExit cleanup([this] {
    ResetDocument();
    CloseFileStream();
  });
  if (buffer_document_)
    FinishBuffered();
  else
    FinishStreaming();
}

void TLmRenderPDF::ResetDocument() {
  doc_open_ = false;
  current_page_ = nullptr;
  current_font_ = nullptr;
  page_list_.clear();
  written_pages_.clear();
  font_list_.clear();
  font_choices_.clear();
  pattern_list_.clear();
  pattern_keys_.clear();
  image_list_.clear();
  image_keys_.clear();
  kept_pixel_bytes_ = 0;
  oldest_kept_ = 0;
  deferred_fonts_.clear();
  id_hash_ = TPdfHash();
  catalog_.reset();
  outlines_.reset();
  pages_.reset();
  proc_set_.reset();
  xref_list_.clear();
  doc_stream_ = nullptr;
  buffer_.reset();
  own_file_.reset();
  SetOutputStream(output_stream_);
  output_stream_ = nullptr;
}

void TLmRenderPDF::WriteToDocument(TKWPDFObject& object) {
  const int64_t position = doc_stream_->Position();
  object.WriteObject();
  // Streaming numbers some objects before writing them (the dependents of a font, the
  // fonts written last), so the table is indexed by number, not by writing order.
  if (object.ObjectNumber() <= 0)
    throw Exception("TLmRenderPDF: an object was written before it had a number");
  const auto index = static_cast<size_t>(object.ObjectNumber() - 1);
  if (xref_list_.size() <= index) xref_list_.resize(index + 1, 0);
  xref_list_[index] = position;
  TMemoryStream& data = object.Data();
  id_hash_.Add(data.Memory(), static_cast<size_t>(data.Size()));
  doc_stream_->WriteBuffer(data.Memory(), data.Size());
  object.FreeData();
}

std::string TLmRenderPDF::DocumentId() const {
  return id_hash_.HexDigest128();
}

void TLmRenderPDF::AssignObjectNumbers() {
  int number = 0;
  catalog_->SetObjectNumber(++number);
  outlines_->SetObjectNumber(++number);
  pages_->SetObjectNumber(++number);
  for (const auto& page : page_list_) {
    page->SetObjectNumber(++number);
    page->Content().SetObjectNumber(++number);
    for (const auto& link : page->Links()) link->SetObjectNumber(++number);
  }
  proc_set_->SetObjectNumber(++number);
  for (const auto& font : font_list_) {
    font->SetObjectNumber(++number);
    for (TKWPDFObject* dependent : font->Dependents()) dependent->SetObjectNumber(++number);
  }
  for (const auto& pattern : pattern_list_) {
    pattern->SetObjectNumber(++number);
    pattern->Resource().SetObjectNumber(++number);
  }
  for (const auto& image : image_list_) image->SetObjectNumber(++number);
}

void TLmRenderPDF::WriteHeader() {
  TStream* saved = OutputStream();
  SetOutputStream(doc_stream_);
  PrintLn("%PDF-1.3");
  PrintLn("%\xE2\xE3\xCF\xD3");
  PrintLn();
  SetOutputStream(saved);
}

void TLmRenderPDF::WriteInfo() {
  TKWPDFInfo info(this);
  info.SetObjectNumber(static_cast<int>(xref_list_.size()) + 1);
  object_counter_ = info.ObjectNumber();
  WriteToDocument(info);
}

void TLmRenderPDF::WriteXRef() {
  TStream* saved = OutputStream();
  SetOutputStream(doc_stream_);
  start_xref_ = doc_stream_->Position();
  PrintLn("xref");
  PrintLnF("0 %d", static_cast<int>(xref_list_.size()) + 1);
  PrintLn("0000000000 65535 f");
  // One write for the whole table: a streamed document goes straight to the file.
  std::string table;
  table.reserve(xref_list_.size() * 20 + 2);
  for (int64_t offset : xref_list_) {
    table += XRefOffsetText(offset);
    table += " 00000 n\r\n";
  }
  table += "\r\n";
  Print(table);
  SetOutputStream(saved);
}

void TLmRenderPDF::WriteTrailer() {
  TStream* saved = OutputStream();
  SetOutputStream(doc_stream_);
  const int count = static_cast<int>(xref_list_.size());
  PrintLn("trailer");
  PrintLn("<<");
  PrintLnF("/Size %d", count + 1);
  PrintLnF("/Root %d 0 R", catalog_->ObjectNumber());
  PrintLnF("/Info %d 0 R", count);
  // Derived from the content: the same document gives the same identifier.
  const std::string id = DocumentId();
  PrintLnF("/ID [<%s> <%s>]", id, id);
  PrintLn(">>");
  PrintLn();
  PrintLn("startxref");
  PrintLnF("%d", start_xref_);
  PrintLn("%%EOF");
  SetOutputStream(saved);
}

void TLmRenderPDF::FinishBuffered() {
  AssignObjectNumbers();
  WriteHeader();
  WriteToDocument(*catalog_);
  WriteToDocument(*outlines_);
  WriteToDocument(*pages_);
  for (const auto& page : page_list_) {
    WriteToDocument(*page);
    WriteToDocument(page->Content());
    page->Content().FreeStream();
    for (const auto& link : page->Links()) WriteToDocument(*link);
  }
  WriteToDocument(*proc_set_);
  for (const auto& font : font_list_) {
    font->PrepareEmbedding();
    WriteToDocument(*font);
    for (TKWPDFObject* dependent : font->Dependents()) WriteToDocument(*dependent);
  }
  for (const auto& pattern : pattern_list_) {
    WriteToDocument(*pattern);
    WriteToDocument(pattern->Resource());
  }
  for (const auto& image : image_list_) WriteToDocument(*image);
  WriteInfo();
  WriteXRef();
  WriteTrailer();
  buffer_->SetPosition(0);
  if (output_stream_) {
    output_stream_->WriteBuffer(buffer_->Memory(), buffer_->Size());
  } else {
    TStream& file = OpenOutput();
    file.WriteBuffer(buffer_->Memory(), buffer_->Size());
    own_file_.reset();
  }
}

void TLmRenderPDF::PatchNumber(int64_t offset, int number) {
  TStream* saved = OutputStream();
  SetOutputStream(doc_stream_);
  doc_stream_->Seek(offset, TSeekOrigin::soBeginning);
  PrintF("%d", number);
  doc_stream_->Seek(0, TSeekOrigin::soEnd);
  SetOutputStream(saved);
}

void TLmRenderPDF::FinishStreaming() {
  constexpr int64_t kCatalogPagesNumberOffset = 72;
  constexpr int64_t kParentNumberOffset = 33;
  pages_->SetObjectNumber(NextObjectNumber());
  PatchNumber(kCatalogPagesNumberOffset, pages_->ObjectNumber());
  const auto patch_parent = [&](int number, int64_t file_pos) {
    PatchNumber(file_pos + DecimalDigits(number) + kParentNumberOffset, pages_->ObjectNumber());
  };
  for (const TWrittenPage& page : written_pages_) patch_parent(page.ObjectNumber, page.FilePos);
  for (const auto& page : page_list_) {
    // A page begun but not ended (a replay that failed part-way) was never written.
    if (page->ObjectNumber() == 0) continue;
    patch_parent(page->ObjectNumber(), page->FilePos);
  }
  for (TKWPDFFont* font : deferred_fonts_) {
    font->PrepareEmbedding();
    WriteToDocument(*font);
    for (TKWPDFObject* dependent : font->Dependents()) WriteToDocument(*dependent);
  }
  WriteToDocument(*pages_);
  WriteInfo();
  WriteXRef();
  WriteTrailer();
  own_file_.reset();
}

}  // namespace lumo
