// Regions and bands: a region stacks its bands from top to bottom in one or more columns;
// a band takes the next free position, grows to what its content needs and, when it does
// not fit, asks the region to stop so that the page prints again on the next sheet and the
// region resumes there. Iterate bands repeat their master part once per row and print the
// bands they control at eight places around the rows; data bands take their rows from a
// data view; a data cycle prints its whole page once per data-view row.
//
// Every measure is in inches; a band's Top is relative to its region.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Sets.h"
#include "project/LmClass.h"

namespace lumo {

class TBaseReport;
class TLumoBaseDataView;
class TLumoDataField;
class TLumoBand;
class TLumoIterateBand;

enum class TBandPrintLoc : uint8_t {
  plBodyHeader,
  plGroupHeader,
  plRowHeader,
  plMaster,
  plDetail,
  plRowFooter,
  plGroupFooter,
  plBodyFooter
};
LUMO_ENUM_INFO(TBandPrintLoc, "plBodyHeader", "plGroupHeader", "plRowHeader", "plMaster",
               "plDetail", "plRowFooter", "plGroupFooter", "plBodyFooter")
using TBandPrintLocSet = TSet<TBandPrintLoc>;

enum class TBandPrintOcc : uint8_t { poFirst, poNewPage, poNewColumn };
LUMO_ENUM_INFO(TBandPrintOcc, "poFirst", "poNewPage", "poNewColumn")
using TBandPrintOccSet = TSet<TBandPrintOcc>;

enum class TBandPositionMode : uint8_t { pmOffset, pmOverlay, pmAbsolute };
LUMO_ENUM_INFO(TBandPositionMode, "pmOffset", "pmOverlay", "pmAbsolute")

inline constexpr TBandPrintLocSet kAllPrintLocs = TBandPrintLocSet::FromBits(0xFF);

// ---- Region ----------------------------------------------------------------------------------

class TLumoRegion : public TLumoContainerControl {
  LUMO_CLASS(TLumoRegion)
 public:
  explicit TLumoRegion(TComponent* owner);

  int32_t Columns() const { return columns_; }
  // Values below 1 are ignored.
  void SetColumns(int32_t value);
  double ColumnSpacing() const { return column_spacing_; }
  void SetColumnSpacing(double value) { column_spacing_ = value; }

  // ---- Geometry of the column being filled -----------------------------------------------
  double ColumnWidth() const { return ColumnWidthFor(GetWidth()); }
  double ColumnWidthFor(double region_width) const;
  double ColumnLeft() const { return (ColumnWidth() + column_spacing_) * (current_column_ - 1); }
  double SpaceLeft() const { return GetHeight() - next_top_; }

  // ---- Run-time state --------------------------------------------------------------------
  double NextTop() const { return next_top_; }
  void SetNextTop(double value) { next_top_ = value; }
  int CurrentColumn() const { return current_column_; }
  TBandPrintLoc CurrentLoc() const { return current_loc_; }
  void SetCurrentLoc(TBandPrintLoc loc) { current_loc_ = loc; }
  TBandPrintOcc CurrentOcc() const { return current_occ_; }
  void SetCurrentOcc(TBandPrintOcc occ) { current_occ_ = occ; }
  TLumoBand* PendingBand() const { return pending_band_; }
  TBandPrintLoc BreakLoc() const { return break_loc_; }
  void SetBreakLoc(TBandPrintLoc loc) { break_loc_ = loc; }
  bool BreakRequested() const { return break_requested_; }
  bool BreakBeforeNext() const { return break_before_next_; }
  bool FirstBand() const { return first_band_; }
  // Back in normal flow: the pending band was reached where it broke.
  void ResumeNormalFlow();

  // The region asks for the current column to end; printing resumes at band.
  void RequestBreak(TLumoBand* band);
  // The next band that reaches placement asks for a break.
  void BreakBeforeNextBand();
  // Prints, in child order, the bands that controller prints at loc (controller nullptr:
  // the bands without a controller, at plDetail).
  void PrintBands(TBaseReport* report, TLumoIterateBand* controller, TBandPrintLoc loc);
  // The child bands, in child order.
  std::vector<TLumoBand*> Bands() const;

