// TSnpOutput and TLmSNPWriter: the buffered byte layer and the canvas that records a
// report as a snapshot stream of version 5130.
#include "snapshot/KwFiler.h"

#include <algorithm>
#include <cstring>

#include "canvas/KwFormat.h"
#include "platform/DateTime.h"
#include "platform/StrUtils.h"
#include "platform/TempFiles.h"

namespace lumo {

using namespace snp;

// ---- TSnpOutput ---------------------------------------------------------------------------

void TSnpOutput::Open(TStream* stream) {
  stream_ = stream;
  buffer_.resize(kBufferSize);
  used_ = 0;
}

void TSnpOutput::Close() {
  if (stream_) Flush();
  stream_ = nullptr;
  buffer_.clear();
  buffer_.shrink_to_fit();
  used_ = 0;
}

void TSnpOutput::Append(const uint8_t* data, size_t count) {
  if (Suppress || !stream_ || count == 0) return;
  if (used_ + count > kBufferSize) Flush();
  if (count > kBufferSize) {
    stream_->WriteBuffer(data, static_cast<int64_t>(count));
    return;
  }
  std::memcpy(buffer_.data() + used_, data, count);
  used_ += count;
}

// Numbers are encoded in place, least significant byte first as TByteEncoder writes them,
// rather than through the scratch encoder: a page of texts writes several for every text.
void TSnpOutput::AppendLittleEndian(uint32_t v, size_t count) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  Append(bytes, count);
}

void TSnpOutput::Byte(uint8_t v) {
  Append(&v, 1);
}

void TSnpOutput::Word(uint16_t v) {
  AppendLittleEndian(v, 2);
}

void TSnpOutput::Int32(int32_t v) {
  AppendLittleEndian(static_cast<uint32_t>(v), 4);
}

void TSnpOutput::Single(double v) {
  AppendLittleEndian(TByteEncoder::SingleBits(v), 4);
}

void TSnpOutput::String(std::string_view text) {
  scratch_.Clear();
  scratch_.String(text);
  Append(scratch_.Bytes().data(), scratch_.Bytes().size());
}

void TSnpOutput::Raw(const void* data, size_t count) {
  Append(static_cast<const uint8_t*>(data), count);
}

void TSnpOutput::Flush() {
  if (!stream_ || used_ == 0) return;
  stream_->WriteBuffer(buffer_.data(), static_cast<int64_t>(used_));
  used_ = 0;
}

int64_t TSnpOutput::Position() {
  Flush();
  return stream_ ? stream_->Position() : 0;
}

void TSnpOutput::PatchInt32(int64_t offset, int32_t value) {
  scratch_.Clear();
  scratch_.Int32(value);
  PatchBytes(offset, scratch_.Bytes());
}

void TSnpOutput::PatchBytes(int64_t offset, const std::vector<uint8_t>& bytes) {
  if (Suppress || !stream_) return;
  Flush();
  const int64_t here = stream_->Position();
  stream_->SetPosition(offset);
  stream_->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream_->SetPosition(here);
}

void TSnpOutput::Rewind(int64_t offset) {
  used_ = 0;
  if (stream_) stream_->SetPosition(offset);
}

// ---- TLmSNPWriter -------------------------------------------------------------------------

namespace {

// Sets the output layer's Suppress flag for a scope.
class TSuppressScope {
 public:
  explicit TSuppressScope(TSnpOutput& out) : out_(out), saved_(out.Suppress) {
    out_.Suppress = true;
  }
  ~TSuppressScope() { out_.Suppress = saved_; }
  TSuppressScope(const TSuppressScope&) = delete;
  TSuppressScope& operator=(const TSuppressScope&) = delete;

 private:
  TSnpOutput& out_;
  bool saved_;
};

uint8_t GraphicKind(const TGraphic* graphic) {
  if (dynamic_cast<const TBitmap*>(graphic)) return kGraphicBitmap;
  if (dynamic_cast<const TMetafile*>(graphic)) return kGraphicMetafile;
  if (dynamic_cast<const TIcon*>(graphic)) return kGraphicIcon;
  return kGraphicOther;
}

void CheckGraphicIndex(const char* operation, int index) {
  if (index < 1 || index > TLmSNPWriter::kGraphicSlots) {
    RaiseError(std::string(operation) + ": Index must be between 1 and " +
               std::to_string(TLmSNPWriter::kGraphicSlots));
  }
}

}  // namespace

LUMO_DEFINE_CLASS(TLmSNPWriter, TBaseReport, [](auto& c) {
  c.Prop("AccuracyMethod", &TLmSNPWriter::AccuracyMethod, &TLmSNPWriter::SetAccuracyMethod)
      .Default(TAccuracyMethod::amAppearance);
  c.Prop("FileName", &TLmSNPWriter::FileName, &TLmSNPWriter::SetFileName);
  c.Prop("StreamMode", &TLmSNPWriter::StreamMode, &TLmSNPWriter::SetStreamMode)
      .Default(TStreamMode::smMemory);
})

TLmSNPWriter::TLmSNPWriter(TComponent* owner) : TBaseReport(owner) {}

