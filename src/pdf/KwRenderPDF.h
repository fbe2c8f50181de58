// The PDF renderer TLmRenderPDF and its object classes: the document information
// settings, the PDF objects (catalog, outlines, page tree, pages and their content
// streams, procedure set, fonts, patterns, links) and the writer that numbers them and
// lays out a PDF 1.3 file, buffered in memory or streamed to the output.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/KwPdfFormat.h"
#include "pdf/KwPdfHash.h"
#include "pdf/KwPdfTypes.h"
#include "platform/Classes.h"
#include "platform/FontService.h"
#include "platform/Streams.h"
#include "snapshot/KwRender.h"

namespace lumo {

class TLmRenderPDF;
class TKWPDFFont;
class TKWPDFPattern;
class TKWPDFXObject;

enum class TPDFFontEncoding : uint8_t {
  feMacRomanEncoding,
  feMacExpertEncoding,
  feWinAnsiEncoding,
  fePDFDocEncoding,
  feStandardEncoding,
};
LUMO_ENUM_INFO(TPDFFontEncoding, "feMacRomanEncoding", "feMacExpertEncoding", "feWinAnsiEncoding",
               "fePDFDocEncoding", "feStandardEncoding")
// The PDF name of an encoding ("WinAnsiEncoding", ...).
const char* PDFEncodingName(TPDFFontEncoding encoding);

// Hands the bytes of in_stream (rewound) to an outside compressor that writes out_stream
// and may change the filter name (preset "FlateDecode").
using TCompressEvent = std::function<void(TObject* sender, TStream& in_stream, TStream& out_stream,
                                          std::string& compress_method)>;

// Flate compression for OnCompress, by zlib.
void FlateCompress(TObject* sender, TStream& in_stream, TStream& out_stream,
                   std::string& compress_method);

// The document information dictionary's settings: texts in UTF-8.
class TKWPDFDocInfo : public TPersistent {
  LUMO_CLASS(TKWPDFDocInfo)
 public:
  static constexpr const char* kDefaultCreator = "Lumo Report Engine (https://lumo.invalid)";
  static constexpr const char* kDefaultProducer = "Lumo Developers";

  TKWPDFDocInfo() = default;
  void Assign(const TPersistent* source) override;

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& v) { title_ = v; }
  const std::string& Author() const { return author_; }
  void SetAuthor(const std::string& v) { author_ = v; }
  const std::string& Subject() const { return subject_; }
  void SetSubject(const std::string& v) { subject_ = v; }
  const std::string& KeyWords() const { return key_words_; }
  void SetKeyWords(const std::string& v) { key_words_ = v; }
  const std::string& Creator() const { return creator_; }
  void SetCreator(const std::string& v) { creator_ = v; }
  const std::string& Producer() const { return producer_; }
  void SetProducer(const std::string& v) { producer_ = v; }

 private:
  std::string title_, author_, subject_, key_words_;
  std::string creator_ = kDefaultCreator;
  std::string producer_ = kDefaultProducer;
};

// Base of every PDF object: its number (0 until assigned) and its finished text in Data.
// While an object writes itself the renderer's print target is Data; the previous target
// is restored afterwards, so an object written in the middle of a page never diverts the
// page's content.
class TKWPDFObject {
 public:
  explicit TKWPDFObject(TLmRenderPDF* owner) : owner_(owner) {}
  TKWPDFObject(const TKWPDFObject&) = delete;
  TKWPDFObject& operator=(const TKWPDFObject&) = delete;
  virtual ~TKWPDFObject() = default;

  // Writes the complete object, "N 0 obj" to the blank line after "endobj", into Data.
  virtual void WriteObject() = 0;

  TLmRenderPDF* Owner() const { return owner_; }
  int ObjectNumber() const { return object_number_; }
  void SetObjectNumber(int number) { object_number_ = number; }
  TMemoryStream& Data() { return data_; }
  // Frees Data once it has gone into the document.
  void FreeData() { (void)data_.TakeBytes(); }

