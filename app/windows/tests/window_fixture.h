#pragma once
// Pieces the main-window tests share: a simulated logger on the Qt event
// loop with recording message boxes, the engine's state for fixtures that
// open databases, flight data that answers "nothing stored", and a fresh
// temporary folder.
//
// Ownership: each fixture owns its rig; the rig owns the loop, the link
// platform, the simulated logger, the USB driver and the recorded boxes.
// Thread safety: the test's (GUI) thread only.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/gui/dialogs.h"
#include "app/gui/qt_event_loop.h"
#include "app/windows/main_window_services.h"
#include "engine/components/KVTMain.h"
#include "link/tests/sim/sim_logger.h"

namespace app {

// The engine's state, as a base placed before the rig: made first, gone last.
class EngineStateForTest {
 protected:
  kvt::KVTMainScope main_;
};

// A simulated logger plugged into the USB driver on the Qt event loop; the
// message boxes are recorded instead of shown. `now` is the link's clock
// (the system clock when empty).
class SimulatedLoggerRig {
 protected:
  explicit SimulatedLoggerRig(std::function<double()> now = {})
      : platform_(make_link_platform(loop_, std::move(now))), sim_(loop_), usb_(*platform_), scoped_(boxes_) {}

  QtEventLoop loop_;
  std::unique_ptr<logger::LinkPlatform> platform_;
  logger::sim::SimLogger sim_;
  logger::TKesuUSBdriver usb_;
  RecordingDialogs boxes_;
  ScopedDialogs scoped_;
};

// Flight data with no database behind it: nothing stored, nothing found.
// Tests override the answers they need.
class NoFlightData : public MainWindowFlightData {
 public:
  void Init(Memo*) override {}
  int FlightsStored() const override { return 0; }
  void SetFlightsStored(int) override {}
  bool DecodeLastFlightPositon() override { return false; }
  int LastFlightPosFRAM() const override { return 0; }
  void SetLastFlightPosDB(int) override {}
  bool CheckIdZuMEKidExistsInDatabase(double) override { return false; }
  bool CheckIfZuMEKModelParamsChanged() override { return false; }
  int GetStoredFlightsCount() override { return 0; }
  void InsertNewZuMEKModel() override {}
  void DoSynchronization() override {}
  void CancelPendingInsert() override {}
  std::array<int, 3> RecordCounts() override { return {}; }
  bool CleanFlightDB() override { return false; }
};

// A new empty folder under the system's temporary folder, named
// `prefix` plus a unique suffix; the caller removes it. Throws
// std::runtime_error when the folder cannot be made.
inline std::filesystem::path make_temp_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("cannot create the temporary folder " + pattern);
  return made;
}

}  // namespace app
