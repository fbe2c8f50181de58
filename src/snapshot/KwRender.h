// The render interface and the snapshot reader: TKWRender (the base component of every
// output renderer, one overridable operation per kind of drawing and state change; the
// base versions do nothing), TKWRenderStream (a renderer that writes an output stream),
// TKWConverter (replays a snapshot stream into a renderer) and the process-wide list of
// renderers offered to output-format choices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/KwDefine.h"
#include "platform/Geometry.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace lumo {

class TGraphic;
class TBitmap;
class TKWConverter;

// Turns encoded image data (record 36) into a bitmap.
using TDecodeImageEvent = std::function<void(TObject* sender, TStream& image_stream,
                                             const std::string& image_type, TBitmap& bitmap)>;

class TKWRender : public TKwComponent {
  LUMO_CLASS(TKWRender)
 public:
  // Output classes allowed at the start of every replay.
  static constexpr uint8_t kInitialOutputFilter = 0x1F;  // {0, 1, 2, 3, 4}

  explicit TKWRender(TComponent* owner);
  ~TKWRender() override;

  // Published.
  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }
  const std::string& DisplayName() const { return display_name_; }
  // Registers the renderer under the new name.
  void SetDisplayName(const std::string& value);
  std::string FileExtension() const;
  void SetFileExtension(const std::string& value) { file_extension_ = value; }

  // Page selection of a replay.
  int32_t FirstPage() const { return first_page_; }
  void SetFirstPage(int32_t value) { first_page_ = value; }
  int32_t LastPage() const { return last_page_; }
  void SetLastPage(int32_t value) { last_page_ = value; }
  const std::string& Selection() const { return selection_; }
  void SetSelection(const std::string& value) { selection_ = value; }
  // Texts of macro codes 16 and above.
  std::vector<std::string>& MacroStrings() { return macro_strings_; }
  const std::vector<std::string>& MacroStrings() const { return macro_strings_; }
  TDecodeImageEvent OnDecodeImage;
  const std::string& OutputFileName() const { return output_file_name_; }
  void SetOutputFileName(const std::string& value) { output_file_name_ = value; }
  const std::string& RenderFileName() const { return render_file_name_; }
  void SetRenderFileName(const std::string& value) { render_file_name_ = value; }

  // Output filter: a bit set of output classes 0..7.
  uint8_t OutputFilter() const { return output_filter_; }
  void SetOutputFilter(uint8_t filter) { output_filter_ = filter; }
  // Whether a drawing call may reach this renderer under the current filter.
  bool OutputAllowed();

  // Values the reader stores for the renderer's use.
  double PaperWidth = 8.5;
  double PaperHeight = 11.0;
  double PenWidth = 0;
  uint8_t FrameMode = 0;
  uint8_t TextBKMode = 0;
  bool TransparentBitmaps = false;

  // The active reader, only while a replay runs.
  TKWConverter* Converter() const { return converter_; }
  bool Busy() const { return busy_; }

  // ---- Render operations ----
  virtual void SetBKColor(TColor color);
  virtual void AllowPreviewOnly();
  virtual void AllowPrinterOnly();
  virtual void AllowAll();
  virtual uint8_t GetOutputKind();
  virtual void Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4);
  virtual void BrushChanged(TBrush& brush);
  virtual void Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                     double y4);
  virtual void CenterText(const std::string& text, double x, double y);
  virtual void Ellipse(double x1, double y1, double x2, double y2);
  virtual void FontChanged(TFont& font);
  virtual void LeftText(const std::string& text, double x, double y);
  virtual void LineTo(double x, double y);
  virtual void MoveTo(double x, double y);
  virtual void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4);
  // points holds high + 1 entries.
  virtual void Polyline(const std::vector<TFloatPoint>& points, int high);
  virtual void Polygon(const std::vector<TFloatPoint>& points, int high);
  virtual void RightText(const std::string& text, double x, double y);
  virtual void PenChanged(TPen& pen);
  virtual void PrintImageRect(double x1, double y1, double x2, double y2, TStream& image_stream,
                              const std::string& image_type);
  virtual void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap& bitmap);
  virtual void PrintBitmap(double x, double y, double scale_x, double scale_y, TBitmap& bitmap);
  virtual void StretchDraw(const TRect& rect, TGraphic& graphic);
  virtual void Draw(double x, double y, TGraphic& graphic);
  virtual void BlockText(const std::string& text, double x, double y, double width);
  virtual void Rectangle(double x1, double y1, double x2, double y2);
  virtual void FillRect(const TRect& rect);
  virtual void TextRect(const TRect& rect, double x, double y, const std::string& text);
  virtual void RoundRect(double x1, double y1, double x2, double y2, double x3, double y3);
  virtual int CountInnerSpaces(const std::string& text);
  virtual void NextWord(std::string& text, std::string& word);
  virtual void SplitLeadingBlanks(std::string& text, std::string& blanks);
  virtual void AdvancePos(double& x, double& y, double width);
  virtual void PrintRightAdvance(double& x, double& y, double advance, const std::string& text);
  virtual void SelectBin(const std::string& bin_name);
  virtual void SelectBinNumber(int bin);
  virtual void PrintData(const std::string& value);
  // Consumes exactly size bytes at the stream's position (base: reads and discards them).
  virtual void PrintDataStream(TStream& stream, int64_t size);
  virtual void FrameRect(const TRect& rect);
  virtual void FloodFill(double x, double y, TColor color, int32_t fill_style);
  virtual void BrushCopy(const TRect& dest, TBitmap& bitmap, const TRect& source, TColor color);
  virtual void CopyRect(const TRect& dest, int32_t value, const TRect& source);
  virtual void DrawFocusRect(const TRect& rect);
  virtual void DocBegin();
  virtual void DocEnd();
  virtual void PageBegin();
  virtual void PageEnd();
  virtual int GetXDPI();
  virtual int GetYDPI();
  virtual void GetFileExtension(std::string& value) const;
  // Replays a snapshot: the given stream, else the one already set, else RenderFileName.
  // A stream the caller gave is forgotten when the replay ends (the caller keeps it).
  virtual void Render(TStream* stream);
  void Render(const std::string& file_name);
  // Replays one page, or the selected pages when page_num is 0.
  virtual void RenderPage(int32_t page_num);
  virtual void PrintRender(TStream* stream, const std::string& output_file_name);
  virtual int InchToDeviceX(double x);
  virtual int InchToDeviceY(double y);

 protected:
  TStream* InputStream() const { return input_stream_; }
  void SetInputStream(TStream* stream);
  // Forgets the input stream and frees it when the renderer opened it. During a replay the
  // reader still reads it: then this happens when the replay ends.
  void CloseInputStream();
  bool OwnsInputStream() const { return owned_input_ != nullptr; }

 private:
  friend class TKWConverter;
  bool active_ = true;
  std::string display_name_;
  std::string file_extension_;
  int32_t first_page_ = 0;
  int32_t last_page_ = 0;
  std::string selection_;
  std::vector<std::string> macro_strings_;
  std::string output_file_name_;
  std::string render_file_name_;
  uint8_t output_filter_ = kInitialOutputFilter;
  TStream* input_stream_ = nullptr;
  std::unique_ptr<TStream> owned_input_;
  bool close_input_after_replay_ = false;
  bool busy_ = false;
  TKWConverter* converter_ = nullptr;
};

