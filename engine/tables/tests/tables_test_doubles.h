#pragma once
// Test doubles of the tables core: a record manager over a map, a table
// data that stores its rows there and routes row changes to its indexes the
// way the engines do (row, then indexes on insert; indexes, then row on
// update and delete), a database data that makes such tables, and a
// session that connects to a database data found or created in the
// process-wide list (which frees a database data the session leaves
// unused, as it does a disk database). The table-data tests make their tables through a
// TableFactory, so the same cases can run against the real engines' tables.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/KVTCriticalSection.h"
#include "engine/schema/tests/schema_test_doubles.h"
#include "engine/storage/KVTPage.h"
#include "engine/foundation/engine_clock.h"
#include "engine/tables/KVTAdvancedTableData.h"
#include "engine/tables/KVTDatabaseData.h"
#include "engine/tables/KVTTableData.h"

namespace kvt::test {

using RidKey = std::pair<std::int32_t, std::uint16_t>;
inline RidKey rid_key(const TKVTRecordID& r) { return {r.PageNo, r.PageItemNo}; }

// Rows in record-id order; new rows get increasing ids (100 per "page").
class MapRecordManager final : public TKVTBaseRecordManager {
 public:
  explicit MapRecordManager(std::int32_t size) : TKVTBaseRecordManager(size) {}

  void Empty(std::int32_t) override {
    rows_.clear();
    FRecordCount = 0;
  }
  bool AddRecord(std::byte* RecordBuffer, TKVTRecordID& RecordID, std::int32_t) override {
    RecordID = {1 + next_ / 100, static_cast<std::uint16_t>(next_ % 100)};
    ++next_;
    rows_[rid_key(RecordID)].assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    FRecordCount = static_cast<std::int64_t>(rows_.size());
    return true;
  }
  bool UpdateRecord(std::byte* RecordBuffer, const TKVTRecordID& RecordID, std::int32_t) override {
    const auto it = rows_.find(rid_key(RecordID));
    if (it == rows_.end()) return false;
    it->second.assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    return true;
  }
  bool DeleteRecord(TKVTRecordID& RecordID, std::int32_t) override {
    const bool erased = rows_.erase(rid_key(RecordID)) != 0;
    FRecordCount = static_cast<std::int64_t>(rows_.size());
    return erased;
  }
  bool IsRecordExists(TKVTRecordID& RecordID, std::int32_t) override {
    return rows_.count(rid_key(RecordID)) != 0;
  }
  void GetRecordBuffer(TKVTNavigationInfo& n) override {
    auto it = rows_.end();
    if (n.GetRecordMode == grmCurrent) {
      it = rows_.find(rid_key(n.RecordID));
    } else if (n.GetRecordMode == grmNext) {
      it = n.FirstPosition ? rows_.begin() : rows_.upper_bound(rid_key(n.RecordID));
    } else {
      auto lo = n.LastPosition ? rows_.end() : rows_.lower_bound(rid_key(n.RecordID));
      it = lo == rows_.begin() ? rows_.end() : std::prev(lo);
    }
    if (it == rows_.end()) {
      n.GetRecordResult = n.GetRecordMode == grmCurrent ? grrError
                          : n.GetRecordMode == grmNext  ? grrEOF
                                                        : grrBOF;
      return;
    }
    n.RecordID = {it->first.first, it->first.second};
    std::memcpy(n.RecordBuffer, it->second.data(), it->second.size());
    n.GetRecordResult = grrOK;
  }
  std::int64_t GetApproximateRecNo(const TKVTRecordID&, std::int32_t) override { return 0; }

  const std::map<RidKey, std::vector<std::byte>>& rows() const { return rows_; }

 private:
  std::map<RidKey, std::vector<std::byte>> rows_;
  std::int32_t next_ = 0;
};

// What every table double of the tests shares: rows in a MapRecordManager,
// pages in the database's page store (when it has one), disk-style record
// ids numbered 100 to a page in record bitmaps.
template <typename Base>
class MapRowsTable : public Base {
 public:
  explicit MapRowsTable(TKVTDatabaseData* Data) : Base(Data, Data->FPageManager) {}
  MapRecordManager& rows() { return static_cast<MapRecordManager&>(*this->FRecordManager); }

  // The managers as an engine creates them for a new table, then the
  // indexes (empty, on new pages) for Session when there is a table cache.
  void define(TKVTFieldDefs& Fields, TKVTIndexDefs& Indexes, std::int32_t Session = 1) {
    TKVTConstraintDefs constraints;
    this->CreateSequenceManager();
    this->CreateFieldManager(Fields);
    this->CreateIndexManager(Indexes);
    this->CreateConstraintManager(constraints);
    this->CreateAutoincSequences();
    this->CreateRecordManager();
    if (this->Cache() != nullptr) this->IndexManager()->CreateAllIndexes(Session);
  }

