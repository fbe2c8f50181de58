// TLmSystem and its settings objects: the published properties, the default window forms,
// the run (setup, generation into a snapshot, output, clean-up) and the override protocol.
#include "system/KwSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/Bitmap.h"
#include "platform/Streams.h"

namespace lumo {

namespace {

// How many copies the printer device makes by itself; there is no printer here.
int DeviceCopies() {
  return 1;
}

// Runs a clean-up step while an exception is already on its way out: a second failure
// must not replace the first one.
template <class Step>
void Quietly(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.StringRef(i));
  return lines;
}

void AssignList(TStringList& dest, const TStringList* source) {
  if (source) {
    dest.Assign(source);
  } else {
    dest.Clear();
  }
}

}  // namespace

// ---- Forms --------------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TForm, TComponent, kNoProperties)
LUMO_DEFINE_CLASS(TLmSetupForm, TForm, kNoProperties)
LUMO_DEFINE_CLASS(TLmStatusForm, TForm, kNoProperties)

int TForm::ShowModal() {
  if (modal_result_ == mrNone) modal_result_ = mrOk;
  return modal_result_;
}

void TLmStatusForm::SetStatusLine(const std::string& line) {
  status_line_ = line;
  if (OnStatusLine) OnStatusLine(this, line);
}

void TLmStatusForm::ClickButton() {
  if (button_closes_) {
    SetModalResult(mrOk);
    Close();
  } else if (ReportSystem) {
    ReportSystem->Cancel();
  }
}

// ---- TSystemPrinter -----------------------------------------------------------------------

LUMO_DEFINE_CLASS(TSystemPrinter, TPersistent, [](auto& c) {
  using T = TSystemPrinter;
  c.Prop("Copies", &T::Copies, &T::SetCopies).Default(1);
  c.Prop("Collate", &T::Collate, &T::SetCollate).Default(false);
  c.Prop("Duplex", &T::Duplex, &T::SetDuplex).Default(TDuplex::dupSimplex);
  c.Prop("FirstPage", &T::FirstPage, &T::SetFirstPage).Default(1);
  c.Prop("LastPage", &T::LastPage, &T::SetLastPage).Default(9999);
  c.Prop("LineHeightMethod", &T::LineHeightMethod, &T::SetLineHeightMethod)
      .Default(TLineHeightMethod::lhmFont);
  c.Prop("LinesPerInch", &T::LinesPerInch, &T::SetLinesPerInch).Default(6);
  c.Prop("MarginBottom", &T::MarginBottom, &T::SetMarginBottom);
  c.Prop("MarginLeft", &T::MarginLeft, &T::SetMarginLeft);
  c.Prop("MarginRight", &T::MarginRight, &T::SetMarginRight);
  c.Prop("MarginTop", &T::MarginTop, &T::SetMarginTop);
  c.Prop("Orientation", &T::Orientation, &T::SetOrientation).Default(TOrientation::poPortrait);
  c.Prop("ScaleX", &T::ScaleX, &T::SetScaleX);
  c.Prop("ScaleY", &T::ScaleY, &T::SetScaleY);
  c.Prop("StatusFormat", &T::StatusFormat, &T::SetStatusFormat);
  c.Prop("StatusText", &T::StatusText, &T::SetStatusText);
  c.Prop("TabShade", &T::TabShade, &T::SetTabShade).Default(0);
  c.Prop("TextBKMode", &T::TextBKMode, &T::SetTextBKMode).Default(TBKMode::bkTransparent);
  c.Prop("Title", &T::Title, &T::SetTitle);
  c.Prop("Units", &T::Units, &T::SetUnits).Default(TPrintUnits::unInch);
  c.Prop("UnitsFactor", &T::UnitsFactor, &T::SetUnitsFactor);
})

TSystemPrinter::TSystemPrinter()
    : status_format_(Translate(sysmsg::kPrintingPage)),
      status_text_(std::make_unique<TStringList>()) {}

TSystemPrinter::~TSystemPrinter() = default;