 protected:
  // Starts the object's text: Data emptied and made the print target; in streaming mode
  // the object takes the next number. Writes the "N 0 obj" line.
  void BeginObject();
  // Ends with "endobj" and a blank line, rewinds Data and restores the print target.
  void EndObject();

 private:
  TLmRenderPDF* owner_;
  int object_number_ = 0;
  TMemoryStream data_;
  TStream* saved_target_ = nullptr;
};

class TKWPDFCatalog : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

class TKWPDFOutlines : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

class TKWPDFPages : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

class TKWPDFProcSet : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

// The document information dictionary, written last.
class TKWPDFInfo : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

// A page's content stream; created as the print target with its first line "2 J".
class TKWPDFPageContent : public TKWPDFObject {
 public:
  explicit TKWPDFPageContent(TLmRenderPDF* owner);
  void WriteObject() override;
  TMemoryStream& Stream() { return stream_; }
  // Frees the content once the object has been written.
  void FreeStream() { (void)stream_.TakeBytes(); }
  // Gives back the room the content grew by beyond its size; writing may go on.
  void Compact();

 private:
  TMemoryStream stream_;
};

// A web-address annotation; rectangle in page inches, top-down.
class TPDFLink : public TKWPDFObject {
 public:
  TPDFLink(TLmRenderPDF* owner, class TKWPDFPage* page, std::string uri, double left, double bottom,
           double right, double top);
  void WriteObject() override;
  const std::string& URI() const { return uri_; }

 private:
  TKWPDFPage* page_;
  std::string uri_;
  double left_, bottom_, right_, top_;
};

// A page: size in inches, content stream, links and the cached graphics state that keeps
// the content short. The cache starts unset on every page.
class TKWPDFPage : public TKWPDFObject {
 public:
  // What the page's content draws with, in the order of first use: the page's resource
  // dictionary lists these and nothing else.
  struct TUsedResources {
    std::vector<TKWPDFFont*> Fonts;
    std::vector<TKWPDFPattern*> Patterns;
    std::vector<TKWPDFXObject*> Images;
  };

  explicit TKWPDFPage(TLmRenderPDF* owner);
  void WriteObject() override;

  TKWPDFPageContent& Content() { return *content_; }
  double Width = 8.5;
  double Height = 11.0;
  TColor TextColor = 0;
  TColor LastTextColor = 0;
  bool TextColorSet = false;
  TColor PenColor = 0;
  TColor LastPenColor = 0;
  bool PenColorSet = false;
  double LastLineWidth = 0.0;
  bool LineWidthSet = false;
  TPenStyle LastPenStyle = TPenStyle::psSolid;
  bool PenStyleSet = false;
  TColor BrushColor = 0xFFFFFF;
  TColor LastBrushColor = 0;
  bool BrushColorSet = false;
  TBrushStyle LastBrushStyle = TBrushStyle::bsSolid;
  bool BrushStyleSet = false;
  int64_t FilePos = 0;

  const std::vector<std::unique_ptr<TPDFLink>>& Links() const { return links_; }
  const TUsedResources& Resources() const { return used_; }
  void UseFont(TKWPDFFont* font);
  void UsePattern(TKWPDFPattern* pattern);
  void UseImage(TKWPDFXObject* image);
  void AddLink(const std::string& text, double left, double bottom, double right, double top);
  // Forgets every cached state, so the next path and text write theirs again.
  void InvalidateState();

  double XToPDF(double x) const { return x * 72.0; }
  double YToPDF(double y) const { return (Height - y) * 72.0; }

 private:
  void WriteResources();

  std::unique_ptr<TKWPDFPageContent> content_;
  std::vector<std::unique_ptr<TPDFLink>> links_;
  TUsedResources used_;
};

// The empty resource dictionary of a pattern cell.
class TKWPDFPatternResource : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
};

// A tiling pattern painting one hatch style in one colour; shared by every shape and
// page that uses that style and colour.
class TKWPDFPattern : public TKWPDFObject {
 public:
  TKWPDFPattern(TLmRenderPDF* owner, std::string resource_name, std::string content);
  void WriteObject() override;
  const std::string& ResourceName() const { return resource_name_; }
  const std::string& Content() const { return content_; }
  TKWPDFPatternResource& Resource() { return resource_; }

