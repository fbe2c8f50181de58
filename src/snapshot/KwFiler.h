// The snapshot writer TLmSNPWriter: a report canvas whose output is a snapshot stream.
// Every canvas primitive becomes one record; pen, brush and font are recorded only when
// they change (and restated in full at every page head); pages are chained by links that
// are patched when the next page begins; graphics can be stored once and referred back
// to; variables may be given their value after the pages that show them were written.
//
// TSnpOutput is the buffered byte layer under the writer: every field goes through a
// 16 KB buffer, and only page-link patches, variable slot fills and image copies touch the
// stream directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "canvas/KwBase.h"
#include "snapshot/SnpFormat.h"

namespace lumo {

class TSnpOutput {
 public:
  static constexpr size_t kBufferSize = 16384;

  // Starts writing at the stream's current position.
  void Open(TStream* stream);
  // Writes the buffer out and forgets the stream.
  void Close();
  bool IsOpen() const { return stream_ != nullptr; }
  TStream* Stream() const { return stream_; }

  // While true, nothing at all is written.
  bool Suppress = false;

  void Byte(uint8_t v);
  void Word(uint16_t v);
  void Int32(int32_t v);
  void Single(double v);
  void Colour(int32_t v) { Int32(v); }
  // Cut to 16383 bytes, the longest string the format can carry.
  void String(std::string_view text);
  void Point(double x, double y) {
    Single(x);
    Single(y);
  }
  void Raw(const void* data, size_t count);

  void Flush();
  // Offset at which the next byte will stand (flushes first).
  int64_t Position();
  // Writes an int32 at an offset of the stream and comes back (flushes first).
  void PatchInt32(int64_t offset, int32_t value);
  // Writes bytes at an offset of the stream and comes back (flushes first).
  void PatchBytes(int64_t offset, const std::vector<uint8_t>& bytes);
  // Drops what the buffer holds and moves the stream to offset.
  void Rewind(int64_t offset);

 private:
  void Append(const uint8_t* data, size_t count);
  void AppendLittleEndian(uint32_t v, size_t count);

  TStream* stream_ = nullptr;
  std::vector<uint8_t> buffer_;  // kBufferSize bytes while open, the first used_ written
  size_t used_ = 0;
  snp::TByteEncoder scratch_;
};

class TLmSNPWriter : public TBaseReport {
  LUMO_CLASS(TLmSNPWriter)
 public:
  static constexpr int kGraphicSlots = 10;

  explicit TLmSNPWriter(TComponent* owner);
  ~TLmSNPWriter() override;

  // Published.
  TAccuracyMethod AccuracyMethod() const { return accuracy_method_; }
  void SetAccuracyMethod(TAccuracyMethod value) { accuracy_method_ = value; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& value) { file_name_ = value; }
  TStreamMode StreamMode() const { return stream_mode_; }
  void SetStreamMode(TStreamMode value) { stream_mode_ = value; }

  // The stream written in smUser mode (not owned).
  TStream* UserStream() const { return user_stream_; }
  void SetUserStream(TStream* stream) { user_stream_ = stream; }
  // The stream being written, while printing.
  TStream* Stream() const { return out_.Stream(); }
  // The bytes of the last run in smMemory mode (kept after Finish).
  const std::vector<uint8_t>& MemoryBytes() const { return memory_bytes_; }
  int PagesWritten() const { return pages_written_; }

  // ---- Runs and pages ----
  void Start() override;
  void Finish() override;
  void NewPage() override;
  void AbortPage() override;
  int GetOutputKind() const override { return kOutputSnapshot; }

  // ---- Graphics registry and variables ----
  void RegisterGraphic(int index) override;
  void ReuseGraphic(int index) override;
  void UnregisterGraphic(int index) override;
  std::string PIVar(const std::string& name) override;
  void SetPIVar(const std::string& name, const std::string& value) override;
  // Measures with nothing written: the font changes that coded text makes while it is
  // measured are the canvas's own business, not the report's.
  double TextWidth(const std::string& text) override;

  // ---- Setters that are recorded ----
  void SetScaleX(double value) override;
  void SetScaleY(double value) override;
  void SetTextBKMode(TBKMode value) override;
  void SetBKColor(TColor color) override;
  void SetFrameMode(uint8_t mode) override;
  void SetOrientation(TOrientation value) override;
  void SelectBin(const std::string& name) override;
  void ResetLineHeight() override;
  void AllowPreviewOnly() override;
  void AllowPrinterOnly() override;
  void AllowAll() override;

