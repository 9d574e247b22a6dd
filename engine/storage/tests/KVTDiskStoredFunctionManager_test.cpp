#include "engine/storage/KVTDiskStoredFunctionManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/storage/tests/fake_stored_function_catalogue.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTDiskStoredFunctionManager_test {
namespace {

using test::FakeStoredFunctionCatalogue;
using test::native_code;
using test::no_function;
using test::TempDir;

class DiskStoredFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pm_ = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm_->SetSyncMode(SyncMode::Off);
    pm_->CreateAndOpenDatabase(path(), {}, 2, 4096, 8, true);
    auto created = make(pm_.get(), true);
    created.reset();
    pm_.reset();
  }
  std::unique_ptr<TKVTDiskPageManager> open(bool exclusive = false) {
    auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
    pm->SetSyncMode(SyncMode::Off);
    bool ro = false;
    pm->OpenDatabase(path(), {}, ro, exclusive, false);
    return pm;
  }
  std::unique_ptr<TKVTDiskStoredFunctionManager> make(TKVTDiskPageManager* pm, bool create = false) {
    auto catalogue = std::make_unique<FakeStoredFunctionCatalogue>();
    return std::make_unique<TKVTDiskStoredFunctionManager>(nullptr, pm, std::move(catalogue),
                                                           create, start_);
  }
  static FakeStoredFunctionCatalogue& fake(TKVTDiskStoredFunctionManager& m) {
    return static_cast<FakeStoredFunctionCatalogue&>(m.Catalogue());
  }
  static TKVTSFMHeader header(TKVTDiskPageManager& pm) {
    TKVTSFMHeader h;
    pm.ReadSFMHeader(h);
    return h;
  }
  std::uint32_t stored_size(TKVTDiskPageManager& pm) {
    TKVTInternalDBFile f(&pm, PageTypeIDStoredFunctions, -1, false, false, nullptr);
    f.OpenFile(start_);
    f.ReadFile(-1, TKVTDBStateType::dbstNone, 0);
    return f.Size();
  }
  std::string path() const { return dir_.file("sf.db"); }

  TempDir dir_;
  std::unique_ptr<TKVTDiskPageManager> pm_;
  std::int32_t start_ = -1;
};

// The catalogue file follows the functions: empty with none, the
// catalogue's saved form without its header otherwise; the header counts
// them and moves with every change.
TEST_F(DiskStoredFunctionsTest, FileAndHeaderFollowTheCatalogue) {
  auto pm = open(true);
  EXPECT_EQ(header(*pm).Count, 0);
  EXPECT_EQ(header(*pm).State, 0u);
  EXPECT_EQ(stored_size(*pm), 0u);

  auto m = make(pm.get());
  EXPECT_TRUE(m->NotLoaded());
  m->InternalCreateStoredFunction(no_function(), u"F1:one");  // the file was never read before
  m->InternalCreateStoredFunction(no_function(), u"F2:two");
  EXPECT_EQ(header(*pm).Count, 2);
  EXPECT_EQ(header(*pm).State, 2u);
  EXPECT_EQ(m->Header.Count, 2);
  TKVTMemoryStream saved;
  fake(*m).Save(saved, true);
  EXPECT_EQ(stored_size(*pm), static_cast<std::uint32_t>(saved.StreamSize()));

  m->InternalAlterStoredFunctionRename(u"F1", u"G1");
  m->InternalDropStoredFunction(u"F2");
  m.reset();
  pm.reset();
  pm = open(true);
  m = make(pm.get());
  EXPECT_EQ(m->FindStoredFunction(u"G1"), u"F1:one");
  EXPECT_EQ(m->FindStoredFunction(u"F2"), u"");
  m->InternalDropStoredFunction(u"G1");
  EXPECT_EQ(header(*pm).Count, 0);
  EXPECT_EQ(header(*pm).State, 5u);
  EXPECT_EQ(stored_size(*pm), 0u);
}