 private:
  std::string resource_name_;
  std::string content_;
  TKWPDFPatternResource resource_;
};

// The cell text of a hatch pattern: an 8 x 8 cell stroked in the colour.
std::string PatternContent(TBrushStyle style, TColor color);
// Style name followed by the colour in eight hexadecimal digits ("bsBDiagonal00000000").
std::string PatternKey(TBrushStyle style, TColor color);

class TKWPDFFontFile;
class TKWPDFXObject;

// A PDF font resource; used directly for the standard Type1 fonts.
class TKWPDFFont : public TKWPDFObject {
 public:
  explicit TKWPDFFont(TLmRenderPDF* owner);
  void WriteObject() override;
  // Objects written after the font itself, in writing order.
  virtual std::vector<TKWPDFObject*> Dependents() { return {}; }
  // The operand of "Tj" that shows text in this font: a literal string of the bytes.
  virtual std::string TextOperand(const std::string& text) const;
  // TextOperand(text) appended to out.
  virtual void AppendTextOperand(std::string& out, const std::string& text) const;
  // Notes the codes of a text shown in this font: an embedded program holds their glyphs.
  virtual void NoteText(std::string_view text);
  // The advance of a text as a reader takes it from the font's widths, in thousandths of
  // the em; standard fonts by the metrics of the face that stands in for them.
  virtual double AdvanceUnits(std::string_view text) const;
  // Whether text is shown in two-byte codes.
  virtual bool Composite() const { return false; }
  // Whether the font embeds a program; streaming then writes the font at the end.
  virtual bool EmbedsProgram() const { return false; }
  // Called once before the font is written: an embedded program is cut down to the glyphs
  // of the noted codes and the font's name gets the subset tag.
  virtual void PrepareEmbedding() {}

  std::string Subtype = "Type1";
  std::string ResourceName;
  std::string FaceName;
  int16_t Widths[256] = {};
  // The name written as /BaseFont.
  std::string BaseFont;
  // The name the renderer finds the font under (the base-font rule's name).
  std::string MatchName;
  // The codes shown in the font.
  std::bitset<256> UsedCodes;
  // Whether the licence lets an embedded program be cut down (OS/2 fsType bit 8 clear).
  bool Subsettable = true;
  uint8_t FontStyle = 0;
  uint8_t FontCharset = 0;
  int FirstChar = 0;
  int LastChar = 0;
  // The platform font TextWidth measures with, resolved on first use.
  mutable TResolvedFontPtr Measuring;

 protected:
  // Streaming mode: gives every dependent without a number the next one, in writing order,
  // so that the font can refer to them before they are written.
  void NumberDependents();
  // Writes "<<", /Type /Font, /Subtype, /Name and /BaseFont of the font dictionary.
  void BeginFontDictionary();
  // "/Widths [" with the widths of FirstChar..LastChar, a line end after each code ending
  // in the digit 9.
  void WriteWidths();
};

// The descriptor of a TrueType font: metrics in pixels of the measuring font (an em of
// 500 pixels), the PANOSE bytes and whether the licence allows embedding.
class TKWPDFFontDescriptor : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
  // Metrics, heights and flags of the resolved font; missing_width in thousandths.
  virtual void SetMetrics(const TResolvedFont& font, const TOutlineTextMetric& metrics,
                          int missing_width);

  std::string FontName;
  std::string FaceName;
  int Flags = 0;
  int BoxLeft = 0, BoxTop = 0, BoxRight = 0, BoxBottom = 0;
  int MissingWidth = 0;
  int StemV = 0;
  int StemH = 0;
  int ItalicAngle = 0;  // degrees
  int CapHeight = 0;
  int XHeight = 0;
  int Ascent = 0;
  int Descent = 0;
  int Leading = 0;
  int MaxWidth = 0;
  int AvgWidth = 0;
  bool Embeddable = false;
  std::array<uint8_t, 10> Panose{};
  // The embedded program the descriptor refers to, or none.
  TKWPDFFontFile* FontFile = nullptr;
};

