// The report system TLmSystem: turns a request to run a report into output. It optionally
// shows an output-options window, generates every page into a snapshot through a snapshot
// writer, and sends the snapshot to its destination (a file through FileRenderer, the
// preview, or the printer). Its three settings objects live here too: TSystemPrinter
// (canvas settings), TSystemPreview (preview window settings) and TSystemFiler (how the
// snapshot is held).
//
// The windows (output options, status, preview) are reached only through the override
// protocol: a TLmSystemEvent handler is called with omCreate, omShow, omWait and omFree and
// one form variable. The default forms here have no window on screen; the desktop program
// and the command line plug in their own status display through OverrideStatus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas/KwBase.h"
#include "canvas/KwDefine.h"
#include "platform/Application.h"
#include "platform/Graphics.h"
#include "platform/StringList.h"
#include "snapshot/KwFiler.h"
#include "snapshot/KwRender.h"

namespace lumo {

class TLmSystem;

// The built-in messages of the report system (passed through TranslateHook when used).
namespace sysmsg {
inline constexpr const char* kUserStreamNil = "StreamMode is smUser but Stream is nil";
inline constexpr const char* kMemoryStreamNil =
    "StreamMode is smMemory but Stream is nil: there is no snapshot to render";
inline constexpr const char* kMonochromeWithShadows =
    "Monochrome not allowed while shadows are in effect.\rChange ShadowDepth to 0 first";
inline constexpr const char* kShadowsWithMonochrome =
    "Shadows not allowed while monochrome in effect.\rChange Monochrome to false first";
inline constexpr const char* kNoPrinter =
    "No printer output exists on this platform: send the report to a file (rdFile) with "
    "a FileRenderer and UseNativeOutput off";
inline constexpr const char* kNoPreview =
    "No preview window is available: send the report to a file (rdFile) with a "
    "FileRenderer, or assign OverridePreview";
inline constexpr const char* kAlreadyRunning =
    "The report system is already running a report: print into its ActiveWriter instead";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kOk = "Ok";
inline constexpr const char* kTitleSetup = "Output Options";
inline constexpr const char* kTitleStatus = "Report Status";
inline constexpr const char* kTitlePreview = "Report Preview";
inline constexpr const char* kGeneratingPage = "Generating page %p";
inline constexpr const char* kPrintingPage = "Printing page %p";
}  // namespace sysmsg

enum class TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
LUMO_ENUM_INFO(TWindowState, "wsNormal", "wsMinimized", "wsMaximized")

enum class TOverrideMode : uint8_t { omCreate, omShow, omWait, omFree };
LUMO_ENUM_INFO(TOverrideMode, "omCreate", "omShow", "omWait", "omFree")

// A window driven through the override protocol. This base has no window on screen:
// Show marks it visible, and ShowModal returns at once with the default result mrOk, as
// the command line answers its message boxes with their default button.
class TForm : public TComponent {
  LUMO_CLASS(TForm)
 public:
  using TComponent::TComponent;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value) { caption_ = value; }
  bool Visible() const { return visible_; }
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int value) { modal_result_ = value; }

  virtual void Show() { visible_ = true; }
  virtual int ShowModal();
  virtual void Close() { visible_ = false; }

 private:
  std::string caption_;
  bool visible_ = false;
  int modal_result_ = mrNone;
};

// The default output-options window; linked to its report system.
class TLmSetupForm : public TForm {
  LUMO_CLASS(TLmSetupForm)
 public:
  explicit TLmSetupForm(TComponent* owner) : TForm(owner) {}
  TLmSystem* ReportSystem = nullptr;
};

// The default status window: a label that receives the writer's status line and one
// button ("Cancel" while generating, "Ok" while waiting for the user).
class TLmStatusForm : public TForm {
  LUMO_CLASS(TLmStatusForm)
 public:
  explicit TLmStatusForm(TComponent* owner) : TForm(owner) {}

  TLmSystem* ReportSystem = nullptr;
  // Told every new status line, for a display that mirrors this window.
  std::function<void(TLmStatusForm* sender, const std::string& line)> OnStatusLine;

  const std::string& StatusLine() const { return status_line_; }
  void SetStatusLine(const std::string& line);
  const std::string& ButtonCaption() const { return button_caption_; }
  void SetButtonCaption(const std::string& value) { button_caption_ = value; }
  // Closes with the button's result once it reads "Ok"; before that it cancels the run.
  bool ButtonCloses() const { return button_closes_; }
  void SetButtonCloses(bool value) { button_closes_ = value; }
  // Pressing the button: cancels the running generation, or closes with mrOk.
  void ClickButton();

 private:
  std::string status_line_;
  std::string button_caption_;
  bool button_closes_ = false;
};

