// The TBASEREPORT natives: the report canvas that an OnPrint event receives. Positions and
// sizes are in the report's units, as the canvas's own members take them; the published
// settings of the canvas are served by the property registry, the rest are here.
#include <algorithm>
#include <cstring>

#include "canvas/KwBase.h"
#include "platform/Graphics.h"
#include "script/LcNatives.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

TBaseReport& Report(TNativeArgs& args) {
  return args.Object<TBaseReport>();
}

template <class F>
void Op(std::string_view name, F body) {
  AddNativeOperation("LMBASE", "TBASEREPORT." + std::string(name), [body](TLCNativeCall& call) {
    TNativeArgs args(call);
    body(Report(args), args, call);
  });
}

using TIntGet = int64_t (*)(TBaseReport&);
using TFloatGet = double (*)(TBaseReport&);
using TIntSet = void (*)(TBaseReport&, int32_t);
using TFloatSet = void (*)(TBaseReport&, double);

void IntGet(std::string_view name, TIntGet get) {
  Op(name, [get](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(get(r)); });
}
void FloatGet(std::string_view name, TFloatGet get) {
  Op(name, [get](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(get(r)); });
}
void IntSet(std::string_view name, TIntSet set) {
  Op(name, [set](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { set(r, args.Integer()); });
}
void FloatSet(std::string_view name, TFloatSet set) {
  Op(name, [set](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { set(r, args.Float()); });
}
void Action(std::string_view name, void (*act)(TBaseReport&)) {
  Op(name, [act](TBaseReport& r, TNativeArgs&, TLCNativeCall&) { act(r); });
}
void Flag(std::string_view name, bool (*act)(TBaseReport&)) {
  Op(name,
     [act](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(int64_t{act(r)}); });
}
void IndexFlag(std::string_view name, bool (*act)(TBaseReport&, int)) {
  Op(name, [act](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(int64_t{act(r, args.Integer())});
  });
}

void AddCursorAndPageMembers() {
  Action("CR", [](TBaseReport& r) { r.CR(); });
  Action("LF", [](TBaseReport& r) { r.LF(); });
  Action("CRLF", [](TBaseReport& r) { r.CRLF(); });
  Action("NEWLINE", [](TBaseReport& r) { r.NewLine(); });
  Action("SOFTLINE", [](TBaseReport& r) { r.SoftLine(); });
  Action("HOME", [](TBaseReport& r) { r.Home(); });
  Action("NEWCOLUMN", [](TBaseReport& r) { r.NewColumn(); });
  Action("GOTOHEADER", [](TBaseReport& r) { r.GotoHeader(); });
  Action("GOTOFOOTER", [](TBaseReport& r) { r.GotoFooter(); });
  Action("SETTOPOFPAGE", [](TBaseReport& r) { r.SetTopOfPage(); });
  Action("ADJUSTLINE", [](TBaseReport& r) { r.AdjustLine(); });
  Action("CLEARCOLUMNS", [](TBaseReport& r) { r.ClearColumns(); });
  Action("PUSHPOS", [](TBaseReport& r) { r.PushPos(); });
  Flag("POPPOS", [](TBaseReport& r) { return r.PopPos(); });
  IndexFlag("SAVEPOS", [](TBaseReport& r, int i) { return r.SavePos(i); });
  IndexFlag("RESTOREPOS", [](TBaseReport& r, int i) { return r.RestorePos(i); });
  Op("GOTOXY", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const double x = args.Float();
    r.GotoXY(x, args.Float());
  });
  Op("SETCOLUMNS", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const int count = args.Integer();
    r.SetColumns(count, args.Float());
  });
  Op("SETCOLUMNWIDTH", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const double width = args.Float();
    r.SetColumnWidth(width, args.Float());
  });
  IntGet("LINESLEFT", [](TBaseReport& r) -> int64_t { return r.LinesLeft(); });
  IntGet("COLUMNLINESLEFT", [](TBaseReport& r) -> int64_t { return r.ColumnLinesLeft(); });
  FloatGet("GETXPOS", [](TBaseReport& r) { return r.XPos(); });
  FloatSet("SETXPOS", [](TBaseReport& r, double v) { r.SetXPos(v); });
  FloatGet("GETYPOS", [](TBaseReport& r) { return r.YPos(); });
  FloatSet("SETYPOS", [](TBaseReport& r, double v) { r.SetYPos(v); });
  IntGet("GETLINENUM", [](TBaseReport& r) -> int64_t { return r.LineNum(); });
  IntSet("SETLINENUM", [](TBaseReport& r, int32_t v) { r.SetLineNum(v); });
  IntGet("GETCOLUMNNUM", [](TBaseReport& r) -> int64_t { return r.ColumnNum(); });
  IntSet("SETCOLUMNNUM", [](TBaseReport& r, int32_t v) { r.SetColumnNum(v); });
  IntGet("GETCOLUMNS", [](TBaseReport& r) -> int64_t { return r.Columns(); });
  FloatGet("GETCOLUMNSTART", [](TBaseReport& r) { return r.ColumnStart(); });
  FloatGet("GETCOLUMNEND", [](TBaseReport& r) { return r.ColumnEnd(); });
  FloatGet("GETCOLUMNWIDTH", [](TBaseReport& r) { return r.ColumnWidth(); });
  IntGet("GETCURRENTPAGE", [](TBaseReport& r) -> int64_t { return r.CurrentPage(); });
  IntGet("GETRELATIVEPAGE", [](TBaseReport& r) -> int64_t { return r.RelativePage(); });
  IntGet("GETPAGENUMOFFSET", [](TBaseReport& r) -> int64_t { return r.PageNumOffset(); });
  IntSet("SETPAGENUMOFFSET", [](TBaseReport& r, int32_t v) { r.SetPageNumOffset(v); });
  IntGet("GETPAGEINVALID", [](TBaseReport& r) -> int64_t { return r.PageInvalid(); });
  IntGet("GETOUTPUTINVALID", [](TBaseReport& r) -> int64_t { return r.OutputInvalid(); });
  IntGet("GETXDPI", [](TBaseReport& r) -> int64_t { return r.XDPI(); });
  IntGet("GETYDPI", [](TBaseReport& r) -> int64_t { return r.YDPI(); });
  IntGet("GETABORTED", [](TBaseReport& r) -> int64_t { return r.Aborted(); });
  IntGet("GETPRINTING", [](TBaseReport& r) -> int64_t { return r.Printing(); });
  IntGet("GETCURRENTPASS", [](TBaseReport& r) -> int64_t { return r.CurrentPass(); });
  IntSet("SETCURRENTPASS", [](TBaseReport& r, int32_t v) { r.SetCurrentPass(v); });
  IntGet("GETTOTALPASSES", [](TBaseReport& r) -> int64_t { return r.TotalPasses(); });
  IntSet("SETTOTALPASSES", [](TBaseReport& r, int32_t v) { r.SetTotalPasses(v); });
  IntGet("GETPRINTERINDEX", [](TBaseReport& r) -> int64_t { return r.PrinterIndex(); });
  IntSet("SETPRINTERINDEX", [](TBaseReport& r, int32_t v) { r.SetPrinterIndex(v); });
  FloatGet("GETPAGEWIDTH", [](TBaseReport& r) { return r.PageWidth(); });
  FloatGet("GETPAGEHEIGHT", [](TBaseReport& r) { return r.PageHeight(); });
  FloatGet("GETLEFTWASTE", [](TBaseReport& r) { return r.LeftWaste(); });
  FloatGet("GETRIGHTWASTE", [](TBaseReport& r) { return r.RightWaste(); });
  FloatGet("GETTOPWASTE", [](TBaseReport& r) { return r.TopWaste(); });
  FloatGet("GETBOTTOMWASTE", [](TBaseReport& r) { return r.BottomWaste(); });
  FloatGet("GETSECTIONLEFT", [](TBaseReport& r) { return r.SectionLeft(); });
  FloatSet("SETSECTIONLEFT", [](TBaseReport& r, double v) { r.SetSectionLeft(v); });
  FloatGet("GETSECTIONTOP", [](TBaseReport& r) { return r.SectionTop(); });
  FloatSet("SETSECTIONTOP", [](TBaseReport& r, double v) { r.SetSectionTop(v); });
  FloatGet("GETSECTIONRIGHT", [](TBaseReport& r) { return r.SectionRight(); });
  FloatSet("SETSECTIONRIGHT", [](TBaseReport& r, double v) { r.SetSectionRight(v); });
  FloatGet("GETSECTIONBOTTOM", [](TBaseReport& r) { return r.SectionBottom(); });
  FloatSet("SETSECTIONBOTTOM", [](TBaseReport& r, double v) { r.SetSectionBottom(v); });
  FloatGet("GETORIGINX", [](TBaseReport& r) { return r.OriginX(); });
  FloatSet("SETORIGINX", [](TBaseReport& r, double v) { r.SetOriginX(v); });
  FloatGet("GETORIGINY", [](TBaseReport& r) { return r.OriginY(); });
  FloatSet("SETORIGINY", [](TBaseReport& r, double v) { r.SetOriginY(v); });
  FloatGet("GETLINETOP", [](TBaseReport& r) { return r.LineTop(); });
  FloatSet("SETLINETOP", [](TBaseReport& r, double v) { r.SetLineTop(v); });
  FloatGet("GETLINEMIDDLE", [](TBaseReport& r) { return r.LineMiddle(); });
  FloatSet("SETLINEMIDDLE", [](TBaseReport& r, double v) { r.SetLineMiddle(v); });
  FloatGet("GETLINEBOTTOM", [](TBaseReport& r) { return r.LineBottom(); });
  FloatSet("SETLINEBOTTOM", [](TBaseReport& r, double v) { r.SetLineBottom(v); });
  FloatGet("GETFONTTOP", [](TBaseReport& r) { return r.FontTop(); });
  FloatSet("SETFONTTOP", [](TBaseReport& r, double v) { r.SetFontTop(v); });
  FloatGet("GETFONTBASELINE", [](TBaseReport& r) { return r.FontBaseline(); });
  FloatSet("SETFONTBASELINE", [](TBaseReport& r, double v) { r.SetFontBaseline(v); });
  FloatGet("GETFONTBOTTOM", [](TBaseReport& r) { return r.FontBottom(); });
  FloatSet("SETFONTBOTTOM", [](TBaseReport& r, double v) { r.SetFontBottom(v); });
  FloatGet("GETLINEHEIGHT", [](TBaseReport& r) { return r.LineHeight(); });
  FloatSet("SETLINEHEIGHT", [](TBaseReport& r, double v) { r.SetLineHeight(v); });
  FloatGet("GETASCENTHEIGHT", [](TBaseReport& r) { return r.AscentHeight(); });
  FloatGet("GETDESCENTHEIGHT", [](TBaseReport& r) { return r.DescentHeight(); });
  FloatGet("GETTEXTFIELDWIDTH", [](TBaseReport& r) { return r.TextFieldWidth(); });
  FloatSet("SETTEXTFIELDWIDTH", [](TBaseReport& r, double v) { r.SetTextFieldWidth(v); });
  IntGet("GETTABJUSTIFY", [](TBaseReport& r) -> int64_t { return r.TabJustify(); });
  IntSet("SETTABJUSTIFY", [](TBaseReport& r, int32_t v) { r.SetTabJustify(v); });
  IntGet("GETBKCOLOR", [](TBaseReport& r) -> int64_t { return r.BKColor(); });
  IntSet("SETBKCOLOR", [](TBaseReport& r, int32_t v) { r.SetBKColor(static_cast<TColor>(v)); });
  Action("ALLOWPREVIEWONLY", [](TBaseReport& r) { r.AllowPreviewOnly(); });
  Action("ALLOWPRINTERONLY", [](TBaseReport& r) { r.AllowPrinterOnly(); });
  Action("ALLOWALL", [](TBaseReport& r) { r.AllowAll(); });
}

