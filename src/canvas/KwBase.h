// The report canvas TBaseReport: the one surface through which components, memo buffers and
// application handlers draw a report. It owns the page model (page size, unprintable
// margins, margins, sections, columns), a text cursor that moves line by line, the current
// font with its stack and numbered slots and the device-font cache, tab stops with boxes
// and shading, the line buffer that merges collinear lines, the page counter with the page
// selection and destination filters, the status line, macros and report events.
//
// Positions are held in inches and offered in user units (inches x UnitsFactor). The
// recording of output is left to descendants, which implement the abstract primitives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/KwDefine.h"
#include "canvas/KwDevice.h"
#include "canvas/KwFont.h"
#include "platform/Bitmap.h"
#include "platform/Geometry.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

namespace lumo {

class TBaseReport;
class TBaseMemoBuf;

// "Not assigned" in the integer arguments of Tab.
inline constexpr int NA = -32768;

// Start of a placeholder that the snapshot reader resolves ("\xFD$KWC...").
inline constexpr std::string_view kPlaceholderMarker = "\xFD$KWC";

// Output kinds of GetOutputKind (bit n of the destination filter for kind n).
inline constexpr int kOutputPrinter = 0;
inline constexpr int kOutputPreview = 1;
inline constexpr int kOutputSnapshot = 2;

// The built-in failure messages (passed through TranslateHook when raised).
namespace kwmsg {
inline constexpr const char* kNotPrinting = "Invalid method call.  Kwentor is not printing.";
inline constexpr const char* kAlreadyPrinting = "Invalid method call.  Kwentor already printing.";
inline constexpr const char* kCanvasNotActive = "Error!  Canvas not yet active.";
}  // namespace kwmsg

// One tab stop; positions in inches relative to the current column's start.
class TTab {
 public:
  double CellLeft = 0;
  TPrintJustify CellJustify = TPrintJustify::pjLeft;
  double CellWidth = 0;  // 0: a plain tab stop without a cell
  double CellMargin = 0;
  bool BoxLeft = false;
  bool BoxRight = false;
  bool BoxTop = false;
  bool BoxBottom = false;
  uint8_t CellShade = 0;  // 0: use the canvas's TabShade
};

// An ordered list of tabs; copying copies every tab.
using TTabList = std::vector<TTab>;

// BoxLines bits of SetTab.
inline constexpr int BOXLINELEFT = 1;
inline constexpr int BOXLINERIGHT = 2;
inline constexpr int BOXLINETOP = 4;
inline constexpr int BOXLINEBOTTOM = 8;
inline constexpr int BOXLINEALL = 15;
inline constexpr int BOXLINENONE = 0;

// A buffered horizontal or vertical segment (user units with the origin added).
struct TLineList {
  double LowEnd = 0;
  double HighEnd = 0;
  double LineAt = 0;
  TColor PenColor = 0;
  uint8_t PenMode = 0;
  uint8_t PenStyle = 0;
  int32_t PenWidth = 0;
};

// The drawing state of the device canvas: font, pen, brush, background and text colour.
// The report canvas owns one; descendants watch its change notifications.
class TKWCanvas {
 public:
  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TColor BKColor() const { return bk_color_; }
  void SetBKColor(TColor color) { bk_color_ = color; }
  TBKMode BKMode() const { return bk_mode_; }
  void SetBKMode(TBKMode mode) { bk_mode_ = mode; }
  TColor TextColor() const { return text_color_; }
  void SetTextColor(TColor color) { text_color_ = color; }

 private:
  TFont font_;
  TPen pen_;
  TBrush brush_;
  TColor bk_color_ = clWhite;
  TBKMode bk_mode_ = TBKMode::bkTransparent;
  TColor text_color_ = clBlack;
};

using TPrintPageEvent = std::function<bool(TObject* sender, int& page_num)>;
using TReportEvent = std::function<void(TBaseReport* canvas)>;

class TBaseReport : public TKWBaseComponent {
  LUMO_CLASS(TBaseReport)
 public:
  static constexpr int kSlotCount = 10;

  explicit TBaseReport(TComponent* owner);
  ~TBaseReport() override;

