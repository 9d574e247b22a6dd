// The page cache: the cost of a commit as the cache grows, and of a get and
// release of a cached page. There is no peer here (the page cache has no
// counterpart in SQLite's public interface); the figure to watch is that
// the commit stays flat from 10 to 100,000 shared pages.
//
// Workloads:
//   BM_CommitOnePage/copy:<0|1>/shared:<n>   GetPage for update (with or
//       without a shared copy) of one cached page, change a byte, PutPage,
//       ApplyChanges; the cache holds n shared pages; per commit
//   BM_GetPutCachedPage/shared:<n>           GetPage for reading of a
//       cached page + PutPage; per call
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/storage/KVTCache.h"
#include "engine/storage/KVTPageArray.h"
#include "engine/storage/KVTPageManager.h"

namespace {

using kvt::TKVTDBStateType;
using kvt::TKVTPage;

// A store of small pages kept in a vector (reads and writes copy).
class BenchStore final : public kvt::TKVTPageManager {
 public:
  BenchStore() : TKVTPageManager(64, 0) {}
  ~BenchStore() override { destroy_cache(); }
  std::int32_t DirectAddPage() override {
    std::lock_guard<std::mutex> g(m_);
    pages_.emplace_back(PageSize(), std::byte{0});
    FPageCount.fetch_add(1);
    return static_cast<std::int32_t>(pages_.size() - 1);
  }
  void InitPage(TKVTPage* p) override { p->AllocPageBuffer(); }
  void InternalAddPage(TKVTPage* p) override { p->SetPageNo(DirectAddPage()); }
  void InternalRemovePage(std::int32_t) override { FPageCount.fetch_sub(1); }
  void InternalReadPage(TKVTPage* p) override {
    std::lock_guard<std::mutex> g(m_);
    std::memcpy(p->PageBuffer(), pages_[static_cast<std::size_t>(p->PageNo())].data(), PageSize());
  }
  void InternalWritePage(TKVTPage* p) override {
    std::lock_guard<std::mutex> g(m_);
    std::memcpy(pages_[static_cast<std::size_t>(p->PageNo())].data(), p->PageBuffer(), PageSize());
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::byte>> pages_;
};

constexpr auto kData = TKVTDBStateType::dbstData;

// A store whose cache holds `shared` committed pages.
void fill(BenchStore& store, std::int32_t shared) {
  kvt::TKVTPageArray pages;
  store.Cache()->AddPages(pages, shared, true, 1, kData, 1, true);
  store.Cache()->ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
}

void BM_CommitOnePage(benchmark::State& state) {
  const bool copy = state.range(0) != 0;
  const auto shared = static_cast<std::int32_t>(state.range(1));
  BenchStore store;
  fill(store, shared);
  kvt::TKVTCache& cache = *store.Cache();
  const std::int32_t no = shared / 2;
  std::uint8_t v = 0;
  for (auto _ : state) {
    TKVTPage* p = cache.GetPage(1, no, kData, 1, true, true, copy);
    p->PageBuffer()[5] = std::byte{++v};
    cache.PutPage(p);
    cache.ApplyChanges(1, TKVTDBStateType::dbstNone, 0);
  }
  if (cache.SharedPageCount() != shared) state.SkipWithError("shared page count changed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitOnePage)
    ->ArgNames({"copy", "shared"})
    ->ArgsProduct({{0, 1}, {10, 1000, 100000}});

void BM_GetPutCachedPage(benchmark::State& state) {
  const auto shared = static_cast<std::int32_t>(state.range(0));
  BenchStore store;
  fill(store, shared);
  kvt::TKVTCache& cache = *store.Cache();
  std::int32_t no = 0;
  for (auto _ : state) {
    TKVTPage* p = cache.GetPage(2, no, kData, 1, true, false, false);
    benchmark::DoNotOptimize(p->PageBuffer());
    cache.PutPage(p);
    if (++no == shared) no = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetPutCachedPage)->ArgName("shared")->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
