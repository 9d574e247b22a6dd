// The memory record manager: slot growth, add/update/delete rules,
// navigation and record numbers (edge cases, then a model test against a
// map slot -> bytes under random changes), BLOB blocks handed to the sink,
// and the saved state: golden bytes, round trip, hostile states.
#include "engine/tables/KVTMemoryRecordManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"
#include "engine/schema/record_buffer.h"
#include "engine/schema/tests/schema_test_util.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace KVTMemoryRecordManager_test {
namespace {

using test::Bytes;

const TKVTFieldDefs& no_fields() {
  static const TKVTFieldDefs defs;
  return defs;
}

// A record of `size` bytes whose first 4 bytes are `tag`.
std::vector<std::byte> rec(std::int32_t size, std::uint32_t tag) {
  std::vector<std::byte> r(static_cast<std::size_t>(size), std::byte{0});
  std::memcpy(r.data(), &tag, 4);
  for (std::size_t i = 4; i < r.size(); ++i) r[i] = std::byte(static_cast<std::uint8_t>(tag + i));
  return r;
}

std::int32_t add(TKVTMemoryRecordManager& m, std::uint32_t tag) {
  auto r = rec(m.RecordBufferSize(), tag);
  TKVTRecordID id;
  EXPECT_TRUE(m.AddRecord(r.data(), id, 0));
  return id.PageNo;
}

bool del(TKVTMemoryRecordManager& m, std::int32_t slot) {
  TKVTRecordID id{slot, 0};
  return m.DeleteRecord(id, 0);
}

bool exists(TKVTMemoryRecordManager& m, std::int32_t slot) {
  TKVTRecordID id{slot, 0};
  return m.IsRecordExists(id, 0);
}

TEST(KVTMemoryRecordManager, CreateRefusesEmptyRecordsAndCountsZeroBits) {
  EXPECT_KVT_ERROR(TKVTMemoryRecordManager(no_fields(), 0, 10), kErrInvalidRecordSize);
  EXPECT_KVT_ERROR(TKVTMemoryRecordManager(no_fields(), -4, 10), kErrInvalidRecordSize);
  EXPECT_EQ(TKVTMemoryRecordManager::FBitsTable[0], 8);
  EXPECT_EQ(TKVTMemoryRecordManager::FBitsTable[255], 0);
  EXPECT_EQ(TKVTMemoryRecordManager::FBitsTable[0xF0], 4);
}

TEST(KVTMemoryRecordManager, GrowsByTheAllocationStep) {
  struct Case {
    std::int32_t alloc_by, size, adds, allocated;
  };
  const Case cases[] = {
      {1000, 100, 1, 1000},     // first allocation: AllocRecordsBy slots
      {1000, 100, 1000, 1000},  //
      {1000, 100, 1001, 1102},  // + GetAllocationStep(100,100) = 10,240 bytes
      {0, 16, 1, 1},            // one slot at a time
      {0, 16, 7, 7},
      {-5, 16, 3, 3},
      {2, 5000, 3, 4},    // + 10,240 bytes: two records
      {2, 20000, 3, 3},   // the step (10,240 bytes) is less than one record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alloc_by << "/" << c.size << "/" << c.adds);
    TKVTMemoryRecordManager m(no_fields(), c.size, c.alloc_by);
    for (std::int32_t i = 0; i < c.adds; ++i) ASSERT_EQ(add(m, static_cast<std::uint32_t>(i)), i);
    EXPECT_EQ(m.AllocatedRecordCount(), c.allocated);
    EXPECT_EQ(m.GetRecordCount(), c.adds);
    EXPECT_EQ(m.FirstRecordID(), 0);
    EXPECT_EQ(m.LastRecordID(), c.adds - 1);
    // Slots a growth adds are free.
    for (std::int32_t s = c.adds; s < c.allocated; ++s) ASSERT_TRUE(m.slot_flagged(s));
  }
}

TEST(KVTMemoryRecordManager, RefusedGrowthChangesNothing) {
  // Eight slots of 1 GiB pass the largest engine block: the memory manager
  // refuses the first allocation and the add answers false.
  TKVTMemoryRecordManager m(no_fields(), 1 << 30, 8);
  std::byte r[16] = {};
  TKVTRecordID id{77, 3};
  EXPECT_FALSE(m.AddRecord(r, id, 0));
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.AllocatedRecordCount(), 0);
  EXPECT_EQ(id.PageNo, 77);
  TKVTNavigationInfo nav;
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  m.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

TEST(KVTMemoryRecordManager, DeleteMovesFirstAndLastAndEmptiesTheStore) {
  TKVTMemoryRecordManager m(no_fields(), 8, 4);
  for (int i = 0; i < 5; ++i) add(m, 100 + i);

  EXPECT_TRUE(del(m, 0));  // first moves to the next live slot
  EXPECT_EQ(m.FirstRecordID(), 1);
  EXPECT_FALSE(m.NoRecordsDeleted());

  EXPECT_TRUE(del(m, 2));  // a hole: first and last stay
  EXPECT_EQ(m.FirstRecordID(), 1);
  EXPECT_EQ(m.LastRecordID(), 4);

  TKVTRecordID last{4, 9};
  EXPECT_TRUE(m.DeleteRecord(last, 0));  // the new last comes back in the id
  EXPECT_EQ(last.PageNo, 3);
  EXPECT_EQ(last.PageItemNo, 0);
  EXPECT_EQ(m.LastRecordID(), 3);
  EXPECT_EQ(add(m, 200), 4);  // the freed tail slot is handed out again

  // A deleted middle slot is never reused while records remain.
  EXPECT_EQ(add(m, 201), 5);

  for (const std::int32_t s : {1, 3, 4, 5}) EXPECT_TRUE(del(m, s));
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.AllocatedRecordCount(), 0);
  EXPECT_FALSE(m.NoRecordsDeleted());  // stays false after emptying
  EXPECT_EQ(add(m, 300), 0);           // starts again at slot 0
  EXPECT_EQ(m.AllocatedRecordCount(), 4);
}

