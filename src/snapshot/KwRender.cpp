// TKWRender's base render operations and replay entry points, TKWRenderStream, and the
// process-wide renderer registry.
#include "snapshot/KwRender.h"

#include <algorithm>
#include <cmath>

#include "platform/Bitmap.h"

namespace lumo {

// ---- Registry -----------------------------------------------------------------------------

namespace {

std::vector<TKWRender*>*& RegistryList() {
  static std::vector<TKWRender*>* list = nullptr;
  return list;
}

void RegisterRender(TKWRender* render) {
  auto& list = RegistryList();
  if (!list) list = new std::vector<TKWRender*>;
  if (std::find(list->begin(), list->end(), render) == list->end()) list->push_back(render);
}

void UnregisterRender(TKWRender* render) {
  auto& list = RegistryList();
  if (!list) return;
  list->erase(std::remove(list->begin(), list->end(), render), list->end());
  if (list->empty()) {
    delete list;
    list = nullptr;
  }
}

}  // namespace

std::vector<std::pair<std::string, TKWRender*>> GetRenderList() {
  std::vector<std::pair<std::string, TKWRender*>> result;
  if (const auto* list = RegistryList()) {
    for (TKWRender* render : *list) {
      if (render->Active()) result.emplace_back(render->DisplayName(), render);
    }
  }
  return result;
}

void GetRenderList(TStrings& strings) {
  strings.Clear();
  for (const auto& [name, render] : GetRenderList()) strings.AddObject(name, render);
}

std::string GetRenderFilter() {
  std::string filter;
  for (const auto& [name, render] : GetRenderList()) {
    if (!filter.empty()) filter += '|';
    filter += name + "|" + render->FileExtension();
  }
  return filter;
}

// ---- TKWRender ----------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TKWRender, TKwComponent, [](auto& c) {
  c.Prop("Active", &TKWRender::Active, &TKWRender::SetActive).Default(true);
  c.Prop("DisplayName", &TKWRender::DisplayName, &TKWRender::SetDisplayName);
  c.Prop("FileExtension", &TKWRender::FileExtension, &TKWRender::SetFileExtension);
})

TKWRender::TKWRender(TComponent* owner) : TKwComponent(owner) {
  RegisterRender(this);
}

TKWRender::~TKWRender() {
  UnregisterRender(this);
  CloseInputStream();
}

void TKWRender::SetDisplayName(const std::string& value) {
  display_name_ = value;
  UnregisterRender(this);
  RegisterRender(this);
}

std::string TKWRender::FileExtension() const {
  std::string value;
  GetFileExtension(value);
  return value;
}

bool TKWRender::OutputAllowed() {
  const uint8_t kind = GetOutputKind();
  return kind <= 7 && ((output_filter_ >> kind) & 1u) != 0;
}

void TKWRender::SetInputStream(TStream* stream) {
  CloseInputStream();
  input_stream_ = stream;
}

void TKWRender::CloseInputStream() {
  if (busy_) {
    close_input_after_replay_ = true;
    return;
  }
  close_input_after_replay_ = false;
  owned_input_.reset();
  input_stream_ = nullptr;
}

void TKWRender::SetBKColor(TColor) {}
void TKWRender::AllowPreviewOnly() {
  output_filter_ = (output_filter_ & ~0x01) | 0x02;
}
void TKWRender::AllowPrinterOnly() {
  output_filter_ = (output_filter_ & ~0x02) | 0x01;
}
void TKWRender::AllowAll() {
  output_filter_ |= 0x03;
}
uint8_t TKWRender::GetOutputKind() {
  return 0;
}
void TKWRender::Arc(double, double, double, double, double, double, double, double) {}
void TKWRender::BrushChanged(TBrush&) {}
void TKWRender::Chord(double, double, double, double, double, double, double, double) {}
void TKWRender::CenterText(const std::string&, double, double) {}
void TKWRender::Ellipse(double, double, double, double) {}
void TKWRender::FontChanged(TFont&) {}
void TKWRender::LeftText(const std::string&, double, double) {}
void TKWRender::LineTo(double, double) {}
void TKWRender::MoveTo(double, double) {}
void TKWRender::Pie(double, double, double, double, double, double, double, double) {}
void TKWRender::Polyline(const std::vector<TFloatPoint>&, int) {}
void TKWRender::Polygon(const std::vector<TFloatPoint>&, int) {}
void TKWRender::RightText(const std::string&, double, double) {}
void TKWRender::PenChanged(TPen&) {}

void TKWRender::PrintImageRect(double x1, double y1, double x2, double y2, TStream& image_stream,
                               const std::string& image_type) {
  if (!OnDecodeImage) return;
  TBitmap bitmap;
  OnDecodeImage(this, image_stream, image_type, bitmap);
  PrintBitmapRect(x1, y1, x2, y2, bitmap);
}

void TKWRender::PrintBitmapRect(double, double, double, double, TBitmap&) {}
void TKWRender::PrintBitmap(double, double, double, double, TBitmap&) {}
void TKWRender::StretchDraw(const TRect&, TGraphic&) {}
void TKWRender::Draw(double, double, TGraphic&) {}
void TKWRender::BlockText(const std::string&, double, double, double) {}
void TKWRender::Rectangle(double, double, double, double) {}
void TKWRender::FillRect(const TRect&) {}
void TKWRender::TextRect(const TRect&, double, double, const std::string&) {}
void TKWRender::RoundRect(double, double, double, double, double, double) {}

int TKWRender::CountInnerSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const size_t last = text.find_last_not_of(' ');
  return static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(first),
                                     text.begin() + static_cast<std::ptrdiff_t>(last), ' '));
}