TLmSNPWriter::~TLmSNPWriter() {
  UnhookDeviceCanvas();
  if (own_device_ && RenderDevice() == own_device_.get()) SetRenderDevice(nullptr);
}

bool TLmSNPWriter::Recording() const {
  return Printing() && !PageInvalid() && !out_.Suppress && out_.IsOpen();
}

bool TLmSNPWriter::BeginPrimitive() {
  CheckPrinting();
  return !OutputInvalid() && out_.IsOpen() && !out_.Suppress;
}

// ---- Stream --------------------------------------------------------------------------------

void TLmSNPWriter::OpenStream() {
  switch (stream_mode_) {
    case TStreamMode::smMemory:
      owned_stream_ = std::make_unique<TMemoryStream>();
      break;
    case TStreamMode::smFile:
      owned_stream_ = std::make_unique<TFileStream>(file_name_, fmCreate);
      break;
    case TStreamMode::smUser:
      if (!user_stream_) RaiseError(Translate("StreamMode is smUser but Stream is nil"));
      user_stream_->SetPosition(0);
      break;
    case TStreamMode::smTempFile:
      file_name_ = CreateTempFile("LM");
      owned_stream_ = std::make_unique<TFileStream>(file_name_, fmCreate);
      break;
  }
  out_.Open(stream_mode_ == TStreamMode::smUser ? user_stream_ : owned_stream_.get());
}

// Completes the stream: nothing may follow the last page (a page dropped by AbortPage
// may have left longer bytes behind), then saves or releases it by mode.
void TLmSNPWriter::CloseStream() {
  TStream* stream = out_.Stream();
  if (stream) {
    const int64_t end = out_.Position();
    if (stream->Size() > end) stream->SetSize(end);
  }
  out_.Close();
  if (stream_mode_ == TStreamMode::smMemory && owned_stream_) {
    auto* memory = static_cast<TMemoryStream*>(owned_stream_.get());
    memory_bytes_ = memory->Bytes();
    if (!file_name_.empty()) memory->SaveToFile(file_name_);
  }
  owned_stream_.reset();
}

void TLmSNPWriter::WriteHeader() {
  out_.Byte(kHeaderZ);
  out_.Word(kWriterVersion);
  out_.String(Title());
  count_pos_ = out_.Position();
  out_.Int32(0);
  out_.Int32(FirstPage());
  out_.Int32(LastPage());
  out_.Single(UnitsToInches(NoPrinterPageWidth()));
  out_.Single(UnitsToInches(NoPrinterPageHeight()));
  out_.Single(UnitsToInches(LeftWaste()));
  out_.Single(UnitsToInches(RightWaste()));
  out_.Single(UnitsToInches(TopWaste()));
  out_.Single(UnitsToInches(BottomWaste()));
  out_.Byte(static_cast<uint8_t>(Orientation()));
  out_.Word(265);  // bin: no printer device mode
  out_.Byte(Collate() ? 1 : 0);
  out_.Byte(static_cast<uint8_t>(Duplex()));
  out_.Word(1);  // copies
  out_.Word(1);  // paper size
  out_.Word(0);  // paper width
  out_.Word(0);  // paper length
  out_.String(OutputName());
}

void TLmSNPWriter::HookDeviceCanvas() {
  if (hooked_) return;
  TKWCanvas& canvas = DeviceCanvas();
  saved_brush_change_ = canvas.Brush().OnChange;
  saved_pen_change_ = canvas.Pen().OnChange;
  canvas.Brush().OnChange = [this](TObject* sender) {
    if (saved_brush_change_) saved_brush_change_(sender);
    RecordBrush();
  };
  canvas.Pen().OnChange = [this](TObject* sender) {
    if (saved_pen_change_) saved_pen_change_(sender);
    RecordPen();
  };
  hooked_ = true;
}

void TLmSNPWriter::UnhookDeviceCanvas() {
  if (!hooked_) return;
  TKWCanvas& canvas = DeviceCanvas();
  canvas.Brush().OnChange = saved_brush_change_;
  canvas.Pen().OnChange = saved_pen_change_;
  saved_brush_change_ = nullptr;
  saved_pen_change_ = nullptr;
  hooked_ = false;
}

// ---- Runs and pages --------------------------------------------------------------------------