  // ---- Events ----------------------------------------------------------------------------
  TNotifyEvent OnPrint;
  TPrintPageEvent OnPrintPage;
  TNotifyEvent OnBeforePrint;
  TNotifyEvent OnAfterPrint;
  TNotifyEvent OnNewPage;
  TNotifyEvent OnNewColumn;
  TNotifyEvent OnPrintHeader;
  TNotifyEvent OnPrintFooter;
  TNotifyEvent OnEndOfSection;

  // ---- Devices ---------------------------------------------------------------------------
  // The device that supplies metrics and measuring (not owned); none: no-printer mode.
  TKWBaseDevice* RenderDevice() const { return render_device_; }
  void SetRenderDevice(TKWBaseDevice* device) { render_device_ = device; }
  bool NoPrinterMode() const { return render_device_ == nullptr; }
  // Leaves no-printer mode for a render device, which takes the paper and orientation
  // no-printer mode held, so that the page size stays what the report selected.
  void UseRenderDevice(TKWBaseDevice* device);
  // Returns from a render device set by UseRenderDevice to no-printer mode, keeping the
  // orientation the device has taken meanwhile.
  void DropRenderDevice();
  // The render device, or (in no-printer mode) the canvas's own 600-dpi measuring device.
  TKWBaseDevice& Device() const;
  // The device canvas; raises "Error!  Canvas not yet active." unless a device is printing.
  virtual TKWCanvas& GetCanvas();
  // The device canvas without the printing check (for watching its notifications).
  TKWCanvas& DeviceCanvas() { return canvas_; }
  void ReadDeviceMetrics();
  // 0 printer, 1 preview, 2 snapshot.
  virtual int GetOutputKind() const { return kOutputPrinter; }
  // Serves the application's message queue once.
  void YieldToApplication();

  // ---- Units and conversion --------------------------------------------------------------
  TPrintUnits Units() const { return units_; }
  void SetUnits(TPrintUnits units);
  double UnitsFactor() const { return units_factor_; }
  void SetUnitsFactor(double factor);
  double InchesToUnits(double inches) const { return inches * units_factor_; }
  double UnitsToInches(double units) const { return units / units_factor_; }
  int32_t InchesToDeviceX(double x) const;
  int32_t InchesToDeviceY(double y) const;
  int32_t UnitsToDeviceX(double x) const { return InchesToDeviceX(UnitsToInches(x)); }
  int32_t UnitsToDeviceY(double y) const { return InchesToDeviceY(UnitsToInches(y)); }
  double DeviceToInchesX(int32_t x) const;
  double DeviceToInchesY(int32_t y) const;
  double DeviceToUnitsX(int32_t x) const { return InchesToUnits(DeviceToInchesX(x)); }
  double DeviceToUnitsY(int32_t y) const { return InchesToUnits(DeviceToInchesY(y)); }
  int32_t CursorXPos() const { return InchesToDeviceX(x_pos_); }
  int32_t CursorYPos() const { return InchesToDeviceY(y_pos_); }
  TRect DeviceRect(double x1, double y1, double x2, double y2) const;

  double ScaleX() const { return scale_x_; }
  virtual void SetScaleX(double value) { scale_x_ = value; }
  double ScaleY() const { return scale_y_; }
  virtual void SetScaleY(double value) { scale_y_ = value; }
  double Zoom() const { return zoom_; }
  int XDPI() const { return xdpi_; }
  int YDPI() const { return ydpi_; }
  double OriginX() const { return InchesToUnits(origin_x_); }
  void SetOriginX(double value) { origin_x_ = UnitsToInches(value); }
  double OriginY() const { return InchesToUnits(origin_y_); }
  void SetOriginY(double value) { origin_y_ = UnitsToInches(value); }

  // ---- Page geometry ---------------------------------------------------------------------
  double PageWidth() const;
  double PageHeight() const;
  double LeftWaste() const { return InchesToUnits(left_waste_); }
  double RightWaste() const { return InchesToUnits(right_waste_); }
  double TopWaste() const { return InchesToUnits(top_waste_); }
  double BottomWaste() const { return InchesToUnits(bottom_waste_); }
  double NoPrinterPageWidth() const { return no_printer_page_width_; }
  void SetNoPrinterPageWidth(double value) {
    no_printer_page_width_ = value;
    no_printer_paper_ = paper::kUser;
  }
  double NoPrinterPageHeight() const { return no_printer_page_height_; }
  void SetNoPrinterPageHeight(double value) {
    no_printer_page_height_ = value;
    no_printer_paper_ = paper::kUser;
  }