void AddFontMembers() {
  Op("SETFONT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string name = args.String();
    r.SetFont(name, args.Float());
  });
  Action("PUSHFONT", [](TBaseReport& r) { r.PushFont(); });
  Flag("POPFONT", [](TBaseReport& r) { return r.PopFont(); });
  IndexFlag("SAVEFONT", [](TBaseReport& r, int i) { return r.SaveFont(i); });
  IndexFlag("RESTOREFONT", [](TBaseReport& r, int i) { return r.RestoreFont(i); });
  IntGet("GETBOLD", [](TBaseReport& r) -> int64_t { return r.Bold(); });
  IntSet("SETBOLD", [](TBaseReport& r, int32_t v) { r.SetBold(v != 0); });
  IntGet("GETITALIC", [](TBaseReport& r) -> int64_t { return r.Italic(); });
  IntSet("SETITALIC", [](TBaseReport& r, int32_t v) { r.SetItalic(v != 0); });
  IntGet("GETSTRIKEOUT", [](TBaseReport& r) -> int64_t { return r.Strikeout(); });
  IntSet("SETSTRIKEOUT", [](TBaseReport& r, int32_t v) { r.SetStrikeout(v != 0); });
  IntGet("GETSUPERSCRIPT", [](TBaseReport& r) -> int64_t { return r.Superscript(); });
  IntSet("SETSUPERSCRIPT", [](TBaseReport& r, int32_t v) { r.SetSuperscript(v != 0); });
  IntGet("GETSUBSCRIPT", [](TBaseReport& r) -> int64_t { return r.Subscript(); });
  IntSet("SETSUBSCRIPT", [](TBaseReport& r, int32_t v) { r.SetSubscript(v != 0); });
  IntGet("GETFONTROTATION", [](TBaseReport& r) -> int64_t { return r.FontRotation(); });
  IntSet("SETFONTROTATION", [](TBaseReport& r, int32_t v) { r.SetFontRotation(v); });
  IntGet("GETFONTCOLOR", [](TBaseReport& r) -> int64_t { return r.FontColor(); });
  IntSet("SETFONTCOLOR", [](TBaseReport& r, int32_t v) { r.SetFontColor(static_cast<TColor>(v)); });
  IntGet("GETFONTALIGN", [](TBaseReport& r) -> int64_t { return r.FontAlign(); });
  IntSet("SETFONTALIGN", [](TBaseReport& r, int32_t v) { r.SetFontAlign(v); });
  IntGet("GETFONTPITCH",
         [](TBaseReport& r) -> int64_t { return static_cast<int64_t>(r.FontPitch()); });
  IntSet("SETFONTPITCH", [](TBaseReport& r, int32_t v) {
    r.SetFontPitch(static_cast<TFontPitch>(std::clamp(v, 0, 2)));
  });
  IntGet("GETFONTCHARSET", [](TBaseReport& r) -> int64_t { return r.FontCharset(); });
  IntSet("SETFONTCHARSET",
         [](TBaseReport& r, int32_t v) { r.SetFontCharset(static_cast<TFontCharset>(v)); });
  FloatGet("GETFONTSIZE", [](TBaseReport& r) { return r.FontSize(); });
  FloatSet("SETFONTSIZE", [](TBaseReport& r, double v) { r.SetFontSize(v); });
  FloatGet("GETFONTHEIGHT", [](TBaseReport& r) { return r.FontHeight(); });
  FloatSet("SETFONTHEIGHT", [](TBaseReport& r, double v) { r.SetFontHeight(v); });
  FloatGet("GETFONTWIDTH", [](TBaseReport& r) { return r.FontWidth(); });
  FloatSet("SETFONTWIDTH", [](TBaseReport& r, double v) { r.SetFontWidth(v); });
  Op("GETFONTNAME",
     [](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(r.FontName()); });
  Op("SETFONTNAME",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.SetFontName(args.String()); });
  Op("GETDEVICENAME",
     [](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(r.DeviceName()); });
  Op("GETDRIVERNAME",
     [](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(r.DriverName()); });
  Op("GETPORT",
     [](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(r.Port()); });
  Op("GETOUTPUTNAME",
     [](TBaseReport& r, TNativeArgs&, TLCNativeCall& call) { call.SetResult(r.OutputName()); });
  Op("SETOUTPUTNAME",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.SetOutputName(args.String()); });
}