  // Everything a measuring pass may change, to be put back afterwards.
  struct TState;
  TState SaveRunState() const;
  void RestoreRunState(const TState& state);

  bool AcceptChild(const TClassInfo& child_class) const override;
  bool Finished() const override;
  void BeforeReport() override;
  void PrintAll(TBaseReport* report) override;
  void PrepareContent() override {}
  void ReleaseContent() override {}

 private:
  int32_t columns_ = 1;
  double column_spacing_ = 0;
  double next_top_ = 0;
  int current_column_ = 1;
  TBandPrintLoc current_loc_ = TBandPrintLoc::plDetail;
  TBandPrintOcc current_occ_ = TBandPrintOcc::poFirst;
  TLumoBand* pending_band_ = nullptr;
  TBandPrintLoc break_loc_ = TBandPrintLoc::plDetail;
  bool break_requested_ = false;
  bool break_before_next_ = false;
  bool first_band_ = true;
};

// ---- Band style ------------------------------------------------------------------------------

class TLumoBandStyle : public TPersistent {
  LUMO_CLASS(TLumoBandStyle)
 public:
  TLumoBandStyle() = default;
  void Assign(const TPersistent* source) override;

  TBandPrintLocSet PrintLoc() const { return print_loc_; }
  void SetPrintLoc(TBandPrintLocSet value) { print_loc_ = value; }
  TBandPrintOccSet PrintOcc() const { return print_occ_; }
  void SetPrintOcc(TBandPrintOccSet value) { print_occ_ = value; }

 private:
  TBandPrintLocSet print_loc_;
  TBandPrintOccSet print_occ_{TBandPrintOcc::poFirst};
};

// ---- Band ------------------------------------------------------------------------------------

class TLumoBand : public TLumoContainerControl {
  LUMO_CLASS(TLumoBand)
 public:
  explicit TLumoBand(TComponent* owner);
  ~TLumoBand() override;

  TLumoRegion* Region() const { return region_; }
  void SetParent(TLumoComponent* new_parent) override;

  TLumoBandStyle* BandStyle() const { return band_style_.get(); }
  void SetBandStyle(TLumoBandStyle* style);
  TLumoIterateBand* ControllerBand() const { return controller_; }
  // Ignored for a band of another region; a band that would control itself, directly or
  // through a chain of controllers, is refused with ELumoException.
  void SetControllerBand(TLumoIterateBand* band);
  bool AllowSplit() const { return allow_split_; }
  void SetAllowSplit(bool value) { allow_split_ = value; }
  bool StartNewPage() const { return start_new_page_; }
  void SetStartNewPage(bool value) { start_new_page_ = value; }
  bool FinishNewPage() const { return finish_new_page_; }
  void SetFinishNewPage(bool value) { finish_new_page_ = value; }
  double MinHeightLeft() const { return min_height_left_; }
  void SetMinHeightLeft(double value) { min_height_left_ = value; }
  TBandPositionMode PositionMode() const { return position_mode_; }
  void SetPositionMode(TBandPositionMode value) { position_mode_ = value; }
  double PositionValue() const { return position_value_; }
  void SetPositionValue(double value) { position_value_ = value; }
  TBandPrintLocSet ReprintLocs() const { return reprint_locs_; }
  void SetReprintLocs(TBandPrintLocSet value) { reprint_locs_ = value; }
  TLumoBaseDataView* GroupDataView() const { return group_data_view_; }
  void SetGroupDataView(TLumoBaseDataView* view);
  const TLumoFieldName& GroupKey() const { return group_key_; }
  void SetGroupKey(const TLumoFieldName& key) {
    group_key_ = key;
    group_parts_known_ = false;
  }
  TLumoStringEvent* OnGetGroup() const { return on_get_group_.get(); }
  void SetOnGetGroup(TLumoStringEvent* event);
  bool DesignerHide() const { return designer_hide_; }
  void SetDesignerHide(bool value) { designer_hide_ = value; }

