// Two sessions on one disk database from two real threads doing mirror-image
// checked inserts: X references Y and Y references X, each thread inserts
// rows into its own table, and each insert's key check reads the other
// table while the other thread writes it. Every insert ends stored or
// refused with a lock time-out, never in a hang, and what each thread was
// told is what the tables hold afterwards. Small enough for the
// ThreadSanitizer build (label "tsan"), where a data race between the
// nested accesses shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTLocalCursor.h"
#include "engine/tables/KVTLocalSession.h"
#include "engine/tables/KVTTableData.h"
#include "engine/tables/tests/disk_database_folder.h"
#include "engine/tables/tests/tables_test_util.h"

namespace kvt {
namespace foreign_keys_threads_test {
namespace {

constexpr std::int64_t kRows = 40;

// The native code at the end of an error text; 0 without one.
std::int32_t native_code_in(std::u16string_view text) {
  constexpr std::u16string_view kTag = u"Native error: ";
  const std::size_t at = text.rfind(kTag);
  if (at == std::u16string_view::npos) return 0;
  std::int32_t code = 0;
  for (std::size_t i = at + kTag.size(); i < text.size() && text[i] >= u'0' && text[i] <= u'9';
       ++i) {
    code = code * 10 + (text[i] - u'0');
  }
  return code;
}

// A lock refused within the lock time-out: the insert's own lock, the
// search of the other table, or its open (reported as the check's 11423).
bool lock_refused(std::int32_t code) {
  return code == kErrLockInsertRecord || code == kErrLockFindRecord ||
         code == kErrLockGetRecordBuffer || code == kErrFKCannotOpenReferenced;
}

// Table `name` (ID, REF) with a key on REF into `other`.
void create(TKVTLocalSession& s, std::u16string_view name, std::u16string_view other,
            bool with_key) {
  TKVTFieldDefs f;
  TKVTIndexDefs ix;
  TKVTConstraintDefs cons;
  test::add_field(f, u"ID", aftInteger);
  test::add_field(f, u"REF", aftInteger);
  TKVTIndexDef* pk = test::add_index(ix, u"PK_" + std::u16string(name), u"ID");
  pk->FPrimary = pk->FUnique = 255;
  AddKeyConstraintForIndexDef(*pk, cons);
  if (with_key) {
    TKVTConstraintDefForeignKey* fk = cons.AddFK();
    fk->SetName(u"FK_" + std::u16string(name));
    fk->FReferencedTableName = other;
    fk->Columns.push_back({u"REF", 0});
  }
  s.CreateCursor(name, false)->CreateTable(f, ix, cons);
}

struct Outcome {
  std::set<std::int64_t> stored;
  int refused = 0;
  std::string unexpected;
};

// Inserts kRows rows into `table`, each referencing row 1 of the other.
void insert_rows(TKVTLocalSession& s, std::u16string_view table, Outcome& out) {
  test::CursorBuffers buffers;
  auto c = buffers.open(s, table);
  for (std::int64_t id = 100; id < 100 + kRows; ++id) {
    c->InternalInitRecord(c->FCurrentRecordBuffer, false);
    test::set_int64(*c, 0, id);
    test::set_int64(*c, 1, 1);
    c->InternalPost(true);
    if (c->FErrorCode == 0) {
      out.stored.insert(id);
    } else if (lock_refused(native_code_in(c->FErrorMessage))) {
      ++out.refused;
    } else {
      out.unexpected = std::string(c->FErrorMessage.begin(), c->FErrorMessage.end());
      return;
    }
  }
}

std::set<std::int64_t> ids(TKVTLocalSession& s, std::u16string_view table) {
  test::CursorBuffers buffers;
  auto c = buffers.open(s, table);
  std::set<std::int64_t> out;
  c->InternalFirst();
  while (c->GetRecordBuffer(grmNext) == grrOK) out.insert(test::get_int64(*c, 0));
  return out;
}

TEST(ForeignKeyThreads, MirrorImageCheckedInsertsEndInSuccessOrLockTimeOut) {
  test::DiskDatabaseFolder folder("fk_threads", "fk.db");
  folder.session()->CreateDatabase();
  {
    auto s = folder.session();
    s->FLockParams = TKVTLockParams{20, 1};
    s->SetConnected(true);
    create(*s, u"X", u"Y", false);
    create(*s, u"Y", u"X", true);
    {
      test::CursorBuffers buffers;
      for (const char16_t* t : {u"X", u"Y"}) {
        auto c = buffers.open(*s, t);
        c->InternalInitRecord(c->FCurrentRecordBuffer, false);
        test::set_int64(*c, 0, 1);
        c->InternalPost(true);
        ASSERT_EQ(c->FErrorCode, 0);
      }
      // X's key into Y, added once Y's row 1 exists.
      auto x = test::local_cursor(*s, u"X");
      x->FExclusive = true;
      buffers.open(*x);
      TKVTConstraintDefForeignKey fk;
      fk.SetName(u"FK_X");
      fk.FReferencedTableName = u"Y";
      fk.Columns.push_back({u"REF", 0});
      x->AddForeignKey(fk);
    }
  }
  auto a = folder.session();
  auto b = folder.session();
  for (auto* s : {a.get(), b.get()}) {
    s->FLockParams = TKVTLockParams{20, 1};
    s->SetConnected(true);
  }
  Outcome in_x, in_y;
  std::thread tx([&] { insert_rows(*a, u"X", in_x); });
  std::thread ty([&] { insert_rows(*b, u"Y", in_y); });
  tx.join();
  ty.join();
  EXPECT_EQ(in_x.unexpected, "");
  EXPECT_EQ(in_y.unexpected, "");
  EXPECT_EQ(static_cast<std::int64_t>(in_x.stored.size()) + in_x.refused, kRows);
  EXPECT_EQ(static_cast<std::int64_t>(in_y.stored.size()) + in_y.refused, kRows);
  in_x.stored.insert(1);
  in_y.stored.insert(1);
  EXPECT_EQ(ids(*a, u"X"), in_x.stored);
  EXPECT_EQ(ids(*a, u"Y"), in_y.stored);
}

}  // namespace
}  // namespace foreign_keys_threads_test
}  // namespace kvt