void TSystemPrinter::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TSystemPrinter*>(source);
  if (!other) return TPersistent::Assign(source);
  copies_ = other->copies_;
  collate_ = other->collate_;
  duplex_ = other->duplex_;
  first_page_ = other->first_page_;
  last_page_ = other->last_page_;
  line_height_method_ = other->line_height_method_;
  lines_per_inch_ = other->lines_per_inch_;
  margin_bottom_ = other->margin_bottom_;
  margin_left_ = other->margin_left_;
  margin_right_ = other->margin_right_;
  margin_top_ = other->margin_top_;
  orientation_ = other->orientation_;
  scale_x_ = other->scale_x_;
  scale_y_ = other->scale_y_;
  status_format_ = other->status_format_;
  status_text_->Assign(other->status_text_.get());
  tab_shade_ = other->tab_shade_;
  text_bk_mode_ = other->text_bk_mode_;
  title_ = other->title_;
  units_ = other->units_;
  units_factor_ = other->units_factor_;
}

void TSystemPrinter::SetStatusText(TStringList* value) {
  AssignList(*status_text_, value);
}

void TSystemPrinter::SetTabShade(int value) {
  tab_shade_ = std::clamp(value, 0, 100);
}

void TSystemPrinter::SetUnits(TPrintUnits value) {
  units_ = value;
  if (value != TPrintUnits::unUser) units_factor_ = UnitsFactorOf(value);
}

void TSystemPrinter::SetUnitsFactor(double value) {
  if (!(value > 0)) return;  // also refuses NaN
  units_factor_ = value;
  units_ = UnitsOfFactor(value);
}

void TSystemPrinter::ApplyToWriter(TBaseReport& writer) const {
  writer.SetCopies(copies_);
  writer.SetFirstPage(first_page_);
  writer.SetLastPage(last_page_);
  writer.SetLineHeightMethod(line_height_method_);
  writer.SetLinesPerInch(lines_per_inch_);
  writer.SetMarginBottom(margin_bottom_);
  writer.SetMarginLeft(margin_left_);
  writer.SetMarginRight(margin_right_);
  writer.SetMarginTop(margin_top_);
  writer.SetOrientation(orientation_);
  writer.SetScaleX(scale_x_);
  writer.SetScaleY(scale_y_);
  writer.SetStatusFormat(status_format_);
  writer.StatusText() = Lines(*status_text_);
  writer.SetTabShade(tab_shade_);
  writer.SetTextBKMode(text_bk_mode_);
  writer.SetTitle(title_);
  writer.SetUnits(units_);
  if (units_ == TPrintUnits::unUser) writer.SetUnitsFactor(units_factor_);
  // There is no printer device object here, so collation and duplex always go through.
  writer.SetCollate(collate_);
  writer.SetDuplex(duplex_);
}

// ---- TSystemPreview -----------------------------------------------------------------------

LUMO_DEFINE_CLASS(TSystemPreview, TPersistent, [](auto& c) {
  using T = TSystemPreview;
  c.Prop("FormWidth", &T::FormWidth, &T::SetFormWidth).Default(615);
  c.Prop("FormHeight", &T::FormHeight, &T::SetFormHeight).Default(450);
  c.Prop("FormState", &T::FormState, &T::SetFormState).Default(TWindowState::wsNormal);
  c.Prop("GridHoriz", &T::GridHoriz, &T::SetGridHoriz);
  c.Prop("GridPen", &T::GridPen, &T::SetGridPen);
  c.Prop("GridVert", &T::GridVert, &T::SetGridVert);
  c.Prop("MarginMethod", &T::MarginMethod, &T::SetMarginMethod).Default(TMarginMethod::mmFixed);
  c.Prop("MarginPercent", &T::MarginPercent, &T::SetMarginPercent);
  c.Prop("Monochrome", &T::Monochrome, &T::SetMonochrome).Default(false);
  c.Prop("PagesWide", &T::PagesWide, &T::SetPagesWide).Default(1);
  c.Prop("PagesHigh", &T::PagesHigh, &T::SetPagesHigh).Default(1);
  c.Prop("PageInc", &T::PageInc, &T::SetPageInc).Default(1);
  c.Prop("RulerType", &T::RulerType, &T::SetRulerType).Default(TRulerType::rtNone);
  c.Prop("ShadowDepth", &T::ShadowDepth, &T::SetShadowDepth).Default(0);
  c.Prop("ZoomFactor", &T::ZoomFactor, &T::SetZoomFactor);
  c.Prop("ZoomInc", &T::ZoomInc, &T::SetZoomInc).Default(10);
})

TSystemPreview::TSystemPreview() : grid_pen_(std::make_unique<TPen>()) {}

TSystemPreview::~TSystemPreview() = default;

