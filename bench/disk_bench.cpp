// Disk page manager benchmarks. Workloads (files in the system's temporary
// folder, one run, the same disk for both engines):
//   BM_PageWrite/<plain|encrypted>   one 4 KiB page written in place
//                                    (SyncMode Off: the cost of the layer,
//                                    journal overlay included, not the disk)
//   BM_PageRead/<plain|encrypted>    one 4 KiB page read back
//   BM_SyncedGroup/kvt               one write group of a typical row insert
//                                    with SyncMode Full: one page allocated
//                                    and two pages written, committed with
//                                    the journal (two fdatasync calls plus
//                                    the journal's invalidation)
//   BM_SyncedGroup/sqlite            SQLite's commit of one row,
//                                    journal_mode=DELETE, synchronous=FULL
// The ratio kvt/sqlite of BM_SyncedGroup is the figure to watch (goal
// <= 1.2x); both are bound by sync latency.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include "bench/bench_util.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/KVTPageArray.h"

namespace {

using namespace kvt;
using namespace kvt::bench;

std::string temp_path(const char* name) { return temp_db_path("disk_bench", name); }

std::unique_ptr<TKVTDiskPageManager> make_db(const std::string& path, bool encrypted,
                                             SyncMode mode) {
  auto pm = std::make_unique<TKVTDiskPageManager>(TKVTLockParams{});
  if (encrypted) {
    const std::uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    pm->CryptoInfo().CryptoAlgorithm = craRijndael_128;
    pm->CryptoInfo().CryptoMode = acmCBC;
    pm->CryptoInfo().set_key(key, sizeof key);
  }
  pm->SetSyncMode(mode);
  pm->CreateAndOpenDatabase(path, {}, 2, 4096, 8, true);
  return pm;
}

constexpr int kPages = 256;

void BM_PageWrite(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  const std::string path = temp_path("write");
  remove_db_files(path);
  auto pm = make_db(path, encrypted, SyncMode::Off);
  TKVTPageArray pages;
  pm->DirectAddPages(pages, kPages, true);
  std::vector<std::uint8_t> page(4096, 0x5A);
  std::size_t i = 0;
  for (auto _ : state) {
    pm->WritePageImage(pages.GetItem(static_cast<std::int32_t>(i++ % kPages)), page.data(), false);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
  pm.reset();
  remove_db_files(path);
}
BENCHMARK(BM_PageWrite)->Arg(0)->Arg(1)->ArgNames({"encrypted"});

void BM_PageRead(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  const std::string path = temp_path("read");
  remove_db_files(path);
  auto pm = make_db(path, encrypted, SyncMode::Off);
  TKVTPageArray pages;
  pm->DirectAddPages(pages, kPages, true);
  std::vector<std::uint8_t> page(4096, 0x5A);
  for (std::int32_t k = 0; k < pages.Count(); ++k) {
    pm->WritePageImage(pages.GetItem(k), page.data(), false);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    pm->ReadPageImage(pages.GetItem(static_cast<std::int32_t>(i++ % kPages)), page.data(), false);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
  pm.reset();
  remove_db_files(path);
}
BENCHMARK(BM_PageRead)->Arg(0)->Arg(1)->ArgNames({"encrypted"});

void BM_SyncedGroup_kvt(benchmark::State& state) {
  const std::string path = temp_path("group");
  remove_db_files(path);
  auto pm = make_db(path, false, SyncMode::Full);
  TKVTPageArray pages;
  pm->DirectAddPages(pages, 8, true);
  std::vector<std::uint8_t> page(4096, 0x33);
  std::vector<std::int32_t> added;
  for (auto _ : state) {
    WriteGroup group(*pm->journal());
    const std::int32_t p = pm->DirectAddPage();
    pm->WritePageImage(p, page.data(), false);
    pm->WritePageImage(pages.GetItem(0), page.data(), false);
    group.commit();
    added.push_back(p);
  }
  pm.reset();
  remove_db_files(path);
}
BENCHMARK(BM_SyncedGroup_kvt)->Name("BM_SyncedGroup/kvt")->UseRealTime();

void BM_SyncedGroup_sqlite(benchmark::State& state) {
  const std::string path = temp_path("sqlite");
  remove_db_files(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("sqlite open failed");
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                   "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(a, b) VALUES(?, 'twenty characters..')", -1, &insert,
                     nullptr);
  std::int64_t k = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(insert, 1, k++);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      state.SkipWithError("sqlite insert failed");
      break;
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  remove_db_files(path);
}
BENCHMARK(BM_SyncedGroup_sqlite)->Name("BM_SyncedGroup/sqlite")->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
