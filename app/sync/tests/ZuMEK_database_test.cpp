// The synchronisation against the simulated logger on the virtual clock,
// with the flight database in a temporary folder: the log it writes, the
// flights it stores, and how it ends when the logger or its data fail.
#include "app/sync/ZuMEK_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/sync/tests/sync_fixture.h"
#include "engine/storage/KVTDiskEngine.h"
#include "engine/storage/tests/database_verifier.h"

namespace app::test {
namespace ZuMEK_database_test {
namespace {

using logger::sim::Fault;
using logger::sim::FaultAction;

// The log with every "TimeSpent : <n>ms" line reduced to "TimeSpent", since
// the elapsed time is not what these tests check.
std::vector<std::string> normalised(const std::vector<std::string>& lines) {
  const auto time_spent = [](const std::string& line) {
    const std::string head = "TimeSpent : ";
    if (line.size() < head.size() + 3 || line.compare(0, head.size(), head) != 0) return false;
    if (line.compare(line.size() - 2, 2, "ms") != 0) return false;
    for (std::size_t i = head.size(); i + 2 < line.size(); ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(time_spent(line) ? "TimeSpent" : line);
  return out;
}

// The expected log, built step by step.
struct Log {
  std::vector<std::string> lines;
  Log& add(std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return *this;
  }
  Log& start(int count) {
    return add({"SendReadFramBufStart - ok", "TimeSpent", "Total flights in ZuMEK: " + std::to_string(count)});
  }
  // The requests for SD position `pos` up to the received buffer, with
  // `not_ready` status polls that found the sector not yet in RAM.
  Log& read(int pos, int not_ready = 0) {
    add({"--- Read flight No: " + std::to_string(pos), "SendWriteSdcardAddress - ok", "TimeSpent",
         "SendCopySdcardToRamCmd - ok", "TimeSpent", "Checking status if RD from SDCARD was succesfull...",
         "TimeSpent"});
    for (int i = 0; i < not_ready; ++i) add({"Checking status if RD from SDCARD was succesfull 2..."});
    return add({"SendReadSdcardBufStart - ok", "TimeSpent"});
  }
  Log& finish(const std::array<std::uint8_t, 512>& last_buffer) {
    add({"ALl flights read - ok"});
    for (int i = 1; i <= 10; ++i) {
      char line[48];
      std::snprintf(line, sizeof line, "SDCard data Pos = 0x%03X %03X", static_cast<unsigned>(i),
                    static_cast<unsigned>(last_buffer[static_cast<std::size_t>(i - 1)]));
      add({line});
    }
    return add({"TimeSpent", "===> OK!"});
  }
};

class Sync : public SyncFixture {
 protected:
  // The flight database file checked by the verifier after closing it.
  void expect_database_clean() {
    db_->KVTTableFlights->Close();
    sync_.reset();
    db_.reset();
    kvt::TKVTDiskPageManager pm(kvt::TKVTLockParams{});
    bool read_only = true;
    pm.OpenDatabase(dir_.path(kFlightDbFile), {}, read_only, true, false);
    const kvt::test::VerifierReport r = kvt::test::VerifyDatabase(pm);
    EXPECT_TRUE(r.clean()) << r.text();
  }
};

TEST_F(Sync, ReadsTheValidNewFlightsAndSkipsBadRecordsThenFindsTheDatabaseUpToDate) {
  auto& device = sim_.state();
  put_flights(device, 7);
  // Flight 3: a wrong check byte; flight 5: a wrong marker; flight 6: its
  // sector gets ready only at the fourth status poll.
  device.sd[2][124] ^= 0x01;
  device.sd[4][0] = 2;
  device.sd_sector_polls_until_ready[5] = 3;
  start();
  RecordingGauge gauge;
  sync_->SetUploadGauge(&gauge);

  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(gauge.min, 0);
  EXPECT_EQ(gauge.max, 7);
  EXPECT_EQ(gauge.positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  Log expected;
  expected.start(7).add({"StartSynchronization"});
  expected.read(0).add({"Inserting flight no: 1"});
  expected.read(1).add({"Inserting flight no: 2"});
  expected.read(2).add({"SDcard block check error - flight not stored"});
  expected.read(3).add({"Inserting flight no: 4"});
  expected.read(4).add({"Invalid SDcard block!!!!! Dat error..."});
  expected.read(5, 3).add({"Inserting flight no: 6"});
  expected.read(6).add({"Inserting flight no: 7"});
  expected.finish(device.sd[6]);
  EXPECT_EQ(normalised(memo_.lines), expected.lines);
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1, 2, 4, 6, 7}));
  EXPECT_EQ(sync_->GetStoredFlightsCount(kModel), 5u);

  // The next run resumes from the stored count (positions 5 and 6), finds
  // both flights stored and stores nothing twice.
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1, 2, 4, 6, 7}));
  for (const std::string& line : memo_.lines) EXPECT_EQ(line.find("Inserting"), std::string::npos) << line;