// A renderer that writes its output to a stream: a file it creates, or one it is given.
class TKWRenderStream : public TKWRender {
  LUMO_CLASS(TKWRenderStream)
 public:
  using TKWRender::TKWRender;
  ~TKWRenderStream() override;

  // Creates the file (overwriting) and makes it the current output stream.
  void CreateOutputFile(const std::string& file_name);
  void SetOutputStream(TStream* stream) { output_stream_ = stream; }
  TStream* OutputStream() const { return output_stream_; }

  virtual void Print(std::string_view text);
  void PrintF(std::string_view format, std::initializer_list<TVarRec> args);
  void PrintLn(std::string_view text);
  void PrintLnF(std::string_view format, std::initializer_list<TVarRec> args);
  // Frees the owned output file, clears the output stream, and frees the input stream
  // when the renderer opened it itself.
  virtual void CloseFileStream();

 private:
  TStream* output_stream_ = nullptr;
  std::unique_ptr<TStream> owned_output_;
};

// The stream header of a snapshot.
struct TReportHeader {
  int FileVer = 0;
  std::string Title;
  int32_t PageNo = 1;
  int32_t PageCount = 0;
  int32_t FirstPage = 0;
  int32_t LastPage = 0;
  double PaperWidth = 0;
  double PaperHeight = 0;
  double LeftWaste = 0;
  double RightWaste = 0;
  double TopWaste = 0;
  double BottomWaste = 0;
  uint8_t Orientation = 0;
  int32_t Bin = 0;
  bool Collate = false;
  uint8_t Duplex = 0;
  int32_t Copies = 1;
  int32_t DMPaperSize = 0;
  int32_t DMPaperWidth = 0;
  int32_t DMPaperLength = 0;
  std::string OutputName;
};