  double MarginLeft() const { return margin_left_; }
  void SetMarginLeft(double value);
  double MarginRight() const { return margin_right_; }
  void SetMarginRight(double value);
  double MarginTop() const { return margin_top_; }
  void SetMarginTop(double value);
  double MarginBottom() const { return margin_bottom_; }
  void SetMarginBottom(double value);
  double SectionLeft() const { return InchesToUnits(section_left_); }
  void SetSectionLeft(double value);
  double SectionRight() const { return InchesToUnits(section_right_); }
  void SetSectionRight(double value);
  double SectionTop() const { return InchesToUnits(section_top_); }
  void SetSectionTop(double value);
  double SectionBottom() const { return InchesToUnits(section_bottom_); }
  void SetSectionBottom(double value);
  void SectionToMargins();
  void RefreshMargins();

  TOrientation Orientation() const { return orientation_; }
  virtual void SetOrientation(TOrientation value);
  int Copies() const { return copies_; }
  void SetCopies(int value);
  // Sets the paper size (before printing only); returns the size code the device took.
  // Width and Height are the paper's portrait dimensions; a size code with both of them 0
  // takes its dimensions from the paper-size table.
  int SelectPaperSize(int size, double width, double height);

  // ---- Cursor and lines ------------------------------------------------------------------
  double XPos() const { return InchesToUnits(x_pos_); }
  void SetXPos(double value) { x_pos_ = UnitsToInches(value); }
  double YPos() const { return InchesToUnits(y_pos_); }
  void SetYPos(double value);
  void GotoXY(double x, double y);
  double FontTop() const;
  void SetFontTop(double value);
  double FontBaseline() const { return YPos(); }
  void SetFontBaseline(double value);
  double FontBottom() const;
  void SetFontBottom(double value);
  double LineTop() const;
  void SetLineTop(double value);
  double LineMiddle() const;
  void SetLineMiddle(double value);
  double LineBottom() const { return FontBottom(); }
  void SetLineBottom(double value) { SetFontBottom(value); }
  double LineHeight() const { return InchesToUnits(line_height_); }
  void SetLineHeight(double value);
  double AscentHeight() const { return InchesToUnits(ascent_); }
  double DescentHeight() const { return InchesToUnits(descent_); }
  TLineHeightMethod LineHeightMethod() const { return line_height_method_; }
  void SetLineHeightMethod(TLineHeightMethod value) { line_height_method_ = value; }
  int LinesPerInch() const { return lines_per_inch_; }
  void SetLinesPerInch(int value);
  int LineNum() const { return line_num_; }
  void SetLineNum(int value);
  int ColumnNum() const { return column_num_; }
  void SetColumnNum(int value);
  void CR();
  void LF();
  void CRLF();
  void NewLine();
  void SoftLine();
  void NewColumn();
  void Home();
  void GotoHeader();
  void GotoFooter();
  void SetTopOfPage();
  void AdjustLine();
  virtual void ResetLineHeight();
  int LinesLeft() const;
  int ColumnLinesLeft() const;

  // ---- Columns ---------------------------------------------------------------------------
  void SetColumns(int count, double between);
  void SetColumnWidth(double width, double between);
  void ClearColumns();
  int Columns() const { return columns_; }
  double ColumnStart() const { return InchesToUnits(ColumnStartInches()); }
  double ColumnEnd() const {
    return InchesToUnits(ColumnStartInches() + column_pitch_ - column_gap_);
  }
  double ColumnWidth() const { return InchesToUnits(column_pitch_ - column_gap_); }

  // ---- Saved positions -------------------------------------------------------------------
  void PushPos();
  bool PopPos();
  bool SavePos(int index);
  bool RestorePos(int index);

  // ---- Fonts -----------------------------------------------------------------------------
  virtual void SetFont(const std::string& name, double size);
  void CopyFontFrom(const TFont& font);
  const TSaveFont& CurrentFontRecord() const { return font_; }
  void ApplySavedFont(const TSaveFont& font);
  bool PushFont();
  bool PopFont();
  bool SaveFont(int index);
  bool RestoreFont(int index);