// Rows taken out whole come back whole: into the emptied store as they
// were (holes, first, last, allocation), and into a store that took rows
// meanwhile row by row, beside them.
TEST(KVTMemoryRecordManager, TakenRowsComeBackIntoTheirSlots) {
  for (const bool refilled : {false, true}) {
    SCOPED_TRACE(refilled);
    TKVTMemoryRecordManager m(no_fields(), 8, 4);
    for (int i = 0; i < 6; ++i) add(m, 100 + i);
    ASSERT_TRUE(del(m, 0));
    ASSERT_TRUE(del(m, 3));
    const std::int32_t allocated = m.AllocatedRecordCount();
    auto taken = m.take_rows();
    EXPECT_EQ(m.GetRecordCount(), 0);
    EXPECT_EQ(m.AllocatedRecordCount(), 0);
    if (refilled) {
      EXPECT_EQ(add(m, 999), 0);  // slot 0 is free among the taken rows
    }
    m.put_back_rows(taken);
    EXPECT_EQ(taken.count, 0);
    EXPECT_EQ(m.GetRecordCount(), refilled ? 5 : 4);
    EXPECT_EQ(m.FirstRecordID(), refilled ? 0 : 1);
    EXPECT_EQ(m.LastRecordID(), 5);
    if (!refilled) {
      EXPECT_EQ(m.AllocatedRecordCount(), allocated);
    }
    EXPECT_FALSE(exists(m, 3));
    for (const std::int32_t s : {1, 2, 4, 5}) {
      const auto want = rec(8, static_cast<std::uint32_t>(100 + s));
      EXPECT_EQ(std::memcmp(m.slot_data(s), want.data(), 8), 0) << s;
    }
  }
}

TEST(KVTMemoryRecordManager, RefusedChangesAnswerFalse) {
  TKVTMemoryRecordManager m(no_fields(), 8, 10);
  auto r = rec(8, 1);
  EXPECT_FALSE(del(m, 0));  // empty store
  EXPECT_FALSE(m.UpdateRecord(r.data(), {0, 0}, 0));
  for (int i = 0; i < 5; ++i) add(m, i);
  ASSERT_TRUE(del(m, 0));
  ASSERT_TRUE(del(m, 2));
  for (const std::int32_t s : {-1, 0, 2, 5, 9, 10, 1 << 30}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(del(m, s));
    EXPECT_FALSE(m.UpdateRecord(r.data(), {s, 0}, 0));
    EXPECT_FALSE(exists(m, s));
  }
  EXPECT_EQ(m.GetRecordCount(), 3);
  for (const std::int32_t s : {1, 3, 4}) EXPECT_TRUE(exists(m, s));
  EXPECT_TRUE(m.UpdateRecord(r.data(), {3, 0}, 0));
  EXPECT_EQ(std::memcmp(m.slot_data(3), r.data(), 8), 0);
}