void TLmSNPWriter::Start() {
  CheckNotPrinting();
  SetReportDateTime(RunNow());
  filter_state_ = rcAllowAll;
  SetCurrentPage(0);
  pages_written_ = 0;
  SetTotalPages(0);
  page_pos_ = next_link_pos_ = count_pos_ = 0;
  prev_page_pos_ = prev_next_link_pos_ = 0;
  variables_.clear();
  graphic_slots_.fill(0);
  last_graphic_pos_ = pending_reuse_ = 0;
  written_bitmaps_.clear();
  reader_font_stale_ = false;
  SetAborted(false);
  memory_bytes_.clear();

  DoBeforePrint();
  OpenStream();
  SetPrinting(true);
  try {
    WriteHeader();
    {
      TSuppressScope suppress(out_);
      if (!RenderDevice()) {
        // The new device takes the paper and orientation selected so far.
        own_device_ = std::make_unique<TKWRenderDevice>();
        UseRenderDevice(own_device_.get());
      }
      ReadDeviceMetrics();
      AttachCanvasFont();
      HookDeviceCanvas();
      BeginFirstPage();
    }
    WritePageHead();
    RefreshStatus();  // NewPage refreshes it for the later pages
    if (!Aborted()) {
      RunPageStartEvents();
      DoNewPage();
      DoPrintHeader();
    }
  } catch (...) {
    // Execute calls Finish only after a successful Start: release everything here.
    UnhookDeviceCanvas();
    DetachCanvasFont();
    ClearFontCache();
    try {
      CloseStream();
    } catch (...) {
    }
    if (own_device_) {
      DropRenderDevice();
      own_device_.reset();
    }
    SetPrinting(false);
    throw;
  }
}

void TLmSNPWriter::BeginFirstPage() {
  SetCurrentPage(1);
  SetPageInvalid(!(PageInRange(1) && !Aborted()));
  if (!PageInvalid()) SetTotalPages(++pages_written_);
  SetMarginLeft(MarginLeft());
  SetMarginRight(MarginRight());
  SetMarginTop(MarginTop());
  SetMarginBottom(MarginBottom());
  SectionToMargins();
  Home();
}

void TLmSNPWriter::WritePageHead() {
  if (PageInvalid() || !out_.IsOpen()) return;
  double width = 0;
  double height = 0;
  {
    TSuppressScope suppress(out_);
    width = UnitsToInches(PageWidth());
    height = UnitsToInches(PageHeight());
  }
  const int64_t head = out_.Position();
  prev_page_pos_ = page_pos_;
  prev_next_link_pos_ = next_link_pos_;
  filter_at_page_head_ = filter_state_;
  out_.Byte(rcPageBegin);
  out_.Int32(static_cast<int32_t>(page_pos_));
  page_pos_ = head;
  next_link_pos_ = head + 5;
  out_.Int32(0);
  out_.Int32(pages_written_);
  out_.Single(width);
  out_.Single(height);
  out_.Byte(static_cast<uint8_t>(Orientation()));
  out_.Word(512);  // bin: no printer device mode

  force_state_ = true;
  RecordBrush();
  RecordFont();
  RecordPen();
  force_state_ = false;
  reader_font_stale_ = false;
  SetScaleX(ScaleX());
  SetScaleY(ScaleY());
  SetTextBKMode(TextBKMode());
  SetBKColor(DeviceCanvas().BKColor());
  for (const auto& entry : variables_) {
    out_.Byte(rcVariable);
    out_.String(entry.Name);
    out_.Byte(4);
    out_.Byte(kPointerMark);
    out_.Int32(entry.Slot);
  }
}

void TLmSNPWriter::EndPage(bool final_page) {
  if (!PageInvalid()) out_.Byte(rcPageEnd);
  if (next_link_pos_ > 0) {
    const int64_t end = out_.Position();
    out_.PatchInt32(next_link_pos_, final_page ? 0 : static_cast<int32_t>(end));
  }
}

void TLmSNPWriter::NewPage() {
  CheckPrinting();
  DoPrintFooter();
  RunPageEndEvents();
  EndPage(false);
  {
    TSuppressScope suppress(out_);
    TBaseReport::NewPage();
  }
  if (!PageInvalid()) SetTotalPages(++pages_written_);
  WritePageHead();
  RunPageStartEvents();
  DoNewPage();
  if (Columns() > 1) DoNewColumn();
  DoPrintHeader();
}

// Drops the current page: the stream goes back to the page's start, so the next page
// overwrites it, and every reference into the dropped bytes (variable slots, registered
// graphics) is forgotten.
void TLmSNPWriter::AbortPage() {
  CheckPrinting();
  if (PageInvalid()) return;
  TBaseReport::AbortPage();
  const int64_t start = page_pos_;
  if (start <= 0) return;
  out_.Rewind(start);
  page_pos_ = prev_page_pos_;
  next_link_pos_ = prev_next_link_pos_;
  SetTotalPages(--pages_written_);
  filter_state_ = filter_at_page_head_;
  std::erase_if(variables_, [start](const TVariableEntry& e) {
    return std::llabs(static_cast<int64_t>(e.Slot)) >= start;
  });
  for (auto& slot : graphic_slots_) {
    if (slot >= start) slot = 0;
  }
  if (last_graphic_pos_ >= start) last_graphic_pos_ = 0;
  if (pending_reuse_ >= start) pending_reuse_ = 0;
  std::erase_if(written_bitmaps_, [start](const TWrittenBitmap& w) { return w.SizePos >= start; });
}