  std::string FontName() const { return font_.Name; }
  void SetFontName(const std::string& value);
  TColor FontColor() const { return font_.Color; }
  void SetFontColor(TColor value);
  double FontSize() const { return font_.Size; }
  void SetFontSize(double value);
  // The largest font height in device pixels (kMaxFontPoints at the resolution and zoom).
  int MaxFontPixels() const;
  double FontHeight() const { return InchesToUnits(font_.Height); }
  void SetFontHeight(double value);
  double FontWidth() const { return InchesToUnits(font_.Width); }
  void SetFontWidth(double value);
  TFontPitch FontPitch() const { return static_cast<TFontPitch>(font_.Pitch); }
  void SetFontPitch(TFontPitch value);
  TFontCharset FontCharset() const { return font_.CharSet; }
  void SetFontCharset(TFontCharset value);
  int FontRotation() const { return font_.Rotation; }
  void SetFontRotation(int value);
  int FontAlign() const { return font_.Align; }
  void SetFontAlign(int value) { font_.Align = static_cast<uint8_t>(value); }
  bool Bold() const { return font_.Bold; }
  void SetBold(bool value);
  bool Italic() const { return font_.Italic; }
  void SetItalic(bool value);
  bool Underline() const { return font_.Underline; }
  void SetUnderline(bool value);
  bool Strikeout() const { return font_.Strikeout; }
  void SetStrikeout(bool value);
  bool Superscript() const { return font_.Superscript; }
  void SetSuperscript(bool value);
  bool Subscript() const { return font_.Subscript; }
  void SetSubscript(bool value);

  void SelectDeviceFont();
  void RestoreDeviceFont();
  void RefreshDeviceFont();
  // Brings the font's ascent and descent up to date, as selecting and restoring its device
  // font does.
  void RefreshFontMetrics();
  // How many device fonts the cache holds.
  size_t DeviceFontCount() const { return font_cache_.size(); }
  // The default character set (1) turned into the one of the user's locale.
  static uint8_t ResolveCharSet(uint8_t char_set);

  // ---- Pages and runs --------------------------------------------------------------------
  virtual void Execute();
  virtual void NewPage();
  virtual void AbortPage();
  void Abort();
  virtual void Start() = 0;
  virtual void Finish() = 0;
  int CurrentPage() const { return current_page_; }
  int RelativePage() const { return current_page_ + page_num_offset_; }
  int PageNumOffset() const { return page_num_offset_; }
  void SetPageNumOffset(int value) { page_num_offset_ = value; }
  bool PageInvalid() const { return page_invalid_; }
  bool OutputInvalid() const;
  bool Printing() const { return printing_; }
  bool Aborted() const { return aborted_; }
  int FirstPage() const { return first_page_; }
  void SetFirstPage(int value) { first_page_ = value; }
  int LastPage() const { return last_page_; }
  void SetLastPage(int value) { last_page_ = value; }
  const std::string& Selection() const { return selection_; }
  void SetSelection(const std::string& value) { selection_ = value; }
  bool PageInRange(int page) const;
  int CurrentPass() const { return current_pass_; }
  void SetCurrentPass(int value) { current_pass_ = value; }
  int TotalPasses() const { return total_passes_; }
  void SetTotalPasses(int value) { total_passes_ = value; }
  int TotalPages() const { return total_pages_; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& value) { title_ = value; }
  TBKMode TextBKMode() const { return text_bk_mode_; }
  virtual void SetTextBKMode(TBKMode value);
  double ReportDateTime() const { return report_date_time_; }
  // Page events: kind 0 page start, 1 page end; newest first.
  void AddPageEvent(int kind, TReportEvent handler);
  void RunPageEvents(int kind);
  void RunPageStartEvents() { RunPageEvents(0); }
  void RunPageEndEvents() { RunPageEvents(1); }
  // Checks used by every operation that needs a report running, or none.
  void CheckPrinting() const;
  void CheckNotPrinting() const;

  // ---- Status line and macros ------------------------------------------------------------
  // The label that receives the status line: called with each new text.
  std::function<void(const std::string&)> StatusLabel;
  const std::string& StatusFormat() const { return status_format_; }
  void SetStatusFormat(const std::string& value) { status_format_ = value; }
  std::vector<std::string>& StatusText() { return status_text_; }
  std::vector<std::string>& MacroStrings() { return macro_strings_; }
  void RefreshStatus();
  // The status line StatusFormat gives now.
  std::string StatusLine() const;
  std::string Macro(int id) const;
  std::string DeviceName() const;
  std::string DriverName() const;
  std::string Port() const;