struct Step {
  bool first, last;
  std::int32_t from;
  TKVTGetRecordMode mode;
  TKVTGetRecordResult result;
  std::int32_t slot;  // expected record id on grrOK
};

TEST(KVTMemoryRecordManager, NavigationSteps) {
  // Slots 0..9 of 10 allocated, slots 0, 4, 5 and 9 deleted: live 1-3, 6-8.
  TKVTMemoryRecordManager m(no_fields(), 8, 12);
  for (int i = 0; i < 10; ++i) add(m, 1000 + i);
  for (const std::int32_t s : {0, 4, 5, 9}) ASSERT_TRUE(del(m, s));
  const Step steps[] = {
      {true, false, 0, grmNext, grrOK, 1},     {true, false, 0, grmPrior, grrBOF, 0},
      {true, false, 0, grmCurrent, grrError, 0}, {false, true, 0, grmPrior, grrOK, 8},
      {false, true, 0, grmNext, grrEOF, 0},    {false, true, 0, grmCurrent, grrError, 0},
      {false, false, 3, grmNext, grrOK, 6},    {false, false, 6, grmPrior, grrOK, 3},
      {false, false, 8, grmNext, grrEOF, 0},   {false, false, 1, grmPrior, grrBOF, 0},
      {false, false, 0, grmPrior, grrBOF, 0},  {false, false, 4, grmCurrent, grrError, 0},
      {false, false, 7, grmCurrent, grrOK, 7}, {false, false, 11, grmNext, grrEOF, 0},
      // Positions far outside the store step to its ends, never past them.
      {false, false, -50, grmNext, grrOK, 1},  {false, false, 1 << 30, grmPrior, grrOK, 8},
      {false, false, -50, grmCurrent, grrError, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.first << s.last << " from " << s.from << " mode "
                                    << int(s.mode));
    std::vector<std::byte> out(8, std::byte{0xEE});
    TKVTNavigationInfo nav;
    nav.FirstPosition = s.first;
    nav.LastPosition = s.last;
    nav.RecordID = {s.from, 5};
    nav.GetRecordMode = s.mode;
    nav.RecordBuffer = out.data();
    m.GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, s.result);
    if (s.result == grrOK) {
      EXPECT_EQ(nav.RecordID.PageNo, s.slot);
      EXPECT_EQ(nav.RecordID.PageItemNo, 0);
      EXPECT_FALSE(nav.FirstPosition || nav.LastPosition);
      EXPECT_EQ(std::memcmp(out.data(), rec(8, 1000 + s.slot).data(), 8), 0);
    } else {
      EXPECT_EQ(out[0], std::byte{0xEE});
    }
  }
  TKVTNavigationInfo nav;
  nav.RecordID = {2, 0};
  EXPECT_KVT_ERROR(m.GetRecordBuffer(nav), kErrRetrievingNilBuffer);  // no buffer to copy to

  TKVTMemoryRecordManager empty(no_fields(), 8, 12);
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  empty.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

TEST(KVTMemoryRecordManager, RecordNumbers) {
  TKVTMemoryRecordManager m(no_fields(), 4, 16);
  for (int i = 0; i < 10; ++i) add(m, i);
  EXPECT_EQ(m.GetRecordIDByRecNo(4), 4);  // identity while nothing was deleted
  EXPECT_EQ(m.GetRecNoByRecordID(4), 5);
  ASSERT_TRUE(del(m, 4));
  EXPECT_EQ(m.GetRecordIDByRecNo(4), 5);  // RecNo 5 -> slot 5
  EXPECT_EQ(m.GetRecNoByRecordID(5), 5);
  EXPECT_EQ(m.GetRecNoByRecordID(3), 4);
  EXPECT_EQ(m.GetRecordIDByRecNo(8), 9);
  for (const std::int64_t n : {-1, 9, 10}) EXPECT_EQ(m.GetRecordIDByRecNo(n), -1) << n;
  for (const std::int64_t s : {-1, 10, 15, 16}) EXPECT_EQ(m.GetRecNoByRecordID(s), -1) << s;
}

