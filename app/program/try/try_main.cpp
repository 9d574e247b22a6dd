// ZuMEK_try: the program on the simulated logger of the tests, for trying it
// without a logger on the bus (tools/try builds and starts it). A
// developer's tool: not part of the program and never installed with it.
//
// The program runs as it does for a user, with its settings file and flight
// database in its folder (the executable's, or --folder DIR), but its HID
// controller is the simulated logger: a logger holding a model with flights
// the database does not have yet, and a database seeded with other models
// and their flights at the first start. Replies come a little late, so that
// reading the flights shows its progress window.
//
// --quit-when-connected closes the window once it has been shown and the
// simulated logger has connected, prints a line saying so and exits with 0;
// closed before that, it exits with 1 (the smoke test of the test build).
#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/gui/console_notice.h"
#include "app/program/program_folder.h"
#include "app/program/startup.h"
#include "app/program/try/try_logger.h"
#include "app/windows/SimplestMenuh.h"
#include "link/tests/sim/sim_logger.h"

namespace {

namespace fs = std::filesystem;

// Closes the main window when both have happened: its window was exposed
// on the screen and the logger object reported the logger connected.
class QuitWhenConnected final : public QObject {
 public:
  QuitWhenConnected(app::TForm1& window, app::MainWindowFlightData& flights) : window_(window), flights_(flights) {}
  bool done() const { return done_; }
  void connected() {
    connected_ = true;
    quit_when_both();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_.windowHandle() != nullptr && window_.windowHandle()->isExposed()) {
      exposed_ = true;
      quit_when_both();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void quit_when_both() {
    if (!exposed_ || !connected_ || done_) return;
    done_ = true;
    const auto counts = flights_.RecordCounts();
    std::printf("ZuMEK_try: window shown and the simulated logger connected; the database holds %d models and %d flights\n",
                counts[0], counts[2]);
    std::fflush(stdout);
    // Not from inside the logger's event: the window closes once it returns.
    QMetaObject::invokeMethod(&window_, [this] { window_.close(); }, Qt::QueuedConnection);
  }

  app::TForm1& window_;
  app::MainWindowFlightData& flights_;
  bool exposed_ = false, connected_ = false, done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  const QStringList args = QApplication::arguments();
  const bool quit_when_connected = args.contains(QStringLiteral("--quit-when-connected"));
  fs::path folder = app::program_folder();
  if (const auto at = args.indexOf(QStringLiteral("--folder")); at >= 0) {
    if (at + 1 >= args.size()) {
      std::fprintf(stderr, "ZuMEK_try: --folder needs a folder\n");
      return 2;
    }
    folder = fs::path(args[at + 1].toStdString());
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  if (app::CheckExeDirWritable(folder, app::ConsoleIo::standard())) return 1;

  try {
    if (app::trial::seed_flight_database(folder))
      std::printf("ZuMEK_try: a flight database with three models created in %s\n", folder.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ZuMEK_try: the flight database could not be created: %s\n", e.what());
    return 1;
  }

  // Declared before the program, so it outlives the logger event it hooks.
  std::unique_ptr<QuitWhenConnected> quit;
  app::ProgramOptions options;
  options.folder = folder;
  options.make_hid = [](plat::EventLoop& loop) {
    auto sim = std::make_unique<logger::sim::SimLogger>(loop);
    app::trial::fill_logger(sim->state());
    sim->set_reply_delay(std::chrono::milliseconds(2));
    return sim;
  };
  app::Program program(std::move(options));
  program.start();

  if (quit_when_connected) {
    quit = std::make_unique<QuitWhenConnected>(program.main_window(), *program.services().flight_data);
    program.main_window().windowHandle()->installEventFilter(quit.get());
    logger::TZuMEK& zumek = *program.services().zumek;
    zumek.DeviceNowConnectedEvent = [window_event = zumek.DeviceNowConnectedEvent, &quit] {
      if (window_event) window_event();
      quit->connected();
    };
  }
  const int status = program.exec();
  // Closed before the logger connected: the smoke test fails.
  if (quit != nullptr && !quit->done()) return 1;
  return status;
}