  // ---- Primitives ----
  void PrintCenterInch(const std::string& text, double x) override;
  void PrintLeftInch(const std::string& text, double x) override;
  void PrintRightInch(const std::string& text, double x) override;
  void PrintBlockInch(const std::string& text, double x, double width) override;
  void TabRectangle(double x1, double y1, double x2, double y2) override;
  void BrushCopy(const TRect& dest, TBitmap* bitmap, const TRect& source, TColor color) override;
  void FloodFill(double x, double y, TColor color, int fill_style) override;
  void FrameRect(const TRect& rect) override;
  void CopyRect(const TRect& dest, TKWCanvas* canvas, const TRect& source) override;
  void FillRect(const TRect& rect) override;
  void DrawFocusRect(const TRect& rect) override;
  void Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
           double y4) override;
  void Chord(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
             double y4) override;
  void Draw(double x, double y, TGraphic* graphic) override;
  void Ellipse(double x1, double y1, double x2, double y2) override;
  void LineTo(double x, double y) override;
  void MoveTo(double x, double y) override;
  void Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
           double y4) override;
  void Polygon(const std::vector<TPoint>& points) override;
  void Polyline(const std::vector<TPoint>& points) override;
  void PrintBitmap(double x, double y, double scale_x, double scale_y, TBitmap* bitmap) override;
  void PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap* bitmap) override;
  void PrintImageRect(double x1, double y1, double x2, double y2, TStream* image,
                      const std::string& image_type) override;
  void Rectangle(double x1, double y1, double x2, double y2) override;
  void RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void StretchDraw(const TRect& rect, TGraphic* graphic) override;
  void TextRect(const TRect& rect, double x, double y, const std::string& text) override;
  void PrintData(const std::string& data) override;
  void PrintDataStream(TStream* stream, int64_t buf_size) override;

 protected:
  void FontChanged() override;

 private:
  struct TVariableEntry {
    std::string Name;
    int32_t Slot;  // > 0: reserved slot to fill; < 0: minus the offset of an immediate value
  };

  // Stream and pages.
  void OpenStream();
  void CloseStream();
  void WriteHeader();
  void BeginFirstPage();
  void WritePageHead();
  void EndPage(bool final_page);
  bool Recording() const;
  // The printing check of every primitive; false when the page is not output.
  bool BeginPrimitive();
  void EndPrimitive() { YieldToApplication(); }

  // Coordinates: report units to page inches with origin and scale.
  double PageX(double x) const;
  double PageY(double y) const;
  void WritePoint(double x, double y) { out_.Point(PageX(x), PageY(y)); }
  void WriteDeviceRect(const TRect& rect);
  void WriteDevicePoint(const TPoint& point);
  void WriteGraphic(TGraphic* graphic);
  // The offset of the size field of an earlier bitmap with the same pixels, or 0.
  int64_t WrittenBitmapPos(const TGraphic* graphic) const;
  void RememberWrittenBitmap(const TGraphic* graphic, int64_t size_pos);
  void WriteTextRecord(uint8_t code, const std::string& text, double x);
  // The reader applies the code groups of a text record to its own font and keeps them:
  // after such a record the reader's font is no longer the one recorded last, and the
  // next text restates the whole font first.
  void RestateFontIfStale();
  void TextPrimitive(uint8_t code, const std::string& text, double pos);
  bool UsePositioning(const std::string& text) const;
  void WritePoly(uint8_t code, const std::vector<TPoint>& points);

  // State recording.
  void RecordBrush();
  void RecordPen();
  void RecordFont();
  void RecordFilter(uint8_t code);
  void HookDeviceCanvas();
  void UnhookDeviceCanvas();

  // Variables.
  TVariableEntry* FindVariable(const std::string& name);
  void RemoveVariable(const std::string& name);
  void WriteReservedSlot(const std::string& name, int32_t target);
  void WriteImmediateSlot(const std::string& name, const std::string& value);

  TAccuracyMethod accuracy_method_ = TAccuracyMethod::amAppearance;
  std::string file_name_;
  TStreamMode stream_mode_ = TStreamMode::smMemory;
  TStream* user_stream_ = nullptr;
  std::unique_ptr<TStream> owned_stream_;
  std::vector<uint8_t> memory_bytes_;
  TSnpOutput out_;

  // Page bookkeeping.
  int64_t page_pos_ = 0;
  int64_t next_link_pos_ = 0;
  int64_t count_pos_ = 0;
  int pages_written_ = 0;
  // The links of the current page's predecessor, for AbortPage.
  int64_t prev_page_pos_ = 0;
  int64_t prev_next_link_pos_ = 0;
  uint8_t filter_at_page_head_ = snp::rcAllowAll;

  // Tracked state.
  TColor brush_color_ = 0;
  TBrushStyle brush_style_ = TBrushStyle::bsSolid;
  bool brush_bitmap_recorded_ = false;
  TColor pen_color_ = 0;
  TPenMode pen_mode_ = TPenMode::pmCopy;
  TPenStyle pen_style_ = TPenStyle::psSolid;
  double pen_width_ = 0;
  TSaveFont font_copy_;
  uint8_t filter_state_ = snp::rcAllowAll;
  bool force_state_ = false;
  bool reader_font_stale_ = false;
  double pen_x_ = 0;  // last pen position, report units
  double pen_y_ = 0;

  // Graphics registry.
  std::array<int64_t, kGraphicSlots + 1> graphic_slots_{};
  int64_t last_graphic_pos_ = 0;
  // Bitmaps written in this run with the offsets of their size fields: a bitmap placed
  // again (the same pixel buffer, unchanged, in the same format) becomes a back reference to
  // its first occurrence. The buffers are only watched, not held: a picture freed after
  // printing is forgotten.
  struct TWrittenBitmap {
    std::weak_ptr<const TPixelBuffer> Pixels;
    uint64_t Version = 0;
    int Width = 0;
    int Height = 0;
    TPixelFormat Format = TPixelFormat::pf24bit;
    bool HasAlpha = false;
    std::vector<TColor> Palette;
    int64_t SizePos = 0;
  };
  std::vector<TWrittenBitmap> written_bitmaps_;
  int64_t pending_reuse_ = 0;

  std::vector<TVariableEntry> variables_;

  TNotifyEvent saved_brush_change_;
  TNotifyEvent saved_pen_change_;
  bool hooked_ = false;
  std::unique_ptr<TKWBaseDevice> own_device_;
};

}  // namespace lumo
