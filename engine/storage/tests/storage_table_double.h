#pragma once
// Test double of the table that owns a page map, a record manager and its
// indexes: TKVTStorageTable over a real table cache of a page store (a disk
// database or an in-memory store). Field definitions and the record manager
// are set by the test. Commit() applies the session's changes the way the
// table data does (pages written, state moved; on a disk store inside one
// write group of its journal), Rollback() cancels them. A test may run a
// step of its own before each page allocation (set_before_add_page), e.g.
// another table's commit, as another session could do at that moment.
// Thread safety: one thread at a time.
#include <functional>
#include <memory>
#include <string>

#include "engine/schema/KVTFieldDefs.h"
#include "engine/schema/table_managers.h"
#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/KVTPageManager.h"
#include "engine/storage/storage_table.h"

namespace kvt::test {

class StorageTableDouble final : public TKVTStorageTable {
 public:
  // PageManager is borrowed and outlives the double. Its database cache is
  // the parent of the table cache.
  StorageTableDouble(TKVTPageManager* PageManager, std::int32_t TableID,
                     std::u16string Name = u"T")
      : pm_(PageManager), id_(TableID), name_(std::move(Name)),
        cache_(std::make_unique<TKVTTableCache>(PageManager, PageManager->Cache())) {
    cache_->SetTableID(TableID);
  }
  ~StorageTableDouble() override {
    cache_->CancelChanges();
    cache_.reset();
  }

  // --- test verbs ---
  TKVTFieldDefs& defs() { return defs_; }
  void set_record_manager(TKVTBaseRecordManager* m) { rm_ = m; }
  void set_retry_count(std::int32_t n) { retry_ = n; }
  void commit() {
    const std::uint32_t next = state_ + 1;
    auto* disk = dynamic_cast<TKVTDiskPageManager*>(pm_);
    if (disk != nullptr) disk->BeginGroup();
    try {
      cache_->ApplyChanges(next, TKVTDBStateType::dbstTableMetaData, 0);
    } catch (...) {
      if (disk != nullptr) disk->FailGroup();
      throw;
    }
    if (disk != nullptr) disk->EndGroup();
    state_ = next;
  }
  void set_before_add_page(std::function<void(TKVTDBStateType)> step) {
    before_add_ = std::move(step);
  }
  void rollback() { cache_->CancelChanges(); }
  TKVTTableCache& cache() { return *cache_; }

  // --- TKVTStorageTable ---
  std::int32_t TableID() const override { return id_; }
  const std::u16string& TableName() const override { return name_; }
  std::uint32_t TableState() const override { return state_; }
  const TKVTFieldDefs& FieldDefs() const override { return defs_; }
  TKVTPageManager* PageManager() const override { return pm_; }
  std::int32_t RandomSearchRetryCount() const override { return retry_; }
  TKVTBaseRecordManager* RecordManager() const override { return rm_; }

  TKVTPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                    std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy) override {
    return cache_->GetPage(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
  }
  void PutPage(TKVTPage* Page) override { cache_->PutPage(Page); }
  void PutKeptPage(TKVTPage* Page) override { cache_->PutPage(Page, false); }
  std::uint64_t PageReadEpoch() const override { return cache_->ReadEpoch(); }
  TKVTPage* AddPage(std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                    bool DoNotUse) override {
    if (before_add_) before_add_(StateType);
    return cache_->AddPage(SessionID, StateType, State, DoNotUse);
  }
  void AddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd, bool ConsecutiveOrder,
                std::int32_t SessionID, TKVTDBStateType StateType, std::uint32_t State,
                bool DoNotUse) override {
    if (before_add_) before_add_(StateType);
    cache_->AddPages(Pages, NumPagesToAdd, ConsecutiveOrder, SessionID, StateType, State, DoNotUse);
  }
  void RemovePage(std::int32_t SessionID, std::int32_t PageNo, TKVTDBStateType StateType,
                  std::uint32_t State) override {
    cache_->RemovePage(SessionID, PageNo, StateType, State);
  }
  void RemovePages(const TKVTPageArray& Pages, std::int32_t SessionID, TKVTDBStateType StateType,
                   std::uint32_t State, std::int32_t NumPagesFromEnd) override {
    cache_->RemovePages(Pages, SessionID, StateType, State, NumPagesFromEnd);
  }
  void UpdatePage(std::int32_t SessionID, TKVTPage* Page, TKVTDBStateType StateType,
                  std::uint32_t State, bool MakeCopy) override {
    cache_->UpdatePage(SessionID, Page, StateType, State, MakeCopy);
  }

 private:
  TKVTPageManager* const pm_;
  const std::int32_t id_;
  std::u16string name_;
  std::unique_ptr<TKVTTableCache> cache_;
  TKVTFieldDefs defs_;
  TKVTBaseRecordManager* rm_ = nullptr;
  std::int32_t retry_ = 10;
  std::uint32_t state_ = 1;
  std::function<void(TKVTDBStateType)> before_add_;
};

}  // namespace kvt::test