  // ---- Run-time state --------------------------------------------------------------------
  bool PrintedOnPage() const { return printed_on_page_; }
  void SetPrintedOnPage(bool value) { printed_on_page_ = value; }
  bool SplitPending() const { return split_pending_; }
  const std::string& LastGroup() const { return last_group_; }

  // ---- Band operations -------------------------------------------------------------------
  virtual void SaveState();
  virtual void RestoreState();
  virtual bool IsSaving() const;
  virtual void FireCalcNewData() {}
  virtual void ClearGroup() { last_group_.clear(); }
  virtual void SetPosition();
  // The group value of the current row ("" without a group key), and of the next row.
  std::string GroupValue();
  std::string NextGroupValue();

  // The band whose content is being continued after a split, or nullptr.
  static TLumoBand* ContinuedBand();

  // The run-time state that a measuring pass saves and restores.
  struct TBandState {
    bool PrintedOnPage = false;
    bool SplitPending = false;
    std::string LastGroup;
    bool NewDataPending = false;
    bool InProgress = false;
    TBandPrintLoc RestartLoc = TBandPrintLoc::plBodyHeader;
    int CellColumn = 0;
    double RowTop = 0, RowBottom = 0, CellBottom = 0;
    int RowRegionColumn = 0;
    int RowsPrinted = 0;
    bool RowMoved = false;
  };
  virtual TBandState SaveBandState() const;
  virtual void RestoreBandState(const TBandState& state);

  void SetName(const std::string& name) override;
  bool AcceptParent(const TClassInfo& parent_class) const override;
  void BeforeReport() override;
  void PrintAll(TBaseReport* report) override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  bool IsChildSelectable(const TLumoComponent* child) const override;
  void AnchorAdjust(bool width_changed, bool height_changed, double new_height, double old_height,
                    double new_width, double old_width) override;
  double GetLeft() const override;
  double GetWidth() const override;
  bool ContinuingAfterSplit() const override;
  void Changed() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Steps of placing a band; false ends the placement.
  void Place(TBaseReport* report);
  bool PassesGroupTest(TLumoRegion& region, std::string& group);
  bool PassesOccurrenceTest(const TLumoRegion& region) const;
  // The band prints its content (the control pass with children).
  void Output(TBaseReport* report, double height, const std::string& group);
  // A break that no later sheet can resolve stops the report.
  [[noreturn]] void FailNeverFits(const TLumoRegion& region) const;

 private:
  friend class TLumoIterateBand;
  std::unique_ptr<TLumoBandStyle> band_style_;
  TLumoIterateBand* controller_ = nullptr;
  bool allow_split_ = false;
  bool start_new_page_ = false;
  bool finish_new_page_ = false;
  double min_height_left_ = 0;
  TBandPositionMode position_mode_ = TBandPositionMode::pmOffset;
  double position_value_ = 0;
  TBandPrintLocSet reprint_locs_ = kAllPrintLocs;
  TLumoBaseDataView* group_data_view_ = nullptr;
  TLumoFieldName group_key_;
  std::unique_ptr<TLumoStringEvent> on_get_group_;
  bool designer_hide_ = false;

  // One part of the group key: the view that serves it and its field, looked up once per
  // run (nullptr view: the part adds nothing).
  struct TGroupPart {
    TLumoBaseDataView* View = nullptr;
    std::string FieldName;
    TLumoDataField* Field = nullptr;
    bool FieldLooked = false;
  };
  std::vector<TGroupPart>& GroupParts();