// The descriptor of a composite font: fewer entries and a style dictionary.
class TKWPDFFontDescriptorComposite : public TKWPDFFontDescriptor {
 public:
  using TKWPDFFontDescriptor::TKWPDFFontDescriptor;
  void WriteObject() override;
  void SetMetrics(const TResolvedFont& font, const TOutlineTextMetric& metrics,
                  int missing_width) override;
  std::string Style;
};

// A TrueType font program, written as a FontFile2 stream: the subset of the glyphs the
// document shows, or the whole program where it cannot be cut down.
class TKWPDFFontFile : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
  std::vector<uint8_t> Program;
};

// A TrueType font with its widths and descriptor, and the program when it is embedded.
class TKWPDFFontTrueType : public TKWPDFFont {
 public:
  explicit TKWPDFFontTrueType(TLmRenderPDF* owner);
  ~TKWPDFFontTrueType() override;
  void WriteObject() override;
  std::vector<TKWPDFObject*> Dependents() override;
  bool EmbedsProgram() const override;
  void PrepareEmbedding() override;
  // Reads widths, descriptor metrics and (with EmbedFonts) the program of FaceName.
  void ReadMetrics();

  TKWPDFFontDescriptor Descriptor;
  std::unique_ptr<TKWPDFFontFile> FontFile;
  bool Embeddable = false;
};

class TKWPDFFontComposite;

// The CIDFontType2 descendant of a composite font. Its CIDs are the UCS-2 values of the
// characters shown, so its widths are listed per Unicode character of the font's code page.
class TKWPDFFontDescendant : public TKWPDFFont {
 public:
  TKWPDFFontDescendant(TLmRenderPDF* owner, TKWPDFFontComposite* font);
  void WriteObject() override;

  TKWPDFFontDescriptor* Descriptor = nullptr;
  std::string Registry;
  std::string Ordering;
  int Supplement = 0;
  uint8_t WinCharSet = 0;
  // Widths of the characters beyond the printable ASCII range: runs of consecutive
  // characters of one width, as (first, last, width).
  struct TWidthRun {
    uint32_t First, Last;
    int Width;
  };
  std::vector<TWidthRun> ExtraWidths;
  // The CID-to-glyph map stream of an embedded program, or none.
  TKWPDFObject* GlyphMap = nullptr;
};

// The ToUnicode CMap of a composite font: every CID is its own UCS-2 value.
class TKwPdfUnicode : public TKWPDFObject {
 public:
  TKwPdfUnicode(TLmRenderPDF* owner, TKWPDFFontComposite*) : TKWPDFObject(owner) {}
  void WriteObject() override;
  // The CMap program.
  static std::string CMapText();
};

// CIDToGIDMap of an embedded composite program: two bytes of glyph index per CID.
class TKwPdfGlyphMap : public TKWPDFObject {
 public:
  using TKWPDFObject::TKWPDFObject;
  void WriteObject() override;
  std::vector<uint8_t> Map;
};

// A Type0 font for the Japanese and Korean character sets and "Arial Unicode MS".
class TKWPDFFontComposite : public TKWPDFFont {
 public:
  explicit TKWPDFFontComposite(TLmRenderPDF* owner);
  ~TKWPDFFontComposite() override;
  void WriteObject() override;
  std::vector<TKWPDFObject*> Dependents() override;
  // Two-byte codes (UCS-2, big-endian) of the text decoded from the font's code page.
  std::string TextOperand(const std::string& text) const override;
  void AppendTextOperand(std::string& out, const std::string& text) const override;
  void NoteText(std::string_view text) override;
  double AdvanceUnits(std::string_view text) const override;
  bool Composite() const override { return true; }
  bool EmbedsProgram() const override;
  void PrepareEmbedding() override;
  void ReadMetrics();