TEST(KVTMemoryRecordManager, ApproximateRecNo) {
  // (slot - first) / count * (last - first), rounded half to even, + 1.
  struct Row {
    std::int32_t n;                     // records added in slots 0..n-1
    std::vector<std::int32_t> deleted;  // then these deleted
    std::int32_t slot;
    std::int64_t expected;
  };
  const Row rows[] = {
      {10, {}, 0, 1},
      {10, {}, 9, 9},   // 8.1 -> 8
      {10, {}, 5, 5},   // 4.5 -> 4 (even)
      {10, {}, 7, 7},   // 6.3 -> 6
      {4, {1, 2}, 1, 3},  // count 2: 1.5 -> 2 (even)
      {4, {1, 2}, 3, 5},  // 4.5 -> 4
      {10, {}, 10, -1},
      {10, {}, -1, -1},
      {10, {0, 1}, 1, -1},  // below the first live slot
      {10, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 1},  // one record
      {0, {}, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << " records, slot " << r.slot);
    TKVTMemoryRecordManager m(no_fields(), 4, 16);
    for (int i = 0; i < r.n; ++i) add(m, i);
    for (const std::int32_t s : r.deleted) ASSERT_TRUE(del(m, s));
    EXPECT_EQ(m.GetApproximateRecNo({r.slot, 0}, 0), r.expected);
  }
}

// ---------------------------------------------------------------------------
// Model test
// ---------------------------------------------------------------------------

void check_against_model(TKVTMemoryRecordManager& m,
                         const std::map<std::int32_t, std::vector<std::byte>>& model) {
  ASSERT_EQ(m.GetRecordCount(), static_cast<std::int64_t>(model.size()));
  const std::int32_t size = m.RecordBufferSize();
  std::vector<std::byte> out(static_cast<std::size_t>(size));
  if (model.empty()) {
    EXPECT_EQ(m.AllocatedRecordCount(), 0);
    return;
  }
  EXPECT_EQ(m.FirstRecordID(), model.begin()->first);
  EXPECT_EQ(m.LastRecordID(), model.rbegin()->first);
  for (std::int32_t s = -1; s <= m.AllocatedRecordCount(); ++s) {
    ASSERT_EQ(exists(m, s), model.count(s) == 1) << s;
  }
  // Forward and backward scans meet every record once, in slot order.
  TKVTNavigationInfo nav;
  nav.RecordBuffer = out.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  std::int64_t recno = 0;
  for (const auto& [slot, bytes] : model) {
    m.GetRecordBuffer(nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    ASSERT_EQ(nav.RecordID.PageNo, slot);
    ASSERT_EQ(out, bytes);
    ASSERT_EQ(m.GetRecordIDByRecNo(recno), slot);
    ASSERT_EQ(m.GetRecNoByRecordID(slot), recno + 1);
    ++recno;
  }
  m.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  nav.GetRecordMode = grmPrior;
  nav.LastPosition = true;
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    m.GetRecordBuffer(nav);
    ASSERT_EQ(nav.GetRecordResult, grrOK);
    ASSERT_EQ(nav.RecordID.PageNo, it->first);
  }
  m.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_EQ(m.GetRecordIDByRecNo(recno), -1);
}