void TSystemPreview::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TSystemPreview*>(source);
  if (!other) return TPersistent::Assign(source);
  form_width_ = other->form_width_;
  form_height_ = other->form_height_;
  form_state_ = other->form_state_;
  grid_horiz_ = other->grid_horiz_;
  grid_pen_->Assign(other->grid_pen_.get());
  grid_vert_ = other->grid_vert_;
  margin_method_ = other->margin_method_;
  margin_percent_ = other->margin_percent_;
  // The pair is consistent in the source, so it is copied without the mutual check.
  monochrome_ = other->monochrome_;
  shadow_depth_ = other->shadow_depth_;
  pages_wide_ = other->pages_wide_;
  pages_high_ = other->pages_high_;
  page_inc_ = other->page_inc_;
  ruler_type_ = other->ruler_type_;
  zoom_factor_ = other->zoom_factor_;
  zoom_inc_ = other->zoom_inc_;
}

void TSystemPreview::SetGridPen(TPen* value) {
  if (value) grid_pen_->Assign(value);
}

void TSystemPreview::SetMonochrome(bool value) {
  if (value && shadow_depth_ > 0) {
    ShowMessage(Translate(sysmsg::kMonochromeWithShadows));
    return;
  }
  monochrome_ = value;
}

void TSystemPreview::SetShadowDepth(int value) {
  if (value > 0 && monochrome_) {
    ShowMessage(Translate(sysmsg::kShadowsWithMonochrome));
    return;
  }
  shadow_depth_ = value;
}

void TSystemPreview::SetZoomFactor(double value) {
  if (std::isnan(value)) return;
  zoom_factor_ = std::clamp(value, kMinZoom, kMaxZoom);
}

// ---- TSystemFiler -------------------------------------------------------------------------

LUMO_DEFINE_CLASS(TSystemFiler, TPersistent, [](auto& c) {
  using T = TSystemFiler;
  c.Prop("AccuracyMethod", &T::AccuracyMethod, &T::SetAccuracyMethod)
      .Default(TAccuracyMethod::amPositioning);
  c.Prop("FileName", &T::FileName, &T::SetFileName);
  c.Prop("StatusFormat", &T::StatusFormat, &T::SetStatusFormat);
  c.Prop("StatusText", &T::StatusText, &T::SetStatusText);
  c.Prop("StreamMode", &T::StreamMode, &T::SetStreamMode).Default(TStreamMode::smMemory);
})

TSystemFiler::TSystemFiler()
    : status_format_(Translate(sysmsg::kGeneratingPage)),
      status_text_(std::make_unique<TStringList>()) {}

TSystemFiler::~TSystemFiler() = default;

void TSystemFiler::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TSystemFiler*>(source);
  if (!other) return TPersistent::Assign(source);
  accuracy_method_ = other->accuracy_method_;
  file_name_ = other->file_name_;
  status_format_ = other->status_format_;
  status_text_->Assign(other->status_text_.get());
  stream_mode_ = other->stream_mode_;
}

void TSystemFiler::SetStatusText(TStringList* value) {
  AssignList(*status_text_, value);
}

void TSystemFiler::SetStream(TStream* stream) {
  if (stream == stream_) return;
  owned_stream_.reset();
  stream_ = stream;
}

void TSystemFiler::ReleaseStream() {
  owned_stream_.reset();
  stream_ = nullptr;
}

void TSystemFiler::ApplyToWriter(TLmSNPWriter& writer) {
  writer.SetIgnoreKWTF(IgnoreFormatCodes());
  writer.SetAccuracyMethod(accuracy_method_);
  writer.SetFileName(file_name_);
  writer.SetStatusFormat(status_format_);
  writer.StatusText() = Lines(*status_text_);
  if (stream_mode_ == TStreamMode::smMemory) {
    auto memory = std::make_unique<TMemoryStream>();
    // The snapshot stays in this process: its pictures are shared, not encoded.
    memory->SetPictureShelf(std::make_shared<TPictureShelf>());
    owned_stream_ = std::move(memory);
    stream_ = owned_stream_.get();
    writer.SetStreamMode(TStreamMode::smUser);
  } else {
    writer.SetStreamMode(stream_mode_);
  }
  writer.SetUserStream(stream_);
}

// ---- TLmSystem: properties ----------------------------------------------------------------