using TLmSystemEvent =
    std::function<void(TLmSystem* report_system, TOverrideMode mode, TForm*& override_form)>;

// Page and text settings handed to the canvas of each run.
class TSystemPrinter : public TPersistent {
  LUMO_CLASS(TSystemPrinter)
 public:
  TSystemPrinter();
  ~TSystemPrinter() override;
  void Assign(const TPersistent* source) override;

  int Copies() const { return copies_; }
  void SetCopies(int value) { copies_ = value; }
  bool Collate() const { return collate_; }
  void SetCollate(bool value) { collate_ = value; }
  TDuplex Duplex() const { return duplex_; }
  void SetDuplex(TDuplex value) { duplex_ = value; }
  int FirstPage() const { return first_page_; }
  void SetFirstPage(int value) { first_page_ = value; }
  int LastPage() const { return last_page_; }
  void SetLastPage(int value) { last_page_ = value; }
  TLineHeightMethod LineHeightMethod() const { return line_height_method_; }
  void SetLineHeightMethod(TLineHeightMethod value) { line_height_method_ = value; }
  int LinesPerInch() const { return lines_per_inch_; }
  void SetLinesPerInch(int value) { lines_per_inch_ = value; }
  double MarginBottom() const { return margin_bottom_; }
  void SetMarginBottom(double value) { margin_bottom_ = value; }
  double MarginLeft() const { return margin_left_; }
  void SetMarginLeft(double value) { margin_left_ = value; }
  double MarginRight() const { return margin_right_; }
  void SetMarginRight(double value) { margin_right_ = value; }
  double MarginTop() const { return margin_top_; }
  void SetMarginTop(double value) { margin_top_ = value; }
  TOrientation Orientation() const { return orientation_; }
  void SetOrientation(TOrientation value) { orientation_ = value; }
  double ScaleX() const { return scale_x_; }
  void SetScaleX(double value) { scale_x_ = value; }
  double ScaleY() const { return scale_y_; }
  void SetScaleY(double value) { scale_y_ = value; }
  const std::string& StatusFormat() const { return status_format_; }
  void SetStatusFormat(const std::string& value) { status_format_ = value; }
  TStringList* StatusText() const { return status_text_.get(); }
  void SetStatusText(TStringList* value);
  // Clamped to 0..100.
  int TabShade() const { return tab_shade_; }
  void SetTabShade(int value);
  TBKMode TextBKMode() const { return text_bk_mode_; }
  void SetTextBKMode(TBKMode value) { text_bk_mode_ = value; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& value) { title_ = value; }
  // Setting a fixed unit sets its factor; unUser keeps the factor.
  TPrintUnits Units() const { return units_; }
  void SetUnits(TPrintUnits value);
  // A factor not above 0 is ignored; otherwise Units follows the factor.
  double UnitsFactor() const { return units_factor_; }
  void SetUnitsFactor(double value);

  // Copies the settings into the canvas of a new run.
  void ApplyToWriter(TBaseReport& writer) const;

 private:
  int copies_ = 1;
  bool collate_ = false;
  TDuplex duplex_ = TDuplex::dupSimplex;
  int first_page_ = 1;
  int last_page_ = 9999;
  TLineHeightMethod line_height_method_ = TLineHeightMethod::lhmFont;
  int lines_per_inch_ = 6;
  double margin_bottom_ = 0;
  double margin_left_ = 0;
  double margin_right_ = 0;
  double margin_top_ = 0;
  TOrientation orientation_ = TOrientation::poPortrait;
  double scale_x_ = 100;
  double scale_y_ = 100;
  std::string status_format_;
  std::unique_ptr<TStringList> status_text_;
  int tab_shade_ = 0;
  TBKMode text_bk_mode_ = TBKMode::bkTransparent;
  std::string title_ = "Lumo Report";
  TPrintUnits units_ = TPrintUnits::unInch;
  double units_factor_ = 1;
};

// Settings of the preview window.
class TSystemPreview : public TPersistent {
  LUMO_CLASS(TSystemPreview)
 public:
  static constexpr double kMinZoom = 10;
  static constexpr double kMaxZoom = 200;

  TSystemPreview();
  ~TSystemPreview() override;
  void Assign(const TPersistent* source) override;

