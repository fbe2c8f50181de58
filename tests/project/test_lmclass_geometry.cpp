// Geometry of controls: the tolerance rule, anchors when a parent is resized, bounds,
// needed height and the designed and adjusted geometry.
#include <gtest/gtest.h>

#include "project/test_lmproj_fixtures.h"

namespace lumo::test {
namespace {

struct Geometry : ::testing::Test {
  std::unique_ptr<TLumoProjectManager> project = NewProject();
  // Read from project, which must therefore stay declared before it.
  TLumoPage* page = project->ReportItems().front()->FirstPage();

  template <class T>
  T* Add(TLumoComponent* parent, double left, double top, double width, double height) {
    // The geometry is set before a test chooses an anchor, so the position and size end up as
    // given. Page is the owner whatever the parent is.
    auto* c = new T(page);
    c->SetParent(parent);
    c->SetLeft(left);
    c->SetTop(top);
    c->SetWidth(width);
    c->SetHeight(height);
    return c;
  }
};

TEST_F(Geometry, RightAnchoredWidthChangeKeepsTheRightEdgeExceptWhileLoading) {
  auto* text = Add<TTestText>(page, 1.0, 1.0, 2.0, 1.0);
  text->SetAnchor(1);
  text->SetWidth(1.5);
  // The right edge stays at 1.0 + 2.0 = 3.0, so a width of 1.5 puts the left edge at 1.5. While
  // loading, the left edge is left alone, because the position comes from the file as well.
  EXPECT_DOUBLE_EQ(text->Left(), 1.5);
  text->SetLoading(true);
  text->SetWidth(1.0);
  EXPECT_DOUBLE_EQ(text->Left(), 1.5);
}

TEST_F(Geometry, BottomAnchoredHeightChangeMovesTopAlsoWhileLoading) {
  auto* text = Add<TTestText>(page, 1.0, 1.0, 2.0, 1.0);
  text->SetAnchor(0x10);
  text->SetHeight(0.5);
  EXPECT_DOUBLE_EQ(text->Top(), 1.5);
  text->SetLoading(true);
  text->SetHeight(0.25);
  // The bottom edge stays at 2.0, so a height of 0.25 gives a top of 1.75. Unlike the width, the
  // height has no exception for loading.
  EXPECT_DOUBLE_EQ(text->Top(), 1.75);
}

TEST_F(Geometry, ChildrenFollowTheirAnchorsWhenTheParentGrows) {
  // The parent grows from 4 to 5. Anchor 1 moves the child by the whole 1.0, 2 by half of it, 3
  // adds it to the width, and 4 scales left and width by 5/4, to 1.25 and 2.5. Anchors 0 and 6
  // change nothing.
  const struct {
    int anchor;
    double left, width;
  } cases[] = {
      {0, 1.0, 2.0},  {1, 2.0, 2.0}, {2, 1.5, 2.0}, {3, 1.0, 3.0},
      {4, 1.25, 2.5}, {5, 1.5, 2.0}, {6, 1.0, 2.0},
  };
  for (const auto& c : cases) {
    auto* box = Add<TTestBox>(page, 0, 0, 4.0, 4.0);
    auto* child = Add<TTestText>(box, 1.0, 1.0, 2.0, 2.0);
    child->SetAnchor(static_cast<TLumoAnchor>(c.anchor));
    box->SetWidth(5.0);
    EXPECT_DOUBLE_EQ(child->Left(), c.left) << "anchor " << c.anchor;
    EXPECT_DOUBLE_EQ(child->Width(), c.width) << "anchor " << c.anchor;
    // The vertical anchor uses the high four bits with the same rules.
    child->SetAnchor(static_cast<TLumoAnchor>(c.anchor << 4));
    // Box and child have the same measures in both directions, so the expected left and width
    // serve for top and height too.
    box->SetHeight(5.0);
    EXPECT_DOUBLE_EQ(child->Top(), c.left) << "vertical anchor " << c.anchor;
    EXPECT_DOUBLE_EQ(child->Height(), c.width) << "vertical anchor " << c.anchor;
    delete box;
  }
}

TEST_F(Geometry, ScaleAnchorIgnoresAParentOfZeroWidth) {
  auto* box = Add<TTestBox>(page, 0, 0, 0, 1.0);
  auto* child = Add<TTestText>(box, 1.0, 0, 2.0, 1.0);
  child->SetAnchor(4);
  // Scaling would divide by the old width of 0, so the child has to keep its place and size.
  box->SetWidth(3.0);
  EXPECT_DOUBLE_EQ(child->Left(), 1.0);
  EXPECT_DOUBLE_EQ(child->Width(), 2.0);
}

TEST_F(Geometry, StretchPassesThroughNestedContainers) {
  auto* outer = Add<TTestBox>(page, 0, 0, 4.0, 1.0);
  auto* inner = Add<TTestBox>(outer, 0, 0, 4.0, 1.0);
  auto* text = Add<TTestText>(inner, 1.0, 0, 1.0, 1.0);
  inner->SetAnchor(3);
  text->SetAnchor(1);
  // The inner box stretches by 2.0, and this change in turn moves its right-anchored text from 1.0
  // to 3.0.
  outer->SetWidth(6.0);
  EXPECT_DOUBLE_EQ(inner->Width(), 6.0);
  EXPECT_DOUBLE_EQ(text->Left(), 3.0);
}

TEST_F(Geometry, ChangesWithinTheToleranceAreIgnored) {
  auto* text = Add<TTestText>(page, 1.0, 1.0, 1.0, 1.0);
  // Building the control has already counted changes, so only the difference from here on is
  // compared.
  const int changes = text->changes;
  text->SetLeft(1.00005);
  // Both values differ by 0.00005 and are ignored; the 0.0002 further down is enough to count as a
  // change.
  text->SetWidth(0.99995);
  EXPECT_EQ(text->changes, changes);
  EXPECT_DOUBLE_EQ(text->Left(), 1.0);
  text->SetLeft(1.0002);
  EXPECT_EQ(text->changes, changes + 1);
}

TEST_F(Geometry, RightAndBottomMoveTheControl) {
  auto* text = Add<TTestText>(page, 1.0, 1.0, 2.0, 1.0);
  // The width is kept, so a right edge of 4.0 means a left edge of 4.0 - 2.0 = 2.0.
  text->SetRight(4.0);
  text->SetBottom(3.0);
  EXPECT_DOUBLE_EQ(text->Left(), 2.0);
  EXPECT_DOUBLE_EQ(text->Top(), 2.0);
  EXPECT_DOUBLE_EQ(text->Width(), 2.0);
}

TEST_F(Geometry, BoundsRectResizesChildrenOnceWithTheRealSizes) {
  auto* box = Add<TTestBox>(page, 0, 0, 4.0, 2.0);
  auto* child = Add<TTestText>(box, 1.0, 1.0, 1.0, 0.5);
  child->SetAnchor(0x11);
  // The values are left, top, right and bottom, so the size becomes 5.0 by 3.0. The box grows by
  // 1.0 each way, and the child, anchored right and bottom, moves by just that.
  box->SetBoundsRect({1.0, 1.0, 6.0, 4.0});
  EXPECT_DOUBLE_EQ(box->Left(), 1.0);
  EXPECT_DOUBLE_EQ(box->Width(), 5.0);
  EXPECT_DOUBLE_EQ(box->Height(), 3.0);
  EXPECT_DOUBLE_EQ(child->Left(), 2.0);
  EXPECT_DOUBLE_EQ(child->Top(), 2.0);
  // Resizing of children is held back while the bounds are set and has to be released again
  // afterwards.
  EXPECT_FALSE(box->ResizeSuspended());
  const TLumoRect r = box->GetBoundsRect();
  EXPECT_DOUBLE_EQ(r.Right, 6.0);
  EXPECT_DOUBLE_EQ(r.Bottom, 4.0);
}

TEST_F(Geometry, RectFromPointsOrdersTheCorners) {
  auto* text = Add<TTestText>(page, 0, 0, 0, 0);
  // The smaller coordinate of each pair becomes left or top, and the distance becomes the size:
  // 3.0 - 1.0 = 2.0 and 2.5 - 1.0 = 1.5.
  text->SetRectFromPoints({3.0, 1.0}, {1.0, 2.5});
  EXPECT_DOUBLE_EQ(text->Left(), 1.0);
  EXPECT_DOUBLE_EQ(text->Top(), 1.0);
  EXPECT_DOUBLE_EQ(text->Width(), 2.0);
  EXPECT_DOUBLE_EQ(text->Height(), 1.5);
}

TEST_F(Geometry, NeededHeightGrowsWithTheChildren) {
  auto* box = Add<TTestBox>(page, 0, 0, 4.0, 1.0);
  auto* child = Add<TTestBox>(box, 0, 0.25, 1.0, 0.5);
  auto* grandchild = Add<TTestText>(child, 0, 0, 1.0, 0.5);
  // Records the present heights as the base from which later growth is measured, so it must come
  // before the grandchild is made taller.
  box->SaveAdjusted();
  EXPECT_DOUBLE_EQ(box->NeededHeight(), 1.0);
  grandchild->SetHeight(2.0);
  // the grandchild needs 2.0, the child 2.0, the box 2.0 + (1.0 - 0.5)
  EXPECT_DOUBLE_EQ(box->NeededHeight(), 2.5);
}

TEST_F(Geometry, DesignedGeometryIsRestored) {
  auto* box = Add<TTestBox>(page, 0.5, 0.5, 4.0, 1.0);
  auto* child = Add<TTestText>(box, 1.0, 0, 1.0, 1.0);
  // Called on the page, it reaches the nested controls as well, the text inside the box included.
  page->SaveDesigned();
  box->SetLeft(2.0);
  box->SetWidth(3.0);
  child->SetTop(0.75);
  page->RestoreDesigned();
  EXPECT_DOUBLE_EQ(box->Left(), 0.5);
  EXPECT_DOUBLE_EQ(box->Width(), 4.0);
  EXPECT_DOUBLE_EQ(child->Top(), 0.0);
  EXPECT_DOUBLE_EQ(child->DesignedLeft(), 1.0);
}

}  // namespace
}  // namespace lumo::test
