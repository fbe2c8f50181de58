// The drawing components: straight lines (free, horizontal, vertical), rectangles and
// squares with optional rounded corners, ellipses and circles. Each holds a pen for its
// outline; the closed shapes add a brush for the fill. Geometry is in inches.
#pragma once

#include "canvas/KwDefine.h"
#include "platform/Graphics.h"
#include "project/LmClass.h"

namespace lumo {

// The outline pen shared by every drawing component.
class TLumoGraphicBase : public TLumoControl {
  LUMO_CLASS(TLumoGraphicBase)
 public:
  explicit TLumoGraphicBase(TComponent* owner);

  const TPen& Pen() const { return pen_; }
  TPenMode PenMode() const { return pen_.Mode(); }
  void SetPenMode(TPenMode mode);

  void SetForeColor(TColor color) override;
  TColor GetForeColor() const override { return pen_.Color(); }
  // A width above 1 or a width in points keeps only the solid style (see ApplyWidthRule).
  void SetLineWidth(double width) override;
  double GetLineWidth() const override { return line_width_; }
  void SetLineWidthType(TLineWidthType type) override;
  TLineWidthType GetLineWidthType() const override { return line_width_type_; }
  void SetLineStyle(TPenStyle style) override;
  TPenStyle GetLineStyle() const override { return pen_.Style(); }

  // The width argument SetPen takes for this component's line width: pixels, or for a width
  // in points the canvas's encoding of ten-thousandths of an inch (-N(inches*10000)-10000).
  int PenWidthArgument() const;

 protected:
  // Selects the outline pen on the canvas; a line width of 0 selects no outline.
  void SelectPen(TBaseReport* report) const;

 private:
  // Dashed and dotted styles exist only for one-pixel lines.
  void ApplyWidthRule();

  TPen pen_;
  double line_width_ = 1.0;
  TLineWidthType line_width_type_ = TLineWidthType::wtPixels;
};

// A straight line across the component's rectangle.
class TLumoLine : public TLumoGraphicBase {
  LUMO_CLASS(TLumoLine)
 public:
  explicit TLumoLine(TComponent* owner);

  // False: top-left to bottom-right; true: bottom-left to top-right.
  bool NESW() const { return nesw_; }
  void SetNESW(bool value);

  void Print(TBaseReport* report) override;

 private:
  bool nesw_ = false;
};

class TLumoHLine : public TLumoLine {
  LUMO_CLASS(TLumoHLine)
 public:
  explicit TLumoHLine(TComponent* owner);
};

class TLumoVLine : public TLumoLine {
  LUMO_CLASS(TLumoVLine)
 public:
  explicit TLumoVLine(TComponent* owner);
};

// A closed shape: adds the fill brush (white, solid) and starts with a black outline.
class TLumoSurface : public TLumoGraphicBase {
  LUMO_CLASS(TLumoSurface)
 public:
  explicit TLumoSurface(TComponent* owner);

  const TBrush& Brush() const { return brush_; }

  void SetBackColor(TColor color) override;
  TColor GetBackColor() const override { return brush_.Color(); }
  // The brush style of the same ordinal; fsNone is not a fill and is ignored.
  void SetFillStyle(TLumoFillStyle style) override;
  TLumoFillStyle GetFillStyle() const override;

 protected:
  void SelectBrush(TBaseReport* report) const;

 private:
  TBrush brush_;
};

class TLumoRectangle : public TLumoSurface {
  LUMO_CLASS(TLumoRectangle)
 public:
  explicit TLumoRectangle(TComponent* owner);

  TLumoUnits HRadius() const { return h_radius_; }
  void SetHRadius(TLumoUnits value);
  TLumoUnits VRadius() const { return v_radius_; }
  void SetVRadius(TLumoUnits value);

  void Print(TBaseReport* report) override;

 private:
  TLumoUnits h_radius_ = 0;
  TLumoUnits v_radius_ = 0;
};

// A rectangle kept square by a designer.
class TLumoSquare : public TLumoRectangle {
  LUMO_CLASS(TLumoSquare)
 public:
  explicit TLumoSquare(TComponent* owner);
};

class TLumoEllipse : public TLumoSurface {
  LUMO_CLASS(TLumoEllipse)
 public:
  explicit TLumoEllipse(TComponent* owner);

  void Print(TBaseReport* report) override;
};

// An ellipse kept circular by a designer.
class TLumoCircle : public TLumoEllipse {
  LUMO_CLASS(TLumoCircle)
 public:
  explicit TLumoCircle(TComponent* owner);
};

}  // namespace lumo
