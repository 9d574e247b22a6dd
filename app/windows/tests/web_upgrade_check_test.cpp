// The main window's web check against a local HTTPS server: the questions
// and downloads as the options say, a whole upgrade of both parts up to the
// restart, and the failures that leave the executable and the remembered
// firmware revision as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/gui/dialogs.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/tests/window_test_util.h"
#include "app/upgrade/Application_upgrade.h"
#include "app/upgrade/restart.h"
#include "app/upgrade/tests/https_test_server.h"
#include "app/upgrade/tests/test_archives.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/WebUpgradeDownloadF.h"
#include "app/windows/tests/window_fixture.h"
#include "link/tests/sim/sim_logger.h"

// The tables of cases name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace app {
namespace web_upgrade_check_test {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::make_zip;
using test::TestResponse;

class RecordingRestarter final : public AppRestarter {
 public:
  // Records each executable path it is asked to restart and reports success without starting
  // anything, so a test counts restarts: the whole upgrade expects one path and every failure case
  // none; the error text is never filled.
  bool Restart(const fs::path& path, std::string&) override {
    paths.push_back(path);
    return true;
  }
  std::vector<fs::path> paths;
};

// Reads the whole file into a string; a file that does not exist gives an empty string, because
// nothing is inserted from the unopened stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rig is a base, so the event loop, platform, simulated logger, USB driver and recorded boxes
// are made before every member here and outlive them.
class WebCheckTest : public ::testing::Test, protected SimulatedLoggerRig {
 protected:
  // Each test gets a fresh temporary root holding only "program"; the failure test relies on that
  // when it checks that nothing appears beside the folder.
  WebCheckTest() {
    root_ = make_temp_folder("zumek-web");
    folder_ = root_ / "program";
    fs::create_directory(folder_);
    sim_.unplug();
  }
  // The main window goes first, before the download window and logger object it was handed; the
  // folder is removed with an error code so a failed removal does not throw from the destructor.
  ~WebCheckTest() override {
    window_.reset();
    download_.reset();
    zumek_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The file names are HTML-escaped so that names such as "x\x01.zip" or ones holding '<' or '&'
  // reach the service as written; the revisions go in raw.
  void serve_manifest(const char* app_rev, const char* app_file, const char* fw_rev, const char* fw_file) {
    server_.set(QStringLiteral("/updates/ZuMEK_update.xml"),
                {200, QStringLiteral("<ZUMEK_Update><ZUMEK_APP_Update><Revision>%1</Revision><File>%2</File>"
                                     "</ZUMEK_APP_Update><ZUMEK_FW_Update><Revision>%3</Revision><File>%4</File>"
                                     "</ZUMEK_FW_Update></ZUMEK_Update>")
                          .arg(QString::fromLatin1(app_rev), QString::fromLatin1(app_file).toHtmlEscaped(),
                               QString::fromLatin1(fw_rev), QString::fromLatin1(fw_file).toHtmlEscaped())
                          .toUtf8()});
  }
  // The app archive holds one small shell script named ZuMEK; the firmware archive holds the .fw
  // file plus, when padding is given, a "notes.bin" entry that makes it larger.
  void serve_archives(bool chunked_fw = false, QByteArray fw_padding = {}) {
    server_.set(QStringLiteral("/updates/app.zip"), {200, make_zip({{"ZuMEK", "#!/bin/sh\nexit 0\n"}})});
    std::vector<ArchiveEntry> fw = {{"ZUMEK_FW_App_2.5.fw", "firmware"}};
    if (!fw_padding.isEmpty()) fw.push_back({"notes.bin", fw_padding});
    server_.set(QStringLiteral("/updates/fw.zip"), {200, make_zip(fw, true), chunked_fw});
  }
  // The window with its options (ask app, auto app, ask fw, auto fw).
  void create_window(std::array<bool, 4> options, const char* app_version = "1.2") {
    // Settings use CRLF lines and the booleans print as 0 or 1, so {false, true, false, true}
    // gives AskForAppDownload=0, AutoDownloadAppFromWeb=1, AskForFWDownload=0,
    // AutoDownloadFWFromWeb=1.
    std::ofstream(folder_ / "ZuMEK.ini")
        << "[Settings]\r\nAskForAppDownload=" << options[0] << "\r\nAutoDownloadAppFromWeb=" << options[1]
        << "\r\nAskForFWDownload=" << options[2] << "\r\nAutoDownloadFWFromWeb=" << options[3] << "\r\n";
    // The content "old program" lets a test tell whether the executable was replaced or moved
    // aside.
    std::ofstream(folder_ / "ZuMEK") << "old program";
    download_.reset();
    window_.reset();
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
    MainWindowDeps deps{usb_, *zumek_, *platform_, lang_};
    deps.settings_path = (folder_ / "ZuMEK.ini").string();
    deps.AppVersion = app_version;
    deps.AppBuild = "1.2.0.1";
    window_ = std::make_unique<TForm1>(deps);
    // With the timer stopped, the check runs only when a test clicks the button or starts the
    // timer itself.
    window_->TimerWebUpgradeCheck->stop();
    download_ = std::make_unique<TFormWebUpgradeDownload>(window_.get());
    attach_service();
    window_->show();
  }
  // A new service for the window, with the options `change` makes.
  void attach_service(const std::function<void(WebUpgradeOptions&)>& change = nullptr) {
    WebUpgradeOptions o;
    o.base_address = server_.base();
    o.ca_certificates = {server_.certificate()};
    o.idle_timeout_ms = 20000;
    if (change) change(o);
    service_ = std::make_unique<TApp_web_upgrade>(o);
    WebUpgradeParts parts;
    parts.service = service_.get();
    parts.window = download_.get();
    parts.restarter = &restarter_;
    // Counts calls instead of closing anything; the whole upgrade expects exactly one.
    parts.close_databases = [this] { ++databases_closed_; };
    parts.executable = folder_ / "ZuMEK";
    parts.folder = folder_;
    // No pause before the restart step, so the recording restarter is called at once.
    parts.restart_wait_ms = 0;
    window_->set_web_upgrade(parts);
  }
  // True when any request so far, in any case of the test, asked for `path`.
  bool requested(const char* path) const { return server_.paths().contains(QString::fromLatin1(path)); }
  // Sorted, so a comparison does not depend on the order the directory lists its entries in.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  EnglishMessages lang_;
  test::HttpsTestServer server_;
  RecordingRestarter restarter_;
  int databases_closed_ = 0;
  fs::path root_, folder_;
  std::unique_ptr<logger::TZuMEK> zumek_;
  std::unique_ptr<TForm1> window_;
  std::unique_ptr<TFormWebUpgradeDownload> download_;
  std::unique_ptr<TApp_web_upgrade> service_;
};

TEST_F(WebCheckTest, QuestionsAndDownloadsFollowTheOptions) {
  const QString ask_app = QStringLiteral("Download the new application upgrade from internet?");
  const QString ask_fw = QStringLiteral("Download the new firmware upgrade from internet?");
  struct Case {
    const char* what;
    std::array<bool, 4> options;
    std::deque<BoxAnswer> answers;
    QStringList questions;
    bool app, fw;
  };
  // Options are (ask app, auto app, ask fw, auto fw). In "asked app declined despite auto" both
  // app options are on and the answer is No: the question is shown and no app archive is fetched,
  // so a refusal wins over the automatic option.
  const std::vector<Case> cases = {
      {"all off: no request", {false, false, false, false}, {}, {}, false, false},
      {"asked app declined despite auto", {true, true, false, false}, {BoxAnswer::No}, {ask_app}, false, false},
      {"auto app without a question", {false, true, false, false}, {}, {}, true, false},
      {"asked firmware accepted", {false, false, true, false}, {BoxAnswer::Yes}, {ask_fw}, false, true},
      {"auto firmware, app asked and declined", {true, false, false, true}, {BoxAnswer::No}, {ask_app}, false, true},
      {"both asked, both declined", {true, false, true, false}, {BoxAnswer::No, BoxAnswer::No}, {ask_app, ask_fw},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve_manifest("1.3", "app.zip", "2.5", "fw.zip");
    serve_archives();
    // The server's request list spans all cases, so the paths of this case are the ones after
    // `before`.
    const int before = server_.requests();
    boxes_.boxes.clear();
    boxes_.box_answers = c.answers;
    restarter_.paths.clear();
    create_window(c.options);
    window_->outButtonReadRevWebClick();
    EXPECT_EQ(boxes_.texts(), c.questions);
    const QStringList paths = server_.paths().mid(before);
    // When every option is off, not even the manifest may be requested.
    if (c.options == std::array<bool, 4>{}) {
      EXPECT_TRUE(paths.isEmpty());
    }
    EXPECT_EQ(paths.contains(QStringLiteral("/updates/app.zip")), c.app);
    EXPECT_EQ(paths.contains(QStringLiteral("/updates/fw.zip")), c.fw);
    // Only a downloaded app leads to a restart, and then exactly one.
    EXPECT_EQ(restarter_.paths.size(), c.app ? 1u : 0u);
    // The remembered firmware revision takes the manifest's 2.5 only when the firmware archive was
    // fetched; otherwise it stays at "0.0".
    EXPECT_EQ(window_->ZuMEK_FW_last_revision, c.fw ? "2.5" : "0.0");
    // The next case starts from a folder holding only the files create_window writes.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
  }
}

TEST_F(WebCheckTest, WholeUpgradeOfBothParts) {
  serve_manifest("1.3", "app.zip", "2.5", "fw.zip");
  // 2 << 20 is 2 MiB of bytes that vary with their index, making a large firmware archive whose
  // download shows values short of 100.
  QByteArray padding(2 << 20, '\0');
  for (qsizetype i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>((i * 131) ^ (i >> 9));
  serve_archives(false, padding);
  create_window({false, true, false, true});
  std::vector<int> gauge;
  QStringList captions;
  bool shot = false;
  // The picture is taken at the firmware download's first step short of
  // 100: how far the data had come then depends on how the transfer was cut
  // into pieces, so any value strictly between 0 and 100 is mid-way.
  QObject::connect(download_->sGauge1, &QProgressBar::valueChanged, [&](int v) {
    // Each value is kept with the window title at that moment, since the title names the archive
    // being fetched.
    gauge.push_back(v);
    captions.push_back(download_->windowTitle());
    if (!shot && v > 0 && v < 100 && download_->windowTitle().endsWith(QLatin1String("fw.zip"))) {
      shot = true;
      // Painted before the grab so the picture shows the value just set.
      download_->repaint();
      test::save_screenshot(test::grab_mapped_window(download_.get()), QStringLiteral("web_upgrade_download_midway"));
    }
  });
  window_->outButtonReadRevWebClick();
  QStringList steps;
  // Pairs every value with its title for the failure message below.
  for (std::size_t i = 0; i < gauge.size(); ++i) steps << QString::number(gauge[i]) + QLatin1Char(' ') + captions[i];
  EXPECT_TRUE(shot) << steps.join(QLatin1String(" | ")).toStdString();
  ASSERT_FALSE(gauge.empty());
  EXPECT_EQ(gauge.back(), 100);
  EXPECT_TRUE(captions.contains(QStringLiteral("Web upgrade download in progress... - fw.zip")));
  // After both parts the download window shows the restart title and is hidden.
  EXPECT_EQ(download_->windowTitle(), QStringLiteral("Application is restarting..."));
  EXPECT_FALSE(download_->isVisible());
  // The executable moved aside, the new one unpacked executable, the
  // archives gone, the firmware file there.
  EXPECT_EQ(files(), (std::vector<std::string>{"ZUMEK_FW_App_2.5.fw", "ZuMEK", "ZuMEK.bak", "ZuMEK.ini", "notes.bin"}));
  EXPECT_EQ(read_file(folder_ / "ZuMEK.bak"), "old program");
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "ZuMEK").c_str(), &st), 0);
  // Only the permission bits are compared: the unpacked program must be 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(databases_closed_, 1);
  EXPECT_FALSE(window_->isVisible());
  ASSERT_EQ(restarter_.paths.size(), 1u);
  // The restart is asked for the program's own path, given absolute.
  EXPECT_EQ(restarter_.paths[0], folder_ / "ZuMEK");
  EXPECT_TRUE(restarter_.paths[0].is_absolute());
  // The new firmware revision is written to the settings file, not only held by the window.
  EXPECT_NE(read_file(folder_ / "ZuMEK.ini").find("ZuMEK_FW_last_revision=2.5"), std::string::npos);
}

TEST_F(WebCheckTest, ChunkedAnswerLeavesTheGauge) {
  // The manifest's app revision 1.0 is below the window's 1.2, so only the firmware part is
  // fetched.
  serve_manifest("1.0", "app.zip", "2.5", "fw.zip");
  serve_archives(true, QByteArray(1 << 20, 'p'));
  create_window({false, false, false, true});
  // Set before connecting, so only later changes reach `gauge`; a chunked answer gives no total,
  // and the test expects no change at all while the download still completes.
  download_->SetProgress(0);
  std::vector<int> gauge;
  QObject::connect(download_->sGauge1, &QProgressBar::valueChanged, [&](int v) { gauge.push_back(v); });
  window_->outButtonReadRevWebClick();
  EXPECT_TRUE(gauge.empty());
  EXPECT_EQ(window_->ZuMEK_FW_last_revision, "2.5");
}

// Failures of either part: the executable stays under its name, nothing
// restarts, the remembered revision stays; nothing lands outside the folder.
TEST_F(WebCheckTest, FailuresKeepTheProgramAndTheRevision) {
  // Listening on port 0 takes a free port; closing it at once leaves an address that refuses
  // connections.
  QTcpServer down;
  ASSERT_TRUE(down.listen(QHostAddress::LocalHost, 0));
  const QString down_base = QStringLiteral("https://127.0.0.1:%1/").arg(down.serverPort());
  down.close();
  // The HTTPS server's own port, but addressed over plain http.
  const QString http_base = QStringLiteral("http://127.0.0.1:%1/").arg(server_.port());
  // 100 << 10 is 100 KiB, above the 64 << 10 (64 KiB) cap that two cases set.
  const QByteArray big(100 << 10, 'b');
  auto zip = [](std::vector<ArchiveEntry> entries) { return TestResponse{200, make_zip(entries)}; };
  // Returns its argument unchanged, giving each lambda the std::function type of the `change`
  // field.
  auto options = [](std::function<void(WebUpgradeOptions&)> f) { return f; };
  const std::vector<std::string> untouched = {"ZuMEK", "ZuMEK.ini"};
  struct Case {
    const char* what;
    const char* file;      // both parts' archive name in the manifest
    TestResponse archive;  // the answer for it
    std::function<void(WebUpgradeOptions&)> change;
    std::vector<std::string> left;  // the folder's files afterwards (default: untouched)
    bool plant_backup = false;
    bool plant_link = false;  // "notes.txt" a link to a file outside
    QByteArray manifest;      // served instead of the usual one
  };
  const std::vector<Case> cases = {
      {.what = "file with a folder", .file = "../x.zip"},
      {.what = "absolute file", .file = "/tmp/x.zip"},
      {.what = "file in a sub-folder", .file = "sub/x.zip"},
      {.what = "dot-dot", .file = ".."},
      {.what = "empty", .file = ""},
      {.what = "control character", .file = "x\x01.zip"},
      {.what = "manifest not XML", .file = "x.zip", .manifest = "<not xml"},
      {.what = "archive named as the settings file", .file = "ZuMEK.ini"},
      {.what = "archive named as the executable", .file = "ZuMEK"},
      {.what = "plain-http base address", .file = "x.zip",
       .change = options([&](WebUpgradeOptions& o) { o.base_address = http_base; })},
      {.what = "untrusted certificate", .file = "x.zip",
       .change = options([](WebUpgradeOptions& o) { o.ca_certificates.clear(); })},
      {.what = "server down", .file = "x.zip",
       .change = options([&](WebUpgradeOptions& o) { o.base_address = down_base; })},
      {.what = "404", .file = "x.zip", .archive = {404, "gone"}},
      {.what = "redirect to http", .file = "x.zip",
       .archive = {302, {}, false, -1, -1, (http_base + QStringLiteral("updates/y.zip")).toLatin1()}},
      {.what = "length above the cap", .file = "x.zip", .archive = {200, big},
       .change = options([](WebUpgradeOptions& o) { o.max_download_bytes = 64 << 10; })},
      {.what = "chunked past the cap", .file = "x.zip", .archive = {200, big, true},
       .change = options([](WebUpgradeOptions& o) { o.max_download_bytes = 64 << 10; })},
      // Any length of silence ends in the same failure, so a short one.
      {.what = "server stops sending", .file = "x.zip", .archive = {200, big, false, -1, 50 << 10},
       .change = options([](WebUpgradeOptions& o) { o.idle_timeout_ms = 300; })},
      // Every hostile archive takes the same way as this one and the link
      // (the service's tests hold each kind).
      {.what = "dot-dot entry", .file = "x.zip", .archive = zip({{"../evil", "x"}, {"ZuMEK", "y"}})},
      {.what = "link entry", .file = "x.zip",
       .archive = zip({{"link", "../evil", test::EntryKind::Link}, {"ZuMEK", "y"}})},
      {.what = "entry onto a planted link", .file = "x.zip", .archive = zip({{"ZuMEK", "y"}, {"notes.txt", "x"}}),
       .left = {"ZuMEK", "ZuMEK.ini", "notes.txt"}, .plant_link = true},
      {.what = "invalid zip", .file = "x.zip", .archive = {200, "PK not a zip"}},
      {.what = "existing backup", .file = "x.zip", .archive = zip({{"ZuMEK", "new"}}),
       .left = {"ZuMEK", "ZuMEK.bak", "ZuMEK.ini", "x.zip"}, .plant_backup = true},
  };
  // One window for all cases; each case gets its own service and a folder
  // holding the executable and the settings file.
  create_window({false, true, false, true});
  // Captured once after the window wrote it; every case restores it and expects it unchanged
  // afterwards.
  const std::string settings = read_file(folder_ / "ZuMEK.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(folder_ / "ZuMEK.ini") << settings;
    std::ofstream(folder_ / "ZuMEK") << "old program";
    // With a planted backup the firmware part is named "y.zip", so only the app part takes the
    // case's x.zip.
    serve_manifest("1.3", c.file, "2.5", c.plant_backup ? "y.zip" : c.file);
    if (!c.manifest.isEmpty()) server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, c.manifest});
    server_.set(QStringLiteral("/updates/x.zip"), c.archive);
    // Archive names that match files in the folder are still answered with a valid archive, so
    // those cases cannot fail merely because the server has nothing to send.
    for (const char* taken : {"/updates/ZuMEK.ini", "/updates/ZuMEK"})
      server_.set(QString::fromLatin1(taken), {200, make_zip({{"ZuMEK", "new"}, {"ZUMEK_FW_App_2.5.fw", "fw"}})});
    // A new service per case, built after the defaults with the case's overrides.
    attach_service(c.change);
    if (c.plant_backup) std::ofstream(folder_ / "ZuMEK.bak") << "older";
    // The link points at a file in the root that does not exist; writing through it would create
    // "outside.txt" beside the folder, which the check below rejects.
    if (c.plant_link) fs::create_symlink(root_ / "outside.txt", folder_ / "notes.txt");
    window_->outButtonReadRevWebClick();
    // No restart, the executable still holding "old program", and the revision still at "0.0".
    EXPECT_TRUE(restarter_.paths.empty());
    EXPECT_EQ(read_file(folder_ / "ZuMEK"), "old program");
    EXPECT_EQ(window_->ZuMEK_FW_last_revision, "0.0");
    EXPECT_EQ(files(), c.left.empty() ? untouched : c.left);
    EXPECT_EQ(read_file(folder_ / "ZuMEK.ini"), settings);
    // Nothing beside the program's folder.
    std::vector<std::string> outside;
    // The root must still hold only "program", whatever the archive tried.
    for (const auto& e : fs::directory_iterator(root_)) outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"program"});
    fs::remove_all(folder_);
    fs::create_directory(folder_);
  }
}

TEST_F(WebCheckTest, LocalVersionWithoutPointEndsTheCheck) {
  serve_manifest("1.3", "app.zip", "2.5", "fw.zip");
  serve_archives();
  create_window({false, true, false, true}, "12");
  // An interval of 0 makes the timer fire on the next pass of the event loop.
  window_->TimerWebUpgradeCheck->start(0);
  // The timer's tick stops the timer and runs the check; an error box ends it.
  while (window_->TimerWebUpgradeCheck->isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  // "12" has no point in it; the single error box reports it as not a valid integer value, and
  // neither archive is requested.
  EXPECT_TRUE(boxes_.boxes[0].text.contains(QStringLiteral("not a valid integer value")));
  EXPECT_FALSE(window_->TimerWebUpgradeCheck->isActive());
  EXPECT_FALSE(requested("/updates/app.zip"));
  EXPECT_FALSE(requested("/updates/fw.zip"));
}

}  // namespace
}  // namespace web_upgrade_check_test
}  // namespace app
