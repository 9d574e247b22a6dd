// Sessions and the session list: the state right after start, finding
// sessions by name, names that must differ, automatic session names,
// activation order and the current session, the nested session lock, and
// opening and closing databases by name with reference counts, and a
// dataset taking and releasing its database in the session it names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTMain.h"
#include "engine/components/KVTSessionList.h"
#include "engine/components/KVTTable.h"
#include "engine/components/framework/database_error.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/tables/KVTDatabaseData.h"

namespace kvt {
namespace sessions_test {
namespace {

using test::ComponentTest;

class Sessions : public ComponentTest {};

// Right after start the list holds only the default session, inactive, at index 0, so index 1 is
// out of range; the MEMORY and TEMP database data entries already exist.
TEST_F(Sessions, StartUpStateAndItsTearDown) {
  EXPECT_EQ(SessionList().Count(), 1);
  EXPECT_EQ(SessionList().Sessions(0), &DefaultSession());
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_FALSE(DefaultSession().Active());
  {
    // The lookups run under the list lock, and the block releases it before FinalizeKVTMain tears
    // the list down.
    DatabaseDataListLock lock;
    EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
    EXPECT_NE(FindDatabaseData(false, true, "TEMP", u""), nullptr);
  }
  EXPECT_THROW(SessionList().Sessions(1), ERangeError);
  // Finalizing empties the database data list and stops the component manager, so the next lookup
  // throws kErrComponentManagerNotStarted.
  FinalizeKVTMain();
  EXPECT_EQ(DatabaseDataList().Count(), 0);
  try {
    GetCurrentComponentManager();
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrComponentManagerNotStarted);
  }
  InitKVTMain();  // for the scope's own FinalizeKVTMain
}

// An empty name and any casing of "Default" resolve to the default session, and other names match
// without regard to case.
TEST_F(Sessions, FindingByName) {
  TKVTSession& mine = SessionList().OpenSession("Mine");
  const struct {
    const char* name;
    TKVTSession* found;
  } cases[] = {{"", &DefaultSession()},
               {"DEFAULT", &DefaultSession()},
               {"mINE", &mine},
               {"Other", nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(SessionList().FindSession(c.name), c.found) << c.name;
  }
  // FindSession reports an unknown name as nullptr, while GetSessionByName throws for it.
  EXPECT_EQ(&SessionList().GetSessionByName(""), &DefaultSession());
  try {
    SessionList().GetSessionByName("Other");
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrInvalidSessionName);
    // The message is the text, then " - Native error: " and the code; these two checks together
    // show that kErrInvalidSessionName is 20002.
    EXPECT_EQ(e.message(), u"Invalid session name 'Other' - Native error: 20002");
  }
}

// Duplicate checks ignore case, and the message is prefixed by the component name "S".
TEST_F(Sessions, NamesDifferWithoutRegardToCaseAndNeedAnInactiveSession) {
  dbf::Component form(nullptr);
  auto* s = new TKVTSession(&form);
  s->SetName("S");
  const struct {
    const char* name;
    const char16_t* error;
  } cases[] = {{"default", u"S: Duplicate session name 'default'"},
               {"DeFault", u"S: Duplicate session name 'DeFault'"}};
  for (const auto& c : cases) {
    try {
      s->SetSessionName(c.name);
      FAIL();
    } catch (const dbf::EDatabaseError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  try {
    // A session with an empty session name cannot be opened.
    s->Open();  // no name yet
    FAIL();
  } catch (const dbf::EDatabaseError& e) {
    EXPECT_EQ(e.message(), u"S: Session name missing");
  }
  EXPECT_FALSE(s->Active());
  s->SetSessionName("Work");
  s->Open();
  // Once the session is active, its name may not change.
  EXPECT_THROW(s->SetSessionName("Play"), dbf::EDatabaseError);
}

// An automatic name is the component name, "_" and the lowest free number: a takes Session1_1, so
// b gets Session1_2, and c, which has no component name, gets "_1".
TEST_F(Sessions, AutomaticNamesTakeTheLowestFreeNumber) {
  dbf::Component form1(nullptr), form2(nullptr), form3(nullptr);
  auto* a = new TKVTSession(&form1);
  a->SetName("Session1");
  a->SetAutoSessionName(true);
  auto* b = new TKVTSession(&form2);
  b->SetName("Session1");
  b->SetAutoSessionName(true);
  EXPECT_EQ(a->SessionName(), "Session1_1");
  EXPECT_EQ(b->SessionName(), "Session1_2");
  // While automatic naming is on, the session name cannot be set by hand.
  EXPECT_THROW(a->SetSessionName("x"), dbf::EDatabaseError);
  a->SetAutoSessionName(false);
  auto* c = new TKVTSession(&form3);
  c->SetAutoSessionName(true);
  EXPECT_EQ(c->SessionName(), "_1");
  // A second session on a form whose session names itself.
  try {
    // form2 already holds b, whose automatic naming is on, so no second session may join it.
    new TKVTSession(&form2);
    FAIL();
  } catch (const dbf::EDatabaseError& e) {
    EXPECT_EQ(e.message(), u"Cannot add a session to the form or data-module while session "
                           u"'Session1' has AutoSessionName enabled");
  }
  // a's automatic naming is now off, so d may join form1, but d may not switch its own on beside
  // a.
  auto* d = new TKVTSession(&form1);
  EXPECT_THROW(d->SetAutoSessionName(true), dbf::EDatabaseError);
}

// Opening "Other" also opened Default. Locking a session makes it current, closing Default leaves
// none current, and reopening Default makes it current again.
TEST_F(Sessions, ActivationStartsDefaultFirstAndStoppingDefaultLeavesNoneCurrent) {
  TKVTSession& other = SessionList().OpenSession("Other");
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_TRUE(other.Active());
  other.LockSession();
  EXPECT_EQ(SessionList().CurrentSession(), &other);
  other.UnlockSession();
  DefaultSession().Close();
  EXPECT_EQ(SessionList().CurrentSession(), nullptr);
  DefaultSession().Open();
  EXPECT_EQ(SessionList().CurrentSession(), &DefaultSession());
  other.Close();
  EXPECT_EQ(SessionList().CurrentSession(), &DefaultSession());
}

TEST_F(Sessions, NestedLocksEnterTheSectionOnce) {
  TKVTSession& s = SessionList().OpenSession("L");
  // Each lock adds one to the count; the count goes 3, then 1, then 0 as the unlocks follow.
  for (int i = 0; i < 3; ++i) s.LockSession();
  EXPECT_EQ(s.LockCount(), 3);
  s.UnlockSession();
  s.UnlockSession();
  EXPECT_EQ(s.LockCount(), 1);
  s.UnlockSession();
  EXPECT_EQ(s.LockCount(), 0);
  // Released: another thread can take the section now.
  std::thread t([] {
    ASSERT_TRUE(SessionSection().try_lock());
    SessionSection().unlock();
  });
  t.join();
}

TEST_F(Sessions, DoOpenDatabaseOfNoDatabaseLeavesNothingBehind) {
  test::TempFolder dir("s");
  TKVTSession& s = SessionList().OpenSession("S");
  // A disk database without a file name: its open fails and is swallowed.
  EXPECT_EQ(s.OpenDatabase("NoSuchDisk", false, false), nullptr);
  EXPECT_EQ(s.DatabaseCount(), 0);
  // A named component whose file is not there is not opened.
  auto* named = new TKVTDatabase(&s);
  named->SetDatabaseName("Disk");
  named->SetDatabaseFileNameAnsi(dir.path("none.kvt"));
  EXPECT_EQ(s.OpenDatabase("Disk", false, false), nullptr);
  // The named component stays listed but unconnected.
  EXPECT_EQ(s.DatabaseCount(), 1);
  EXPECT_FALSE(named->Connected());
}

TEST_F(Sessions, ReferenceCountsCloseOnTheLastCloseDatabase) {
  TKVTSession& s = SessionList().OpenSession("S");
  // Names match without regard to case, so "memory" returns the same d, and each OpenDatabase adds
  // one reference.
  TKVTDatabase* d = s.OpenDatabase("MEMORY", true, false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(s.OpenDatabase("memory", true, false), d);
  EXPECT_EQ(d->RefCount(), 2);
  EXPECT_FALSE(d->KeepConnection());
  // Going from 2 references to 1 keeps d connected; going from 1 to 0 disconnects it.
  s.CloseDatabase(d);
  EXPECT_TRUE(d->Connected());
  s.CloseDatabase(d);
  EXPECT_FALSE(d->Connected());
  s.CloseDatabase(d);  // stays at 0
  EXPECT_EQ(d->RefCount(), 0);
  // A database that is not temporary stays listed after its last close.
  EXPECT_EQ(s.GetDatabaseNames(), std::vector<std::string>{"MEMORY"});

  // A temporary one is freed instead, also by DropConnections.
  TKVTDatabase* t = s.OpenDatabase("TEMP", false, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(s.DatabaseCount(), 2);
  s.CloseDatabase(t);
  // Closing the temporary database's last reference frees it, so the count drops from 2 to 1.
  EXPECT_EQ(s.DatabaseCount(), 1);
  auto* idle = new TKVTDatabase(&s);
  idle->SetTemporary(true);
  // idle raised the count to 2; DropConnections frees the unconnected temporary database, and the
  // count is 1 again.
  s.DropConnections();
  EXPECT_EQ(s.DatabaseCount(), 1);
}

TEST_F(Sessions, ADataSetTakesItsDatabaseInTheSessionItNames) {
  TKVTTable t;
  t.SetSessionName("Late");
  t.SetInMemory(true);
  // No session of that name yet: nothing is taken.
  try {
    // With no session named "Late", setting the flag throws and takes no reason, so DBFlags stays
    // 0.
    t.SetDBFlag(kDBFlagCursor, true);
    FAIL();
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrInvalidSessionName);
  }
  EXPECT_EQ(t.DBFlags(), 0);
  EXPECT_EQ(t.Database(), nullptr);

  // The session lookup ignores case, so "late" serves the table's "Late".
  TKVTSession& late = SessionList().OpenSession("late");
  t.SetDBFlag(kDBFlagCursor, true);
  // Database references follow the set flags: the first flag takes the database once, and d is
  // released only when the last flag clears.
  t.SetDBFlag(kDBFlagIndexList, true);  // a second reason takes nothing more
  TKVTDatabase* d = t.Database();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Session(), &late);
  EXPECT_EQ(d->RefCount(), 1);
  t.SetDBFlag(kDBFlagCursor, false);
  EXPECT_EQ(t.Database(), d);
  t.SetDBFlag(kDBFlagIndexList, false);
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(d->RefCount(), 0);
}

TEST_F(Sessions, TableNamesOfADatabase) {
  TKVTSession& s = SessionList().OpenSession("S");
  auto* db = new TKVTDatabase(&s);
  db->SetDatabaseName("Names");
  db->SetInMemory(true);
  db->CreateDatabase();
  db->Open();
  test::create_rows(*db, u"T1", {});
  test::create_rows(*db, u"T2", {});
  // Table names are read through the session by database name.
  EXPECT_EQ(s.GetTableNames("Names", true, false), (std::vector<std::u16string>{u"T1", u"T2"}));
  // db's own Open reference keeps it connected after GetTableNames.
  EXPECT_TRUE(db->Connected());  // its own reference stays
}

}  // namespace
}  // namespace sessions_test
}  // namespace kvt
