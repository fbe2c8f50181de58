// The component-model natives that are operations rather than published properties:
// ordering and visibility of components, unit conversions, geometry that is not stored,
// the text of controls, and the project manager's lookups and parameters.
#include <cstring>

#include "platform/Extended.h"
#include "project/LmClass.h"
#include "project/LmProj.h"
#include "script/LcNatives.h"
#include "script/LcRunner.h"

namespace lumo {

namespace {

template <class T, class F>
void Member(std::string_view group, std::string_view name, F body) {
  AddNativeOperation(group, name, [body](TLCNativeCall& call) {
    TNativeArgs args(call);
    body(args.Object<T>(), args, call);
  });
}

void Component(std::string_view member, void (*act)(TLumoComponent&)) {
  Member<TLumoComponent>("LMCLASS", "TLUMOCOMPONENT." + std::string(member),
                         [act](TLumoComponent& c, TNativeArgs&, TLCNativeCall&) { act(c); });
}

void ComponentMeasure(std::string_view member, double (*get)(const TLumoComponent&)) {
  Member<TLumoComponent>(
      "LMCLASS", "TLUMOCOMPONENT." + std::string(member),
      [get](TLumoComponent& c, TNativeArgs&, TLCNativeCall& call) { call.SetResult(get(c)); });
}

void ComponentConversion(std::string_view member, double (TLumoComponent::*convert)(double) const) {
  Member<TLumoComponent>("LMCLASS", "TLUMOCOMPONENT." + std::string(member),
                         [convert](TLumoComponent& c, TNativeArgs& args, TLCNativeCall& call) {
                           call.SetResult((c.*convert)(args.Float()));
                         });
}

void ControlMeasure(std::string_view member, double (*get)(const TLumoControl&)) {
  Member<TLumoControl>(
      "LMCLASS", "TLUMOCONTROL." + std::string(member),
      [get](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) { call.SetResult(get(c)); });
}

void ControlSetter(std::string_view member, void (*set)(TLumoControl&, double)) {
  Member<TLumoControl>(
      "LMCLASS", "TLUMOCONTROL." + std::string(member),
      [set](TLumoControl& c, TNativeArgs& args, TLCNativeCall&) { set(c, args.Float()); });
}

void AddComponentOperations() {
  Component("SHOW", [](TLumoComponent& c) { c.Show(); });
  Component("HIDE", [](TLumoComponent& c) { c.Hide(); });
  Component("MOVEFORWARD", [](TLumoComponent& c) { c.MoveForward(); });
  Component("MOVEBEHIND", [](TLumoComponent& c) { c.MoveBehind(); });
  Component("BRINGTOFRONT", [](TLumoComponent& c) { c.BringToFront(); });
  Component("SENDTOBACK", [](TLumoComponent& c) { c.SendToBack(); });
  ComponentConversion("XU2I", &TLumoComponent::XU2I);
  ComponentConversion("YU2I", &TLumoComponent::YU2I);
  ComponentConversion("XI2U", &TLumoComponent::XI2U);
  ComponentConversion("YI2U", &TLumoComponent::YI2U);
  ComponentMeasure("PAGELEFT", [](const TLumoComponent& c) { return c.PageLeft(); });
  ComponentMeasure("PAGETOP", [](const TLumoComponent& c) { return c.PageTop(); });
  ComponentMeasure("PAGERIGHT", [](const TLumoComponent& c) { return c.PageRight(); });
  ComponentMeasure("PAGEBOTTOM", [](const TLumoComponent& c) { return c.PageBottom(); });
  Member<TLumoComponent>("LMCLASS", "TLUMOCOMPONENT.GETVISIBLE",
                         [](TLumoComponent& c, TNativeArgs&, TLCNativeCall& call) {
                           call.SetResult(int64_t{c.Visible()});
                         });
  Member<TLumoComponent>(
      "LMCLASS", "TLUMOCOMPONENT.SETVISIBLE",
      [](TLumoComponent& c, TNativeArgs& args, TLCNativeCall&) { c.SetVisible(args.Boolean()); });
}

void AddControlOperations() {
  Member<TLumoControl>(
      "LMCLASS", "TLUMOCONTROL.GETTEXT",
      [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) { call.SetResult(c.GetText()); });
  Member<TLumoControl>(
      "LMCLASS", "TLUMOCONTROL.SETTEXT",
      [](TLumoControl& c, TNativeArgs& args, TLCNativeCall&) { c.SetText(args.String()); });
  ControlMeasure("GETLEFT", [](const TLumoControl& c) { return c.GetLeft(); });
  ControlMeasure("GETTOP", [](const TLumoControl& c) { return c.GetTop(); });
  ControlMeasure("GETWIDTH", [](const TLumoControl& c) { return c.GetWidth(); });
  ControlMeasure("GETHEIGHT", [](const TLumoControl& c) { return c.GetHeight(); });
  ControlMeasure("GETRIGHT", [](const TLumoControl& c) { return c.GetRight(); });
  ControlMeasure("GETBOTTOM", [](const TLumoControl& c) { return c.GetBottom(); });
  ControlSetter("SETLEFT", [](TLumoControl& c, double v) { c.SetLeft(v); });
  ControlSetter("SETTOP", [](TLumoControl& c, double v) { c.SetTop(v); });
  ControlSetter("SETWIDTH", [](TLumoControl& c, double v) { c.SetWidth(v); });
  ControlSetter("SETHEIGHT", [](TLumoControl& c, double v) { c.SetHeight(v); });
  ControlSetter("SETRIGHT", [](TLumoControl& c, double v) { c.SetRight(v); });
  ControlSetter("SETBOTTOM", [](TLumoControl& c, double v) { c.SetBottom(v); });
  ControlMeasure("ADJLEFT", [](const TLumoControl& c) { return c.AdjLeft(); });
  ControlMeasure("ADJTOP", [](const TLumoControl& c) { return c.AdjTop(); });
  ControlMeasure("ADJWIDTH", [](const TLumoControl& c) { return c.AdjWidth(); });
  ControlMeasure("ADJHEIGHT", [](const TLumoControl& c) { return c.AdjHeight(); });
  Member<TLumoControl>("LMCLASS", "TLUMOCONTROL.HANCHOR",
                       [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
                         call.SetResult(int64_t{c.HAnchor()});
                       });
  Member<TLumoControl>("LMCLASS", "TLUMOCONTROL.VANCHOR",
                       [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
                         call.SetResult(int64_t{c.VAnchor()});
                       });
  Member<TLumoControl>("LMCLASS", "TLUMOCONTROL.REFLECT",
                       [](TLumoControl& c, TNativeArgs&, TLCNativeCall&) { c.Reflect(); });
  // The bounds as four extendeds (Left, Top, Right, Bottom) at the address given.
  Member<TLumoControl>("LMCLASS", "TLUMOCONTROL.GETBOUNDSRECT",
                       [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
                         const uint32_t place = args.Address();
                         const TLumoRect rect = c.GetBoundsRect();
                         const double sides[4] = {rect.Left, rect.Top, rect.Right, rect.Bottom};
                         for (uint32_t i = 0; i < 4; ++i) {
                           const TExtendedBytes bytes = EncodeExtended(sides[i]);
                           std::memcpy(call.Runner().Writable(place + 10 * i, 10), bytes.data(),
                                       10);
                         }
                       });
  Member<TLumoControl>("LMCLASS", "TLUMOCONTROL.SETBOUNDSRECT",
                       [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
                         const uint32_t place = args.Address();
                         double sides[4];
                         for (uint32_t i = 0; i < 4; ++i) {
                           TExtendedBytes bytes;
                           std::memcpy(bytes.data(), call.Runner().Readable(place + 10 * i, 10),
                                       10);
                           sides[i] = DecodeExtended(bytes);
                         }
                         c.SetBoundsRect({sides[0], sides[1], sides[2], sides[3]});
                       });
}

// The drawing settings every control answers (its own or none); for TLUMOCONTROL and for
// the classes whose natives name them again.
void AddControlStyle(const std::string& class_name) {
  const TClassInfo* cls = EngineClass(class_name);
  if (!cls) return;
  const std::string prefix = class_name + ".";
  const std::string group = class_name == "TLUMOCONTROL" ? "LMCLASS" : "LMCSDRAW";
  auto add_in = [&](const std::string& member, auto body) {
    AddNativeOperation(group, prefix + member, [cls, body](TLCNativeCall& call) {
      TNativeArgs args(call);
      body(static_cast<TLumoControl&>(args.Object(*cls)), args, call);
    });
  };
  add_in("GETFORECOLOR", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(int64_t{c.GetForeColor()});
  });
  add_in("SETFORECOLOR", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall&) {
    c.SetForeColor(args.Integer());
  });
  add_in("GETBACKCOLOR", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(int64_t{c.GetBackColor()});
  });
  add_in("SETBACKCOLOR", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall&) {
    c.SetBackColor(args.Integer());
  });
  add_in("GETLINEWIDTH", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(c.GetLineWidth());
  });
  add_in("SETLINEWIDTH",
         [](TLumoControl& c, TNativeArgs& args, TLCNativeCall&) { c.SetLineWidth(args.Float()); });
  add_in("GETLINESTYLE", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(static_cast<int64_t>(c.GetLineStyle()));
  });
  add_in("SETLINESTYLE", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
    const int32_t style = args.Integer();
    if (style < 0 || style >= static_cast<int32_t>(EnumInfo<TPenStyle>().Identifiers.size())) {
      NativeFault(call, "Line style out of range: " + std::to_string(style));
    }
    c.SetLineStyle(static_cast<TPenStyle>(style));
  });
  if (group != "LMCLASS") return;
  add_in("GETFONTJUSTIFY", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(static_cast<int64_t>(c.GetFontJustify()));
  });
  add_in("SETFONTJUSTIFY", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
    const int32_t justify = args.Integer();
    if (justify < 0 || justify > 3)
      NativeFault(call, "Justification out of range: " + std::to_string(justify));
    c.SetFontJustify(static_cast<TPrintJustify>(justify));
  });
  add_in("GETFILLSTYLE", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(static_cast<int64_t>(c.GetFillStyle()));
  });
  add_in("SETFILLSTYLE", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
    const int32_t style = args.Integer();
    if (style < 0 || style >= static_cast<int32_t>(EnumInfo<TLumoFillStyle>().Identifiers.size())) {
      NativeFault(call, "Fill style out of range: " + std::to_string(style));
    }
    c.SetFillStyle(static_cast<TLumoFillStyle>(style));
  });
  add_in("GETLINEWIDTHTYPE", [](TLumoControl& c, TNativeArgs&, TLCNativeCall& call) {
    call.SetResult(static_cast<int64_t>(c.GetLineWidthType()));
  });
  add_in("SETLINEWIDTHTYPE", [](TLumoControl& c, TNativeArgs& args, TLCNativeCall& call) {
    const int32_t type = args.Integer();
    if (type < 0 || type >= static_cast<int32_t>(EnumInfo<TLineWidthType>().Identifiers.size())) {
      NativeFault(call, "Line width type out of range: " + std::to_string(type));
    }
    c.SetLineWidthType(static_cast<TLineWidthType>(type));
  });
}

void AddManagerOperations() {
  Member<TLumoProjectManager>(
      "LMPROJ", "TLUMOPROJECTMANAGER.FINDLUMOCOMPONENT",
      [](TLumoProjectManager& manager, TNativeArgs& args, TLCNativeCall& call) {
        call.SetObjectResult(manager.FindLumoComponent(args.String(), nullptr));
      });
  Member<TLumoProjectManager>(
      "LMPROJ", "TLUMOPROJECTMANAGER.GETPARAM",
      [](TLumoProjectManager& manager, TNativeArgs& args, TLCNativeCall& call) {
        call.SetResult(manager.GetParam(args.String()));
      });
  Member<TLumoProjectManager>("LMPROJ", "TLUMOPROJECTMANAGER.SETPARAM",
                              [](TLumoProjectManager& manager, TNativeArgs& args, TLCNativeCall&) {
                                const std::string name = args.String();
                                manager.SetParam(name, args.String());
                              });
}

}  // namespace

void AddProjectOperations() {
  AddComponentOperations();
  AddControlOperations();
  AddControlStyle("TLUMOCONTROL");
  AddControlStyle("TLUMOSURFACE");
  AddManagerOperations();
}

}  // namespace lumo