  // A new flight: only it is stored; then the database is up to date.
  put_flights(device, 8);
  device.sd[4][0] = 2;  // flight 5 stays unreadable
  synchronise();
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1, 2, 4, 6, 7, 8}));
  ASSERT_EQ(sync_->GetStoredFlightsCount(kModel), 6u);
  device.sd.clear();
  put_flight_count(device, 6);
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(normalised(memo_.lines),
            (std::vector<std::string>{"SendReadFramBufStart - ok", "TimeSpent", "Total flights in ZuMEK: 6",
                                      "Database up to date...", "TimeSpent", "===> OK!"}));
  expect_database_clean();
}

TEST_F(Sync, ADatabaseHoldingMoreFlightsThanTheLoggerReadsNothing) {
  put_flights(sim_.state(), 4);
  start();
  synchronise();
  ASSERT_EQ(stored_flights().size(), 4u);
  // The logger was started afresh and holds two flights.
  sim_.state().sd.clear();
  put_flights(sim_.state(), 2);
  sim_.clear_transcript();
  RecordingGauge gauge;
  sync_->SetUploadGauge(&gauge);
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(normalised(memo_.lines),
            (std::vector<std::string>{"SendReadFramBufStart - ok", "TimeSpent", "Total flights in ZuMEK: 2",
                                      "Database up to date...", "TimeSpent", "===> OK!"}));
  EXPECT_EQ(sent(0x94), 0u);
  EXPECT_EQ(gauge.min, 2);
  EXPECT_EQ(gauge.max, 2) << "the gauge's minimum equals its maximum";
  EXPECT_EQ(stored_flights().size(), 4u);

  // A valid but negative count holds no flights either: up to date at
  // once, not a time-out.
  put_flight_count(sim_.state(), -3);
  const std::uint64_t began = loop_.tick_ms();
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(normalised(memo_.lines),
            (std::vector<std::string>{"SendReadFramBufStart - ok", "TimeSpent", "Total flights in ZuMEK: -3",
                                      "Database up to date...", "TimeSpent", "===> OK!"}));
  EXPECT_LT(loop_.tick_ms() - began, 1000u);
  EXPECT_EQ(sent(0x94), 0u);
  EXPECT_EQ(stored_flights().size(), 4u);
}

// Each ends by the time-out with the rows read before kept.
struct FailureCase {
  const char* name;
  std::function<void(logger::sim::SimLogger&, LinesMemo&)> arrange;
  const char* expected_line;  // written before the end
  std::vector<std::int32_t> stored;
};