LUMO_DEFINE_CLASS(TLmSystem, TKWBaseComponent, [](auto& c) {
  using T = TLmSystem;
  c.Prop("TitleSetup", &T::TitleSetup, &T::SetTitleSetup);
  c.Prop("TitleStatus", &T::TitleStatus, &T::SetTitleStatus);
  c.Prop("TitlePreview", &T::TitlePreview, &T::SetTitlePreview);
  c.Prop("SystemSetups", &T::SystemSetups, &T::SetSystemSetups).Default(kDefaultSystemSetups);
  c.Prop("SystemOptions", &T::SystemOptions, &T::SetSystemOptions).Default(kDefaultSystemOptions);
  c.Prop("DefaultDest", &T::DefaultDest, &T::SetDefaultDest).Default(TReportDest::rdPreview);
  c.Prop("SystemFiler", &T::SystemFiler, &T::SetSystemFiler);
  c.Prop("SystemPreview", &T::SystemPreview, &T::SetSystemPreview);
  c.Prop("SystemPrinter", &T::SystemPrinter, &T::SetSystemPrinter);
})

TLmSystem::TLmSystem(TComponent* owner)
    : TKWBaseComponent(owner),
      filer_(std::make_unique<TSystemFiler>()),
      preview_(std::make_unique<TSystemPreview>()),
      printer_(std::make_unique<TSystemPrinter>()) {
  // A designer places components on a form in design state; code gets empty titles.
  if (owner && owner->ComponentState().Contains(TComponentStateFlag::csDesigning)) {
    title_setup_ = Translate(sysmsg::kTitleSetup);
    title_status_ = Translate(sysmsg::kTitleStatus);
    title_preview_ = Translate(sysmsg::kTitlePreview);
  }
}

TLmSystem::~TLmSystem() {
  Destroying();
  SetFileRenderer(nullptr);
  // The forms are owned components: the owner rule frees them.
  status_form_ = nullptr;
}

void TLmSystem::SetFileRenderer(TKWRender* value) {
  if (value == file_renderer_) return;
  if (file_renderer_) RemoveFreeNotification(file_renderer_);
  file_renderer_ = value;
  if (file_renderer_) FreeNotification(file_renderer_);
}

void TLmSystem::Notification(TComponent* component, TOperation operation) {
  TKWBaseComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == file_renderer_) file_renderer_ = nullptr;
  if (component == status_form_) status_form_ = nullptr;
}

void TLmSystem::Cancel() {
  if (active_writer_) active_writer_->Abort();
}

void TLmSystem::ConnectStatusLabel(std::function<void(const std::string&)> label) {
  if (active_writer_) active_writer_->StatusLabel = std::move(label);
}

// ---- Default window handlers --------------------------------------------------------------

// The output-options window: a form without a screen, so it closes with its default
// button and the run goes on unchanged.
struct TLmSystem::TDefaultSetup {
  TLmSystem* System;
  void operator()(TLmSystem*, TOverrideMode mode, TForm*& form) const {
    switch (mode) {
      case TOverrideMode::omCreate: {
        auto* setup = new TLmSetupForm(System);
        setup->SetCaption(System->TitleSetup());
        setup->ReportSystem = System;
        form = setup;
        break;
      }
      case TOverrideMode::omShow:
        if (form && form->ShowModal() == mrCancel) System->SetAborted(true);
        break;
      case TOverrideMode::omWait:
        break;
      case TOverrideMode::omFree:
        delete form;
        form = nullptr;
        break;
    }
  }
};

// The status window: its label follows the writer's status line and its button cancels
// the run. Nothing is on screen; a display of its own watches OnStatusLine or replaces
// this handler through OverrideStatus.
struct TLmSystem::TDefaultStatus {
  TLmSystem* System;
  void operator()(TLmSystem*, TOverrideMode mode, TForm*& form) const {
    if (!System->SystemOptions().Contains(TSystemOption::soShowStatus)) return;
    auto* status = dynamic_cast<TLmStatusForm*>(form);
    switch (mode) {
      case TOverrideMode::omCreate:
        status = new TLmStatusForm(System);
        status->SetCaption(System->TitleStatus());
        status->ReportSystem = System;
        form = status;
        break;
      case TOverrideMode::omShow:
        if (!status) return;
        System->ConnectStatusLabel(
            [status](const std::string& line) { status->SetStatusLine(line); });
        status->SetButtonCaption(Translate(sysmsg::kCancel));
        status->SetButtonCloses(false);
        status->Show();
        break;
      case TOverrideMode::omWait:
        if (!status || !System->SystemOptions().Contains(TSystemOption::soWaitForOK)) return;
        status->SetButtonCaption(Translate(sysmsg::kOk));
        status->SetButtonCloses(true);
        // Without a screen the window is dismissed at once with its Ok button.
        status->ShowModal();
        break;
      case TOverrideMode::omFree:
        delete form;
        form = nullptr;
        break;
    }
  }
};

