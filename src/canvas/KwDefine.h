// Shared vocabulary of the output layer and the report components: measures and unit
// factors, the font-attribute record TSaveFont, the enumerations and sets stored by
// ordinal in snapshots and project files, the paper-bin table, the exception classes with
// RaiseError and the translation hook, ShadeColor, and the component bases TKwComponent
// and TKWBaseComponent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Sets.h"
#include "platform/TypeInfo.h"

namespace lumo {

// ---- Measures -----------------------------------------------------------------------------

// A design measure: a double holding inches.
using TLumoUnits = double;
// Packed anchoring of a control.
using TLumoAnchor = uint8_t;
using TLumoFieldName = std::string;
using TLumoMemoString = std::string;
// A paper-bin number of the platform; -1 leaves the bin unchanged.
using TLumoBin = int32_t;

enum class TPrintUnits : uint8_t { unInch, unMM, unCM, unPoint, unUser };
LUMO_ENUM_INFO(TPrintUnits, "unInch", "unMM", "unCM", "unPoint", "unUser")

// How many user units make one inch for each fixed unit (unUser has no fixed factor: 1).
double UnitsFactorOf(TPrintUnits units);
// The unit whose factor equals factor exactly, else unUser.
TPrintUnits UnitsOfFactor(double factor);

// Font sizes are points; one inch holds 72 of them.
inline constexpr double kPointsPerInch = 72.0;
// The largest font size the canvas draws, in points; larger sizes (and sizes that are not
// numbers) are brought to it, so that text measurement and the document's numbers cannot
// overflow.
inline constexpr double kMaxFontPoints = 1638.0;
// A font size in points brought into +-kMaxFontPoints; not a number is fallback.
double ClampFontPoints(double points, double fallback);

// The integer nearest to value, halves to the even neighbour (kept within int32 range).
int32_t RoundHalfToEven(double value);

// ---- Font-attribute record ----------------------------------------------------------------

// An opaque device font handle owned by the canvas's font cache; 0 means none.
using TFontHandle = uintptr_t;

// Everything the output layer knows about one font. Copies share the Handle, which stays
// owned by the canvas's font cache.
class TSaveFont {
 public:
  static constexpr size_t kMaxNameLength = 60;

  std::string Name = "Arial";
  TColor Color = 0;
  uint8_t Pitch = 0;  // 0 default, 1 variable, 2 fixed
  double Size = 10.0;
  double Height = 10.0 / kPointsPerInch;
  double Width = 0.0;
  double Ascent = 10.0 / kPointsPerInch / 2;
  double Descent = 10.0 / kPointsPerInch / 2;
  double InternalLeading = 0.0;
  bool Bold = false;
  bool Underline = false;
  bool Italic = false;
  bool Strikeout = false;
  bool Subscript = false;
  bool Superscript = false;
  int16_t Rotation = 0;
  uint8_t Align = 0;
  int32_t CacheRank = 0;
  TFontHandle Handle = 0;
  uint8_t CharSet = 1;  // 1: the default character set

