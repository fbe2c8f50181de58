// Inside the metafile player: the bounds-checked record reader, the drawing objects and
// the emulated device context (TMetaDC) that the EMF and WMF record loops drive. Every
// coordinate handed to TMetaDC is logical; it maps them through the world transform, the
// mapping mode and the device-to-bitmap transform onto the Cairo surface.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "platform/MetafilePlayer.h"

namespace lumo {

class TBitmap;

namespace metafile {

// A record that does not fit its bytes: playing stops.
class TRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Little-endian reads inside one record; every read outside it raises TRecordError.
class TRecordReader {
 public:
  TRecordReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  const uint8_t* Data() const { return data_; }
  void Need(size_t offset, uint64_t count, size_t item_size) const;
  uint8_t U8(size_t offset) const;
  uint16_t U16(size_t offset) const;
  int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
  uint32_t U32(size_t offset) const;
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  float F32(size_t offset) const;
  // `count` bytes at `offset`.
  const uint8_t* Bytes(size_t offset, uint64_t count) const;

 private:
  const uint8_t* data_;
  size_t size_;
};

// x' = x M11 + y M21 + Dx, y' = x M12 + y M22 + Dy (the platform's XFORM).
struct TXForm {
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
};
// First `a`, then `b`.
TXForm Multiply(const TXForm& a, const TXForm& b);
bool Invertible(const TXForm& x);

struct TPointD {
  double X = 0, Y = 0;
};

// Constants of the graphics interface the records carry.
enum : uint32_t {
  kPsSolid = 0,
  kPsDash = 1,
  kPsDot = 2,
  kPsDashDot = 3,
  kPsDashDotDot = 4,
  kPsNull = 5,
  kPsInsideFrame = 6,
  kPsUserStyle = 7,
  kPsAlternate = 8,
  kPsStyleMask = 0xF,
  kPsEndCapMask = 0xF00,
  kPsEndCapSquare = 0x100,
  kPsEndCapFlat = 0x200,
  kPsJoinMask = 0xF000,
  kPsJoinBevel = 0x1000,
  kPsJoinMiter = 0x2000,
  kPsGeometric = 0x10000,
};
enum : uint32_t {
  kBsSolid = 0,
  kBsNull = 1,
  kBsHatched = 2,
  kBsPattern = 3,
  kBsDibPattern = 5,
  kBsDibPatternPt = 6,
};
enum : int {
  kMmText = 1,
  kMmLoMetric = 2,
  kMmHiMetric = 3,
  kMmLoEnglish = 4,
  kMmHiEnglish = 5,
  kMmTwips = 6,
  kMmIsotropic = 7,
  kMmAnisotropic = 8,
};
enum : int { kTransparent = 1, kOpaque = 2 };
enum : int { kAlternate = 1, kWinding = 2 };
enum : int { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };
enum : uint32_t {
  kTaUpdateCp = 1,
  kTaRight = 2,
  kTaCenter = 6,
  kTaHorizontalMask = 6,
  kTaBottom = 8,
  kTaBaseline = 24,
  kTaVerticalMask = 24,
};
enum : uint32_t { kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000 };
enum : int { kStretchHalftone = 4 };
enum : int { kR2CopyPen = 13 };

struct TPen {
  uint32_t Style = kPsSolid;
  double Width = 0;  // logical units; 0 is one device pixel
  TColor Color = 0;
  std::vector<double> UserStyle;  // dash and gap lengths of kPsUserStyle
};

struct TBrush {
  uint32_t Style = kBsSolid;
  TColor Color = 0xFFFFFF;
  uint32_t Hatch = 0;
  std::shared_ptr<TBitmap> Pattern;  // pattern brushes
  bool Monochrome = false;           // a 1-bit pattern takes text and background colours
};

struct TLogFont {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;  // tenths of a degree, counter-clockwise
  int32_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t CharSet = 1;
  uint8_t PitchAndFamily = 0;
  std::string Face;  // in the ANSI code page
};

struct TGdiObject {
  enum class TKind { koPen, koBrush, koFont, koOther } Kind = TKind::koOther;
  TPen Pen;
  TBrush Brush;
  TLogFont Font;
};
using TGdiObjectPtr = std::shared_ptr<const TGdiObject>;

TGdiObjectPtr MakePen(TPen pen);
TGdiObjectPtr MakeBrush(TBrush brush);
TGdiObjectPtr MakeFont(TLogFont font);
TGdiObjectPtr MakeOther();
// The platform's stock objects (index without the 0x80000000 bit), or null.
TGdiObjectPtr StockObject(uint32_t index);

// A device-independent bitmap of a record: its info header (with colour table) and its
// pixel bits, decoded into a bitmap. Raises EInvalidGraphic for bad data.
void DecodeDib(const uint8_t* info, size_t info_size, const uint8_t* bits, size_t bits_size,
               TBitmap& bitmap);
// A pattern brush's bitmap, or null (with a warning) when it is damaged, larger than a
// pattern needs to be, or beyond what the picture's pattern brushes may take together.
std::shared_ptr<TBitmap> DecodePattern(const struct TPlayContext& context, const uint8_t* info,
                                       size_t info_size, const uint8_t* bits, size_t bits_size);
// Size of a packed DIB's info header and colour table, or 0 when it cannot be told.
size_t PackedDibHeaderSize(const uint8_t* dib, size_t size);

// What all pictures of one playing share: the record budget and the warnings.
struct TPlayContext {
  TMetafilePlayback* Result = nullptr;
  int64_t* PatternPixels = nullptr;  // pixels of the pattern brushes decoded so far
  int Depth = 0;
  bool Exhausted() const { return Result->Records >= kMaxMetafileRecords; }
  void Warn(std::string text) const { Result->Warnings.push_back(std::move(text)); }
};

// A clip as whole pixels of the bitmap; shared between saved states, never changed once made.
using TRegionPtr = std::shared_ptr<cairo_region_t>;

// How a path is stroked: the pen's geometry in bitmap pixels.
struct TStrokeStyle {
  double Width = 1;
  cairo_line_cap_t Cap = CAIRO_LINE_CAP_ROUND;
  cairo_line_join_t Join = CAIRO_LINE_JOIN_ROUND;
  double MiterLimit = 10;
  std::vector<double> Dashes;
};

struct TDCState {
  TRegionPtr Clip;  // null: the picture's own clip is not set
  int MapMode = kMmText;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
  double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  TXForm World;
  TGdiObjectPtr Pen, Brush, Font;
  TColor TextColor = 0;
  TColor BkColor = 0xFFFFFF;
  int BkMode = kOpaque;
  uint32_t TextAlign = 0;
  int PolyFillMode = kAlternate;
  int Rop2 = kR2CopyPen;
  int StretchMode = 1;
  TPointD Current;  // logical
  bool Clockwise = false;
  double MiterLimit = 10;
  double BrushOrgX = 0, BrushOrgY = 0;
};

// The device context a metafile draws into.
class TMetaDC {
 public:
  // `device` maps device units onto the bitmap's pixels; `pixels_per_mm` is the device's
  // resolution for the metric mapping modes.
  TMetaDC(cairo_t* cr, const TXForm& device, double pixels_per_mm_x, double pixels_per_mm_y,
          const TPlayContext& context);
  ~TMetaDC();
  TMetaDC(const TMetaDC&) = delete;
  TMetaDC& operator=(const TMetaDC&) = delete;