void TLmSNPWriter::Finish() {
  std::exception_ptr failure;
  auto attempt = [&failure](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  attempt([&] {
    if (!Aborted()) {
      DoPrintFooter();
      RunPageEndEvents();
    }
  });
  attempt([&] {
    if (!out_.IsOpen()) return;
    EndPage(true);
    if (count_pos_ > 0) out_.PatchInt32(count_pos_, pages_written_);
    out_.Flush();
  });
  UnhookDeviceCanvas();
  DetachCanvasFont();
  ClearFontCache();
  if (own_device_) {
    DropRenderDevice();
    own_device_.reset();
  }
  attempt([&] { CloseStream(); });
  SetPrinting(false);
  DoAfterPrint();
  if (failure) std::rethrow_exception(failure);
}

// ---- Graphics registry and variables --------------------------------------------------------

void TLmSNPWriter::RegisterGraphic(int index) {
  CheckGraphicIndex("RegisterGraphic", index);
  graphic_slots_[index] = last_graphic_pos_;
}

void TLmSNPWriter::ReuseGraphic(int index) {
  CheckGraphicIndex("ReuseGraphic", index);
  pending_reuse_ = graphic_slots_[index];
}

void TLmSNPWriter::UnregisterGraphic(int index) {
  CheckGraphicIndex("UnregisterGraphic", index);
  graphic_slots_[index] = 0;
}

TLmSNPWriter::TVariableEntry* TLmSNPWriter::FindVariable(const std::string& name) {
  for (auto& entry : variables_) {
    if (SameText(entry.Name, name)) return &entry;
  }
  return nullptr;
}

void TLmSNPWriter::RemoveVariable(const std::string& name) {
  std::erase_if(variables_, [&](const TVariableEntry& e) { return SameText(e.Name, name); });
}

void TLmSNPWriter::WriteReservedSlot(const std::string& name, int32_t target) {
  out_.Byte(rcVariable);
  out_.String(name);
  const int64_t slot = out_.Position();
  out_.Byte(kSlotSize);
  out_.Byte(kSlotUnfilled);
  out_.Int32(target);
  const std::array<uint8_t, kSlotSize - 4> zeros{};
  out_.Raw(zeros.data(), zeros.size());
  variables_.push_back({name, static_cast<int32_t>(slot)});
}

// An immediate value is cut to 253 bytes: a length byte of 254 or 255 would make every
// reader take the value's first bytes for an offset.
void TLmSNPWriter::WriteImmediateSlot(const std::string& name, const std::string& value) {
  const std::string stored = value.substr(0, kMaxImmediate);
  out_.Byte(rcVariable);
  out_.String(name);
  const int64_t field = out_.Position();
  out_.Byte(static_cast<uint8_t>(stored.size()));
  out_.Byte(static_cast<uint8_t>(stored.size()));
  out_.Raw(stored.data(), stored.size());
  variables_.push_back({name, -static_cast<int32_t>(field)});
}

std::string TLmSNPWriter::PIVar(const std::string& name) {
  if (!Recording()) return std::string();
  if (TVariableEntry* entry = FindVariable(name)) {
    if (entry->Slot < 0) {
      const int32_t immediate = -entry->Slot;
      RemoveVariable(name);
      WriteReservedSlot(name, immediate);
    }
  } else {
    WriteReservedSlot(name, 0);
  }
  return VariablePlaceholder(name);
}

void TLmSNPWriter::SetPIVar(const std::string& name, const std::string& value) {
  if (!Recording()) return;
  TVariableEntry* entry = FindVariable(name);
  if (entry && entry->Slot > 0) {
    const size_t length = std::min<size_t>(value.size(), kSlotSize);
    std::vector<uint8_t> bytes{kSlotSize, static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<ptrdiff_t>(length));
    out_.PatchBytes(entry->Slot, bytes);
    RemoveVariable(name);
    return;
  }
  if (entry) RemoveVariable(name);
  WriteImmediateSlot(name, value);
}

// ---- State recording --------------------------------------------------------------------------

void TLmSNPWriter::RecordBrush() {
  if (!Recording()) return;
  const TBrush& brush = DeviceCanvas().Brush();
  if (force_state_ || brush.Color() != brush_color_) {
    out_.Byte(rcBrushColor);
    out_.Colour(brush.Color());
    brush_color_ = brush.Color();
  }
  if (force_state_ || brush.Style() != brush_style_) {
    out_.Byte(rcBrushStyle);
    out_.Byte(static_cast<uint8_t>(brush.Style()));
    brush_style_ = brush.Style();
  }
  if (brush.Bitmap() && !brush.Bitmap()->Empty()) {
    out_.Byte(rcBrushBitmap);
    out_.Byte(1);
    WriteGraphic(brush.Bitmap());
    brush_bitmap_recorded_ = true;
  } else if (brush_bitmap_recorded_ || force_state_) {
    out_.Byte(rcBrushBitmap);
    out_.Byte(0);
    brush_bitmap_recorded_ = false;
  }
}

void TLmSNPWriter::RecordPen() {
  if (!Recording()) return;
  const TPen& pen = DeviceCanvas().Pen();
  if (force_state_ || pen.Color() != pen_color_) {
    out_.Byte(rcPenColor);
    out_.Colour(pen.Color());
    pen_color_ = pen.Color();
  }
  if (force_state_ || pen.Mode() != pen_mode_) {
    out_.Byte(rcPenMode);
    out_.Byte(static_cast<uint8_t>(pen.Mode()));
    pen_mode_ = pen.Mode();
  }
  if (force_state_ || pen.Style() != pen_style_) {
    out_.Byte(rcPenStyle);
    out_.Byte(static_cast<uint8_t>(pen.Style()));
    pen_style_ = pen.Style();
  }
  const double width = XDPI() > 0 ? static_cast<double>(pen.Width()) / XDPI() : 0.0;
  if (force_state_ || width != pen_width_) {
    out_.Byte(rcPenWidth);
    out_.Single(width);
    pen_width_ = width;
  }
}

void TLmSNPWriter::RecordFont() {
  if (!Recording()) return;
  const TSaveFont& font = CurrentFontRecord();
  TSaveFont& copy = font_copy_;
  bool metrics = false;
  auto flag = [&](uint8_t code, bool now, bool& was, bool changes_metrics) {
    if (!force_state_ && now == was) return;
    out_.Byte(code);
    out_.Byte(now ? 1 : 0);
    was = now;
    metrics = metrics || changes_metrics;
  };
  if (force_state_ || font.Name != copy.Name) {
    out_.Byte(rcFontName);
    out_.String(font.Name);
    copy.Name = font.Name;
    metrics = true;
  }
  if (force_state_ || font.Color != copy.Color) {
    out_.Byte(rcFontColor);
    out_.Colour(font.Color);
    copy.Color = font.Color;
  }
  if (force_state_ || font.Pitch != copy.Pitch) {
    out_.Byte(rcFontPitch);
    out_.Byte(font.Pitch);
    copy.Pitch = font.Pitch;
    metrics = true;
  }
  if (force_state_ || font.CharSet != copy.CharSet) {
    out_.Byte(rcFontCharset);
    out_.Byte(font.CharSet);
    copy.CharSet = font.CharSet;
    metrics = true;
  }
  flag(rcFontBold, font.Bold, copy.Bold, true);
  flag(rcFontItalic, font.Italic, copy.Italic, true);
  flag(rcFontUnderline, font.Underline, copy.Underline, true);
  flag(rcFontStrikeOut, font.Strikeout, copy.Strikeout, true);
  flag(rcFontSuperscript, font.Superscript, copy.Superscript, false);
  flag(rcFontSubscript, font.Subscript, copy.Subscript, false);
  if (force_state_ || font.Rotation != copy.Rotation) {
    out_.Byte(rcFontRotation);
    out_.Word(static_cast<uint16_t>(font.Rotation));
    copy.Rotation = font.Rotation;
  }
  if (force_state_ || font.Align != copy.Align) {
    out_.Byte(rcFontAlign);
    out_.Byte(font.Align);
    copy.Align = font.Align;
  }
  if (force_state_ || metrics || font.Height != copy.Height) {
    double sample = 0;
    {
      TSuppressScope suppress(out_);
      sample = UnitsToInches(TextWidth(std::string(kFontSampleText)));
    }
    const double height = font.Height;
    out_.Byte(rcFontSize);
    out_.Single(height);
    out_.Single(ScaleX() != 0 ? sample * 100 / ScaleX() : sample);
    copy.Height = height;
  }
}

void TLmSNPWriter::FontChanged() {
  TBaseReport::FontChanged();
  RecordFont();
}

void TLmSNPWriter::RecordFilter(uint8_t code) {
  if (code == filter_state_ || !Recording()) return;
  out_.Byte(code);
  filter_state_ = code;
}

// ---- Recorded setters -------------------------------------------------------------------------

void TLmSNPWriter::SetScaleX(double value) {
  TBaseReport::SetScaleX(value);
  if (!Recording()) return;
  out_.Byte(rcScaleX);
  out_.Single(value);
}

void TLmSNPWriter::SetScaleY(double value) {
  TBaseReport::SetScaleY(value);
  if (!Recording()) return;
  out_.Byte(rcScaleY);
  out_.Single(value);
}

void TLmSNPWriter::SetTextBKMode(TBKMode value) {
  TBaseReport::SetTextBKMode(value);
  if (!Recording()) return;
  out_.Byte(rcTextBKMode);
  out_.Byte(static_cast<uint8_t>(value));
}

void TLmSNPWriter::SetBKColor(TColor color) {
  TBaseReport::SetBKColor(color);
  if (!Recording()) return;
  out_.Byte(rcBKColor);
  out_.Colour(DeviceCanvas().BKColor());
}

void TLmSNPWriter::SetFrameMode(uint8_t mode) {
  TBaseReport::SetFrameMode(mode);
  if (!Recording()) return;
  out_.Byte(rcFrameMode);
  out_.Byte(mode);
}

void TLmSNPWriter::SetOrientation(TOrientation value) {
  TBaseReport::SetOrientation(value);
  if (!Recording()) return;
  out_.Byte(rcOrientation);
  out_.Byte(static_cast<uint8_t>(value));
}

void TLmSNPWriter::SelectBin(const std::string& name) {
  TBaseReport::SelectBin(name);
  if (!Recording()) return;
  out_.Byte(rcSelectBin);
  out_.String(name);
}

void TLmSNPWriter::ResetLineHeight() {
  TBaseReport::ResetLineHeight();
  if (!Recording()) return;
  out_.Byte(rcLineHeight);
  out_.Single(UnitsToInches(AscentHeight()));
  out_.Single(UnitsToInches(DescentHeight()));
  out_.Single(UnitsToInches(LineHeight()));
}

void TLmSNPWriter::AllowPreviewOnly() {
  TBaseReport::AllowPreviewOnly();
  RecordFilter(rcAllowPreviewOnly);
}

void TLmSNPWriter::AllowPrinterOnly() {
  TBaseReport::AllowPrinterOnly();
  RecordFilter(rcAllowPrinterOnly);
}

void TLmSNPWriter::AllowAll() {
  TBaseReport::AllowAll();
  RecordFilter(rcAllowAll);
}

// ---- Coordinates and operands ------------------------------------------------------------------

double TLmSNPWriter::PageX(double x) const {
  return (UnitsToInches(x) + UnitsToInches(OriginX())) * ScaleX() / 100;
}

double TLmSNPWriter::PageY(double y) const {
  return (UnitsToInches(y) + UnitsToInches(OriginY())) * ScaleY() / 100;
}

void TLmSNPWriter::WriteDeviceRect(const TRect& rect) {
  WritePoint(DeviceToUnitsX(rect.Left), DeviceToUnitsY(rect.Top));
  WritePoint(DeviceToUnitsX(rect.Right), DeviceToUnitsY(rect.Bottom));
}

void TLmSNPWriter::WriteDevicePoint(const TPoint& point) {
  WritePoint(DeviceToUnitsX(point.X), DeviceToUnitsY(point.Y));
}

// A picture is stored once per run: the report's own reuse requests and bitmaps placed again
// become back references. A snapshot kept in memory holds its bitmaps on the stream's
// picture shelf instead of as BMP bytes.
void TLmSNPWriter::WriteGraphic(TGraphic* graphic) {
  const uint8_t kind = GraphicKind(graphic);
  const int64_t reuse = pending_reuse_ > 0 ? pending_reuse_ : WrittenBitmapPos(graphic);
  if (reuse > 0) {
    out_.Byte(kind | kGraphicBackRef);
    out_.Int32(static_cast<int32_t>(reuse));
    last_graphic_pos_ = reuse;
    pending_reuse_ = 0;
    return;
  }
  out_.Byte(kind);
  last_graphic_pos_ = out_.Position();
  auto* memory = dynamic_cast<TMemoryStream*>(out_.Stream());
  const auto* bitmap = dynamic_cast<const TBitmap*>(graphic);
  if (memory && memory->PictureShelf() && bitmap && !bitmap->Empty()) {
    out_.Int32(TPictureShelf::StoredSizeOf(memory->PictureShelf()->Put(*bitmap)));
  } else {
    const std::vector<uint8_t> bytes = graphic->SaveToBytes();
    out_.Int32(static_cast<int32_t>(bytes.size()));
    out_.Raw(bytes.data(), bytes.size());
  }
  RememberWrittenBitmap(graphic, last_graphic_pos_);
}

int64_t TLmSNPWriter::WrittenBitmapPos(const TGraphic* graphic) const {
  const auto* bitmap = dynamic_cast<const TBitmap*>(graphic);
  if (!bitmap || bitmap->Empty()) return 0;
  const std::shared_ptr<const TPixelBuffer> pixels = bitmap->SharedPixels();
  for (const TWrittenBitmap& w : written_bitmaps_) {
    if (w.Pixels.lock() == pixels && w.Version == pixels->Version() && w.Width == bitmap->Width() &&
        w.Height == bitmap->Height() && w.Format == bitmap->PixelFormat() &&
        w.HasAlpha == bitmap->HasAlpha() && w.Palette == bitmap->Palette()) {
      return w.SizePos;
    }
  }
  return 0;
}

void TLmSNPWriter::RememberWrittenBitmap(const TGraphic* graphic, int64_t size_pos) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(graphic);
  if (!bitmap || bitmap->Empty()) return;
  std::erase_if(written_bitmaps_, [](const TWrittenBitmap& w) { return w.Pixels.expired(); });
  written_bitmaps_.push_back({bitmap->SharedPixels(), bitmap->SharedPixels()->Version(),
                              bitmap->Width(), bitmap->Height(), bitmap->PixelFormat(),
                              bitmap->HasAlpha(), bitmap->Palette(), size_pos});
}