// There is no preview window on this platform: asking for one fails instead of
// pretending that a preview was shown.
struct TLmSystem::TDefaultPreview {
  void operator()(TLmSystem*, TOverrideMode mode, TForm*& form) const {
    if (mode == TOverrideMode::omCreate) RaiseError(Translate(sysmsg::kNoPreview));
    if (mode == TOverrideMode::omFree) {
      delete form;
      form = nullptr;
    }
  }
};

bool TLmSystem::PreviewIsDefault() const {
  return !OverridePreview || OverridePreview.target<TDefaultPreview>() != nullptr;
}

void TLmSystem::CallStatus(TOverrideMode mode) {
  if (!OverrideStatus) OverrideStatus = TDefaultStatus{this};
  OverrideStatus(this, mode, status_form_);
}

// ---- The run ------------------------------------------------------------------------------

void TLmSystem::Execute() {
  // A nested run would replace the snapshot the running writer is writing into.
  if (running_) RaiseError(Translate(sysmsg::kAlreadyRunning));
  running_ = true;
  struct TRunningScope {
    bool& Flag;
    ~TRunningScope() { Flag = false; }
  } running_scope{running_};

  report_dest_ = default_dest_;
  aborted_ = false;
  snapshot_is_output_ = false;
  RunSetup();
  if (aborted_) return;
  CheckDestinationAvailable();
  manual_copies_ = DeviceCopies() <= 1 && printer_->Copies() > 1;

  try {
    if (filer_->StreamMode() != TStreamMode::smFile) filer_->SetFileName("");
    Generate();
    if (!aborted_) Output();
  } catch (...) {
    Quietly([this] { CleanUp(); });
    throw;
  }
  CleanUp();
}

void TLmSystem::RunSetup() {
  if (!system_setups_.Contains(TSystemSetup::ssAllowSetup)) return;
  if (!OverrideSetup) OverrideSetup = TDefaultSetup{this};
  TForm* form = nullptr;
  try {
    OverrideSetup(this, TOverrideMode::omCreate, form);
    OverrideSetup(this, TOverrideMode::omShow, form);
    OverrideSetup(this, TOverrideMode::omWait, form);
  } catch (...) {
    Quietly([&] { OverrideSetup(this, TOverrideMode::omFree, form); });
    throw;
  }
  OverrideSetup(this, TOverrideMode::omFree, form);
}

// Fails before anything is generated when the destination cannot be served here, so a
// run that cannot deliver has no effects.
void TLmSystem::CheckDestinationAvailable() {
  const bool printer = report_dest_ == TReportDest::rdPrinter ||
                       (report_dest_ == TReportDest::rdFile && use_native_output_);
  if (printer) RaiseError(Translate(sysmsg::kNoPrinter));
  if (report_dest_ == TReportDest::rdPreview && PreviewIsDefault()) {
    RaiseError(Translate(sysmsg::kNoPreview));
  }
}

void TLmSystem::Generate() {
  if (system_options_.Contains(TSystemOption::soNoGenerate)) return;
  aborted_ = true;  // stays so unless the writer finishes
  CallStatus(TOverrideMode::omCreate);
  std::unique_ptr<TLmSNPWriter> writer;
  try {
    writer = std::make_unique<TLmSNPWriter>(Owner());
    active_writer_ = writer.get();
    printer_->ApplyToWriter(*writer);
    filer_->ApplyToWriter(*writer);
    if (report_dest_ == TReportDest::rdFile && !file_renderer_) {
      // The snapshot itself becomes the output file (the printer case failed earlier).
      writer->SetStreamMode(TStreamMode::smFile);
      writer->SetFileName(output_file_name_);
      snapshot_is_output_ = true;
    }
    HandEventsTo(*writer);
    CallStatus(TOverrideMode::omShow);
    writer->Execute();
    macro_strings_ = writer->MacroStrings();
    aborted_ = writer->Aborted();
  } catch (...) {
    Quietly([&] { EndGeneration(writer); });
    throw;
  }
  EndGeneration(writer);
}