  // ---- Printer pass-through --------------------------------------------------------------
  int PrinterIndex() const { return printer_index_; }
  void SetPrinterIndex(int value);
  const std::string& OutputName() const { return output_name_; }
  void SetOutputName(const std::string& value);
  virtual void SelectBin(const std::string& name);
  TDuplex Duplex() const { return duplex_; }
  void SetDuplex(TDuplex value);
  bool Collate() const { return collate_; }
  void SetCollate(bool value);

  // ---- Stored settings the canvas does not act on ----------------------------------------
  uint8_t ParaJustify() const { return para_justify_; }
  void SetParaJustify(uint8_t value) { para_justify_ = value; }
  bool UseDrawText() const { return use_draw_text_; }
  void SetUseDrawText(bool value) { use_draw_text_ = value; }
  bool IgnoreKWTF() const { return ignore_kwtf_; }
  void SetIgnoreKWTF(bool value) { ignore_kwtf_ = value; }
  bool NoNTColorFix() const { return no_nt_color_fix_; }
  void SetNoNTColorFix(bool value) { no_nt_color_fix_ = value; }

  // ---- Text output -----------------------------------------------------------------------
  // Prints up to `lines` lines of a memo buffer (0: all) and returns the height printed.
  double PrintMemo(TBaseMemoBuf& memo, int lines, bool print_tabs);
  void PrintJustify(const std::string& text, double x, TPrintJustify justify, double margin,
                    double width);
  void PrintCenter(const std::string& text, double x);
  void PrintLeft(const std::string& text, double x);
  void PrintRight(const std::string& text, double x);
  void PrintBlock(const std::string& text, double x, double width);
  void PrintXY(double x, double y, const std::string& text);
  void PrintCharJustify(const std::string& text, char ch, double x);
  void PrintHeader(const std::string& text, TPrintJustify justify);
  void PrintFooter(const std::string& text, TPrintJustify justify);
  void Print(const std::string& text);
  void PrintLn(const std::string& text);
  virtual void PrintTab(const std::string& text);
  virtual double TextWidth(const std::string& text);
  virtual TPoint TextExtent(const std::string& text);
  std::string TruncateText(const std::string& text, double width);
  void AdvanceCursor(double width_inches);
  virtual std::string ProcessText(const std::string& text) { return text; }

  double FixedTabWidth() const { return fixed_tab_width_; }
  void SetFixedTabWidth(double value) { fixed_tab_width_ = value; }
  double TextFieldWidth() const { return text_field_width_; }
  void SetTextFieldWidth(double value) { text_field_width_ = value; }
  bool TransparentBitmaps() const { return transparent_bitmaps_; }
  void SetTransparentBitmaps(bool value) { transparent_bitmaps_ = value; }
  bool NoBufferLine() const { return no_buffer_line_; }
  void SetNoBufferLine(bool value) { no_buffer_line_ = value; }

  // ---- Embedded format codes -------------------------------------------------------------
  // Applies a code string to the current font.
  void ApplyFormatCodes(const std::string& codes);
  // Reads the next segment at pos (1-based, advanced), applies its codes, returns the text.
  std::string ApplyNextSegment(const std::string& text, size_t& pos);
  // Width of coded text in device pixels, at least 1.
  int FormattedTextWidth(const std::string& text);
  // Largest font height inside coded text, user units.
  double FormattedTextHeight(const std::string& text);
  // Width in device pixels of text with tab characters, continuing from start.
  int TabbedTextWidth(const std::string& text, int start);