template <class E>
E EnumOf(TLCNativeCall& call, int32_t value) {
  if (value < 0 || static_cast<size_t>(value) >= EnumInfo<E>().Identifiers.size()) {
    NativeFault(call, "Value " + std::to_string(value) + " out of range for " + EnumInfo<E>().Name);
  }
  return static_cast<E>(value);
}

TPrintJustify JustifyOf(TLCNativeCall& call, int32_t value) {
  if (value < 0 || value > 3)
    NativeFault(call, "Justification out of range: " + std::to_string(value));
  return static_cast<TPrintJustify>(value);
}

void AddTextMembers() {
  Op("PRINT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.Print(args.String()); });
  Op("PRINTLN",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.PrintLn(args.String()); });
  Op("PRINTTAB",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.PrintTab(args.String()); });
  Op("PRINTXY", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const double x = args.Float();
    const double y = args.Float();
    r.PrintXY(x, y, args.String());
  });
  Op("PRINTCENTER", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string text = args.String();
    r.PrintCenter(text, args.Float());
  });
  Op("PRINTLEFT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string text = args.String();
    r.PrintLeft(text, args.Float());
  });
  Op("PRINTRIGHT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string text = args.String();
    r.PrintRight(text, args.Float());
  });
  Op("PRINTBLOCK", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string text = args.String();
    const double x = args.Float();
    r.PrintBlock(text, x, args.Float());
  });
  Op("PRINTJUSTIFY", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    const std::string text = args.String();
    const double x = args.Float();
    const TPrintJustify justify = JustifyOf(call, args.Integer());
    const double margin = args.Float();
    r.PrintJustify(text, x, justify, margin, args.Float());
  });
  Op("PRINTCHARJUSTIFY", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string text = args.String();
    const auto ch = static_cast<char>(args.Integer());
    r.PrintCharJustify(text, ch, args.Float());
  });
  Op("PRINTHEADER", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    const std::string text = args.String();
    r.PrintHeader(text, JustifyOf(call, args.Integer()));
  });
  Op("PRINTFOOTER", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    const std::string text = args.String();
    r.PrintFooter(text, JustifyOf(call, args.Integer()));
  });
  Op("TEXTWIDTH", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.TextWidth(args.String()));
  });
  Op("TRUNCATETEXT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    const std::string text = args.String();
    call.SetResult(r.TruncateText(text, args.Float()));
  });
  Op("MACRO", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.Macro(args.Integer()));
  });
  Op("PIVAR", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.PIVar(args.String()));
  });
  Op("SETPIVAR", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const std::string name = args.String();
    r.SetPIVar(name, args.String());
  });
}

