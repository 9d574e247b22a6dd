// PassedFieldPlace: a field found through operators that pass it on is
// read where its holder keeps it; any operator on the way that says its
// answer moved makes the way be followed again, and a field nobody passes
// on (or a holder without a current record) is left to the caller.
#include "engine/expressions/passed_field_place.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expressions/tests/expr_node_test_util.h"

namespace kvt::test {
namespace passed_field_place_test {
namespace {

// Holds field n at offset 8 + 8n of its record; no record when unset.
class HolderAO : public FakeAO {
 public:
  std::vector<std::byte> record = std::vector<std::byte>(64);
  bool has_record = true;
  int places_asked = 0;
  bool FieldPlace(std::int32_t FieldNo, FieldSlot& Slot) override {
    ++places_asked;
    Slot = {nullptr, 8 + 8 * FieldNo, 8, FieldNo, bftSignedInt64};
    return true;
  }
  const std::byte* CurrentPlacesRecord() override { return has_record ? record.data() : nullptr; }
  void move_places() { ForgetFieldPlaces(); }
};

// Passes its field n on as field n + 1 of Source, while it passes at all.
class PassingAO : public FakeAO {
 public:
  TKVTAO* source = nullptr;
  bool passes = true;
  int asked = 0;
  TKVTAO* PlaceSource(std::int32_t FieldNo, std::int32_t& SourceFieldNo) override {
    ++asked;
    if (!passes) return nullptr;
    SourceFieldNo = FieldNo + 1;
    return source;
  }
  void move_places() { ForgetFieldPlaces(); }
};

TEST(PassedFieldPlace, FollowsTheWayOnceAndAgainWhenAStepMoves) {
  HolderAO holder;
  PassingAO inner, outer;
  inner.source = &holder;
  outer.source = &inner;
  PassedFieldPlace place;
  TKVTAO::FieldSlot slot;

  // Field 0 of outer is field 2 of the holder, for row after row.
  for (int row = 0; row < 3; ++row) {
    ASSERT_EQ(place.Record(&outer, 0, slot), holder.record.data());
    EXPECT_EQ(slot.Record, holder.record.data());
    EXPECT_EQ(slot.Offset, 24);
    EXPECT_EQ(slot.NullBit, 2);
  }
  EXPECT_EQ(outer.asked, 1);
  EXPECT_EQ(holder.places_asked, 1);

  // Another field, then a step in the middle that moved: asked again.
  ASSERT_NE(place.Record(&outer, 1, slot), nullptr);
  EXPECT_EQ(slot.Offset, 32);
  inner.move_places();
  inner.passes = false;
  EXPECT_EQ(place.Record(&outer, 1, slot), nullptr);
  EXPECT_EQ(place.Record(&outer, 1, slot), nullptr);
  EXPECT_EQ(inner.asked, 3);
  inner.move_places();
  inner.passes = true;
  ASSERT_NE(place.Record(&outer, 1, slot), nullptr);
  EXPECT_EQ(slot.Offset, 32);

  // The holder without a current record, then its places moved.
  holder.has_record = false;
  EXPECT_EQ(place.Record(&outer, 1, slot), nullptr);
  holder.has_record = true;
  const int asked = holder.places_asked;
  holder.move_places();
  ASSERT_NE(place.Record(&outer, 1, slot), nullptr);
  EXPECT_EQ(holder.places_asked, asked + 1);

  // Forgotten: the way is followed again from the operator given.
  place.Forget();
  ASSERT_NE(place.Record(&inner, 0, slot), nullptr);
  EXPECT_EQ(slot.Offset, 16);
}

TEST(PassedFieldPlace, LeavesAWayLongerThanItFollowsToTheCaller) {
  HolderAO holder;
  std::vector<PassingAO> steps(PassedFieldPlace::kMaxHops);
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) steps[i].source = &steps[i + 1];
  steps.back().source = &holder;
  PassedFieldPlace place;
  TKVTAO::FieldSlot slot;
  EXPECT_EQ(place.Record(&steps.front(), 0, slot), nullptr);
  // One step fewer reaches the holder.
  EXPECT_NE(place.Record(&steps[1], 0, slot), nullptr);
}

}  // namespace
}  // namespace passed_field_place_test
}  // namespace kvt::test