class SyncFailure : public Sync, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailure, EndsByTimeOutKeepingTheRowsAlreadyRead) {
  const FailureCase& c = GetParam();
  put_flights(sim_.state(), 5);
  start();
  c.arrange(sim_, memo_);
  const std::uint64_t began = loop_.tick_ms();
  EXPECT_NE(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  memo_.on_line = nullptr;
  const auto& lines = memo_.lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "===> ERROR: TimeOut!");
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected_line), lines.end()) << c.expected_line;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Inserting flight no: 3"), 0);
  EXPECT_LT(loop_.tick_ms() - began, 10'000u) << "ends within seconds of virtual time";
  EXPECT_EQ(stored_flights(), c.stored);
  expect_database_clean();
}

INSTANTIATE_TEST_SUITE_P(
    Sync, SyncFailure,
    ::testing::Values(
        FailureCase{"BothFramHalvesInvalid",
                    [](logger::sim::SimLogger& sim, LinesMemo&) { sim.state().fram[255] = 0x55; },
                    "DecodeLastFlightPositon - last flight pos not found - error !", {}},
        FailureCase{"CheckedCountOf2Pow31Minus1",
                    [](logger::sim::SimLogger& sim, LinesMemo&) {
                      put_fram_counter(sim.state(), 250, 0x7FFFFFFF);
                    },
                    "DecodeLastFlightPositon - last flight pos not found - error !", {}},
        FailureCase{"SectorNeverReady",
                    [](logger::sim::SimLogger& sim, LinesMemo&) {
                      sim.state().sd_sector_polls_until_ready[2] = 1000;
                    },
                    "Checking status if RD from SDCARD was succesfull 2...", {1, 2}},
        FailureCase{"UnpluggedWhileFlight3IsRequested",
                    [](logger::sim::SimLogger& sim, LinesMemo& memo) {
                      memo.on_line = [&sim](const std::string& line) {
                        if (line == "--- Read flight No: 2") sim.unplug();
                      };
                    },
                    "--- Read flight No: 2", {1, 2}},
        FailureCase{"SdPacketsRefusedBeyondTheResends",
                    [](logger::sim::SimLogger& sim, LinesMemo&) {
                      sim.faults().add(
                          {.code = 0x91, .nth = 16 * 2 + 1, .count = 100, .action = FaultAction::Status, .status = 2});
                    },
                    "Reply 0x91 failed with status 0x02 - stopped", {1, 2}},
        FailureCase{"FramPacketsRefusedBeyondTheResends",
                    [](logger::sim::SimLogger& sim, LinesMemo&) {
                      sim.faults().add({.code = 0x61, .nth = 4, .count = 100, .action = FaultAction::Status, .status = 2});
                    },
                    "Reply 0x61 failed with status 0x02 - stopped", {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Sync, RefusedPacketsWithinTheResendBoundStillReadEveryFlight) {
  put_flights(sim_.state(), 3);
  start();
  sim_.faults().add({.code = 0x61, .nth = 2, .count = 2, .action = FaultAction::Status, .status = 2});
  sim_.faults().add({.code = 0x91, .nth = 20, .count = 3, .action = FaultAction::Status, .status = 2});
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_TRUE(sim_.faults().all_fired());
  EXPECT_EQ(memo_.lines.back(), "===> OK!");
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1, 2, 3}));
}

// Records the table cannot hold are skipped with a line; the run goes on.
TEST_F(Sync, RecordsThatCannotBeStoredAreSkippedWithALine) {
  auto& device = sim_.state();
  put_flights(device, 3);
  Flight huge;
  huge.number = 0x80000000u;  // stored at SD position 1 in place of flight 2
  logger::TSDCARDdataBuf sector;
  write_flight_record(sector, huge);
  device.sd[1] = sector.Data;
  Flight bad_date;
  bad_date.number = 3;
  bad_date.month = 13;
  write_flight_record(sector, bad_date);
  device.sd[2] = sector.Data;
  start();
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1}));
  int skipped = 0;
  for (const std::string& line : memo_.lines) skipped += line.rfind("Flight record not stored: ", 0) == 0;
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(memo_.lines.back(), "===> OK!");
}