  TDCState& State() { return state_; }
  const TPlayContext& Context() const { return context_; }
  cairo_t* Cairo() const { return cr_; }
  // Logical to bitmap pixels.
  TXForm Transform() const;
  TPointD Map(double x, double y) const;
  // Bitmap pixels of one device unit (for hatches and cosmetic pens).
  double DeviceScale() const;
  // Bitmap pixels of one pixel of a 96 dpi screen, at least 1 (hatch cells, brush patterns).
  double ScreenScale() const;

  // Mapping.
  void SetMapMode(int mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void ScaleWindowExt(double xn, double xd, double yn, double yd);
  void ScaleViewportExt(double xn, double xd, double yn, double yd);
  void SetWorldTransform(const TXForm& x);
  void ModifyWorldTransform(const TXForm& x, uint32_t mode);

  void SaveDC();
  void RestoreDC(int which);

  // Objects: the table of handles the records create, select and delete.
  void ResizeObjectTable(size_t count);
  void CreateObject(uint32_t index, TGdiObjectPtr object);  // EMF: the record names the slot
  void CreateObjectInFreeSlot(TGdiObjectPtr object);        // WMF: the lowest free slot
  void SelectObject(uint32_t index);
  void DeleteObject(uint32_t index);
  TGdiObjectPtr Object(uint32_t index) const;

  // Drawing, all in logical coordinates.
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void Polyline(const std::vector<TPointD>& points);
  void PolylineTo(const std::vector<TPointD>& points);
  void Polygon(const std::vector<TPointD>& points);
  void PolyPolygon(const std::vector<std::vector<TPointD>>& polygons);
  void PolyPolyline(const std::vector<std::vector<TPointD>>& polylines);
  void PolyBezier(const std::vector<TPointD>& points);
  void PolyBezierTo(const std::vector<TPointD>& points);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  enum class TArcKind { akArc, akArcTo, akChord, akPie };
  void Arc(TArcKind kind, double l, double t, double r, double b, double xs, double ys, double xe,
           double ye);
  void SetPixel(double x, double y, TColor color);
  // A rectangle filled with the current brush by a pattern raster operation.
  void PatBlt(double x, double y, double w, double h, uint32_t rop);
  // Rectangles in device units filled with a brush (regions).
  void FillDeviceRects(const std::vector<TPointD>& corners, const TGdiObjectPtr& brush);

  // Paths.
  bool InPath() const { return in_path_; }
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  // Makes the closed path the area its stroke with the current pen covers: filling fills
  // that area, stroking draws its outline, clipping clips to it.
  void WidenPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(int mode);

  // Clipping; rectangles are logical, regions in device units.
  void IntersectClipRect(double l, double t, double r, double b);
  void ExcludeClipRect(double l, double t, double r, double b);
  void SelectClipRegion(const std::vector<TPointD>& device_corners, int mode);
  void ResetClip();

  // Text: `text` holds code points (or glyph indices with kEtoGlyphIndex); `dx` the
  // advances in logical units (empty: the font's own).
  struct TTextRun {
    double X = 0, Y = 0;
    std::u32string Text;
    std::vector<double> Dx;
    uint32_t Options = 0;
    bool HasRect = false;
    double RectL = 0, RectT = 0, RectR = 0, RectB = 0;
    bool Advanced = false;  // drawn in the world transform's space
  };
  void TextOut(const TTextRun& run);

  // GradientFill: vertices in logical units with 8-bit colours; `mode` 0 and 1 fill the
  // rectangles between pairs of vertices horizontally or vertically, 2 shades triangles.
  struct TGradientVertex {
    double X = 0, Y = 0;
    double R = 0, G = 0, B = 0;  // 0..1
  };
  void GradientFill(const std::vector<TGradientVertex>& vertices,
                    const std::vector<std::array<uint32_t, 3>>& shapes, uint32_t mode);

  // Draws `src` (from its pixel rectangle sx, sy, sw, sh, rows top-down) into the logical
  // rectangle x, y, w, h with a ternary raster operation.
  void DrawBitmap(const TBitmap& src, double sx, double sy, double sw, double sh, double x,
                  double y, double w, double h, uint32_t rop);

 private:
  struct TSaved;
  void Figure(const std::vector<TPointD>& points, bool close);
  void AppendBeziers(const std::vector<TPointD>& points, bool from_current);
  void AppendRectangle(double l, double t, double r, double b);
  void AppendEllipse(double l, double t, double r, double b);
  // Fills and/or strokes the cairo path built for one shape (nothing inside a path
  // bracket, where the shape stays part of the path).
  void Finish(bool fill, bool stroke);
  void ApplyFill(const TGdiObjectPtr& brush);
  bool SetBrushSource(const TBrush& brush);
  // Where the cells of hatch and pattern brushes start, in bitmap pixels.
  TPointD BrushOrigin() const;
  void ApplyStroke();
  bool SetPenSource();
  void ClipWithPath(int mode);
  // The area of Cairo's current path, filled with `rule` or stroked with `stroke`.
  TRegionPtr PathRegion(cairo_fill_rule_t rule, const TStrokeStyle* stroke) const;
  // The device-unit rectangles (pairs of corners) as a region.
  TRegionPtr DeviceRectsRegion(const std::vector<TPointD>& corners) const;
  // The logical rectangle as a region.
  TRegionPtr LogicalRectRegion(double l, double t, double r, double b);
  // Combines the clip with `shape` by `mode` and hands the result to Cairo.
  void CombineClip(const TRegionPtr& shape, int mode);
  void ApplyClip();
  // Strokes the outline of the widened path with the current pen.
  void StrokeWidened();
  // Each pixel the layer covers becomes the raster operation (ternary, or with `mix` the
  // binary mix mode) of the layer's colour and the bitmap's.
  // The layer lies at (left, top) on the bitmap.
  void CombineRaster(cairo_surface_t* layer, int left, int top, uint32_t rop, bool mix);
  // Finish for a mix mode other than R2_COPYPEN.
  void FinishMixed(bool fill, bool stroke);

  cairo_t* cr_;
  double diagonal_ = 0;  // of the bitmap, in pixels
  TXForm device_;
  double pixels_per_mm_x_, pixels_per_mm_y_;
  TPlayContext context_;
  TDCState state_;
  std::vector<TDCState> saved_;
  std::vector<TGdiObjectPtr> objects_;
  int width_ = 0, height_ = 0;  // of the bitmap
  TRegionPtr base_clip_;        // the clip the picture starts with
  bool in_path_ = false;
  bool widened_ = false;
  TStrokeStyle widen_;            // the pen the path was widened with
  cairo_path_t* path_ = nullptr;  // the last closed path bracket
};

}  // namespace metafile

// The record loops: each plays one picture onto the context's surface.
namespace metafile {
// `frame_to_target` maps the picture's frame (0.01 mm) onto bitmap pixels.
void PlayEmf(cairo_t* cr, const uint8_t* data, size_t size, const TXForm& frame_to_target,
             const TPlayContext& context);
// The picture's bounding box in logical units is stretched over width x height pixels.
void PlayWmf(cairo_t* cr, const uint8_t* data, size_t size, double width, double height,
             const TPlayContext& context);

// The logical rectangle a Windows metafile covers: from its placeable header, else from
// the first window origin and extent its records set. False when neither says.
struct TWmfBounds {
  double Left = 0, Top = 0, Width = 0, Height = 0;
  bool Placeable = false;
  int UnitsPerInch = 0;      // placeable header's; 0 for a plain file
  size_t RecordsOffset = 0;  // where the standard header starts
};
bool WmfBounds(const uint8_t* data, size_t size, TWmfBounds& bounds);
}  // namespace metafile

}  // namespace lumo