TEST(KVTMemoryRecordManager, MatchesAModelUnderRandomChanges) {
  for (const std::int32_t alloc_by : {0, 3, 1000}) {
    SCOPED_TRACE(alloc_by);
    std::mt19937 rng(1234u + static_cast<unsigned>(alloc_by));
    TKVTMemoryRecordManager m(no_fields(), 12, alloc_by);
    std::map<std::int32_t, std::vector<std::byte>> model;
    std::uint32_t tag = 0;
    for (int op = 0; op < 3000; ++op) {
      const unsigned dice = rng() % 100;
      if (dice < 45 || model.empty()) {
        const std::int32_t expected = model.empty() ? 0 : model.rbegin()->first + 1;
        auto r = rec(12, ++tag);
        TKVTRecordID id;
        ASSERT_TRUE(m.AddRecord(r.data(), id, 0));
        ASSERT_EQ(id.PageNo, expected);
        model[id.PageNo] = r;
      } else if (dice < 65) {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        auto r = rec(12, ++tag);
        ASSERT_TRUE(m.UpdateRecord(r.data(), {it->first, 0}, 0));
        it->second = r;
      } else if (dice < 97) {
        // Deletes favour the ends, where first and last move.
        auto it = dice % 3 == 0   ? model.begin()
                  : dice % 3 == 1 ? std::prev(model.end())
                                  : std::next(model.begin(), static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(del(m, it->first));
        model.erase(it);
      } else {
        while (!model.empty()) {  // delete everything: the store restarts at slot 0
          ASSERT_TRUE(del(m, model.begin()->first));
          model.erase(model.begin());
        }
      }
      if (op % 50 == 0 || model.size() <= 2) {
        ASSERT_NO_FATAL_FAILURE(check_against_model(m, model));
      }
    }
    check_against_model(m, model);
  }
}

// ---------------------------------------------------------------------------
// BLOB values
// ---------------------------------------------------------------------------

class RecordingSink : public BlobBlockSink {
 public:
  void TakeReleasedBlocks(std::span<void* const> Blocks) override {
    if (fail) throw std::runtime_error("sink refuses");
    taken.insert(taken.end(), Blocks.begin(), Blocks.end());
  }
  ~RecordingSink() override {
    for (void* b : taken) EngineMemoryManager().FreeAndNilMem(b);
  }
  std::vector<void*> taken;
  bool fail = false;
};

// A table (ID Int32, B BLOB) and helpers to build its records.
struct BlobTable {
  BlobTable() {
    test::add_field(defs, u"ID", bftSignedInt32);
    test::add_field(defs, u"B", bftBlob);
    defs.RecalcFieldOffsets();
    size = defs.GetMemoryRecordBufferSize();
  }
  const TKVTFieldDef& blob() const { return *defs.GetDef(1); }
  // A record with ID and, when `block` is given, the BLOB value `block`.
  std::vector<std::byte> record(std::int32_t id, void* block, bool modified) const {
    std::vector<std::byte> r(static_cast<std::size_t>(size), std::byte{0});
    SetFieldDataToRecordBuffer(0, defs, &id, r.data(), size);
    if (block == nullptr) {
      SetFieldNull(r.data(), 1, true);
    } else {
      SetFieldNull(r.data(), 1, false);
      set_blob_block_address(block, r.data(), blob());
      SetBLOBModified(modified, r.data(), blob());
    }
    return r;
  }
  static void* block() { return EngineMemoryManager().GetMem(24); }
  void* stored_block(const TKVTMemoryRecordManager& m, std::int32_t slot) const {
    return IsFieldNull(m.slot_data(slot), 1) ? nullptr : blob_block_address(m.slot_data(slot), blob());
  }
  TKVTFieldDefs defs;
  std::int32_t size = 0;
};

TEST(KVTMemoryRecordManager, UpdatesHandReplacedBlobBlocksToTheSink) {
  BlobTable t;
  RecordingSink sink;
  TKVTMemoryRecordManager m(t.defs, t.size, 10, &sink);
  void* a = BlobTable::block();
  auto r = t.record(1, a, false);
  TKVTRecordID id;
  ASSERT_TRUE(m.AddRecord(r.data(), id, 0));

  // The same value, not modified: nothing released.
  auto same = t.record(1, a, false);
  ASSERT_TRUE(m.UpdateRecord(same.data(), id, 0));
  EXPECT_TRUE(sink.taken.empty());

  // A still-modified buffer pointing at the stored block keeps it.
  auto same_marked = t.record(2, a, true);
  ASSERT_TRUE(m.UpdateRecord(same_marked.data(), id, 0));
  EXPECT_TRUE(sink.taken.empty());
  EXPECT_FALSE(IsBLOBModified(m.slot_data(id.PageNo), t.blob()));

  // A new value: the old block goes to the sink, the new one is stored
  // marked not modified (in the slot and in the caller's buffer).
  void* b = BlobTable::block();
  auto changed = t.record(3, b, true);
  ASSERT_TRUE(m.UpdateRecord(changed.data(), id, 0));
  EXPECT_EQ(sink.taken, std::vector<void*>{a});
  EXPECT_EQ(t.stored_block(m, id.PageNo), b);
  EXPECT_FALSE(IsBLOBModified(m.slot_data(id.PageNo), t.blob()));
  EXPECT_FALSE(IsBLOBModified(changed.data(), t.blob()));

  // A sink that refuses: the update fails and the row keeps its value.
  sink.fail = true;
  void* c = BlobTable::block();
  auto refused = t.record(4, c, true);
  EXPECT_FALSE(m.UpdateRecord(refused.data(), id, 0));
  EXPECT_EQ(t.stored_block(m, id.PageNo), b);
  EXPECT_TRUE(IsBLOBModified(refused.data(), t.blob()));  // still the caller's block
  EngineMemoryManager().FreeAndNilMem(c);
  sink.fail = false;

  // NULL: the old block is released; then a value over a NULL releases nothing.
  auto null = t.record(5, nullptr, false);
  ASSERT_TRUE(m.UpdateRecord(null.data(), id, 0));
  EXPECT_EQ(sink.taken, (std::vector<void*>{a, b}));
  EXPECT_EQ(t.stored_block(m, id.PageNo), nullptr);
  void* d = BlobTable::block();
  auto over_null = t.record(6, d, true);
  ASSERT_TRUE(m.UpdateRecord(over_null.data(), id, 0));
  EXPECT_EQ(sink.taken.size(), 2u);
  EXPECT_FALSE(IsBLOBModified(m.slot_data(id.PageNo), t.blob()));

  // A delete hands the row's block over; so does releasing all values.
  auto r2 = t.record(7, BlobTable::block(), false);
  TKVTRecordID id2;
  ASSERT_TRUE(m.AddRecord(r2.data(), id2, 0));
  ASSERT_TRUE(m.DeleteRecord(id, 0));
  EXPECT_EQ(sink.taken.back(), d);
  sink.fail = true;
  EXPECT_FALSE(m.DeleteRecord(id2, 0));  // refused: the row stays
  EXPECT_EQ(m.GetRecordCount(), 1);
  sink.fail = false;
  m.release_blob_values();
  EXPECT_EQ(sink.taken.size(), 4u);
  EXPECT_EQ(t.stored_block(m, id2.PageNo), nullptr);
}

TEST(KVTMemoryRecordManager, WithoutASinkReleasedBlocksAreFreed) {
  BlobTable t;
  TKVTMemoryRecordManager m(t.defs, t.size, 10);
  const std::int64_t before = EngineMemoryManager().TotalMemAllocated();
  {
    auto r = t.record(1, BlobTable::block(), false);
    TKVTRecordID id;
    ASSERT_TRUE(m.AddRecord(r.data(), id, 0));
    auto changed = t.record(1, BlobTable::block(), true);
    ASSERT_TRUE(m.UpdateRecord(changed.data(), id, 0));
    auto r2 = t.record(2, BlobTable::block(), false);
    ASSERT_TRUE(m.AddRecord(r2.data(), id, 0));
    ASSERT_TRUE(m.DeleteRecord(id, 0));
    m.release_blob_values();
    m.Empty(0);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

// ---------------------------------------------------------------------------
// Saved state
// ---------------------------------------------------------------------------

Bytes saved(TKVTMemoryRecordManager& m) {
  TKVTMemoryStream out;
  m.SaveToStream(out);
  return test::stream_bytes(out);
}

TEST(KVTMemoryRecordManager, SavedStateGoldenBytes) {
  TKVTMemoryRecordManager m(no_fields(), 13, 1000);
  for (int i = 0; i < 3; ++i) add(m, i);
  Bytes expected = test::hex("e8 03 00 00 ff 00 00 00 00 02 00 00 00 f8");
  expected.resize(13 + 125, 0xFF);  // slots beyond the last are free
  EXPECT_EQ(saved(m), expected);

  TKVTMemoryRecordManager empty(no_fields(), 13, 1000);
  EXPECT_EQ(saved(empty), test::hex("00 00 00 00 ff 00 00 00 00 00 00 00 00"));
  test::CappedStream shortw(5);
  EXPECT_KVT_ERROR(m.SaveToStream(shortw), kErrMemoryRecordsWriteFirst);
}

// Saves m, loads the state and its records into a new manager as the table
// loader does, and checks both stores are the same.
void round_trip(TKVTMemoryRecordManager& m, bool with_count) {
  TKVTMemoryStream state;
  m.SaveToStream(state);
  state.SetPosition(0);
  TKVTMemoryRecordManager copy(no_fields(), m.RecordBufferSize(), m.AllocRecordsBy());
  if (with_count) {
    copy.LoadFromStream(state, m.GetRecordCount());
  } else {
    copy.LoadFromStream(state);
  }
  std::int32_t pos = -1;
  TKVTNavigationInfo nav;
  std::vector<std::byte> buf(static_cast<std::size_t>(m.RecordBufferSize()));
  nav.RecordBuffer = buf.data();
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  for (m.GetRecordBuffer(nav); nav.GetRecordResult == grrOK; m.GetRecordBuffer(nav)) {
    copy.AddLoadedRecord(buf.data(), pos);
    ASSERT_EQ(pos, nav.RecordID.PageNo);
  }
  copy.EndLoadedRecords();
  EXPECT_EQ(saved(copy), saved(m));
  EXPECT_EQ(copy.GetRecordCount(), m.GetRecordCount());
  EXPECT_EQ(copy.NoRecordsDeleted(), m.NoRecordsDeleted());
  for (std::int32_t s = 0; s < m.AllocatedRecordCount(); ++s) {
    ASSERT_EQ(copy.slot_flagged(s), m.slot_flagged(s)) << s;
    if (!m.slot_flagged(s) && s <= m.LastRecordID()) {
      ASSERT_EQ(std::memcmp(copy.slot_data(s), m.slot_data(s), 12), 0) << s;
    }
  }
}

TEST(KVTMemoryRecordManager, SavedStateRoundTrips) {
  TKVTMemoryRecordManager m(no_fields(), 12, 7);
  for (int i = 0; i < 40; ++i) add(m, i);
  round_trip(m, true);  // no deletions
  for (const std::int32_t s : {0, 1, 5, 6, 7, 8, 9, 20, 39, 38}) ASSERT_TRUE(del(m, s));
  round_trip(m, true);
  round_trip(m, false);
  add(m, 99);  // reuses the freed tail
  round_trip(m, true);

  // Every cut of a saved state fails with an engine error, never a crash.
  test::expect_truncations_refused(saved(m), [&](TKVTStream& in) {
    TKVTMemoryRecordManager copy(no_fields(), 12, 7);
    copy.LoadFromStream(in, m.GetRecordCount());
  });
}

// A state of `allocated` slots for a store of record size 12, with the
// given bitmap bytes (missing bytes 0xFF).
Bytes state(std::int32_t allocated, bool no_deleted, std::int32_t first, std::int32_t last,
            Bytes bitmap, std::size_t bitmap_size) {
  Bytes b(13);
  std::memcpy(&b[0], &allocated, 4);
  b[4] = no_deleted ? 0xFF : 0;
  std::memcpy(&b[5], &first, 4);
  std::memcpy(&b[9], &last, 4);
  bitmap.resize(bitmap_size, 0xFF);
  b.insert(b.end(), bitmap.begin(), bitmap.end());
  return b;
}

TEST(KVTMemoryRecordManager, HostileStatesAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t records;
    std::int32_t code;
  };
  const Case cases[] = {
      {"negative allocated count", state(-1, false, 0, 0, {}, 0), 1, kErrMemoryRecordsBadState},
      {"more records than slots", state(8, false, 0, 7, {0}, 1), 9, kErrMemoryRecordsBadState},
      {"bitmap longer than the stream", state(0x7FFFFFFF, true, 0, 2, {}, 16), 3,
       kErrMemoryRecordsBadState},
      {"empty store with a last slot", state(0, false, 0, 5, {}, 0), 0, kErrMemoryRecordsBadState},
      {"last beyond the slots", state(8, false, 0, 8, {0}, 1), 3, kErrMemoryRecordsBadState},
      {"first after last", state(8, false, 5, 2, {0}, 1), 3, kErrMemoryRecordsBadState},
      {"negative first", state(8, false, -3, 2, {0}, 1), 3, kErrMemoryRecordsBadState},
      {"no deletions but first above 0", state(8, true, 1, 3, {0}, 1), 3,
       kErrMemoryRecordsBadState},
      {"no deletions, last not count - 1", state(8, true, 0, 5, {0}, 1), 3,
       kErrMemoryRecordsBadState},
      {"first slot flagged", state(8, false, 0, 3, {0x01}, 1), 3, kErrMemoryRecordsBadState},
      {"last slot flagged", state(8, false, 0, 3, {0x08}, 1), 3, kErrMemoryRecordsBadState},
      {"live slots differ from the count", state(8, false, 0, 3, {0x02}, 1), 4,
       kErrMemoryRecordsBadState},
      // 2^20 slots of 4,096 bytes (4 GiB) for two live records: refused on
      // the bitmap, before the array would be allocated.
      {"huge sparse store, wrong count", state(1 << 20, false, 0, (1 << 20) - 1, {0xFE}, 1 << 17),
       3, kErrMemoryRecordsBadState},
      {"truncated last id", Bytes(11, 0), 1, kErrMemoryRecordsReadLast},
      {"truncated bitmap read", test::hex("10 00 00 00 00 00 00 00 00 01 00 00 00"), 2,
       kErrMemoryRecordsBadState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream in;
    test::fill_stream(in, c.bytes);
    const std::int64_t before = EngineMemoryManager().TotalMemAllocated();
    TKVTMemoryRecordManager m(no_fields(), c.what[0] == 'h' ? 4096 : 12, 10);
    EXPECT_KVT_ERROR(m.LoadFromStream(in, c.records), c.code);
    EXPECT_EQ(m.AllocatedRecordCount(), 0);
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
  }
}

TEST(KVTMemoryRecordManager, LoadedStatesAreNormalisedAndPlaced) {
  // Flags outside [first, last] come from the file as clear; they are set.
  {
    TKVTMemoryStream in;
    test::fill_stream(in, state(16, false, 2, 5, {0x00, 0x00}, 2));
    TKVTMemoryRecordManager m(no_fields(), 12, 10);
    m.LoadFromStream(in, 4);
    for (std::int32_t s = 0; s < 16; ++s) EXPECT_EQ(m.slot_flagged(s), s < 2 || s > 5) << s;
    std::int32_t pos = -1;
    auto r = rec(12, 5);
    for (const std::int32_t expected : {2, 3, 4, 5}) {
      m.AddLoadedRecord(r.data(), pos);
      EXPECT_EQ(pos, expected);
    }
    // A fifth record has no slot left: past the allocated slots.
    EXPECT_KVT_ERROR(m.AddLoadedRecord(r.data(), pos), kErrMemoryRecordsPastAllocated);
    m.EndLoadedRecords();
  }
  // Too few records placed.
  {
    TKVTMemoryStream in;
    test::fill_stream(in, state(8, false, 0, 3, {0x02}, 1));
    TKVTMemoryRecordManager m(no_fields(), 12, 10);
    m.LoadFromStream(in, 3);
    std::int32_t pos = -1;
    auto r = rec(12, 5);
    m.AddLoadedRecord(r.data(), pos);
    EXPECT_KVT_ERROR(m.EndLoadedRecords(), kErrMemoryRecordsBadState);
  }
  // Without the count a flag map with too few free slots fails at the
  // allocated end (the bitmap decides where records go).
  {
    TKVTMemoryStream in;
    test::fill_stream(in, state(3, false, 0, 2, {0x02}, 1));
    TKVTMemoryRecordManager m(no_fields(), 12, 10);
    m.LoadFromStream(in);
    std::int32_t pos = -1;
    auto r = rec(12, 5);
    m.AddLoadedRecord(r.data(), pos);
    m.AddLoadedRecord(r.data(), pos);
    EXPECT_EQ(pos, 2);
    EXPECT_KVT_ERROR(m.AddLoadedRecord(r.data(), pos), kErrMemoryRecordsPastAllocated);
  }
  // Spare capacity beyond 128 MiB is cut at the last slot.
  {
    TKVTMemoryStream in;
    test::fill_stream(in, state(1 << 20, true, 0, 1, {}, 1 << 17));
    TKVTMemoryRecordManager m(no_fields(), 4096, 10);
    m.LoadFromStream(in, 2);
    EXPECT_EQ(m.AllocatedRecordCount(), 2);
    auto r = rec(4096, 1);
    std::int32_t pos = -1;
    m.AddLoadedRecord(r.data(), pos);
    m.AddLoadedRecord(r.data(), pos);
    m.EndLoadedRecords();
    TKVTRecordID id;
    ASSERT_TRUE(m.AddRecord(r.data(), id, 0));  // a store that grows on as usual
    EXPECT_EQ(id.PageNo, 2);
  }
}

}  // namespace
}  // namespace KVTMemoryRecordManager_test
}  // namespace kvt
