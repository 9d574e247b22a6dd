// Host work per flight of a logger synchronisation.
// Workloads (items are flights; rows:N flights new on the logger):
//   BM_SyncFlights/kvt/rows:N            the synchronisation reads N flights
//                                        from the simulated logger (no reply
//                                        delay, virtual clock): per flight the
//                                        SD requests, 16 packets, dispatch,
//                                        the record check and the insert
//   BM_SyncFlights/direct_insert/rows:N  the same N records inserted straight
//                                        through the flight database (the
//                                        floor: the insert alone)
// Each iteration starts from an empty flight database (made untimed).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <memory>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/sync/ZuMEK_database.h"
#include "app/sync/tests/sim_flights.h"
#include "engine/components/KVTMain.h"
#include "link/tests/sim/sim_logger.h"
#include "platform/core/virtual_clock_loop.h"
#include "bench/bench_util.h"

namespace {

using namespace app;

constexpr double kModel = 45092.512345678;

// Counts the lines instead of keeping them; clears the simulator's
// transcript now and then, so it does not grow with the run.
class CountingMemo final : public SyncLogMemo {
 public:
  explicit CountingMemo(logger::sim::SimLogger& sim) : sim_(sim) {}
  void AddLine(std::string_view line) override {
    ++lines;
    if (line == "===> OK!") ok = true;
    if (lines % 4096 == 0) sim_.clear_transcript();
  }
  std::int64_t lines = 0;
  bool ok = false;

 private:
  logger::sim::SimLogger& sim_;
};

// A folder of its own for one iteration's flight database, removed after.
class BenchFolder {
 public:
  BenchFolder() : path_(kvt::bench::temp_db_path("sync", std::to_string(++count_))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& dir() const { return path_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

struct Rig {
  explicit Rig(std::uint32_t flights) {
    test::put_flights(sim.state(), flights);
    loop.run_until_idle(std::chrono::seconds(10));
    // The logger's RAM buffer holds its FRAM, as the read-out after
    // connecting leaves it.
    zumek.SendCopyFramToRamCmd();
    loop.run_for(std::chrono::milliseconds(200));
    zumek.ZuMEKdataStruct.Model.Created = kModel;
    sync.Init(nullptr);
    db.InsertNewZuMEKModel();
  }
  kvt::KVTMainScope main;
  BenchFolder dir;
  plat::VirtualClockLoop loop;
  logger::sim::SimLogger sim{loop};
  logger::EventLoopLinkPlatform platform{loop, {.seed = 1u, .random = {}, .now = [] { return 45092.5; }, .show = {}}};
  logger::TKesuUSBdriver usb{platform};
  logger::TZuMEK zumek{usb, sim, platform};
  TZuMEKflightDb db{dir.dir(), LoggerRecords{zumek.ZuMEKdataStruct, zumek.NuVEKdataContentDecoded,
                                             zumek.NuVEKeepromData, zumek.SDCARDdataBuf}};
  TZuMEKdb sync{zumek, db, platform, [this] { loop.wait_for_events(); }};
  CountingMemo memo{sim};
};

std::uint32_t flights_of(const benchmark::State& state) {
  // The smoke run reads a few flights only.
  return kvt::bench::smoke() ? 5u : static_cast<std::uint32_t>(state.range(0));
}

void BM_SyncFlights_kvt(benchmark::State& state) {
  const std::uint32_t n = flights_of(state);
  bool all_ok = true;
  kvt::bench::time_on_fresh(
      state, [n] { return std::make_unique<Rig>(n); },
      [](Rig& rig) {
        rig.sync.Init(&rig.memo);
        rig.sync.DoSynchronization();
      },
      [&all_ok, n](Rig& rig) { all_ok = all_ok && rig.memo.ok && rig.sync.GetStoredFlightsCount(kModel) == n; });
  if (!all_ok) state.SkipWithError("the synchronisation did not store every flight");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SyncFlights_direct_insert(benchmark::State& state) {
  const std::uint32_t n = flights_of(state);
  kvt::bench::time_on_fresh(state, [] { return std::make_unique<Rig>(0); },
                            [n](Rig& rig) {
                              for (std::uint32_t k = 1; k <= n; ++k) {
                                test::Flight f;
                                f.number = k;
                                f.minute = static_cast<std::uint8_t>(k % 60);
                                f.values[0] = k * 7;
                                test::write_flight_record(rig.zumek.SDCARDdataBuf, f);
                                rig.db.InsertNewZuMEKFlight();
                              }
                            });
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SyncFlights_kvt)->Name("BM_SyncFlights/kvt")->ArgName("rows")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SyncFlights_direct_insert)->Name("BM_SyncFlights/direct_insert")->ArgName("rows")->Arg(100)
    ->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