  // The face name cut to the record's 60 characters.
  void SetName(std::string_view name) { Name = std::string(name.substr(0, kMaxNameLength)); }
};

// ---- Enumerations of the output layer -----------------------------------------------------

enum class TAccuracyMethod : uint8_t { amPositioning, amAppearance };
LUMO_ENUM_INFO(TAccuracyMethod, "amPositioning", "amAppearance")

enum class TMarginMethod : uint8_t { mmScaled, mmFixed };
LUMO_ENUM_INFO(TMarginMethod, "mmScaled", "mmFixed")

enum class TRulerType : uint8_t {
  rtNone,
  rtHorizCm,
  rtVertCm,
  rtBothCm,
  rtHorizIn,
  rtVertIn,
  rtBothIn
};
LUMO_ENUM_INFO(TRulerType, "rtNone", "rtHorizCm", "rtVertCm", "rtBothCm", "rtHorizIn", "rtVertIn",
               "rtBothIn")

enum class TPrintJustify : uint8_t { pjCenter, pjLeft, pjRight, pjBlock };
LUMO_ENUM_INFO(TPrintJustify, "pjCenter", "pjLeft", "pjRight", "pjBlock")

enum class TLineHeightMethod : uint8_t { lhmLinesPerInch, lhmFont, lhmUser };
LUMO_ENUM_INFO(TLineHeightMethod, "lhmLinesPerInch", "lhmFont", "lhmUser")

enum class TBKMode : uint8_t { bkTransparent, bkOpaque };
LUMO_ENUM_INFO(TBKMode, "bkTransparent", "bkOpaque")

enum class TStreamMode : uint8_t { smMemory, smFile, smUser, smTempFile };
LUMO_ENUM_INFO(TStreamMode, "smMemory", "smFile", "smUser", "smTempFile")

enum class TOrientation : uint8_t { poPortrait, poLandScape, poDefault };
LUMO_ENUM_INFO(TOrientation, "poPortrait", "poLandScape", "poDefault")

enum class TDuplex : uint8_t { dupSimplex, dupVertical, dupHorizontal };
LUMO_ENUM_INFO(TDuplex, "dupSimplex", "dupVertical", "dupHorizontal")

enum class TReportDest : uint8_t { rdPreview, rdPrinter, rdFile };
LUMO_ENUM_INFO(TReportDest, "rdPreview", "rdPrinter", "rdFile")

enum class TSystemSetup : uint8_t {
  ssAllowSetup,
  ssAllowCopies,
  ssAllowCollate,
  ssAllowDuplex,
  ssAllowDestPreview,
  ssAllowDestPrinter,
  ssAllowDestFile,
  ssAllowPrinterSetup,
  ssAllowPreviewSetup
};
LUMO_ENUM_INFO(TSystemSetup, "ssAllowSetup", "ssAllowCopies", "ssAllowCollate", "ssAllowDuplex",
               "ssAllowDestPreview", "ssAllowDestPrinter", "ssAllowDestFile", "ssAllowPrinterSetup",
               "ssAllowPreviewSetup")
using TSystemSetups = TSet<TSystemSetup>;
// All nine members (bit value 511).
inline constexpr TSystemSetups kDefaultSystemSetups = TSystemSetups::FromBits(0x1FF);

enum class TSystemOption : uint8_t {
  soUseFiler,
  soWaitForOK,
  soShowStatus,
  soAllowPrintFromPreview,
  soAllowSaveFromPreview,
  soPreviewModal,
  soNoGenerate
};
LUMO_ENUM_INFO(TSystemOption, "soUseFiler", "soWaitForOK", "soShowStatus",
               "soAllowPrintFromPreview", "soAllowSaveFromPreview", "soPreviewModal",
               "soNoGenerate")
using TSystemOptions = TSet<TSystemOption>;
// {soShowStatus, soAllowPrintFromPreview, soAllowSaveFromPreview, soPreviewModal} (60).
inline constexpr TSystemOptions kDefaultSystemOptions{
    TSystemOption::soShowStatus, TSystemOption::soAllowPrintFromPreview,
    TSystemOption::soAllowSaveFromPreview, TSystemOption::soPreviewModal};

enum class TKWDataType : uint8_t {
  dtString,
  dtInteger,
  dtBoolean,
  dtFloat,
  dtCurrency,
  dtBCD,
  dtDate,
  dtTime,
  dtDateTime,
  dtBlob,
  dtMemo,
  dtGraphic,
  dtInt64
};
LUMO_ENUM_INFO(TKWDataType, "dtString", "dtInteger", "dtBoolean", "dtFloat", "dtCurrency", "dtBCD",
               "dtDate", "dtTime", "dtDateTime", "dtBlob", "dtMemo", "dtGraphic", "dtInt64")

// ---- Enumerations of the report-design layer ----------------------------------------------

enum class TLineWidthType : uint8_t { wtPoints, wtPixels };
LUMO_ENUM_INFO(TLineWidthType, "wtPoints", "wtPixels")

enum class TDisplayOn : uint8_t { doParent, doAll, doPreviewOnly, doPrinterOnly };
LUMO_ENUM_INFO(TDisplayOn, "doParent", "doAll", "doPreviewOnly", "doPrinterOnly")

enum class TGotoMode : uint8_t { gmGotoDone, gmGotoNotDone, gmCallEach };
LUMO_ENUM_INFO(TGotoMode, "gmGotoDone", "gmGotoNotDone", "gmCallEach")

enum class TLumoFillStyle : uint8_t {
  fsSolid,
  fsClear,
  fsHorizontal,
  fsVertical,
  fsFDiagonal,
  fsBDiagonal,
  fsCross,
  fsDiagCross,
  fsNone
};
LUMO_ENUM_INFO(TLumoFillStyle, "fsSolid", "fsClear", "fsHorizontal", "fsVertical", "fsFDiagonal",
               "fsBDiagonal", "fsCross", "fsDiagCross", "fsNone")

enum class TLumoCalcType : uint8_t { ctCount, ctSum, ctMin, ctMax, ctAverage };
LUMO_ENUM_INFO(TLumoCalcType, "ctCount", "ctSum", "ctMin", "ctMax", "ctAverage")

enum class TLumoPrinterDuplex : uint8_t { pdSimplex, pdHorizontal, pdVertical, pdDefault };
LUMO_ENUM_INFO(TLumoPrinterDuplex, "pdSimplex", "pdHorizontal", "pdVertical", "pdDefault")

enum class TLumoPrinterCollate : uint8_t { pcFalse, pcTrue, pcDefault };
LUMO_ENUM_INFO(TLumoPrinterCollate, "pcFalse", "pcTrue", "pcDefault")

enum class TLumoPrinterResolution : uint8_t { prDraft, prLow, prMedium, prHigh, prDefault };
LUMO_ENUM_INFO(TLumoPrinterResolution, "prDraft", "prLow", "prMedium", "prHigh", "prDefault")

// ---- Paper bins ---------------------------------------------------------------------------

struct TLumoBinName {
  const char* Name;
  TLumoBin Bin;
};

inline constexpr std::array<TLumoBinName, 14> kLumoBinNames{{
    {"Default", -1},
    {"Upper/Primary Tray", 1},
    {"Lower Tray", 2},
    {"Middle Tray", 3},
    {"Manual Feed", 4},
    {"Envelope", 5},
    {"Envelope Manual Feed", 6},
    {"Auto Select", 7},
    {"Tractor Feed", 8},
    {"SmallFmt", 9},
    {"LargeFmt", 10},
    {"Large Capacity", 11},
    {"Cassette", 14},
    {"Form Source", 15},
}};

// ---- Exceptions and messages --------------------------------------------------------------

// Misuse of the canvas, the memo buffer, the snapshot writer and the output devices.
LUMO_DECLARE_EXCEPTION(EKwentor, Exception);
// State errors of the report components.
LUMO_DECLARE_EXCEPTION(ELumoException, Exception);
// Errors of the component model.
LUMO_DECLARE_EXCEPTION(ELumoClass, Exception);

// Raises EKwentor with the message (the one way the output layer reports misuse).
[[noreturn]] void RaiseError(const std::string& message);

// The replaceable hook every built-in message and display text passes through; the
// default returns the text unchanged. An empty hook counts as the identity.
using TTranslateHook = std::function<std::string(const std::string&)>;
extern TTranslateHook TranslateHook;
// Passes text through TranslateHook.
std::string Translate(const std::string& text);

// Mixes a colour with white: 100 percent keeps the colour, 0 gives white.
TColor ShadeColor(TColor color, int percent);

// ---- Component bases ----------------------------------------------------------------------

// A component with the published Version property that design files store.
class TKwComponent : public TComponent {
  LUMO_CLASS(TKwComponent)
 public:
  static constexpr const char* kVersion = "6.5.0 (VCL10)";

  explicit TKwComponent(TComponent* owner) : TComponent(owner) {}

  const std::string& Version() const { return version_; }
  // Accepted and ignored, so that files storing the property still load.
  void SetVersion(const std::string&) {}

 private:
  std::string version_ = kVersion;
};

// Marks the two top-level output classes: the report canvas and the report system.
class TKWBaseComponent : public TKwComponent {
  LUMO_CLASS(TKWBaseComponent)
 public:
  using TKwComponent::TKwComponent;
};

}  // namespace lumo