// ---- Text ----------------------------------------------------------------------------------

bool TLmSNPWriter::UsePositioning(const std::string& text) const {
  return accuracy_method_ == TAccuracyMethod::amPositioning && FontRotation() == 0 &&
         text.find('\x01') == std::string::npos &&
         text.find(kPlaceholderStart) == std::string::npos && text.find(' ') != std::string::npos;
}

double TLmSNPWriter::TextWidth(const std::string& text) {
  TSuppressScope suppress(out_);
  return TBaseReport::TextWidth(text);
}

void TLmSNPWriter::RestateFontIfStale() {
  if (!reader_font_stale_ || !Recording()) return;
  reader_font_stale_ = false;
  force_state_ = true;
  RecordFont();
  force_state_ = false;
}

void TLmSNPWriter::WriteTextRecord(uint8_t code, const std::string& text, double x) {
  RestateFontIfStale();
  if (text.find(kCodeStart) != std::string::npos) reader_font_stale_ = true;
  out_.Byte(code);
  out_.Single((UnitsToInches(YPos()) + UnitsToInches(OriginY())) * ScaleY() / 100);
  out_.String(text);
  out_.Single((x + UnitsToInches(OriginX())) * ScaleX() / 100);
}

void TLmSNPWriter::TextPrimitive(uint8_t code, const std::string& text, double pos) {
  if (!BeginPrimitive()) return;
  if (UsePositioning(text)) {
    const double width = UnitsToInches(TextWidth(text)) * 10000 / (ScaleX() * ScaleX());
    const double start = code == rcCenterText  ? pos - width / 2
                         : code == rcRightText ? pos - width
                                               : pos;
    PrintBlockInch(text, start, width);
    return;
  }
  WriteTextRecord(code, text, pos);
  double advance = 0;
  if (code != rcRightText) {
    advance = UnitsToInches(TextWidth(text));
    if (code == rcCenterText) advance /= 2;
  }
  SetXPos(InchesToUnits(pos * ScaleX() / 100));
  AdvanceCursor(advance);
  EndPrimitive();
}