  int FormWidth() const { return form_width_; }
  void SetFormWidth(int value) { form_width_ = value; }
  int FormHeight() const { return form_height_; }
  void SetFormHeight(int value) { form_height_ = value; }
  TWindowState FormState() const { return form_state_; }
  void SetFormState(TWindowState value) { form_state_ = value; }
  double GridHoriz() const { return grid_horiz_; }
  void SetGridHoriz(double value) { grid_horiz_ = value; }
  TPen* GridPen() const { return grid_pen_.get(); }
  void SetGridPen(TPen* value);
  double GridVert() const { return grid_vert_; }
  void SetGridVert(double value) { grid_vert_ = value; }
  TMarginMethod MarginMethod() const { return margin_method_; }
  void SetMarginMethod(TMarginMethod value) { margin_method_ = value; }
  double MarginPercent() const { return margin_percent_; }
  void SetMarginPercent(double value) { margin_percent_ = value; }
  // Refused with a message while ShadowDepth is above 0.
  bool Monochrome() const { return monochrome_; }
  void SetMonochrome(bool value);
  int PagesWide() const { return pages_wide_; }
  void SetPagesWide(int value) { pages_wide_ = value; }
  int PagesHigh() const { return pages_high_; }
  void SetPagesHigh(int value) { pages_high_ = value; }
  int PageInc() const { return page_inc_; }
  void SetPageInc(int value) { page_inc_ = value; }
  TRulerType RulerType() const { return ruler_type_; }
  void SetRulerType(TRulerType value) { ruler_type_ = value; }
  // Refused with a message while Monochrome is on.
  int ShadowDepth() const { return shadow_depth_; }
  void SetShadowDepth(int value);
  // Clamped to 10..200.
  double ZoomFactor() const { return zoom_factor_; }
  void SetZoomFactor(double value);
  int ZoomInc() const { return zoom_inc_; }
  void SetZoomInc(int value) { zoom_inc_ = value; }

 private:
  int form_width_ = 615;
  int form_height_ = 450;
  TWindowState form_state_ = TWindowState::wsNormal;
  double grid_horiz_ = 0;
  std::unique_ptr<TPen> grid_pen_;
  double grid_vert_ = 0;
  TMarginMethod margin_method_ = TMarginMethod::mmFixed;
  double margin_percent_ = 0;
  bool monochrome_ = false;
  int pages_wide_ = 1;
  int pages_high_ = 1;
  int page_inc_ = 1;
  TRulerType ruler_type_ = TRulerType::rtNone;
  int shadow_depth_ = 0;
  double zoom_factor_ = 100;
  int zoom_inc_ = 10;
};

// How the snapshot stream of a run is held.
class TSystemFiler : public TPersistent {
  LUMO_CLASS(TSystemFiler)
 public:
  TSystemFiler();
  ~TSystemFiler() override;
  void Assign(const TPersistent* source) override;

  TAccuracyMethod AccuracyMethod() const { return accuracy_method_; }
  void SetAccuracyMethod(TAccuracyMethod value) { accuracy_method_ = value; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& value) { file_name_ = value; }
  const std::string& StatusFormat() const { return status_format_; }
  void SetStatusFormat(const std::string& value) { status_format_ = value; }
  TStringList* StatusText() const { return status_text_.get(); }
  void SetStatusText(TStringList* value);
  TStreamMode StreamMode() const { return stream_mode_; }
  void SetStreamMode(TStreamMode value) { stream_mode_ = value; }

  // The snapshot stream: the caller's stream for smUser (not owned), or the memory stream
  // the system creates for smMemory runs (owned until the run's clean-up).
  TStream* Stream() const { return stream_; }
  void SetStream(TStream* stream);
  // Text-format switch handed to the writer's IgnoreKWTF; always false.
  bool IgnoreFormatCodes() const { return false; }

  // Copies the settings into the writer of a new run; smMemory becomes smUser on a new
  // memory stream held here, so the system, not the writer, owns the snapshot.
  void ApplyToWriter(TLmSNPWriter& writer);
  // Forgets the stream, freeing it when it is the system's own memory stream.
  void ReleaseStream();

 private:
  TAccuracyMethod accuracy_method_ = TAccuracyMethod::amPositioning;
  std::string file_name_;
  std::string status_format_;
  std::unique_ptr<TStringList> status_text_;
  TStreamMode stream_mode_ = TStreamMode::smMemory;
  TStream* stream_ = nullptr;
  std::unique_ptr<TStream> owned_stream_;
};

class TLmSystem : public TKWBaseComponent {
  LUMO_CLASS(TLmSystem)
 public:
  explicit TLmSystem(TComponent* owner);
  ~TLmSystem() override;

  // ---- Published ----
  const std::string& TitleSetup() const { return title_setup_; }
  void SetTitleSetup(const std::string& value) { title_setup_ = value; }
  const std::string& TitleStatus() const { return title_status_; }
  void SetTitleStatus(const std::string& value) { title_status_ = value; }
  const std::string& TitlePreview() const { return title_preview_; }
  void SetTitlePreview(const std::string& value) { title_preview_ = value; }
  TSystemSetups SystemSetups() const { return system_setups_; }
  void SetSystemSetups(TSystemSetups value) { system_setups_ = value; }
  TSystemOptions SystemOptions() const { return system_options_; }
  void SetSystemOptions(TSystemOptions value) { system_options_ = value; }
  TReportDest DefaultDest() const { return default_dest_; }
  void SetDefaultDest(TReportDest value) { default_dest_ = value; }
  TSystemFiler* SystemFiler() const { return filer_.get(); }
  void SetSystemFiler(TSystemFiler* value) { filer_->Assign(value); }
  TSystemPreview* SystemPreview() const { return preview_.get(); }
  void SetSystemPreview(TSystemPreview* value) { preview_->Assign(value); }
  TSystemPrinter* SystemPrinter() const { return printer_.get(); }
  void SetSystemPrinter(TSystemPrinter* value) { printer_->Assign(value); }

