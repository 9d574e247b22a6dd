// BackwardRuns over hand-made records read backwards: each run of equal
// keys reaches the next visitor in index order, only once the row before
// it (or the walk's end) shows the run complete; the next visitor's stop
// ends the walk inside a run; a kept row holds the kept bytes and the
// walk's own record is put back after each run.
#include "engine/sql/backward_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvt::sql {
namespace {

// A record of 4 bytes: the key in byte 1, the row's number in byte 3;
// bytes 0 and 2 are not kept (the spans named out of order, one twice).
constexpr std::int32_t kRecordSize = 4;
const std::vector<BackwardRuns::Span> kKept = {{3, 1}, {1, 1}, {1, 1}};

class ByteKey final : public BackwardRuns::Keys {
 public:
  bool SameAsRun(const std::byte* Record) override { return Record[1] == key_; }
  void Take(const std::byte* Record) override { key_ = Record[1]; }

 private:
  std::byte key_{};
};

// Notes each row it sees as "key:row" (and the record it saw it in);
// answers false at the Stop-th row.
class Collect final : public TKVTRecordVisitor {
 public:
  explicit Collect(std::byte*& Current, std::size_t Stop = 0) : current_(Current), stop_(Stop) {}
  bool Visit(const TKVTRecordID& RecordID) override {
    const std::byte* r = current_;
    seen.push_back(std::to_string(std::to_integer<int>(r[1])) + ":" +
                   std::to_string(std::to_integer<int>(r[3])));
    EXPECT_EQ(RecordID.PageItemNo, std::to_integer<int>(r[3]));
    EXPECT_EQ(r[0], std::byte{0}) << "a byte outside the kept spans";
    EXPECT_EQ(r[2], std::byte{0}) << "a byte outside the kept spans";
    return seen.size() != stop_;
  }
  std::vector<std::string> seen;

 private:
  std::byte*& current_;
  std::size_t stop_;
};

// Walks Keys (the keys in the order read, backwards) through BackwardRuns
// into a visitor stopping at its Stop-th row; the rows it saw, and
// whether the walk ran to its end.
std::vector<std::string> walk(const std::vector<int>& Keys, std::size_t Stop, bool& Ended) {
  std::array<std::byte, kRecordSize> walk_record{};
  std::byte* current = walk_record.data();
  ByteKey key;
  Collect next(current, Stop);
  BackwardRuns runs(current, kRecordSize, kKept, key, next);
  Ended = true;
  for (std::size_t i = 0; i < Keys.size() && Ended; ++i) {
    // The walk's record of row i; byte 0 is what the walk does not keep.
    walk_record = {std::byte{0x5A}, static_cast<std::byte>(Keys[i]), std::byte{0x77},
                   static_cast<std::byte>(i)};
    TKVTRecordID id;
    id.PageItemNo = static_cast<std::uint16_t>(i);
    Ended = runs.Visit(id);
    EXPECT_EQ(current, walk_record.data());
  }
  if (Ended) Ended = runs.Finish();
  EXPECT_EQ(current, walk_record.data());
  EXPECT_FALSE(runs.Error());
  return next.seen;
}

TEST(BackwardRuns, GivesEachRunInIndexOrderOnceComplete) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // read backwards
    std::size_t stop;       // 0: never
    std::vector<std::string> seen;
    bool ended;
  };
  const Case cases[] = {
      {"no rows", {}, 0, {}, true},
      {"distinct keys", {9, 7, 5}, 0, {"9:0", "7:1", "5:2"}, true},
      {"runs reversed, the last at the end",
       {9, 9, 7, 5, 5, 5},
       0,
       {"9:1", "9:0", "7:2", "5:5", "5:4", "5:3"},
       true},
      {"one run", {4, 4, 4}, 0, {"4:2", "4:1", "4:0"}, true},
      // A stop inside a run: the run's rows after it are not given, and
      // the rows read after the run are given to no one.
      {"stop inside the first run", {9, 9, 9, 7}, 2, {"9:2", "9:1"}, false},
      {"stop at a run's end", {9, 9, 7, 5}, 2, {"9:1", "9:0"}, false},
      {"stop inside the last run", {9, 5, 5, 5}, 3, {"9:0", "5:3", "5:2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ended = false;
    EXPECT_EQ(walk(c.keys, c.stop, ended), c.seen);
    EXPECT_EQ(ended, c.ended);
  }
}

// A key read that raises ends the walk; the error is kept for the caller
// and nothing more is given.
TEST(BackwardRuns, KeyFailureEndsTheWalk) {
  class Failing final : public BackwardRuns::Keys {
   public:
    bool SameAsRun(const std::byte*) override { throw std::runtime_error("key"); }
    void Take(const std::byte*) override {}
  } key;
  std::array<std::byte, kRecordSize> record{};
  std::byte* current = record.data();
  Collect next(current);
  BackwardRuns runs(current, kRecordSize, kKept, key, next);
  EXPECT_TRUE(runs.Visit(TKVTRecordID{}));
  EXPECT_FALSE(runs.Visit(TKVTRecordID{}));
  EXPECT_TRUE(runs.Error());
  EXPECT_FALSE(runs.Finish());
  EXPECT_TRUE(next.seen.empty());
}

}  // namespace
}  // namespace kvt::sql