void AddTabMembers() {
  Action("CLEARTABS", [](TBaseReport& r) { r.ClearTabs(); });
  Action("CLEARALLTABS", [](TBaseReport& r) { r.ClearAllTabs(); });
  Action("RESETTABS", [](TBaseReport& r) { r.ResetTabs(); });
  Action("PUSHTABS", [](TBaseReport& r) { r.PushTabs(); });
  Flag("POPTABS", [](TBaseReport& r) { return r.PopTabs(); });
  IndexFlag("SAVETABS", [](TBaseReport& r, int i) { return r.SaveTabs(i); });
  IndexFlag("RESTORETABS", [](TBaseReport& r, int i) { return r.RestoreTabs(i); });
  Op("SETTAB", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    const double pos = args.Float();
    const TPrintJustify justify = JustifyOf(call, args.Integer());
    const double width = args.Float();
    const double margin = args.Float();
    const int box_lines = args.Integer();
    r.SetTab(pos, justify, width, margin, box_lines, args.Integer());
  });
  Op("TAB", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const int left = args.Integer();
    const int right = args.Integer();
    const int top = args.Integer();
    const int bottom = args.Integer();
    r.Tab(left, right, top, bottom, args.Integer());
  });
  Op("FINISHTABBOX",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) { r.FinishTabBox(args.Integer()); });
  Op("TABSTART", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.TabStart(args.Integer()));
  });
  Op("TABEND", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.TabEnd(args.Integer()));
  });
  Op("TABWIDTH", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {
    call.SetResult(r.TabWidth(args.Integer()));
  });
}

