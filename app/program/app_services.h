#pragma once
// AppServices: the program's process-wide services, created in a fixed order
// by the constructor and freed in the reverse order by the destructor:
//   event loop and the link's platform, HID controller,
//   1 USB driver, 2 engine (sessions, "MEMORY" and "TEMP"), 3 firmware-file
//   object, 4 firmware upgrade, 5 language service, 8 logger object, 6 flight
//   database, 7 synchronisation, 9 version strings, 10 service database.
//   The flight database and the synchronisation borrow the logger object's
//   records, so they come after it (the file is opened later, by the main
//   window); the service database opens its file at its first use.
//   11 web upgrade.
//
// Ownership: owns every service (unique_ptr, declared in creation order).
// Thread safety: the GUI thread only; create after the QApplication.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/gui/qt_event_loop.h"
#include "app/db/FWdatCryptDBFile.h"
#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/lang/lang_db.h"
#include "app/program/app_version.h"
#include "app/program/flight_data_service.h"
#include "app/sync/ZuMEK_database.h"
#include "app/upgrade/Application_upgrade.h"
#include "app/windows/main_window_services.h"
#include "engine/components/KVTMain.h"
#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/KeSU_USB_driver.h"
#include "link/ZuMEK_unit.h"
#include "platform/hid/hid_transport.h"

namespace app {

// Makes the HID controller on the loop (tests hand in the simulated logger).
using HidControllerFactory = std::function<std::unique_ptr<plat::HidController>(plat::EventLoop& loop)>;

// The main window's view of the language database.
using LanguageService = LanguageDatabaseView<TLangEmb>;

// The real controller: hidapi with a udev monitor.
std::unique_ptr<plat::HidController> make_system_hid_controller(plat::EventLoop& loop);

class AppServices {
 public:
  // `folder`: the program's folder, where the flight database lives.
  // `now`: the clock of the logger link and the windows (days since
  // 1899-12-30); the local clock when empty.
  AppServices(const HidControllerFactory& make_hid, const std::filesystem::path& folder,
              std::function<double()> now = {});
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  std::unique_ptr<QtEventLoop> loop;
  std::unique_ptr<logger::LinkPlatform> link_platform;
  std::unique_ptr<plat::HidController> hid;
  std::unique_ptr<logger::TKesuUSBdriver> usb;            // 1
  std::unique_ptr<kvt::KVTMainScope> engine;              // 2
  std::unique_ptr<TFFWdatCryptDBFileSupport> fw_file;     // 3
  std::unique_ptr<logger::TKesuFwUpgrade> fw_upgrade;     // 4
  std::unique_ptr<TLangEmb> lang_db;                      // 5
  std::unique_ptr<MainWindowLanguage> lang;               // the main window's view of 5
  std::unique_ptr<logger::TZuMEK> zumek;                  // 8
  std::unique_ptr<TZuMEKflightDb> flight_db;              // 6
  std::unique_ptr<TZuMEKdb> sync;                         // 7
  std::unique_ptr<FlightDataService> flight_data;         // the main window's view of 6-7
  VersionStrings versions;                                // 9
  std::unique_ptr<TZuMEKserviceDb> service_db;            // 10
  std::unique_ptr<TApp_web_upgrade> web_upgrade;          // 11
};

}  // namespace app