  std::vector<TGroupPart> group_parts_;
  bool group_parts_known_ = false;
  TLumoRegion* region_ = nullptr;  // the parent, when it is a region
  bool printed_on_page_ = false;
  bool split_pending_ = false;
  std::string last_group_;
  bool saving_ = false;
};

struct TLumoRegion::TState {
  double NextTop = 0;
  TBandPrintLoc CurrentLoc = TBandPrintLoc::plDetail;
  TBandPrintOcc CurrentOcc = TBandPrintOcc::poFirst;
  TLumoBand* PendingBand = nullptr;
  TBandPrintLoc BreakLoc = TBandPrintLoc::plDetail;
  bool BreakRequested = false;
  bool BreakBeforeNext = false;
  bool FirstBand = false;
  std::vector<std::pair<TLumoBand*, TLumoBand::TBandState>> Bands;
};

// ---- Iterate band ----------------------------------------------------------------------------

class TLumoIterateBand : public TLumoBand {
  LUMO_CLASS(TLumoIterateBand)
 public:
  explicit TLumoIterateBand(TComponent* owner);
  ~TLumoIterateBand() override;

  int32_t Columns() const { return columns_; }
  void SetColumns(int32_t value);
  double ColumnSpacing() const { return column_spacing_; }
  void SetColumnSpacing(double value) { column_spacing_ = value; }
  const TLumoFieldName& DetailKey() const { return detail_key_; }
  void SetDetailKey(const TLumoFieldName& key) { detail_key_ = key; }
  bool KeepBodyTogether() const { return keep_body_together_; }
  void SetKeepBodyTogether(bool value) { keep_body_together_ = value; }
  bool KeepRowTogether() const { return keep_row_together_; }
  void SetKeepRowTogether(bool value) { keep_row_together_ = value; }
  int32_t MaxRows() const { return max_rows_; }
  void SetMaxRows(int32_t value) { max_rows_ = value; }
  bool InitToFirst() const { return init_to_first_; }
  void SetInitToFirst(bool value) { init_to_first_ = value; }
  int32_t OrphanRows() const { return orphan_rows_; }
  void SetOrphanRows(int32_t value) { orphan_rows_ = value; }
  int32_t WidowRows() const { return widow_rows_; }
  void SetWidowRows(int32_t value) { widow_rows_ = value; }

  double CellWidth() const;
  const std::vector<TLumoBand*>& ControlledBands() const { return controlled_; }
  void AttachControlled(TLumoBand* band);
  void DetachControlled(TLumoBand* band);
  bool InProgress() const { return in_progress_; }
  TBandPrintLoc RestartLoc() const { return restart_loc_; }

  // ---- Rows ------------------------------------------------------------------------------
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void GetCurrentRow() = 0;
  virtual bool Eof() = 0;
  virtual bool CheckRowsLeft(int count) = 0;

  void FireCalcNewData() override;
  void SetPosition() override;
  TBandState SaveBandState() const override;
  void RestoreBandState(const TBandState& state) override;

  void BeforeReport() override;
  void PrintAll(TBaseReport* report) override;
  void ReplaceReferences(TLumoComponent* old_item, TLumoComponent* new_item) override;
  void AddListener(const std::string& name, const TLumoMethod& method) override;
  void RemoveListener(const std::string& name, const TLumoMethod& method) override;
  bool Listens(const std::string& name) const override;
  double GetLeft() const override;
  double GetWidth() const override;

 private:
  friend class TLumoRegion;
  void RunBody(TBaseReport* report, bool fresh);
  bool Iterate(TBaseReport* report, int rows, bool measuring);
  bool IterateRows(TBaseReport* report, int rows);
  bool PrintAtLoc(TBaseReport* report, TBandPrintLoc loc);
  bool PrintRow(TBaseReport* report);
  bool PrintRowParts(TBaseReport* report);
  // Runs body as a measuring pass that leaves no trace; answers whether everything fitted.
  template <class Body>
  bool Measure(Body body);

  int32_t columns_ = 1;
  double column_spacing_ = 0;
  TLumoFieldName detail_key_;
  bool keep_body_together_ = false;
  bool keep_row_together_ = false;
  int32_t max_rows_ = 0;
  bool init_to_first_ = true;
  int32_t orphan_rows_ = 0;
  int32_t widow_rows_ = 0;