  TKVTPageManager* GetPageManager() const override { return this->DatabaseData()->FPageManager; }
  void CreateRecordManager() override {
    this->FRecordManager = std::make_unique<MapRecordManager>(this->CalcRecordBufferSize());
  }
  std::int64_t GetBitmapRecNoByRecordID(const TKVTRecordID& r) override {
    return std::int64_t{r.PageNo} * 100 + r.PageItemNo;
  }
  TKVTRecordID GetRecordIDByBitmapRecNo(std::int64_t n) override {
    return {static_cast<std::int32_t>(n / 100), static_cast<std::uint16_t>(n % 100)};
  }
  std::int32_t CompareRecordID(const TKVTRecordID& a, const TKVTRecordID& b) override {
    return compare_record_id_disk(a, b);
  }
};

// A table data of the tests: rows in a MapRecordManager, pages in the
// database's page store (when it has one).
class TestTableData final : public MapRowsTable<TKVTTableData> {
 public:
  explicit TestTableData(TKVTDatabaseData* Data) : MapRowsTable(Data) {}
  ~TestTableData() override {
    if (destroyed != nullptr) destroyed->store(true);
  }

  // What it answers its database data's FreeTableDataIfUnused.
  bool IsUnused() override { return unused; }
  bool unused = false;
  std::atomic<bool>* destroyed = nullptr;

  void set_flags(bool InMemory, bool Temporary) {
    FInMemory = InMemory;
    FTemporary = Temporary;
  }

  void CreateTable(TKVTCursor&, TKVTFieldDefs& F, TKVTIndexDefs& I, TKVTConstraintDefs&) override {
    define(F, I);
  }
  // The engines' order: the row, then every index.
  bool InsertRecord(TKVTCursor& Cursor) override {
    TKVTRecordID id;
    if (!FRecordManager->AddRecord(Cursor.FCurrentRecordBuffer, id, session(Cursor))) return false;
    Cursor.CurrentRecordID = id;
    FIndexManager->InsertRecord(Cursor);
    return true;
  }
  // Every index, then the row (old contents in FEditRecordBuffer).
  bool UpdateRecord(TKVTCursor& Cursor) override {
    FIndexManager->UpdateRecord(Cursor);
    return FRecordManager->UpdateRecord(Cursor.FCurrentRecordBuffer, Cursor.CurrentRecordID,
                                        session(Cursor));
  }
  bool DeleteRecord(TKVTCursor& Cursor) override {
    FIndexManager->DeleteRecord(Cursor);
    TKVTRecordID id = Cursor.CurrentRecordID;
    return FRecordManager->DeleteRecord(id, session(Cursor));
  }
  void InternalSetRecNo(TKVTCursor&, std::int64_t) override { not_needed(); }
  std::int64_t InternalGetRecNo(TKVTCursor&) override { not_needed(); }

 private:
  static std::int32_t session(const TKVTCursor& c) {
    return c.FSession != nullptr ? c.FSession->FSessionID : -1;
  }
};

// An advanced table data over a MapRecordManager; tests override what they
// watch or break. Tables are made by the tests, not through CreateTable.
class MapAdvancedTable : public MapRowsTable<TKVTAdvancedTableData> {
 public:
  explicit MapAdvancedTable(TKVTDatabaseData* Data) : MapRowsTable(Data) {}
  void CreateTable(TKVTCursor&, TKVTFieldDefs&, TKVTIndexDefs&, TKVTConstraintDefs&) override {
    not_needed();
  }
  void InternalSetRecNo(TKVTCursor&, std::int64_t) override { not_needed(); }
  std::int64_t InternalGetRecNo(TKVTCursor&) override { not_needed(); }
  void EmptyAllRecords(std::int32_t s) override { FRecordManager->Empty(s); }
};

// A database data whose tables are TestTableData. With free_when_unused
// DatabaseDataList frees it when its last session has gone (as it does a
// disk database).
class TestDatabaseData final : public TKVTDatabaseData {
 public:
  TestDatabaseData() = default;
  ~TestDatabaseData() override {
    FreeAllTableData();
    if (destroyed != nullptr) destroyed->store(true);
  }