  // The characters (UCS-2 values, the CIDs) shown in the font.
  std::set<char32_t> UsedCharacters;
  TKWPDFFontDescriptorComposite Descriptor;
  TKWPDFFontDescendant Descendant;
  TKwPdfUnicode UnicodeMap;
  std::unique_ptr<TKWPDFFontFile> FontFile;
  std::unique_ptr<TKwPdfGlyphMap> GlyphMap;
  uint16_t CodePage = 1252;
};

// An image: JPEG bytes of an 8-bit RGB picture. One object serves every placement of the
// same pixels at the same quality.
class TKWPDFXObject : public TKWPDFObject {
 public:
  TKWPDFXObject(TLmRenderPDF* owner, std::string name, int width, int height,
                std::vector<uint8_t> jpeg);
  void WriteObject() override;
  const std::string& Name() const { return name_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Whether the object is in the document (streaming writes it with its first page).
  bool Written() const { return written_; }
  // Marks the object written and frees the JPEG bytes.
  void SetWritten();

 private:
  std::string name_;
  int width_, height_;
  std::vector<uint8_t> jpeg_;
  bool written_ = false;
};

// What makes two placements share an image object: the picture's pixels, size and the
// JPEG quality. The pixels are kept to confirm a hash match byte by byte.
struct TPdfImageKey {
  uint64_t Hash = 0;
  int Width = 0;
  int Height = 0;
  int Quality = 0;
  std::vector<uint8_t> Pixels;  // rows of B, G, R, A
};

// Measures text for the renderer: width in inches of text in a font at a size in points.
using TPdfTextWidthFunc =
    std::function<double(const TKWPDFFont& font, std::string_view text, double size)>;

// The PDF renderer.
class TLmRenderPDF : public TKWRenderStream {
  LUMO_CLASS(TLmRenderPDF)
 public:
  explicit TLmRenderPDF(TComponent* owner = nullptr);
  ~TLmRenderPDF() override;

  // Published settings.
  bool EmbedFonts() const { return embed_fonts_; }
  void SetEmbedFonts(bool v) { embed_fonts_ = v; }
  // Whether embedded fonts hold just the glyphs the document shows (default) or the whole
  // program; not stored with the renderer's settings.
  bool SubsetFonts() const { return subset_fonts_; }
  void SetSubsetFonts(bool v) { subset_fonts_ = v; }
  // The bytes of pixels kept to recognise a picture placed again (default 64 MB); beyond
  // them the oldest pictures are forgotten, so that memory stays bounded. Not stored.
  size_t ImageMemory() const { return image_memory_; }
  void SetImageMemory(size_t bytes) { image_memory_ = bytes; }
  int ImageQuality() const { return image_quality_; }
  void SetImageQuality(int v);
  int MetafileDPI() const { return metafile_dpi_; }
  void SetMetafileDPI(int v) { metafile_dpi_ = v; }
  TPDFFontEncoding FontEncoding() const { return font_encoding_; }
  void SetFontEncoding(TPDFFontEncoding v) { font_encoding_ = v; }
  TKWPDFDocInfo& DocInfo() { return doc_info_; }
  TKWPDFDocInfo* DocInfoObject() const { return &doc_info_; }
  void SetDocInfoObject(TKWPDFDocInfo* v) {
    if (v) doc_info_.Assign(v);
  }
  bool BufferDocument() const { return buffer_document_; }
  void SetBufferDocument(bool v) { buffer_document_ = v; }
  bool DisableHyperlinks() const { return disable_hyperlinks_; }
  void SetDisableHyperlinks(bool v) { disable_hyperlinks_ = v; }
  bool UseCompression() const { return use_compression_; }
  void SetUseCompression(bool v) { use_compression_ = v; }
  TCompressEvent OnCompress;

  // The file name PrintRender writes: the extension of FileExtension is appended to a
  // name without any ".".
  std::string OutputNameFor(const std::string& file_name) const;
  // Creates the output file and replays the snapshot into it; the file is closed also
  // when the replay fails.
  void PrintRender(TStream* stream, const std::string& output_file_name) override;