  std::vector<TLumoBand*> controlled_;
  std::unique_ptr<TLumoMethodList> calc_new_data_;
  bool new_data_pending_ = false;
  bool in_progress_ = false;
  TBandPrintLoc restart_loc_ = TBandPrintLoc::plBodyHeader;
  int cell_column_ = 0;
  double row_top_ = 0;
  double row_bottom_ = 0;
  double cell_bottom_ = 0;
  int row_region_column_ = 0;
  // Rows of the current run of the body printed so far (for MaxRows across sheets).
  int rows_printed_ = 0;
  // The current row did not fit whole once and moved to a new sheet: it is not measured
  // again.
  bool row_moved_ = false;
};

// ---- Data band -------------------------------------------------------------------------------

// An iterate band whose rows come from a data view, optionally restricted to the rows that
// belong to the current row of a master view.
class TLumoDataBand : public TLumoIterateBand {
  LUMO_CLASS(TLumoDataBand)
 public:
  explicit TLumoDataBand(TComponent* owner);
  ~TLumoDataBand() override;

  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  TLumoBaseDataView* MasterDataView() const { return master_data_view_; }
  void SetMasterDataView(TLumoBaseDataView* view);
  const TLumoFieldName& MasterKey() const { return master_key_; }
  void SetMasterKey(const TLumoFieldName& key) { master_key_ = key; }
  const TLumoFieldName& SortKey() const { return sort_key_; }
  void SetSortKey(const TLumoFieldName& key) { sort_key_ = key; }

  void SaveState() override;
  void RestoreState() override;
  bool IsSaving() const override;
  void First() override;
  void Next() override;
  void GetCurrentRow() override;
  bool Eof() override;
  bool CheckRowsLeft(int count) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TLumoBaseDataView* data_view_ = nullptr;
  TLumoBaseDataView* master_data_view_ = nullptr;
  TLumoFieldName master_key_;
  TLumoFieldName sort_key_;
};

// ---- Data cycle ------------------------------------------------------------------------------

// Makes its page print once per row of its data view.
class TLumoDataCycle : public TLumoComponent {
  LUMO_CLASS(TLumoDataCycle)
 public:
  explicit TLumoDataCycle(TComponent* owner);
  ~TLumoDataCycle() override;

  TLumoBaseDataView* DataView() const { return data_view_; }
  void SetDataView(TLumoBaseDataView* view);
  TLumoBaseDataView* MasterDataView() const { return master_data_view_; }
  void SetMasterDataView(TLumoBaseDataView* view);
  const TLumoFieldName& DetailKey() const { return detail_key_; }
  void SetDetailKey(const TLumoFieldName& key) { detail_key_ = key; }
  const TLumoFieldName& MasterKey() const { return master_key_; }
  void SetMasterKey(const TLumoFieldName& key) { master_key_ = key; }
  const TLumoFieldName& SortKey() const { return sort_key_; }
  void SetSortKey(const TLumoFieldName& key) { sort_key_ = key; }
  bool InitToFirst() const { return init_to_first_; }
  void SetInitToFirst(bool value) { init_to_first_ = value; }
  int32_t MaxRows() const { return max_rows_; }
  void SetMaxRows(int32_t value) { max_rows_ = value; }

  int32_t RowCount() const { return row_count_; }
  bool Cycling() const { return cycling_; }

  bool Finished() const override;
  void BeforeReport() override;
  void Print(TBaseReport* report) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TLumoBaseDataView* data_view_ = nullptr;
  TLumoBaseDataView* master_data_view_ = nullptr;
  TLumoFieldName detail_key_;
  TLumoFieldName master_key_;
  TLumoFieldName sort_key_;
  bool init_to_first_ = true;
  int32_t max_rows_ = 0;
  int32_t row_count_ = 0;
  bool cycling_ = false;
};

}  // namespace lumo