  void LoadDatabaseFromStream(TKVTBaseSession*, TKVTStream&) override { not_needed(); }
  void SaveDatabaseToStream(TKVTBaseSession*, TKVTStream&, TKVTCompressionAlgorithm, std::uint8_t,
                            std::int32_t) override {
    not_needed();
  }
  TKVTTableData* CreateTableData(TKVTCursor& Cursor) override {
    ++creations;
    if (create_delay.count() > 0) std::this_thread::sleep_for(create_delay);
    auto table = std::make_unique<TestTableData>(this);
    table->SetTableName(Cursor.FTableName);
    return AddTableData(std::move(table));
  }
  // A session id as a disk database gives it: the first free one.
  void ConnectSession(TKVTBaseSession* Session) override {
    if (refuse_connect) RaiseKVTError(99100, u"refused");
    Session->FSessionID = GetFreeSessionID();
    TKVTDatabaseData::ConnectSession(Session);
  }
  bool FreeWhenUnused() const override { return free_when_unused; }
  bool IsDatabaseEncrypted(TKVTBaseSession*) override { return encrypted; }
  void CreateDatabase(TKVTBaseSession*) override {
    ++created_files;
    if (refuse_create) RaiseKVTError(99101, u"cannot create");
  }

  std::atomic<int> creations{0};
  std::chrono::milliseconds create_delay{0};
  bool free_when_unused = false;
  bool refuse_connect = false, refuse_create = false, encrypted = false;
  int created_files = 0;
  std::atomic<bool>* destroyed = nullptr;
};

// A session of a disk-like database: SetConnected(true) finds the database
// data of FDatabaseFileNameUnicode in the list or creates one (freed when
// unused), takes a free session id and connects.
class ConnectingSession final : public TestSession {
 public:
  ~ConnectingSession() override { SetConnected(false); }
  bool GetConnected() override { return data != nullptr; }
  void SetConnected(bool Value) override {
    DatabaseDataListLock lock;
    if (Value && data == nullptr) {
      TKVTDatabaseData* found = FindDatabaseData(false, false, {}, FDatabaseFileNameUnicode);
      if (found == nullptr) {
        auto created = std::make_unique<TestDatabaseData>();
        created->FDatabaseNameUnicode = FDatabaseFileNameUnicode;
        created->free_when_unused = true;
        created->destroyed = destroyed;
        found = DatabaseDataList().Add(std::move(created));
      }
      found->ConnectSession(this);
      data = found;
    } else if (!Value && data != nullptr) {
      TKVTDatabaseData* leaving = data;
      data = nullptr;
      leaving->DisconnectSession(this);
      FSessionID = -1;
      DatabaseDataList().FreeIfUnused(leaving);
    }
  }

  TKVTDatabaseData* data = nullptr;
  std::atomic<bool>* destroyed = nullptr;  // handed to a database data it creates
};

// Holds a database data in DatabaseDataList for its own life, as the
// engine's start-up lists "MEMORY" and "TEMP": the list owns it meanwhile,
// and the holder takes it out again and frees it when it goes.
class ListedDatabaseData {
 public:
  explicit ListedDatabaseData(std::unique_ptr<TestDatabaseData> Data) : data_(Data.get()) {
    DatabaseDataList().Add(std::move(Data));
  }
  ~ListedDatabaseData() { DatabaseDataList().Remove(data_).reset(); }
  ListedDatabaseData(const ListedDatabaseData&) = delete;
  ListedDatabaseData& operator=(const ListedDatabaseData&) = delete;
  TestDatabaseData* get() const noexcept { return data_; }
  TestDatabaseData* operator->() const noexcept { return data_; }

 private:
  TestDatabaseData* data_;
};

// Makes the table data under test in a database data, which owns it.
using TableFactory = std::function<TKVTTableData*(TKVTDatabaseData&)>;

inline TableFactory test_table_factory() {
  return [](TKVTDatabaseData& d) -> TKVTTableData* {
    return d.AddTableData(std::make_unique<TestTableData>(&d));
  };
}

// A session whose transaction is a list of tables: it joins tables as the
// advanced table data asks and commits or rolls them back in order.
class TxSession final : public TestSession, public TableTransactionHost {
 public:
  bool GetInTransaction() override { return in_tx; }
  bool IsTableDataInTransaction(const TKVTAdvancedTableData* t) override {
    return std::find(tables.begin(), tables.end(), t) != tables.end();
  }
  bool AddTableData(TKVTAdvancedTableData* t) override {
    if (IsTableDataInTransaction(t)) return false;
    tables.push_back(t);
    return true;
  }
  void MarkTransactionFailed() override { failed = true; }
  void commit() {
    for (auto* t : tables) t->Commit(FSessionID);
    tables.clear();
    in_tx = false;
  }
  void rollback() {
    for (auto* t : tables) t->Rollback(FSessionID);
    tables.clear();
    in_tx = false;
  }
  bool in_tx = false, failed = false;
  std::vector<TKVTAdvancedTableData*> tables;
};

// Lock waits in virtual time: a sleep moves the manual clock on.
class VirtualSleeper final : public LockWaitSleeper {
 public:
  explicit VirtualSleeper(ManualEngineClock& c) : clock(c) {}
  void sleep_ms(std::uint32_t ms) override { clock.advance(ms); }
  ManualEngineClock& clock;
};

}  // namespace kvt::test
