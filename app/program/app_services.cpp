/*
 * Builds the program's services so that each exists before anything that borrows it, and frees
 * them in the reverse order. The Qt event loop comes first because the link platform, the HID
 * controller and the synchronisation's wait all run on it. The logger object is built before the
 * flight database and the synchronisation, which take its records and the logger itself. The
 * flight database's Translate hook reads the language database.
 */
#include "app/program/app_services.h"

#include "platform/hid/hidapi_controller.h"

namespace app {

std::unique_ptr<plat::HidController> make_system_hid_controller(plat::EventLoop& loop) {
  return std::make_unique<plat::HidapiController>(loop);
}

AppServices::AppServices(const HidControllerFactory& make_hid, const std::filesystem::path& folder,
                         std::function<double()> now) {
  loop = std::make_unique<QtEventLoop>();
  link_platform = make_link_platform(*loop, std::move(now));
  // An empty factory gives the hidapi controller.
  hid = make_hid ? make_hid(*loop) : make_system_hid_controller(*loop);
  usb = std::make_unique<logger::TKesuUSBdriver>(*link_platform);
  engine = std::make_unique<kvt::KVTMainScope>();
  fw_file = std::make_unique<TFFWdatCryptDBFileSupport>();
  fw_upgrade = std::make_unique<logger::TKesuFwUpgrade>(*usb, *link_platform, fw_file.get());
  // Initialised before the logger object takes it as its reply filter.
  fw_upgrade->Init();
  lang_db = std::make_unique<TLangEmb>();
  lang = std::make_unique<LanguageService>(*lang_db);
  zumek = std::make_unique<logger::TZuMEK>(*usb, *hid, *link_platform);
  zumek->SetReplyFilter(fw_upgrade.get());
  flight_db = std::make_unique<TZuMEKflightDb>(
      folder, LoggerRecords{zumek->ZuMEKdataStruct, zumek->NuVEKdataContentDecoded, zumek->NuVEKeepromData,
                            zumek->SDCARDdataBuf});
  // Model type names and "no name" in the user's language, English when the
  // language database has no text.
  flight_db->Translate = [l = lang_db.get()](std::string_view name, std::u16string_view english) {
    // A name N is looked up as "Misc.N"; an empty result, for no row or no text in the current
    // language, returns `english`.
    const QString text =
        l->FindKey(QStringLiteral("Misc.") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    return text.isEmpty() ? std::u16string(english) : text.toStdU16String();
  };
  // The captured loop pointer stays valid because the loop is freed last.
  sync = std::make_unique<TZuMEKdb>(*zumek, *flight_db, *link_platform, [l = loop.get()] { l->wait_for_events(); });
  flight_data = std::make_unique<FlightDataService>(*zumek, *flight_db, *sync);
  versions = InitVersionStrings();
  service_db = std::make_unique<TZuMEKserviceDb>(folder);
  web_upgrade = std::make_unique<TApp_web_upgrade>();
}

// Resets run in the reverse of creation, so the flight database, whose Translate holds a raw
// pointer to lang_db, goes before lang_db, and sync before the flight database and the logger it
// uses.
AppServices::~AppServices() {
  web_upgrade.reset();
  service_db.reset();
  versions = {};
  flight_data.reset();
  sync.reset();
  flight_db.reset();
  zumek.reset();
  lang.reset();
  lang_db.reset();
  fw_upgrade.reset();
  fw_file.reset();
  engine.reset();
  usb.reset();
  hid.reset();
  link_platform.reset();
  loop.reset();
}

}  // namespace app