  // The replay's current pen, brush and font: read from the active reader at the start
  // of every render operation; without a reader (the renderer driven directly) the
  // values set here are used.
  TPdfDrawState& DrawState() { return draw_state_; }
  // Text measuring (default: the font service's metrics).
  void SetTextWidthFunc(TPdfTextWidthFunc f) { text_width_ = std::move(f); }
  // Clock of the creation date (tests fix it); the date is then written in local time.
  // Without it the run's moment is used (RunMoment: SOURCE_DATE_EPOCH or the system clock).
  std::function<std::time_t()> Clock;

  // Document render operations.
  void DocBegin() override;
  void PageBegin() override;
  void PageEnd() override;
  void DocEnd() override;

  // Drawing render operations (inches from the top-left; rectangles in points).
  void FontChanged(TFont& font) override;
  void Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
           double y4) override;
  void Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
             double y4) override;
  void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
           double y4) override;
  void Ellipse(double x1, double y1, double x2, double y2) override;
  void RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void Rectangle(double x1, double y1, double x2, double y2) override;
  void FillRect(const TRect& rect) override;
  void MoveTo(double x, double y) override;
  void LineTo(double x, double y) override;
  void Polyline(const std::vector<TFloatPoint>& points, int high) override;
  void Polygon(const std::vector<TFloatPoint>& points, int high) override;
  void LeftText(const std::string& text, double x, double y) override;
  void CenterText(const std::string& text, double x, double y) override;
  void RightText(const std::string& text, double x, double y) override;
  void BlockText(const std::string& text, double x, double y, double width) override;
  void PrintRightAdvance(double& x, double& y, double advance, const std::string& text) override;
  void TextRect(const TRect& rect, double x, double y, const std::string& text) override;
  void AdvancePos(double& x, double& y, double width) override;
  void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap& bitmap) override;
  void PrintBitmap(double x, double y, double scale_x, double scale_y, TBitmap& bitmap) override;
  void Draw(double x, double y, TGraphic& graphic) override;
  void StretchDraw(const TRect& rect, TGraphic& graphic) override;

  // Output primitives on the current print target; numbers always with ".".
  using TKWRenderStream::Print;
  void PrintLn(std::string_view text = {}) { TKWRenderStream::PrintLn(text); }
  void PrintLn(const std::string& text) { TKWRenderStream::PrintLn(text); }
  void PrintLn(const char* text) { TKWRenderStream::PrintLn(text); }
  template <class... Args>
  void PrintF(std::string_view format, const Args&... args) {
    PrintFormatted(false, format, {TPdfArg(args)...});
  }
  template <class... Args>
  void PrintLnF(std::string_view format, const Args&... args) {
    PrintFormatted(true, format, {TPdfArg(args)...});
  }
  TStream* PrintTarget() const { return OutputStream(); }
  void SetPrintTarget(TStream* target) { SetOutputStream(target); }

  // Document state, for the object classes.
  int NextObjectNumber() { return ++object_counter_; }
  bool Streaming() const { return !buffer_document_; }
  TKWPDFCatalog* Catalog() const { return catalog_.get(); }
  TKWPDFOutlines* Outlines() const { return outlines_.get(); }
  TKWPDFPages* Pages() const { return pages_.get(); }
  TKWPDFProcSet* ProcSet() const { return proc_set_.get(); }
  TKWPDFPage* CurrentPage() const { return current_page_; }
  // The pages still held. Streaming drops every page once the next one begins: it has
  // been written, and only its number and place in the file are kept.
  const std::vector<std::unique_ptr<TKWPDFPage>>& PageList() const { return page_list_; }
  // Object numbers of the pages that have one, in page order.
  std::vector<int> PageNumbers() const;
  const std::vector<std::unique_ptr<TKWPDFFont>>& FontList() const { return font_list_; }
  int OutlineCount() const { return 0; }
  int ImageCount() const { return static_cast<int>(image_list_.size()); }
  const std::vector<std::unique_ptr<TKWPDFXObject>>& ImageList() const { return image_list_; }
  int PatternCount() const { return static_cast<int>(pattern_list_.size()); }
  const std::vector<std::unique_ptr<TKWPDFPattern>>& PatternList() const { return pattern_list_; }
  // The pattern of the current brush under Key, created on first use.
  TKWPDFPattern& FindPattern(const std::string& key);
  TKWPDFFont* CurrentFont() const { return current_font_; }
  // The document's file identifier: 32 hexadecimal digits of a hash of every object
  // written so far.
  std::string DocumentId() const;

  // Current font (resolved lazily) and measuring.
  void UpdateFont();
  double EffectiveFontSize();
  double TextWidth(const TKWPDFFont& font, std::string_view text, double size) const;
  double TextWidth(std::string_view text);  // current font at the effective size
  TKWPDFFont* FindFont(const std::string& name, uint8_t style, uint8_t charset);
  // The PDF base-font name of a face; composite names are written as "#" escapes.
  std::string BaseFontName(const std::string& name, uint8_t style, uint8_t charset) const;
  // The name rule for a face that needs no composite font, given whether it is TrueType.
  static std::string PlainBaseFontName(const std::string& name, uint8_t style, bool true_type);
  // Whether the reader's current font needs a Type0 font.
  bool NeedsCompositeFont() const;
  // The resolved platform font a PDF font measures with.
  static TResolvedFontPtr MeasuringFont(const std::string& face, uint8_t style, uint8_t charset);

 private:
  // Formats into a buffer kept between calls and prints the text, with a line end if asked.
  void PrintFormatted(bool line_end, std::string_view format, std::initializer_list<TPdfArg> args);
  void ResetDocument();
  void AddPage();
  void WriteToDocument(TKWPDFObject& object);
  void AssignObjectNumbers();
  void WriteHeader();
  void WriteXRef();
  void WriteTrailer();
  void WriteInfo();
  void FinishBuffered();
  void FinishStreaming();
  void PatchNumber(int64_t offset, int number);
  TStream& OpenOutput();
  TKWPDFFont* CreateFont(const std::string& base_font, uint8_t style, uint8_t charset);
  TKWPDFFont* AddFont(std::unique_ptr<TKWPDFFont> font);
  // Adds an image of the picture (compressed now at ImageQuality) and places it.
  void AddImage(const TBitmap& picture, double x1, double y1, double x2, double y2);
  // The image object already made for the same pixels (whose PixelHash is `hash`) at the
  // current quality, or null.
  TKWPDFXObject* FindSameImage(const TBitmap& picture, uint64_t hash) const;
  void DrawImage(TKWPDFXObject& image, double x1, double y1, double x2, double y2);
  void WriteUnwrittenImages();
  // Drops the pixels of the oldest pictures while more than ImageMemory bytes are kept.
  void ForgetOldestPixels();

  // Page content.
  TKWPDFPage& Page() const { return *current_page_; }
  void TargetContent();
  void SyncGraphicsState();
  void PaintPath();
  void PaintClosedPath();
  void PathMoveTo(double x, double y);
  void PathLineTo(double x, double y, bool paint);
  void PathCurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void RectanglePath(bool clip, double x1, double y1, double x2, double y2);
  struct TEllipseBox {
    double Left, Top, Right, Bottom, Cx, Cy, Rx, Ry;
  };
  TEllipseBox EllipseBox(double x1, double y1, double x2, double y2) const;
  void EllipsePath(double x1, double y1, double x2, double y2);
  void RoundRectPath(double x1, double y1, double x2, double y2, double x3, double y3);
  // Builds the arc's path; returns false when start and end angles are equal.
  bool ArcPath(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
               double y4);
  void TakeShapeColors();
  // Copies the active reader's pen, brush and font into the drawing state.
  void ReadReplayState();
  // MoveTo without refreshing the drawing state (used inside shapes).
  void ShapeMoveTo(double x, double y);
  void DrawText(const std::string& text, double x, double y);
  // A link for a text that is a web or mail address, drawn at (x, y).
  void AddLinkFor(const std::string& text, double x, double y);
  // Starts a text object in out: "BT", the text colour, the font and the position of the
  // baseline; returns the font size.
  double BeginTextObject(std::string& out, double x, double y);
  // The baseline of text at y: raised or lowered for super- and subscript.
  double BaselineY(double y) const;
  // Underline and strike-out of a text of the width (inches) at (x, y).
  void DrawDecorations(double x, double y, double width, double size);
  // One word of a justified line with the blanks before it; Start is where the blanks
  // begin, in inches from the line's start along the baseline.
  struct TJustifiedPiece {
    std::string Blanks;
    std::string Word;
    double Start;
  };
  void DrawJustifiedLine(const std::vector<TJustifiedPiece>& pieces, double x, double y,
                         double extra_per_blank, double line_width);
  void AdvanceBack(double& x, double& y, double distance);

  bool embed_fonts_ = false;
  bool subset_fonts_ = true;
  int image_quality_ = 90;
  int metafile_dpi_ = 300;
  TPDFFontEncoding font_encoding_ = TPDFFontEncoding::feWinAnsiEncoding;
  mutable TKWPDFDocInfo doc_info_;
  bool buffer_document_ = true;
  bool disable_hyperlinks_ = false;
  bool use_compression_ = false;
  TStream* output_stream_ = nullptr;  // the stream the document goes to, if not a file

  TPdfDrawState draw_state_;
  std::string format_buffer_;  // PrintFormatted's text
  std::string text_buffer_;    // DrawText's text object
  TPdfTextWidthFunc text_width_;

  // Per document.
  std::unique_ptr<TMemoryStream> buffer_;
  std::unique_ptr<TFileStream> own_file_;
  TStream* doc_stream_ = nullptr;
  std::vector<int64_t> xref_list_;
  std::vector<std::unique_ptr<TKWPDFPage>> page_list_;
  // Streaming: the pages written and dropped, for the page tree and the parent numbers.
  struct TWrittenPage {
    int ObjectNumber;
    int64_t FilePos;
  };
  std::vector<TWrittenPage> written_pages_;
  std::vector<std::unique_ptr<TKWPDFFont>> font_list_;
  std::vector<std::unique_ptr<TKWPDFPattern>> pattern_list_;
  std::vector<std::string> pattern_keys_;
  std::vector<std::unique_ptr<TKWPDFXObject>> image_list_;
  std::vector<TPdfImageKey> image_keys_;  // one per entry of image_list_
  size_t kept_pixel_bytes_ = 0;           // of the pixels in image_keys_
  size_t oldest_kept_ = 0;                // first entry of image_keys_ with its pixels
  size_t image_memory_ = size_t{64} << 20;
  int image_counter_ = 0;  // streaming: image names run on across documents
  // Streaming: the fonts whose objects wait for the end of the document (embedded
  // subsets, which hold only the characters every page has used).
  std::vector<TKWPDFFont*> deferred_fonts_;
  TPdfHash id_hash_;  // of every object written
  std::unique_ptr<TKWPDFCatalog> catalog_;
  std::unique_ptr<TKWPDFOutlines> outlines_;
  std::unique_ptr<TKWPDFPages> pages_;
  std::unique_ptr<TKWPDFProcSet> proc_set_;
  TKWPDFPage* current_page_ = nullptr;
  int object_counter_ = 0;
  int64_t start_xref_ = 0;
  bool first_page_pending_ = false;
  bool doc_open_ = false;

  // The PDF font each reader font (name, style, character set) of the document maps to:
  // a font change back to a font already used skips the face lookups.
  struct TFontChoice {
    std::string Name;
    uint8_t Style;
    uint8_t Charset;
    TKWPDFFont* Font;
  };
  std::vector<TFontChoice> font_choices_;

  // Current font.
  bool font_dirty_ = true;
  TKWPDFFont* current_font_ = nullptr;
  double font_size_ = 12.0;
  double rotation_ = 0.0;
  bool underline_ = false;
  bool strike_out_ = false;
};

}  // namespace lumo