void TLmSNPWriter::PrintCenterInch(const std::string& text, double x) {
  TextPrimitive(rcCenterText, text, x);
}

void TLmSNPWriter::PrintLeftInch(const std::string& text, double x) {
  TextPrimitive(rcLeftText, text, x);
}

void TLmSNPWriter::PrintRightInch(const std::string& text, double x) {
  TextPrimitive(rcRightText, text, x);
}

void TLmSNPWriter::PrintBlockInch(const std::string& text, double x, double width) {
  if (!BeginPrimitive()) return;
  WriteTextRecord(rcBlockText, text, x);
  out_.Single(width * ScaleX() / 100);
  SetXPos(InchesToUnits(x * ScaleX() / 100));
  AdvanceCursor(width);
  EndPrimitive();
}

// ---- Drawing primitives --------------------------------------------------------------------

void TLmSNPWriter::TabRectangle(double x1, double y1, double x2, double y2) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcTabRectangle);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  EndPrimitive();
}

void TLmSNPWriter::BrushCopy(const TRect& dest, TBitmap* bitmap, const TRect& source,
                             TColor color) {
  if (!BeginPrimitive() || !bitmap) return;
  out_.Byte(rcBrushCopy);
  WriteGraphic(bitmap);
  WriteDeviceRect(dest);
  WriteDeviceRect(source);
  out_.Colour(color);
  EndPrimitive();
}