void AddDrawingMembers() {
  Op("SETPEN",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {  // (Color, Style, Width, Mode)
       const auto color = static_cast<TColor>(args.Integer());
       const auto style = EnumOf<TPenStyle>(call, args.Integer());
       const int width = args.Integer();
       r.SetPen(color, style, width, EnumOf<TPenMode>(call, args.Integer()));
     });
  Op("SETBRUSH",
     [](TBaseReport& r, TNativeArgs& args, TLCNativeCall& call) {  // (Color, Style, Bitmap)
       const auto color = static_cast<TColor>(args.Integer());
       const auto style = EnumOf<TBrushStyle>(call, args.Integer());
       r.SetBrush(color, style, static_cast<TBitmap*>(args.ObjectOrNil(TBitmap::StaticClass())));
     });
  Op("MOVETO", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const double x = args.Float();
    r.MoveTo(x, args.Float());
  });
  Op("LINETO", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    const double x = args.Float();
    r.LineTo(x, args.Float());
  });
  Op("RECTANGLE", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    double v[4];
    for (double& value : v) value = args.Float();
    r.Rectangle(v[0], v[1], v[2], v[3]);
  });
  Op("ELLIPSE", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    double v[4];
    for (double& value : v) value = args.Float();
    r.Ellipse(v[0], v[1], v[2], v[3]);
  });
  Op("ROUNDRECT", [](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
    double v[6];
    for (double& value : v) value = args.Float();
    r.RoundRect(v[0], v[1], v[2], v[3], v[4], v[5]);
  });
  using TEightPoint =
      void (TBaseReport::*)(double, double, double, double, double, double, double, double);
  const std::pair<const char*, TEightPoint> arcs[] = {
      {"ARC", &TBaseReport::Arc}, {"CHORD", &TBaseReport::Chord}, {"PIE", &TBaseReport::Pie}};
  for (const auto& arc : arcs) {
    const TEightPoint member = arc.second;  // (clang 14 captures no structured binding)
    Op(arc.first, [member](TBaseReport& r, TNativeArgs& args, TLCNativeCall&) {
      double v[8];
      for (double& value : v) value = args.Float();
      (r.*member)(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    });
  }
}

}  // namespace

void AddCanvasOperations() {
  AddCursorAndPageMembers();
  AddFontMembers();
  AddTextMembers();
  AddTabMembers();
  AddDrawingMembers();
}

}  // namespace lumo