  // ---- Events (all but OnAfterPreviewPrint, OnPreviewSetup, OnPreviewShow and the
  // overrides are handed to the writer of each run) ----
  TNotifyEvent OnPrint;
  TPrintPageEvent OnPrintPage;
  TNotifyEvent OnBeforePrint;
  TNotifyEvent OnAfterPrint;
  TNotifyEvent OnAfterPreviewPrint;
  TNotifyEvent OnNewPage;
  TNotifyEvent OnNewColumn;
  TNotifyEvent OnPrintHeader;
  TNotifyEvent OnPrintFooter;
  TNotifyEvent OnEndOfSection;
  TDecodeImageEvent OnDecodeImage;
  TNotifyEvent OnPreviewSetup;
  TNotifyEvent OnPreviewShow;
  // Replacement handlers of the three windows; the system installs its own default into
  // an empty one when it first needs it.
  TLmSystemEvent OverrideSetup;
  TLmSystemEvent OverrideStatus;
  TLmSystemEvent OverridePreview;

  // ---- Run-time state ----
  // For rdFile: print through the printer renderer instead of FileRenderer.
  bool UseNativeOutput() const { return use_native_output_; }
  void SetUseNativeOutput(bool value) { use_native_output_ = value; }
  bool Aborted() const { return aborted_; }
  // An output-options handler cancels the run by setting Aborted.
  void SetAborted(bool value) { aborted_ = value; }
  // The writer while generation runs, else null.
  TLmSNPWriter* ActiveWriter() const { return active_writer_; }
  TReportDest ReportDest() const { return report_dest_; }
  void SetReportDest(TReportDest value) { report_dest_ = value; }
  const std::string& OutputFileName() const { return output_file_name_; }
  void SetOutputFileName(const std::string& value) { output_file_name_ = value; }
  bool ManualCopies() const { return manual_copies_; }
  std::vector<std::string>& MacroStrings() { return macro_strings_; }
  // The renderer of rdFile output; a reference only (cleared when the renderer is freed).
  TKWRender* FileRenderer() const { return file_renderer_; }
  void SetFileRenderer(TKWRender* value);
  // The status window while one exists (the form variable of the status handler).
  TForm* StatusForm() const { return status_form_; }

  // ---- Operations ----
  // The whole run: setup, generation, output, clean-up.
  void Execute();
  // Cancels the running generation: the writer's next canvas call raises EAbort.
  void Cancel();
  // Points the running writer's status line at label (a status display calls this at
  // omShow); the label then receives every new status line. Without a run it does nothing.
  void ConnectStatusLabel(std::function<void(const std::string&)> label);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct TDefaultSetup;
  struct TDefaultStatus;
  struct TDefaultPreview;

  void RunSetup();
  void CheckDestinationAvailable();
  void Generate();
  void HandEventsTo(TLmSNPWriter& writer) const;
  void EndGeneration(std::unique_ptr<TLmSNPWriter>& writer);
  void Output();
  void FileOutput();
  void RunPreview();
  void CleanUp();
  void CallStatus(TOverrideMode mode);
  bool PreviewIsDefault() const;

  std::string title_setup_;
  std::string title_status_;
  std::string title_preview_;
  TSystemSetups system_setups_ = kDefaultSystemSetups;
  TSystemOptions system_options_ = kDefaultSystemOptions;
  TReportDest default_dest_ = TReportDest::rdPreview;
  std::unique_ptr<TSystemFiler> filer_;
  std::unique_ptr<TSystemPreview> preview_;
  std::unique_ptr<TSystemPrinter> printer_;

  bool use_native_output_ = true;
  bool aborted_ = false;
  bool running_ = false;
  TLmSNPWriter* active_writer_ = nullptr;
  TReportDest report_dest_ = TReportDest::rdPreview;
  std::string output_file_name_;
  bool manual_copies_ = false;
  // The snapshot file of this run is the output file itself (never deleted).
  bool snapshot_is_output_ = false;
  std::vector<std::string> macro_strings_;
  TKWRender* file_renderer_ = nullptr;
  TForm* status_form_ = nullptr;
};

}  // namespace lumo