void TKWRender::NextWord(std::string& text, std::string& word) {
  const size_t start = std::min(text.find_first_not_of(' '), text.size());
  const size_t blank = text.find(' ', start);
  if (blank == std::string::npos) {
    word = std::move(text);
    text.clear();
    return;
  }
  word = text.substr(0, blank);
  text.erase(0, blank);
}

void TKWRender::SplitLeadingBlanks(std::string& text, std::string& blanks) {
  const size_t start = std::min(text.find_first_not_of(' '), text.size());
  blanks = text.substr(0, start);
  text.erase(0, start);
}

void TKWRender::AdvancePos(double& x, double& y, double width) {
  const int rotation = converter_ ? converter_->FontData().Rotation : 0;
  if (rotation == 0) {
    x += width;
    return;
  }
  const double angle = rotation * M_PI / 180.0;
  x += width * std::cos(angle);
  y -= width * std::sin(angle);
}

void TKWRender::PrintRightAdvance(double& x, double& y, double advance, const std::string& text) {
  AdvancePos(x, y, advance);
  RightText(text, x, y);
}

void TKWRender::SelectBin(const std::string&) {}
void TKWRender::SelectBinNumber(int) {}
void TKWRender::PrintData(const std::string&) {}

void TKWRender::PrintDataStream(TStream& stream, int64_t size) {
  uint8_t buffer[4096];
  while (size > 0) {
    const int64_t n = std::min<int64_t>(size, sizeof buffer);
    stream.ReadBuffer(buffer, n);
    size -= n;
  }
}

void TKWRender::FrameRect(const TRect&) {}
void TKWRender::FloodFill(double, double, TColor, int32_t) {}
void TKWRender::BrushCopy(const TRect&, TBitmap&, const TRect&, TColor) {}
void TKWRender::CopyRect(const TRect&, int32_t, const TRect&) {}
void TKWRender::DrawFocusRect(const TRect&) {}
void TKWRender::DocBegin() {}
void TKWRender::DocEnd() {}
void TKWRender::PageBegin() {}
void TKWRender::PageEnd() {}
int TKWRender::GetXDPI() {
  return 72;
}
int TKWRender::GetYDPI() {
  return 72;
}
void TKWRender::GetFileExtension(std::string& value) const {
  value = file_extension_;
}

void TKWRender::Render(TStream* stream) {
  if (busy_) return;
  if (stream) SetInputStream(stream);
  if (!input_stream_) {
    owned_input_ = std::make_unique<TFileStream>(render_file_name_, fmOpenRead | fmShareDenyWrite);
    input_stream_ = owned_input_.get();
  }
  struct TForgetCallerStream {
    TKWRender& Render;
    ~TForgetCallerStream() {
      if (!Render.owned_input_) Render.input_stream_ = nullptr;
    }
  } forget{*this};
  RenderPage(0);
}

void TKWRender::Render(const std::string& file_name) {
  render_file_name_ = file_name;
  CloseInputStream();
  Render(static_cast<TStream*>(nullptr));
}

void TKWRender::RenderPage(int32_t page_num) {
  if (!input_stream_ || busy_) return;
  // The reader and the input stream it reads must outlive the replay: a close asked for
  // meanwhile (a renderer's DocEnd closing its files) is done here, after the reader.
  struct TReplayScope {
    TKWRender& Render;
    ~TReplayScope() {
      Render.converter_ = nullptr;
      Render.busy_ = false;
      if (Render.close_input_after_replay_) Render.CloseInputStream();
    }
  };
  TReplayScope scope{*this};
  TKWConverter converter(*input_stream_, *this);
  busy_ = true;
  converter_ = &converter;
  converter.Execute(page_num);
}

void TKWRender::PrintRender(TStream* stream, const std::string& output_file_name) {
  output_file_name_ = output_file_name;
  Render(stream);
}

namespace {
// Rounds halves to even; values beyond the integer range (a damaged stream can hold any
// single) stop at its ends, and NaN counts as 0.
int RoundToDevice(double value) {
  if (std::isnan(value)) return 0;
  value = std::clamp(value, -2147483648.0, 2147483647.0);
  return static_cast<int>(std::nearbyint(value));
}
}  // namespace

int TKWRender::InchToDeviceX(double x) {
  return RoundToDevice(GetXDPI() * x);
}
int TKWRender::InchToDeviceY(double y) {
  return RoundToDevice(GetYDPI() * y);
}

// ---- TKWRenderStream ----------------------------------------------------------------------

LUMO_DEFINE_CLASS(TKWRenderStream, TKWRender, [](auto&) {})

TKWRenderStream::~TKWRenderStream() {
  CloseFileStream();
}

void TKWRenderStream::CreateOutputFile(const std::string& file_name) {
  owned_output_ = std::make_unique<TFileStream>(file_name, fmCreate);
  output_stream_ = owned_output_.get();
}

void TKWRenderStream::Print(std::string_view text) {
  if (text.empty() || !output_stream_) return;
  output_stream_->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TKWRenderStream::PrintF(std::string_view format, std::initializer_list<TVarRec> args) {
  Print(Format(format, args));
}

void TKWRenderStream::PrintLn(std::string_view text) {
  Print(text);
  Print("\r\n");
}

void TKWRenderStream::PrintLnF(std::string_view format, std::initializer_list<TVarRec> args) {
  PrintLn(Format(format, args));
}

void TKWRenderStream::CloseFileStream() {
  owned_output_.reset();
  output_stream_ = nullptr;
  if (OwnsInputStream()) CloseInputStream();
}

}  // namespace lumo
