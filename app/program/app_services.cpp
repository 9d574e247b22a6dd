#include "app/program/app_services.h"

#include "platform/hid/hidapi_controller.h"

namespace app {

std::unique_ptr<plat::HidController> make_system_hid_controller(plat::EventLoop& loop) {
  return std::make_unique<plat::HidapiController>(loop);
}

AppServices::AppServices(const HidControllerFactory& make_hid) {
  loop = std::make_unique<QtEventLoop>();
  link_platform = make_link_platform(*loop);
  hid = make_hid ? make_hid(*loop) : make_system_hid_controller(*loop);
  usb = std::make_unique<logger::TKesuUSBdriver>(*link_platform);
  engine = std::make_unique<kvt::KVTMainScope>();
  fw_upgrade = std::make_unique<logger::TKesuFwUpgrade>(*usb, *link_platform, nullptr);
  fw_upgrade->Init();
  lang = std::make_unique<EnglishMessages>();
  zumek = std::make_unique<logger::TZuMEK>(*usb, *hid, *link_platform);
  zumek->SetReplyFilter(fw_upgrade.get());
  versions = InitVersionStrings();
}

AppServices::~AppServices() {
  versions = {};
  zumek.reset();
  lang.reset();
  fw_upgrade.reset();
  engine.reset();
  usb.reset();
  hid.reset();
  link_platform.reset();
  loop.reset();
}

}  // namespace app