void TLmSNPWriter::FloodFill(double x, double y, TColor color, int fill_style) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcFloodFill);
  WritePoint(x, y);
  out_.Colour(color);
  out_.Int32(fill_style);
  EndPrimitive();
}

void TLmSNPWriter::FrameRect(const TRect& rect) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcFrameRect);
  WriteDeviceRect(rect);
  EndPrimitive();
}

void TLmSNPWriter::CopyRect(const TRect&, TKWCanvas*, const TRect&) {
  RaiseError(Translate("CopyRect() not supported in file mode."));
}

void TLmSNPWriter::FillRect(const TRect& rect) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcFillRect);
  WriteDeviceRect(rect);
  EndPrimitive();
}

void TLmSNPWriter::DrawFocusRect(const TRect& rect) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcDrawFocusRect);
  WriteDeviceRect(rect);
  EndPrimitive();
}

void TLmSNPWriter::Arc(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                       double y4) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcArc);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  WritePoint(x3, y3);
  WritePoint(x4, y4);
  EndPrimitive();
}

void TLmSNPWriter::Chord(double x1, double y1, double x2, double y2, double x3, double y3,
                         double x4, double y4) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcChord);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  WritePoint(x3, y3);
  WritePoint(x4, y4);
  EndPrimitive();
}

void TLmSNPWriter::Pie(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                       double y4) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcPie);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  WritePoint(x3, y3);
  WritePoint(x4, y4);
  EndPrimitive();
}

void TLmSNPWriter::Draw(double x, double y, TGraphic* graphic) {
  if (!BeginPrimitive() || !graphic) return;
  out_.Byte(rcDraw);
  WriteGraphic(graphic);
  WritePoint(x, y);
  EndPrimitive();
}

void TLmSNPWriter::Ellipse(double x1, double y1, double x2, double y2) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcEllipse);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  EndPrimitive();
}

void TLmSNPWriter::MoveTo(double x, double y) {
  CheckPrinting();
  if (FlushingLines() && !OutputInvalid() && out_.IsOpen()) {
    out_.Byte(rcMoveTo);
    WritePoint(x, y);
  }
  SetLastPenPos(x, y);
  pen_x_ = x;
  pen_y_ = y;
  EndPrimitive();
}