// The head of one page.
struct TPageHeader {
  int32_t PrevPagePos = 0;
  int32_t NextPagePos = 0;
  int32_t PageNo = 0;
  double PaperWidth = 0;
  double PaperHeight = 0;
};

// Width in inches of a text in a font (formatted and justified text). The default
// measures through the platform's font service at 1248 pixels per inch.
using TTextMeasurer = std::function<double(const TSaveFont& font, std::string_view text)>;
void SetSnapshotTextMeasurer(TTextMeasurer measurer);
double MeasureSnapshotText(const TSaveFont& font, std::string_view text);

// Reads a snapshot stream and replays it into a renderer. One reader per replay.
class TKWConverter {
 public:
  TKWConverter(TStream& stream, TKWRender& render);
  ~TKWConverter();
  TKWConverter(const TKWConverter&) = delete;
  TKWConverter& operator=(const TKWConverter&) = delete;

  // Replays page page_num, or the renderer's page selection when page_num is 0.
  void Execute(int32_t page_num);

  // Current state, for renderers.
  TBrush& Brush() { return brush_; }
  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TSaveFont& FontData() { return font_data_; }
  double LineHeight() const { return line_height_; }
  const TReportHeader& ReportHeader() const { return report_header_; }
  const TPageHeader& PageHeader() const { return page_header_; }
  int64_t CurrPagePos() const { return curr_page_pos_; }
  double CurrX() const { return curr_x_; }
  double CurrY() const { return curr_y_; }
  // Value of a variable (case-insensitive), empty when there is none.
  std::string Variable(std::string_view name) const;
  // The moment macros 0 to 7 show; by default the start of the replay.
  void SetReplayTime(double moment) {
    replay_time_ = moment;
    replay_time_set_ = true;
  }
  // Expands the placeholders of a text read from the stream.
  std::string Expand(std::string text);

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
  friend class TImpl;

  TKWRender& render_;
  TBrush brush_;
  TFont font_;
  TPen pen_;
  TSaveFont font_data_;
  double line_height_ = 0;
  TReportHeader report_header_;
  TPageHeader page_header_;
  int64_t curr_page_pos_ = 0;
  double curr_x_ = 0;
  double curr_y_ = 0;
  std::vector<std::pair<std::string, std::string>> variables_;
  double replay_time_ = 0;  // days since 1899-12-30
  bool replay_time_set_ = false;
  std::unique_ptr<TBitmap> brush_bitmap_;
};

// The renderers that exist, in registration order (inactive ones left out): display name
// and renderer.
std::vector<std::pair<std::string, TKWRender*>> GetRenderList();
// The same into a string list: Strings is cleared, then each display name is added with
// its renderer as the attached object.
void GetRenderList(TStrings& strings);
// "Name|ext|Name|ext..." for a file dialog.
std::string GetRenderFilter();

}  // namespace lumo