  // ---- Tabs ------------------------------------------------------------------------------
  void SetTab(double pos, TPrintJustify justify, double width, double margin, int box_lines,
              int shade);
  void ClearTabs();
  void ClearAllTabs();
  void ResetTabs();
  virtual void Tab(int left_width, int right_width, int top_width, int bottom_width, int shade);
  void FinishTabBox(int width);
  // Tab 0 is the current tab, 1.. the tabs of the current list; null when there is none.
  const TTab* TabAt(int index) const;
  double TabStart(int index) const;
  double TabEnd(int index) const;
  double TabWidth(int index) const;
  bool PushTabs();
  bool PopTabs();
  bool SaveTabs(int index);
  bool RestoreTabs(int index);
  int TabJustify() const { return tab_justify_; }
  void SetTabJustify(int value) { tab_justify_ = static_cast<uint8_t>(value); }
  int TabShade() const { return tab_shade_; }
  void SetTabShade(int value);
  TColor TabColor() const { return tab_color_; }
  void SetTabColor(TColor value) { tab_color_ = value; }
  TColor BoxLineColor() const { return box_line_color_; }
  void SetBoxLineColor(TColor value) { box_line_color_ = value; }
  bool TabPending() const { return tab_pending_; }
  size_t TabCount() const { return tabs_ ? tabs_->size() : 0; }

  // ---- Pens, brushes and drawing settings ------------------------------------------------
  virtual void SetPen(TColor color, TPenStyle style, int width, TPenMode mode);
  std::unique_ptr<TPen> NewPen(TColor color, TPenStyle style, int width, TPenMode mode) const;
  virtual void SetBrush(TColor color, TBrushStyle style, TBitmap* bitmap);
  virtual void SetBKColor(TColor color);
  TColor BKColor();
  virtual void SetFrameMode(uint8_t mode) { frame_mode_ = mode; }
  uint8_t FrameMode() const { return frame_mode_; }
  virtual void AllowPreviewOnly();
  virtual void AllowPrinterOnly();
  virtual void AllowAll();
  uint32_t DestinationFilter() const { return destination_filter_; }
  virtual void RegisterGraphic(int) {}
  virtual void ReuseGraphic(int) {}
  virtual void UnregisterGraphic(int) {}
  virtual std::string PIVar(const std::string&) { return ""; }
  virtual void SetPIVar(const std::string&, const std::string&) {}

  // ---- Line buffer -----------------------------------------------------------------------
  // Takes a horizontal or vertical line to (x, y) into the buffer; false: draw it now.
  bool BufferLine(double x, double y);
  // Records the pen position (user units) that the next buffered line starts from.
  void SetLastPenPos(double x, double y);
  const std::vector<TLineList>& HorizontalLines() const { return horz_lines_; }
  const std::vector<TLineList>& VerticalLines() const { return vert_lines_; }
  // True while the buffered lines are being drawn at the page end.
  bool FlushingLines() const { return flushing_lines_; }
  void FlushLineBuffer();