void TLmSNPWriter::LineTo(double x, double y) {
  if (!BeginPrimitive()) {
    SetLastPenPos(x, y);
    pen_x_ = x;
    pen_y_ = y;
    return;
  }
  if (FlushingLines()) {
    out_.Byte(rcLineTo);
    WritePoint(x, y);
  } else if (!BufferLine(x, y)) {
    out_.Byte(rcMoveTo);
    WritePoint(pen_x_, pen_y_);
    out_.Byte(rcLineTo);
    WritePoint(x, y);
  }
  pen_x_ = x;
  pen_y_ = y;
  EndPrimitive();
}

void TLmSNPWriter::WritePoly(uint8_t code, const std::vector<TPoint>& points) {
  if (!BeginPrimitive()) return;
  // The count field holds High, a signed word: at most 32768 points fit.
  const size_t count = std::min<size_t>(points.size(), 32768);
  out_.Byte(code);
  out_.Word(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int>(count) - 1)));
  for (size_t i = 0; i < count; ++i) WriteDevicePoint(points[i]);
  EndPrimitive();
}

void TLmSNPWriter::Polygon(const std::vector<TPoint>& points) {
  WritePoly(rcPolygon, points);
}

void TLmSNPWriter::Polyline(const std::vector<TPoint>& points) {
  WritePoly(rcPolyline, points);
}

void TLmSNPWriter::PrintBitmap(double x, double y, double scale_x, double scale_y,
                               TBitmap* bitmap) {
  if (!BeginPrimitive() || !bitmap) return;
  out_.Byte(rcTransparentBitmaps);
  out_.Byte(TransparentBitmaps() ? 1 : 0);
  out_.Byte(rcPrintBitmap);
  WriteGraphic(bitmap);
  WritePoint(x, y);
  out_.Single(scale_x);
  out_.Single(scale_y);
  EndPrimitive();
}

void TLmSNPWriter::PrintBitmapRect(double x1, double y1, double x2, double y2, TBitmap* bitmap) {
  if (!BeginPrimitive() || !bitmap) return;
  out_.Byte(rcTransparentBitmaps);
  out_.Byte(TransparentBitmaps() ? 1 : 0);
  out_.Byte(rcPrintBitmapRect);
  WriteGraphic(bitmap);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  EndPrimitive();
}

void TLmSNPWriter::PrintImageRect(double x1, double y1, double x2, double y2, TStream* image,
                                  const std::string& image_type) {
  if (!BeginPrimitive() || !image) return;
  out_.Byte(rcTransparentBitmaps);
  out_.Byte(TransparentBitmaps() ? 1 : 0);
  out_.Byte(rcPrintImageRect);
  const int64_t size = std::max<int64_t>(image->Size() - image->Position(), 0);
  out_.Int32(static_cast<int32_t>(size));
  out_.Flush();
  if (size > 0) out_.Stream()->CopyFrom(*image, size);
  out_.String(image_type);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  EndPrimitive();
}

void TLmSNPWriter::Rectangle(double x1, double y1, double x2, double y2) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcRectangle);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  EndPrimitive();
}

void TLmSNPWriter::RoundRect(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcRoundRect);
  WritePoint(x1, y1);
  WritePoint(x2, y2);
  out_.Single(UnitsToInches(x3));
  out_.Single(UnitsToInches(y3));
  EndPrimitive();
}

void TLmSNPWriter::StretchDraw(const TRect& rect, TGraphic* graphic) {
  if (!BeginPrimitive() || !graphic) return;
  out_.Byte(rcStretchDraw);
  WriteGraphic(graphic);
  WriteDeviceRect(rect);
  EndPrimitive();
}

void TLmSNPWriter::TextRect(const TRect& rect, double x, double y, const std::string& text) {
  if (!BeginPrimitive()) return;
  RestateFontIfStale();
  out_.Byte(rcTextRect);
  WriteDeviceRect(rect);
  WritePoint(x, y);
  out_.String(text);
  EndPrimitive();
}

void TLmSNPWriter::PrintData(const std::string& data) {
  if (!BeginPrimitive()) return;
  out_.Byte(rcPrintData);
  out_.String(data);
  EndPrimitive();
}

void TLmSNPWriter::PrintDataStream(TStream* stream, int64_t buf_size) {
  if (!BeginPrimitive() || !stream) return;
  const int64_t size =
      buf_size > 0 ? buf_size : std::max<int64_t>(stream->Size() - stream->Position(), 0);
  out_.Byte(rcPrintDataStream);
  out_.Int32(static_cast<int32_t>(size));
  uint8_t chunk[4096];
  for (int64_t left = size; left > 0;) {
    const int64_t n = std::min<int64_t>(left, sizeof chunk);
    stream->ReadBuffer(chunk, n);
    out_.Raw(chunk, static_cast<size_t>(n));
    left -= n;
  }
  EndPrimitive();
}

}  // namespace lumo
