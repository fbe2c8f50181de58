// The property registry and the class registry, shown on three small classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Classes.h"

namespace lumo {

// The values run from 0 in the order written here, and the registry works with these ordinals:
// flHatch is 2, and in a set each edge takes the bit of its ordinal, so edBottom is bit 3.
enum class TFill : uint8_t { flSolid, flClear, flHatch };
enum class TEdge : uint8_t { edLeft, edTop, edRight, edBottom };
// The names stand in the order of the enumerators, because text and ordinal are matched by
// position. Inserting or moving an enumerator needs the same change in this list, or GetEnumProp
// and SetEnumProp would pair values with the wrong names.
LUMO_ENUM_INFO(TFill, "flSolid", "flClear", "flHatch")
LUMO_ENUM_INFO(TEdge, "edLeft", "edTop", "edRight", "edBottom")

namespace {

// Derives from TPersistent and not from TComponent, which is what gives the Padding property the
// role orPersistent, while Link, whose class is a component, gets orComponent.
class TPadding : public TPersistent {
  LUMO_CLASS(TPadding)
 public:
  double Amount() const { return amount_; }
  void SetAmount(double v) { amount_ = v; }

 private:
  double amount_ = 0;
};

class TShape : public TComponent {
  LUMO_CLASS(TShape)
 public:
  using TComponent::TComponent;
  ~TShape() override = default;

  TFill Fill() const { return fill_; }
  void SetFill(TFill v) { fill_ = v; }
  TSet<TEdge> Edges() const { return edges_; }
  void SetEdges(TSet<TEdge> v) { edges_ = v; }
  double Width() const { return width_; }
  void SetWidth(double v) { width_ = v; }
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  char Mark() const { return mark_; }
  void SetMark(char v) { mark_ = v; }
  // Hands out the member object itself, so the pointer is valid only as long as the shape lives
  // and must not be deleted. The cast is needed because the getter is const while the property
  // yields a pointer through which the padding can be changed.
  TPadding* Padding() const { return const_cast<TPadding*>(&padding_); }
  TShape* Link() const { return link_; }
  void SetLink(TShape* v) { link_ = v; }
  // Computed from the width at each call. The cast cuts off the fraction, so a width of 2.25 gives
  // 22.5 and then 22.
  int32_t Area() const { return static_cast<int32_t>(width_ * 10); }
  // Decides for each shape whether Caption counts as stored: the exact text "auto" does not, and
  // other texts, the empty one included, do.
  bool IsCaptionStored() const { return caption_ != "auto"; }

 private:
  TFill fill_ = TFill::flSolid;
  // Left and top are bits 0 and 1, so the initial set has the value 3. The same set is repeated as
  // the default in the registration of Edges.
  TSet<TEdge> edges_{TEdge::edLeft, TEdge::edTop};
  double width_ = 1.5;
  std::string caption_;
  bool visible_ = true;
  char mark_ = 'x';
  TPadding padding_;
  // A plain reference to another shape; this class neither creates nor deletes the target.
  TShape* link_ = nullptr;
};

// Redeclares Tag with another default and adds one property of its own.
class TRoundShape : public TShape {
  LUMO_CLASS(TRoundShape)
 public:
  using TShape::TShape;
  int32_t Radius() const { return radius_; }
  void SetRadius(int32_t v) { radius_ = v; }

 private:
  int32_t radius_ = 3;
};

}  // namespace

LUMO_DEFINE_CLASS(TPadding, TPersistent,
                  [](auto& c) { c.Prop("Amount", &TPadding::Amount, &TPadding::SetAmount); })
LUMO_DEFINE_CLASS(TShape, TComponent, [](auto& c) {
  // The registry keeps this default apart from the initializer of fill_, so a change to one needs
  // the same change to the other. The same holds for Edges, Visible and Radius.
  c.Prop("Fill", &TShape::Fill, &TShape::SetFill).Default(TFill::flSolid);
  c.Prop("Edges", &TShape::Edges, &TShape::SetEdges)
      .Default(TSet<TEdge>{TEdge::edLeft, TEdge::edTop});
  // A double accessor tells the registry only that the kind is a float; the declared float type is
  // set here, independently of the C++ type that carries the value.
  c.Prop("Width", &TShape::Width, &TShape::SetWidth).Float(TFloatType::ftExtended);
  // Passes a member function and not a value, so the answer is worked out on the instance handed
  // to IsStored.
  c.Prop("Caption", &TShape::Caption, &TShape::SetCaption).Stored(&TShape::IsCaptionStored);
  c.Prop("Visible", &TShape::Visible, &TShape::SetVisible).Default(true);
  c.Prop("Mark", &TShape::Mark, &TShape::SetMark);
  // A null setter makes the property read-only. The padding can still be changed, since the getter
  // returns a pointer to the live object.
  c.Prop("Padding", &TShape::Padding, nullptr);
  c.Prop("Link", &TShape::Link, &TShape::SetLink);
  c.Prop("Area", &TShape::Area, nullptr);
})
LUMO_DEFINE_CLASS(TRoundShape, TShape, [](auto& c) {
  c.Prop("Radius", &TRoundShape::Radius, &TRoundShape::SetRadius).Default(3);
  // Tag already comes from an ancestor. Registering it again replaces the inherited entry for this
  // class only: its default becomes 7 here and stays 0 in TShape.
  c.Prop("Tag", &TRoundShape::Tag, &TRoundShape::SetTag).Default(7);
})

namespace {

std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const auto& p : info.Properties()) names.push_back(p->Name);
  return names;
}