void TLmSystem::HandEventsTo(TLmSNPWriter& writer) const {
  writer.OnPrint = OnPrint;
  writer.OnPrintPage = OnPrintPage;
  writer.OnBeforePrint = OnBeforePrint;
  writer.OnAfterPrint = OnAfterPrint;
  writer.OnNewPage = OnNewPage;
  writer.OnNewColumn = OnNewColumn;
  writer.OnPrintHeader = OnPrintHeader;
  writer.OnPrintFooter = OnPrintFooter;
  writer.OnEndOfSection = OnEndOfSection;
  // The writer never decodes images: OnDecodeImage stays with the system for the
  // renderers it creates.
}

void TLmSystem::EndGeneration(std::unique_ptr<TLmSNPWriter>& writer) {
  if (writer) {
    // A temporary file name chosen by the writer becomes known here.
    filer_->SetFileName(writer->FileName());
    writer.reset();
  }
  active_writer_ = nullptr;
  CallStatus(TOverrideMode::omFree);
}

void TLmSystem::Output() {
  switch (report_dest_) {
    case TReportDest::rdPrinter:
      RaiseError(Translate(sysmsg::kNoPrinter));
    case TReportDest::rdFile:
      if (use_native_output_) RaiseError(Translate(sysmsg::kNoPrinter));
      if (file_renderer_) {
        FileOutput();
      } else if (OverrideStatus) {
        OverrideStatus(this, TOverrideMode::omFree, status_form_);
      }
      break;
    case TReportDest::rdPreview:
      RunPreview();
      break;
  }
}

void TLmSystem::FileOutput() {
  if (OverrideStatus && status_form_) OverrideStatus(this, TOverrideMode::omFree, status_form_);
  std::unique_ptr<TStream> owned;
  TStream* stream = nullptr;
  switch (filer_->StreamMode()) {
    case TStreamMode::smMemory: {
      if (!filer_->Stream()) RaiseError(Translate(sysmsg::kMemoryStreamNil));
      auto copy = std::make_unique<TMemoryStream>();
      filer_->Stream()->SetPosition(0);
      copy->CopyFrom(*filer_->Stream(), 0);
      if (auto* memory = dynamic_cast<TMemoryStream*>(filer_->Stream())) {
        copy->SetPictureShelf(memory->PictureShelf());
      }
      owned = std::move(copy);
      break;
    }
    case TStreamMode::smUser:
      if (!filer_->Stream()) RaiseError(Translate(sysmsg::kUserStreamNil));
      stream = filer_->Stream();
      break;
    case TStreamMode::smFile:
    case TStreamMode::smTempFile:
      owned = std::make_unique<TFileStream>(filer_->FileName(), fmOpenRead | fmShareDenyWrite);
      break;
  }
  if (owned) stream = owned.get();
  stream->SetPosition(0);
  file_renderer_->SetOutputFileName(output_file_name_);
  // Macro texts 16 and above reach the file output as they reach the other renderers.
  file_renderer_->MacroStrings() = macro_strings_;
  file_renderer_->Render(stream);
}

void TLmSystem::RunPreview() {
  if (!OverridePreview) OverridePreview = TDefaultPreview{};
  TForm* form = nullptr;
  try {
    OverridePreview(this, TOverrideMode::omCreate, form);
    OverridePreview(this, TOverrideMode::omShow, form);
    OverridePreview(this, TOverrideMode::omWait, form);
  } catch (...) {
    Quietly([&] { OverridePreview(this, TOverrideMode::omFree, form); });
    throw;
  }
  OverridePreview(this, TOverrideMode::omFree, form);
}

void TLmSystem::CleanUp() {
  if (filer_->StreamMode() == TStreamMode::smMemory) filer_->ReleaseStream();
  const bool delete_temp = filer_->StreamMode() == TStreamMode::smTempFile &&
                           !snapshot_is_output_ &&
                           (report_dest_ == TReportDest::rdPreview ||
                            system_options_.Contains(TSystemOption::soUseFiler) || manual_copies_);
  if (delete_temp && !filer_->FileName().empty()) ::unlink(filer_->FileName().c_str());
}

}  // namespace lumo