// Another open copy changes the catalogue: listing operations reload once
// the header's State moved, executing ones only while nothing is loaded;
// with no function left nothing is read and the old functions go.
TEST_F(DiskStoredFunctionsTest, RefreshFollowsTheHeaderState) {
  auto pm_a = open();
  auto pm_b = open();
  auto a = make(pm_a.get());
  auto b = make(pm_b.get());
  a->InternalCreateStoredFunction(no_function(), u"F1:one");

  TKVTVariant unused;
  EXPECT_TRUE(b->ExecuteStoredFunction(nullptr, u"F1", unused, nullptr));  // first use loads
  EXPECT_EQ(fake(*b).loads, 1);
  a->InternalCreateStoredFunction(no_function(), u"F2:two");
  EXPECT_FALSE(b->ExecuteStoredFunction(nullptr, u"F2", unused, nullptr));  // loaded: no refresh
  EXPECT_EQ(fake(*b).loads, 1);
  EXPECT_EQ(b->FindStoredFunction(u"F2"), u"F2:two");
  EXPECT_EQ(fake(*b).loads, 2);
  EXPECT_EQ(b->FindStoredFunction(u"F1"), u"F1:one");  // State unchanged: no reload
  EXPECT_EQ(fake(*b).loads, 2);
  EXPECT_EQ(fake(*b).Header.State, 2u);
  EXPECT_EQ(fake(*b).locks, fake(*b).unlocks);

  a->InternalDropStoredFunction(u"F1");
  a->InternalDropStoredFunction(u"F2");
  // A read of the (empty) file would now fail: no read happens.
  const std::uint8_t junk[4] = {'J', 'U', 'N', 'K'};
  pm_a->WritePagePart(junk, start_, true, 4, 21);
  std::vector<std::u16string> names;
  b->GetStoredFunctions(names, nullptr, false);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(fake(*b).functions.empty());
  EXPECT_EQ(b->State(), 4u);
  EXPECT_FALSE(b->NotLoaded());
}

// A refused change passes the catalogue's error on; a failed create leaves
// the catalogue to be read again.
TEST_F(DiskStoredFunctionsTest, FailedChangesPassTheErrorOn) {
  auto pm = open(true);
  auto m = make(pm.get());
  m->InternalCreateStoredFunction(no_function(), u"F1:one");
  EXPECT_EQ(native_code([&] { m->InternalDropStoredFunction(u"nope"); }),
            FakeStoredFunctionCatalogue::kFakeError);
  EXPECT_FALSE(m->NotLoaded());
  EXPECT_EQ(native_code([&] { m->InternalCreateStoredFunction(no_function(), u"F1:again"); }),
            FakeStoredFunctionCatalogue::kFakeError);
  EXPECT_TRUE(m->NotLoaded());
  EXPECT_EQ(header(*pm).Count, 1);
  EXPECT_EQ(m->FindStoredFunction(u"F1"), u"F1:one");

  // A damaged catalogue file: the refresh fails, and fails again next time.
  auto other = make(pm.get());
  const std::uint8_t junk[4] = {'J', 'U', 'N', 'K'};
  pm->WritePagePart(junk, start_, true, 4, 21);
  EXPECT_EQ(native_code([&] { other->FindStoredFunction(u"F1"); }), 11847);
  EXPECT_TRUE(other->NotLoaded());
  EXPECT_EQ(native_code([&] { other->FindStoredFunction(u"F1"); }), 11847);
  EXPECT_EQ(fake(*other).locks, fake(*other).unlocks);
}

// A catalogue unlock that fails after a good refresh reaches the caller;
// after a failed refresh the refresh's own error does.
TEST_F(DiskStoredFunctionsTest, AFailedCatalogueUnlockReachesTheCaller) {
  auto pm = open(true);
  auto m = make(pm.get());
  m->InternalCreateStoredFunction(no_function(), u"F1:one");
  fake(*m).fail_unlock = true;
  EXPECT_EQ(native_code([&] { m->Refresh(true, true); }), FakeStoredFunctionCatalogue::kFakeError);
  EXPECT_FALSE(m->NotLoaded());
  EXPECT_EQ(fake(*m).locks, fake(*m).unlocks);

  const std::uint8_t junk[4] = {'J', 'U', 'N', 'K'};
  pm->WritePagePart(junk, start_, true, 4, 21);
  auto other = make(pm.get());
  fake(*other).fail_unlock = true;
  EXPECT_EQ(native_code([&] { other->Refresh(true, true); }), 11847);
  EXPECT_TRUE(other->NotLoaded());
}

TEST_F(DiskStoredFunctionsTest, NilPartsAreRefused) {
  auto pm = open(true);
  EXPECT_EQ(native_code([&] {
              TKVTDiskStoredFunctionManager m(nullptr, pm.get(), nullptr, false, start_);
            }),
            12305);
  EXPECT_EQ(native_code([&] {
              TKVTDiskStoredFunctionManager m(nullptr, nullptr,
                                              std::make_unique<FakeStoredFunctionCatalogue>(),
                                              false, start_);
            }),
            12305);
}

}  // namespace
}  // namespace KVTDiskStoredFunctionManager_test
}  // namespace kvt