TEST(PropertyRegistry, AncestorsFirstInDeclarationOrder) {
  // Name and Tag come from above TShape, then the nine properties of TShape follow, then Radius.
  // Tag appears once and in second place, although TRoundShape registers it after Radius.
  EXPECT_EQ(Names(TRoundShape::StaticClass()),
            (std::vector<std::string>{"Name", "Tag", "Fill", "Edges", "Width", "Caption", "Visible",
                                      "Mark", "Padding", "Link", "Area", "Radius"}));
}

TEST(PropertyRegistry, RedeclaredPropertyKeepsItsPlaceWithNewDefault) {
  const TPropInfo* base_tag = TShape::StaticClass().FindProperty("Tag");
  // The upper-case spelling also checks that the lookup ignores case.
  const TPropInfo* round_tag = TRoundShape::StaticClass().FindProperty("TAG");
  ASSERT_TRUE(base_tag && round_tag);
  EXPECT_EQ(base_tag->Default, 0);
  EXPECT_EQ(round_tag->Default, 7);
  EXPECT_EQ(round_tag->Declarer, &TRoundShape::StaticClass());
}

TEST(PropertyRegistry, KindsAreDeducedFromTheAccessors) {
  const TClassInfo& c = TShape::StaticClass();
  struct Case {
    const char* name;
    TTypeKind kind;
  };
  // A bool counts as an enumeration with the identifiers False and True, and for that reason
  // Visible shares its kind with Fill. Char has a kind of its own.
  for (const Case& k : {Case{"Tag", TTypeKind::tkInteger}, Case{"Fill", TTypeKind::tkEnumeration},
                        Case{"Edges", TTypeKind::tkSet}, Case{"Width", TTypeKind::tkFloat},
                        Case{"Caption", TTypeKind::tkLString},
                        Case{"Visible", TTypeKind::tkEnumeration}, Case{"Mark", TTypeKind::tkChar},
                        Case{"Padding", TTypeKind::tkClass}, Case{"Link", TTypeKind::tkClass}}) {
    ASSERT_NE(c.FindProperty(k.name), nullptr) << k.name;
    EXPECT_EQ(c.FindProperty(k.name)->Kind, k.kind) << k.name;
  }
  EXPECT_EQ(c.FindProperty("Visible")->EnumType->Identifiers,
            (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(c.FindProperty("Edges")->Default, 3);  // bits 0 and 1
  EXPECT_EQ(c.FindProperty("Width")->FloatType, TFloatType::ftExtended);
  EXPECT_EQ(c.FindProperty("Padding")->Role, TObjectRole::orPersistent);
  EXPECT_EQ(c.FindProperty("Link")->Role, TObjectRole::orComponent);
  EXPECT_EQ(c.FindProperty("Link")->PropClass(), &TShape::StaticClass());
  EXPECT_FALSE(c.FindProperty("Area")->IsWritable());
  EXPECT_FALSE(c.FindProperty("Name")->IsStored(TShape(nullptr)));
}

TEST(PropertyAccess, GetAndSetByNameIgnoringCase) {
  TShape shape(nullptr);
  SetEnumProp(shape, "fill", "FLHATCH");
  EXPECT_EQ(shape.Fill(), TFill::flHatch);
  EXPECT_EQ(GetEnumProp(shape, "Fill"), "flHatch");
  SetSetProp(shape, "Edges", "[edRight, edBottom]");
  // edRight is bit 2 and edBottom bit 3, so the value is 4 + 8 = 12. The text may be given with
  // brackets and blanks, but it is returned without either.
  EXPECT_EQ(shape.Edges().Bits(), 12u);
  EXPECT_EQ(GetSetProp(shape, "Edges"), "edRight,edBottom");
  SetFloatProp(shape, "Width", 2.25);
  EXPECT_EQ(GetOrdProp(shape, "Area"), 22);
  SetStrProp(shape, "Caption", "Total");
  EXPECT_EQ(GetStrProp(shape, "caption"), "Total");
  // Ordinal access covers bool and char too: 0 becomes false, and the character code becomes the
  // mark.
  SetOrdProp(shape, "Visible", 0);
  EXPECT_FALSE(shape.Visible());
  SetOrdProp(shape, "Mark", 'q');
  EXPECT_EQ(shape.Mark(), 'q');
  EXPECT_EQ(GetObjectProp(shape, "Padding"), shape.Padding());
}

TEST(PropertyAccess, StoredConditionIsEvaluatedOnTheInstance) {
  TShape shape(nullptr);
  // One property description is used for both checks below. The result changes with the caption of
  // the shape, which shows that the condition is not kept from an earlier call.
  const TPropInfo& caption = GetPropInfo(shape, "Caption");
  shape.SetCaption("auto");
  EXPECT_FALSE(caption.IsStored(shape));
  shape.SetCaption("Sum");
  EXPECT_TRUE(caption.IsStored(shape));
}

TEST(PropertyAccess, ErrorsNameThePropertyAndValue) {
  TShape shape(nullptr);
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { GetOrdProp(shape, "Nope"); }, "Property Nope does not exist"},
      {[&] { SetEnumProp(shape, "Fill", "flDots"); }, "Invalid property value flDots for Fill"},
      {[&] { SetSetProp(shape, "Edges", "edMiddle"); },
       "Invalid property element edMiddle of TEdge"},
      {[&] { SetOrdProp(shape, "Area", 1); }, "Property Area is read-only"},
      {[&] { GetFloatProp(shape, "Caption"); }, "Property Caption is not a float"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only if the call did not throw. The failure is recorded and the loop goes on with
      // the next case.
      ADD_FAILURE() << c.message;
    } catch (const EPropertyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PropertyAccess, ObjectReferenceChecksTheClass) {
  TShape shape(nullptr);
  TRoundShape round(nullptr);
  TComponent plain(nullptr);
  // A TRoundShape is accepted because it descends from TShape, the class of the property. The
  // plain TComponent below is an ancestor of that class and is refused; null is accepted and
  // clears the link.
  SetObjectProp(shape, "Link", &round);
  EXPECT_EQ(shape.Link(), &round);
  EXPECT_THROW(SetObjectProp(shape, "Link", &plain), EInvalidCast);
  SetObjectProp(shape, "Link", nullptr);
  EXPECT_EQ(shape.Link(), nullptr);
}

TEST(ClassRegistry, FindAndConstructWithOwner) {
  RegisterClass(TRoundShape::StaticClass());
  TComponent owner(nullptr);
  const TClassInfo& info = FindClass("troundshape");
  // The new object gets the local component as its owner, so the test does not delete it itself.
  TObject* made = info.Create(&owner);
  auto* round = dynamic_cast<TRoundShape*>(made);
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round->Owner(), &owner);
  EXPECT_EQ(round->ClassName(), "TRoundShape");
  EXPECT_TRUE(round->InheritsFrom(TShape::StaticClass()));
  EXPECT_FALSE(TShape::StaticClass().InheritsFrom(TRoundShape::StaticClass()));
  try {
    FindClass("TMissing");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Class TMissing not found");
  }
  // GetClass answers null for an unknown name where FindClass throws, so callers choose by whether
  // a missing class is an error.
  EXPECT_EQ(GetClass("TMissing"), nullptr);
  // The registry is shared by the whole process, so the entry is taken out again to keep this test
  // from affecting others.
  UnregisterClass(TRoundShape::StaticClass());
  EXPECT_EQ(GetClass("TRoundShape"), nullptr);
}

TEST(ClassRegistry, RegistrationProceduresRunOnce) {
  int runs = 0;
  // The two procedures add different amounts, so the sum shows what ran: 1 + 10 = 11 means each
  // ran once, and a second round would give 22. Both capture the local counter by reference and so
  // must not run after the test returns.
  AddRegistrationProc("TESTKEY", [&] { ++runs; });
  AddRegistrationProc("TESTKEY", [&] { runs += 10; });
  RunRegistrationProcs("TESTKEY");
  RunRegistrationProcs("testkey");
  EXPECT_EQ(runs, 11);
}

}  // namespace
}  // namespace lumo