// An engine error while a flight is stored is not swallowed: it leaves the
// synchronisation stopped, its time-out stopped and no row half-made.
TEST_F(Sync, AnEngineErrorStopsTheMachineAndPropagates) {
  put_flights(sim_.state(), 3);
  start();
  int buffers = 0;
  memo_.on_line = [this, &buffers](const std::string& line) {
    if (line == "SendReadSdcardBufStart - ok" && ++buffers == 2) db_->KVTTableFlights->Close();
  };
  EXPECT_ANY_THROW(synchronise());
  memo_.on_line = nullptr;
  EXPECT_EQ(sync_->State, ZUMEK_DB_STATE_STOP);
  EXPECT_EQ(sync_->TimerTimeOut, 0u);
  const bool time_out_before = sync_->TimeOut;
  loop_.run_for(std::chrono::seconds(5));
  EXPECT_EQ(sync_->TimeOut, time_out_before) << "no time-out timer left running";
  db_->KVTTableFlights->Open();
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1}));
  // The next run resumes.
  EXPECT_EQ(synchronise(), ZUMEK_DB_RET_VAL_FINISHED);
  EXPECT_EQ(stored_flights(), (std::vector<std::int32_t>{1, 2, 3}));
  expect_database_clean();
}

TEST_F(Sync, TheFramCountIsTheLastValidCopyOfTheValidHalves) {
  struct Case {
    const char* name;
    std::function<void(logger::sim::DeviceState&)> arrange;
    int expected;  // -1: not found
  };
  const Case cases[] = {
      {"copies differ: the last valid one wins",
       [](auto& d) {
         put_fram_counter(d, 240, 9);
         put_fram_counter(d, 245, 5);
         put_fram_counter(d, 250, 7, false);
       },
       5},
      {"the second half wins over the first",
       [](auto& d) {
         d.fram[511] = 0x00;
         put_fram_counter(d, 496, 11);
         put_fram_counter(d, 501, 12, false);
         put_fram_counter(d, 506, 12, false);
       },
       11},
      {"an invalid half is not read",
       [](auto& d) {
         d.fram[255] = 0x01;
         d.fram[511] = 0xAA;
         put_fram_counter(d, 506, 4);
       },
       4},
      {"no valid copy", [](auto& d) { for (std::size_t o : {240u, 245u, 250u}) put_fram_counter(d, o, 3, false); }, -1},
      {"2^23 flights is the most", [](auto& d) { put_fram_counter(d, 250, 1 << 23); }, 1 << 23},
      {"above 2^23", [](auto& d) { put_fram_counter(d, 250, (1 << 23) + 1); }, -1},
      {"negative", [](auto& d) { put_fram_counter(d, 250, -1); }, -1},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logger::sim::DeviceState d;
    put_flight_count(d, 6);
    c.arrange(d);
    zumek_->FRAMdataBuf.Data = d.fram;
    sync_->LastFlightPosFRAM = -7;
    EXPECT_EQ(sync_->DecodeLastFlightPositon(), c.expected >= 0);
    EXPECT_EQ(sync_->LastFlightPosFRAM, c.expected >= 0 ? c.expected : -7);
  }
  // The logger object reads its running time through the same decoder.
  logger::sim::DeviceState d;
  put_fram_counter(d, 234, 3600);
  d.fram[255] = 0xAA;
  d.fram[511] = 0x55;
  zumek_->FRAMdataBuf.Data = d.fram;
  int seconds = 0;
  EXPECT_TRUE(zumek_->DecodeFramTotalRunningTime(seconds));
  EXPECT_EQ(seconds, 3600);
  int nb = 5;
  EXPECT_FALSE(sync_->DecodeSingleFRAMflightPositon(nb, 509)) << "a record past the image";
  EXPECT_FALSE(sync_->DecodeSingleFRAMflightPositon(nb, 0));
  EXPECT_EQ(nb, 5);
}

}  // namespace
}  // namespace ZuMEK_database_test
}  // namespace app::test
