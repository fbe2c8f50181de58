// Unit factors, the error and translation helpers, ShadeColor and the published
// properties of the output layer's component bases.
#include "canvas/KwDefine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumo {

double UnitsFactorOf(TPrintUnits units) {
  switch (units) {
    case TPrintUnits::unInch:
      return 1.0;
    case TPrintUnits::unMM:
      return 25.4;
    case TPrintUnits::unCM:
      return 2.54;
    case TPrintUnits::unPoint:
      return 72.0;
    case TPrintUnits::unUser:
      break;
  }
  return 1.0;
}

int32_t RoundHalfToEven(double value) {
  if (std::isnan(value)) return 0;
  // The program keeps the default rounding mode, in which nearbyint rounds halves to even.
  const double r = std::nearbyint(value);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

double ClampFontPoints(double points, double fallback) {
  if (std::isnan(points)) return fallback;
  return std::clamp(points, -kMaxFontPoints, kMaxFontPoints);
}

TPrintUnits UnitsOfFactor(double factor) {
  for (TPrintUnits u :
       {TPrintUnits::unInch, TPrintUnits::unMM, TPrintUnits::unCM, TPrintUnits::unPoint}) {
    if (UnitsFactorOf(u) == factor) return u;
  }
  return TPrintUnits::unUser;
}

void RaiseError(const std::string& message) {
  throw EKwentor(message);
}

TTranslateHook TranslateHook = [](const std::string& text) { return text; };

std::string Translate(const std::string& text) {
  return TranslateHook ? TranslateHook(text) : text;
}

TColor ShadeColor(TColor color, int percent) {
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(color));
  if (percent > 100) percent = 100;
  const int64_t e = 100 - static_cast<int64_t>(percent);
  auto shade = [e](uint32_t c) -> uint32_t {
    const int64_t mixed = static_cast<int64_t>(c) + e * (255 - static_cast<int64_t>(c)) / 100;
    return static_cast<uint32_t>(mixed) & 0xFFu;
  };
  const uint32_t r = shade(rgb & 0xFFu);
  const uint32_t g = shade((rgb >> 8) & 0xFFu);
  const uint32_t b = shade((rgb >> 16) & 0xFFu);
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

LUMO_DEFINE_CLASS(TKwComponent, TComponent, [](auto& c) {
  c.Prop("Version", &TKwComponent::Version, &TKwComponent::SetVersion);
})

LUMO_DEFINE_CLASS(TKWBaseComponent, TKwComponent, kNoProperties)

}  // namespace lumo