  // ---- Abstract primitives ---------------------------------------------------------------
  virtual void PrintCenterInch(const std::string& text, double x) = 0;
  virtual void PrintLeftInch(const std::string& text, double x) = 0;
  virtual void PrintRightInch(const std::string& text, double x) = 0;
  virtual void PrintBlockInch(const std::string& text, double x, double width) = 0;
  virtual void TabRectangle(double x1, double y1, double x2, double y2) = 0;
  virtual void BrushCopy(const TRect& dest, TBitmap* bitmap, const TRect& source, TColor color) = 0;
  virtual void FloodFill(double x, double y, TColor color, int fill_style) = 0;
  virtual void FrameRect(const TRect& rect) = 0;
  virtual void CopyRect(const TRect& dest, TKWCanvas* canvas, const TRect& source) = 0;
  virtual void FillRect(const TRect& rect) = 0;
  virtual void DrawFocusRect(const TRect& rect) = 0;
  virtual void Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4) = 0;
  virtual void Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                     double y4) = 0;
  virtual void Draw(double x, double y, TGraphic* graphic) = 0;
  virtual void Ellipse(double x1, double y1, double x2, double y2) = 0;
  virtual void LineTo(double x, double y) = 0;
  virtual void MoveTo(double x, double y) = 0;
  virtual void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                   double y4) = 0;
  virtual void Polygon(const std::vector<TPoint>& points) = 0;
  virtual void Polyline(const std::vector<TPoint>& points) = 0;
  virtual void PrintBitmap(double x, double y, double scale_x, double scale_y, TBitmap* bitmap) = 0;
  virtual void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap* bitmap) = 0;
  virtual void PrintImageRect(double x1, double y1, double x2, double y2, TStream* image,
                              const std::string& image_type) = 0;
  virtual void Rectangle(double x1, double y1, double x2, double y2) = 0;
  virtual void RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  virtual void StretchDraw(const TRect& rect, TGraphic* graphic) = 0;
  virtual void TextRect(const TRect& rect, double x, double y, const std::string& text) = 0;
  virtual void PrintData(const std::string& data) = 0;
  virtual void PrintDataStream(TStream* stream, int64_t buf_size) = 0;

 protected:
  // ---- Overridable steps -----------------------------------------------------------------
  virtual void DoPrint();
  virtual bool DoPrintPage();
  virtual void DoBeforePrint();
  virtual void DoAfterPrint();
  virtual void DoNewPage();
  virtual void DoNewColumn();
  virtual void DoPrintHeader();
  virtual void DoPrintFooter();
  virtual void DoEndOfSection();
  virtual void FontChanged();
  virtual void AttachCanvasFont();
  virtual void DetachCanvasFont();
  virtual void AfterNewLine() {}
  // The character sets of a face's families in enumeration order.
  virtual std::vector<uint8_t> FaceCharSets(const std::string& face_name);

  // State a concrete canvas maintains.
  void SetPrinting(bool value) { printing_ = value; }
  void SetCurrentPage(int value) { current_page_ = value; }
  void SetPageInvalid(bool value) { page_invalid_ = value; }
  void SetAborted(bool value) { aborted_ = value; }
  void SetTotalPages(int value) { total_pages_ = value; }
  void SetReportDateTime(double value) { report_date_time_ = value; }
  // Frees every cached device font (end of a report).
  void ClearFontCache();
  // Applies a requested orientation.
  void ApplyOrientation();

 private:
  struct TFontCacheEntry {
    TSaveFont Font;
    TKWFontSpec Spec;
  };
  struct TFontChangeHook {
    TBaseReport* Canvas;
    void operator()(TObject*) const { Canvas->FontChanged(); }
  };
  // Suspends copying device font changes into the record while alive.
  class TFontUpdateScope {
   public:
    explicit TFontUpdateScope(TBaseReport& canvas) : canvas_(canvas) {
      canvas_.font_updates_suspended_ = true;
    }
    ~TFontUpdateScope() { canvas_.font_updates_suspended_ = false; }
    TFontUpdateScope(const TFontUpdateScope&) = delete;
    TFontUpdateScope& operator=(const TFontUpdateScope&) = delete;

   private:
    TBaseReport& canvas_;
  };

  void ReadResolutionAndWaste();
  double ColumnStartInches() const;
  double PageWidthInches() const;
  double PageHeightInches() const;
  double SectionWidthInches() const { return section_right_ - section_left_; }
  void SetRightBoundary();
  void SelectNoPrinterPaper(int size, double width, double height);
  void SetBottomBoundary();
  void SetCanvasFontPixels(int pixels);
  void SetRecordHeight(double height);
  // Writes the record into the device canvas font without reading it back.
  void SyncCanvasFont();
  void SetCanvasFontStyle(TFontStyle style, bool on);
  const TKWFontSpec* CachedSpec(TFontHandle handle) const;
  TKWFontSpec BuildLogicalFont() const;
  void SelectHandle(TFontHandle handle);
  void SetDeviceTextColor();
  void PrintField(const std::string& text);
  void PrintLeftWithTabs(const std::string& text, double x, double margin);
  void DrawTabBox(const TTab& tab, int left_width, int right_width, int top_width, int bottom_width,
                  int shade);
  void DrawBoxSide(bool flag, int width, const TPen& tab_pen, double x1, double y1, double x2,
                   double y2);
  void AddLine(std::vector<TLineList>& list, double low, double high, double at);
  int PenPixels(int width) const;
  std::string FormatReportDateTime(const char* format) const;

  // Devices.
  TKWBaseDevice* render_device_ = nullptr;
  mutable std::unique_ptr<TKWBaseDevice> own_device_;
  TKWCanvas canvas_;

  // Measuring.
  TPrintUnits units_ = TPrintUnits::unInch;
  double units_factor_ = 1.0;
  double scale_x_ = 100;
  double scale_y_ = 100;
  double zoom_ = 100;
  int xdpi_ = 300;
  int ydpi_ = 300;
  int pixel_offset_x_ = 0;
  int pixel_offset_y_ = 0;
  double origin_x_ = 0;
  double origin_y_ = 0;
  double left_waste_ = 0;
  double right_waste_ = 0;
  double top_waste_ = 0;
  double bottom_waste_ = 0;
  double no_printer_page_width_ = 8.5;
  double no_printer_page_height_ = 11.0;
  // Paper-size code whose table size the no-printer page has, or paper::kUser.
  int no_printer_paper_ = paper::kUser;
  // Whether the device given by UseRenderDevice started in landscape.
  bool device_started_landscape_ = false;

  // Page geometry and cursor (inches unless noted).
  double margin_left_ = 0;  // user units, as set
  double margin_right_ = 0;
  double margin_top_ = 0;
  double margin_bottom_ = 0;
  double left_boundary_ = 0;
  double right_boundary_ = 0;
  double top_boundary_ = 0;
  double bottom_boundary_ = 0;
  double section_left_ = 0;
  double section_right_ = 0;
  double section_top_ = 0;
  double section_bottom_ = 0;
  double x_pos_ = 0;
  double y_pos_ = 0;
  int line_num_ = 0;
  int column_num_ = 1;
  int columns_ = 1;
  double column_pitch_ = 0;
  double column_gap_ = 0;
  double line_height_ = 0;
  double ascent_ = 0;
  double descent_ = 0;
  TLineHeightMethod line_height_method_ = TLineHeightMethod::lhmFont;
  int lines_per_inch_ = 6;
  std::vector<TFloatPoint> pos_stack_;
  std::array<std::optional<TFloatPoint>, kSlotCount> pos_slots_;

  // Fonts.
  TSaveFont font_;
  bool font_dirty_ = true;
  bool font_updates_suspended_ = false;
  bool splitting_tabs_ = false;
  std::vector<TSaveFont> font_stack_;
  std::array<TSaveFont, kSlotCount> font_slots_;
  std::vector<TFontCacheEntry> font_cache_;  // most recently used first
  TFontHandle next_font_handle_ = 1;
  TFontHandle selected_font_ = 0;
  std::optional<TKWFontSpec> previous_device_font_;
  TNotifyEvent previous_font_change_;

  // Page state.
  bool printing_ = false;
  bool aborted_ = false;
  int current_page_ = 0;
  bool page_invalid_ = false;
  int page_num_offset_ = 0;
  int total_pages_ = 9999;
  int first_page_ = 1;
  int last_page_ = 9999;
  std::string selection_;
  int copies_ = 1;
  TOrientation orientation_ = TOrientation::poPortrait;
  TOrientation requested_orientation_ = TOrientation::poPortrait;
  std::string title_ = "Lumo Report";
  TBKMode text_bk_mode_ = TBKMode::bkTransparent;
  uint32_t destination_filter_ = 0x1F;
  int current_pass_ = 1;
  int total_passes_ = 1;
  double report_date_time_ = 0;
  std::string status_format_;
  std::vector<std::string> status_text_;
  std::vector<std::string> macro_strings_;
  int printer_index_ = -1;
  std::string output_name_;
  TDuplex duplex_ = TDuplex::dupSimplex;
  bool collate_ = false;
  std::vector<TReportEvent> page_start_events_;
  std::vector<TReportEvent> page_end_events_;
  uint8_t para_justify_ = 4;
  bool use_draw_text_ = false;
  bool ignore_kwtf_ = false;
  bool no_nt_color_fix_ = false;

  // Text and tabs.
  double fixed_tab_width_ = 0.5;  // user units
  double text_field_width_ = 0;
  bool transparent_bitmaps_ = false;
  bool no_buffer_line_ = false;
  std::unique_ptr<TTabList> tabs_;
  int current_tab_ = -1;  // index into tabs_, -1 none
  bool tab_pending_ = false;
  bool tab_restart_ = true;
  std::vector<TTabList> tab_stack_;
  std::array<std::optional<TTabList>, kSlotCount> tab_slots_;
  uint8_t tab_justify_ = 4;
  int tab_shade_ = 0;
  TColor tab_color_ = clBlack;
  TColor box_line_color_ = clBlack;
  uint8_t frame_mode_ = 0;

  // Line buffer.
  std::vector<TLineList> vert_lines_;
  std::vector<TLineList> horz_lines_;
  double last_pen_x_ = 0;
  double last_pen_y_ = 0;
  bool flushing_lines_ = false;
};

}  // namespace lumo
