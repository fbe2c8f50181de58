// Shared measures, enumerations, sets, the font record, ShadeColor, the error helpers and
// the Version property of the output layer's component base.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "canvas/KwDefine.h"

namespace lumo {
namespace {

TEST(KwDefineUnits, FactorsAndTheirUnits) {
  struct Case {
    TPrintUnits units;
    double factor;
  };
  const Case cases[] = {{TPrintUnits::unInch, 1.0},
                        {TPrintUnits::unMM, 25.4},
                        {TPrintUnits::unCM, 2.54},
                        {TPrintUnits::unPoint, 72.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(UnitsFactorOf(c.units), c.factor);
    EXPECT_EQ(UnitsOfFactor(c.factor), c.units);
  }
  EXPECT_EQ(UnitsOfFactor(10.0), TPrintUnits::unUser);
  EXPECT_EQ(UnitsOfFactor(25.40001), TPrintUnits::unUser);
}

TEST(KwDefineRounding, HalvesGoToTheEvenNeighbourAndTheEndsSaturate) {
  const struct {
    double value;
    int32_t want;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49999999999999994, 0},
      {2.5000000000000004, 3},
      {-7.25, -7},
      {4503599627370497.0, INT32_MAX},
      {-3e9, INT32_MIN},
      {std::nan(""), 0},
      {2147483646.5, 2147483646},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfToEven(c.value), c.want) << c.value;
}

TEST(KwDefineEnums, OrdinalsAndIdentifiers) {
  EXPECT_EQ(static_cast<int>(TPrintJustify::pjBlock), 3);
  EXPECT_EQ(static_cast<int>(TKWDataType::dtInt64), 12);
  EXPECT_EQ(static_cast<int>(TLumoFillStyle::fsNone), 8);
  EXPECT_EQ(static_cast<int>(TRulerType::rtBothIn), 6);
  EXPECT_EQ(EnumInfo<TPrintUnits>().Identifier(4), "unUser");
  EXPECT_EQ(EnumInfo<TOrientation>().Ordinal("poLandScape"), 1);
  EXPECT_EQ(EnumInfo<TSystemOption>().Identifiers.size(), 7u);
  EXPECT_EQ(EnumInfo<TSystemSetup>().Identifier(8), "ssAllowPreviewSetup");
  EXPECT_EQ(EnumInfo<TLumoPrinterResolution>().Identifier(4), "prDefault");
  EXPECT_EQ(EnumInfo<TDisplayOn>().Ordinal("doPrinterOnly"), 3);
}

TEST(KwDefineSets, DefaultBitValues) {
  EXPECT_EQ(kDefaultSystemSetups.Bits(), 511u);
  EXPECT_EQ(kDefaultSystemOptions.Bits(), 60u);
  EXPECT_TRUE(kDefaultSystemOptions.Contains(TSystemOption::soPreviewModal));
  EXPECT_FALSE(kDefaultSystemOptions.Contains(TSystemOption::soUseFiler));
  EXPECT_EQ(SetToString(EnumInfo<TSystemOption>(), kDefaultSystemOptions.Bits()),
            "soShowStatus,soAllowPrintFromPreview,soAllowSaveFromPreview,soPreviewModal");
}

TEST(KwDefineBins, TableOrderAndCodes) {
  ASSERT_EQ(kLumoBinNames.size(), 14u);
  EXPECT_STREQ(kLumoBinNames[0].Name, "Default");
  EXPECT_EQ(kLumoBinNames[0].Bin, -1);
  EXPECT_STREQ(kLumoBinNames[12].Name, "Cassette");
  EXPECT_EQ(kLumoBinNames[12].Bin, 14);
  EXPECT_STREQ(kLumoBinNames[13].Name, "Form Source");
  EXPECT_EQ(kLumoBinNames[13].Bin, 15);
}

TEST(KwDefineSaveFont, DefaultsDescribeTenPointArial) {
  const TSaveFont f;
  EXPECT_EQ(f.Name, "Arial");
  EXPECT_EQ(f.Color, 0);
  EXPECT_EQ(f.Size, 10.0);
  EXPECT_DOUBLE_EQ(f.Height, 10.0 / 72);
  EXPECT_DOUBLE_EQ(f.Ascent, f.Height / 2);
  EXPECT_DOUBLE_EQ(f.Descent, f.Height / 2);
  EXPECT_EQ(f.CharSet, 1);
  EXPECT_EQ(f.Pitch, 0);
  EXPECT_EQ(f.Rotation, 0);
  EXPECT_EQ(f.Handle, 0u);
  EXPECT_FALSE(f.Bold || f.Italic || f.Underline || f.Strikeout || f.Subscript || f.Superscript);
}

TEST(KwDefineSaveFont, NameIsCutToSixtyCharactersAndCopiesShareTheHandle) {
  TSaveFont f;
  f.SetName(std::string(70, 'x'));
  EXPECT_EQ(f.Name.size(), 60u);
  f.Handle = 42;
  const TSaveFont copy = f;
  EXPECT_EQ(copy.Handle, 42u);
}

TEST(KwDefineShadeColor, MixesWithWhite) {
  EXPECT_EQ(ShadeColor(clBlack, 10), RGB(229, 229, 229));
  EXPECT_EQ(ShadeColor(RGB(0, 0, 255), 50), RGB(127, 127, 255));
  EXPECT_EQ(ShadeColor(RGB(12, 34, 56), 0), RGB(255, 255, 255));
  EXPECT_EQ(ShadeColor(RGB(12, 34, 56), 100), RGB(12, 34, 56));
  EXPECT_EQ(ShadeColor(RGB(12, 34, 56), 250), RGB(12, 34, 56));
  // A system colour is resolved before it is mixed.
  EXPECT_EQ(ShadeColor(clBtnFace, 100), ColorToRGB(clBtnFace));
}

TEST(KwDefineErrors, RaiseErrorAndClasses) {
  try {
    RaiseError("Bad thing");
    FAIL();
  } catch (const EKwentor& e) {
    EXPECT_STREQ(e.what(), "Bad thing");
  }
  EXPECT_THROW(throw ELumoException("x"), Exception);
  EXPECT_THROW(throw ELumoClass("x"), Exception);
}

TEST(KwDefineErrors, TranslateHookIsReplaceable) {
  EXPECT_EQ(Translate("Printing page %p"), "Printing page %p");
  const TTranslateHook saved = TranslateHook;
  TranslateHook = [](const std::string& s) { return "<" + s + ">"; };
  EXPECT_EQ(Translate("a"), "<a>");
  TranslateHook = nullptr;
  EXPECT_EQ(Translate("a"), "a");
  TranslateHook = saved;
}

TEST(KwDefineComponent, VersionIsFixed) {
  auto c = std::make_unique<TKWBaseComponent>(nullptr);
  EXPECT_EQ(c->Version(), "6.5.0 (VCL10)");
  c->SetVersion("1.0");
  EXPECT_EQ(c->Version(), "6.5.0 (VCL10)");
  SetStrProp(*c, "Version", "anything");
  EXPECT_EQ(GetStrProp(*c, "Version"), "6.5.0 (VCL10)");
  EXPECT_TRUE(c->InheritsFrom(TKwComponent::StaticClass()));
  EXPECT_EQ(c->ClassName(), "TKWBaseComponent");
}

}  // namespace
}  // namespace lumo
