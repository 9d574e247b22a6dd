// The web upgrade's service against a local HTTPS server: the manifest and
// the version rule, the refusals of the transfers (each writes nothing), the
// progress rule, the checked unpacking of valid and hostile archives, and
// the real restart of an unpacked stand-in program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/upgrade/Application_upgrade.h"
#include "app/upgrade/restart.h"
#include "app/upgrade/tests/https_test_server.h"
#include "app/upgrade/tests/test_archives.h"
#include "engine/foundation/KVTExcept.h"

// The tables of cases name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace app {
namespace web_upgrade_service_test {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::EntryKind;
using test::HttpsTestServer;
using test::make_zip;
using test::TestResponse;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "app_upgrade_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

QByteArray manifest(const QString& app_rev, const QString& app_file, const QString& fw_rev, const QString& fw_file) {
  return QStringLiteral(
             "<?xml version=\"1.0\"?>\n<ZUMEK_Update>\n"
             " <ZUMEK_APP_Update><Revision>%1</Revision><File>%2</File></ZUMEK_APP_Update>\n"
             " <ZUMEK_FW_Update><Revision>%3</Revision><File>%4</File></ZUMEK_FW_Update>\n"
             "</ZUMEK_Update>\n")
      .arg(app_rev, app_file.toHtmlEscaped(), fw_rev, fw_file.toHtmlEscaped())
      .toUtf8();
}

class WebUpgradeService : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    ASSERT_TRUE(dir_.isValid());
    folder_ = fs::path(dir_.path().toStdString()) / "work";
    fs::create_directory(folder_);
  }
  // A generous time without data by default, so a busy machine never ends
  // a good transfer; the cases of a silent server pass a short one (their
  // transfers fail either way).
  WebUpgradeOptions options(bool trusted = true, int idle_timeout_ms = 20000) const {
    WebUpgradeOptions o;
    o.base_address = server_.base();
    if (trusted) o.ca_certificates = {server_.certificate()};
    o.max_download_bytes = 256 << 10;
    o.idle_timeout_ms = idle_timeout_ms;
    return o;
  }
  QCoreApplication& app_ = application();  // before the server's thread
  QTemporaryDir dir_;
  fs::path folder_;
  HttpsTestServer server_;
};

TEST_F(WebUpgradeService, VersionRule) {
  struct Case {
    const char* local;
    const char* remote;
    std::optional<bool> newer;  // nothing: the local text raises
  };
  const Case cases[] = {
      {"1.2", "1.3", true}, {"1.2", "1.10", true}, {"1.2", "1.02", false}, {"1.2", "1.2", false},
      {"1.3", "1.2", false}, {"0.0", "0.1", true}, {"0.0", "", false},     {"0.0", "1", false},
      {"0.0", "x.1", false}, {"1.2", "2.", false},  {"12", "1.3", std::nullopt}, {"1.x", "1.3", std::nullopt},
  };
  for (const Case& c : cases) {
    server_.set(QStringLiteral("/updates/ZuMEK_update.xml"),
                {200, manifest(QString::fromLatin1(c.remote), QStringLiteral("a.zip"), QString::fromLatin1(c.remote),
                               QStringLiteral("f.zip"))});
    TApp_web_upgrade web(options());
    ASSERT_TRUE(web.ReadLatestRevFromWeb(web.ManifestAddress())) << web.LastError().toStdString();
    const QString local = QString::fromLatin1(c.local);
    if (!c.newer) {
      EXPECT_THROW(web.IsNewAppRevision(local), kvt::EConvertError) << c.local;
      EXPECT_THROW(web.IsNewFwRevision(local), kvt::EConvertError) << c.local;
      continue;
    }
    EXPECT_EQ(web.IsNewAppRevision(local), *c.newer) << c.local << " / " << c.remote;
    EXPECT_EQ(web.IsNewFwRevision(local), *c.newer) << c.local << " / " << c.remote;
  }
  int number = 0;
  EXPECT_TRUE(TApp_web_upgrade::ConvertVersionStringToNumber(QStringLiteral("1.05"), number));
  EXPECT_EQ(number, 105);
  EXPECT_TRUE(TApp_web_upgrade::ConvertVersionStringToNumber(QStringLiteral("1.20"), number));
  EXPECT_EQ(number, 120);
}

// A manifest `File` that is not a bare name is never used: its part has no
// newer version. A missing element is an empty text.
TEST_F(WebUpgradeService, ManifestFileMustBeABareName) {
  const char* const refused[] = {"../x.zip", "/tmp/x.zip", "sub/x.zip", "..", ".", "", "a\\x.zip", "x\x01.zip"};
  for (const char* name : refused) {
    server_.set(QStringLiteral("/updates/ZuMEK_update.xml"),
                {200, manifest(QStringLiteral("9.9"), QString::fromLatin1(name), QStringLiteral("9.9"),
                               QString::fromLatin1(name))});
    TApp_web_upgrade web(options());
    // A control character is not even well-formed XML; either way, no update.
    web.ReadLatestRevFromWeb(web.ManifestAddress());
    EXPECT_FALSE(web.IsNewAppRevision(QStringLiteral("1.0"))) << name;
    EXPECT_FALSE(web.IsNewFwRevision(QStringLiteral("0.0"))) << name;
  }
  server_.set(QStringLiteral("/updates/ZuMEK_update.xml"),
              {200, "<ZUMEK_Update><ZUMEK_FW_Update><Revision>2.1</Revision></ZUMEK_FW_Update></ZUMEK_Update>"});
  TApp_web_upgrade web(options());
  ASSERT_TRUE(web.ReadLatestRevFromWeb(web.ManifestAddress()));
  EXPECT_EQ(web.GetFwRevisionString(), QStringLiteral("2.1"));
  EXPECT_EQ(web.GetAppRevisionString(), QString());
  EXPECT_EQ(web.GetFwFileName(), QString());
  EXPECT_FALSE(web.IsNewFwRevision(QStringLiteral("0.0")));
}

// Every failing transfer returns false, keeps the previous manifest and
// writes nothing; the plain-http address is not even requested.
TEST_F(WebUpgradeService, RefusedTransfersWriteNothing) {
  const QByteArray good = manifest(QStringLiteral("1.3"), QStringLiteral("a.zip"), QStringLiteral("0.5"),
                                   QStringLiteral("f.zip"));
  server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, good});
  QTcpServer down;
  ASSERT_TRUE(down.listen(QHostAddress::LocalHost, 0));
  const quint16 down_port = down.serverPort();
  down.close();
  const QByteArray big(300 << 10, 'x');
  struct Case {
    const char* what;
    TestResponse response;
    bool trusted = true;
    QString address;  // default: the server's /f
    bool silent = false;  // the server falls silent: a short time without data
  };
  std::vector<Case> cases = {
      {"404", {404, "gone"}},
      {"redirect to http",
       {302, {}, false, -1, -1, QStringLiteral("http://127.0.0.1:%1/f").arg(server_.port()).toLatin1()}},
      {"untrusted certificate", {200, "data"}, false},
      {"length above the cap", {200, big}},
      {"chunked past the cap", {200, big, true}},
      {"server stops sending", {200, QByteArray(100 << 10, 'y'), false, -1, 50 << 10}, true, QString(), true},
      {"server stops sending chunks", {200, QByteArray(100 << 10, 'y'), true, -1, 50 << 10}, true, QString(), true},
      {"plain http", {200, "data"}, true, QStringLiteral("http://127.0.0.1:%1/f").arg(server_.port())},
      {"server down", {200, "data"}, true, QStringLiteral("https://127.0.0.1:%1/f").arg(down_port)},
  };
  for (Case& c : cases) {
    server_.set(QStringLiteral("/f"), c.response);
    TApp_web_upgrade web(options(c.trusted, c.silent ? 300 : 20000));
    ASSERT_TRUE(TApp_web_upgrade(options()).ReadLatestRevFromWeb(web.ManifestAddress()));
    const int before = server_.requests();
    const QString address = c.address.isEmpty() ? server_.base() + QStringLiteral("f") : c.address;
    EXPECT_FALSE(web.DownloadFileFromWeb(address, folder_ / "f.zip")) << c.what;
    EXPECT_TRUE(listing(folder_).empty()) << c.what;
    if (c.address.startsWith(QLatin1String("http:"))) {
      EXPECT_EQ(server_.requests(), before) << c.what;
    }
    // The same failures on the manifest keep the one read before. With the
    // short time without data a busy machine may end even a good read, so
    // that read is tried a bounded number of times.
    bool read = false;
    for (int attempt = 0; attempt < (c.silent ? 20 : 1) && !read; ++attempt)
      read = web.ReadLatestRevFromWeb(web.ManifestAddress());
    ASSERT_TRUE(read || !c.trusted);
    server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), c.response);
    const QString manifest_address = c.address.isEmpty() ? web.ManifestAddress() : c.address;
    EXPECT_FALSE(web.ReadLatestRevFromWeb(manifest_address)) << c.what;
    if (c.trusted) {
      EXPECT_EQ(web.GetAppRevisionString(), QStringLiteral("1.3")) << c.what;
    }
    server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, good});
  }
  server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, "<not xml"});
  TApp_web_upgrade web(options());
  ASSERT_TRUE(web.ReadLatestRevFromWeb(web.ManifestAddress()) == false);
  server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, good});
  ASSERT_TRUE(web.ReadLatestRevFromWeb(web.ManifestAddress()));
  server_.set(QStringLiteral("/updates/ZuMEK_update.xml"), {200, "<not xml"});
  EXPECT_FALSE(web.ReadLatestRevFromWeb(web.ManifestAddress()));
  EXPECT_EQ(web.GetAppRevisionString(), QStringLiteral("1.3"));
}

// The gauge rises to 100 for an answer with a length; a chunked answer
// leaves it alone. The file arrives whole.
TEST_F(WebUpgradeService, DownloadProgressAndFile) {
  QByteArray body(3 << 20, '\0');
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  for (bool chunked : {false, true}) {
    server_.set(QStringLiteral("/updates/a.zip"), {200, body, chunked});
    WebUpgradeOptions o = options();
    o.max_download_bytes = 4 << 20;
    o.idle_timeout_ms = 20000;
    TApp_web_upgrade web(o);
    std::vector<int> seen;
    web.OnProgress = [&](int p) { seen.push_back(p); };
    const fs::path target = folder_ / "a.zip";
    ASSERT_TRUE(web.DownloadFileFromWeb(web.UpdateFileAddress(QStringLiteral("a.zip")), target))
        << web.LastError().toStdString();
    QFile file(QString::fromStdString(target.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    if (chunked) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_GE(seen.size(), 2u);
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_LT(seen.front(), 100);
      EXPECT_EQ(seen.back(), 100);
    }
    EXPECT_EQ(listing(folder_), std::vector<std::string>{"a.zip"});
    fs::remove(target);
  }
}

TEST_F(WebUpgradeService, ValidArchiveUnpacksWithModes) {
  const fs::path zip = fs::path(dir_.path().toStdString()) / "a.zip";
  {
    QFile f(QString::fromStdString(zip.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(make_zip({{"ZuMEK", "#!/bin/sh\n"}, {"doc/", {}, EntryKind::Folder}, {"doc/readme.txt", "hello"}}));
  }
  std::ofstream(folder_ / "ZuMEK") << "old";
  TApp_web_upgrade web(options());
  const ZipExtractResult r = web.UnzipAllZipFile(zip, folder_, "ZuMEK", "ZuMEK");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(listing(folder_), (std::vector<std::string>{"ZuMEK", "doc", "doc/readme.txt"}));
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "ZuMEK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((folder_ / "doc/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The required file must be there: else nothing is written.
  fs::remove_all(folder_ / "doc");
  const ZipExtractResult missing = web.UnzipAllZipFile(zip, folder_, "ZuMEK", "ZUMEK_FW_App_1.2.fw");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(listing(folder_), std::vector<std::string>{"ZuMEK"});
}

// Hostile archives are refused whole, before anything is written, and
// nothing appears outside the folder.
TEST_F(WebUpgradeService, HostileArchivesAreRefused) {
  const fs::path root = dir_.path().toStdString();
  const fs::path outside = root / "outside";
  fs::create_directory(outside);
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    bool plant_link = false;
  };
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok.txt", "a"}, {"../evil", "x"}}},
      {"absolute", {{"ok.txt", "a"}, {"/abs", "x"}}},
      {"inner dot-dot", {{"ok.txt", "a"}, {"a/../../evil", "x"}}},
      {"backslashes", {{"ok.txt", "a"}, {"a\\..\\evil", "x"}}},
      {"colon", {{"ok.txt", "a"}, {"c:evil", "x"}}},
      {"symbolic link", {{"ok.txt", "a"}, {"link", "../outside", EntryKind::Link}}},
      {"device", {{"ok.txt", "a"}, {"dev", "", EntryKind::Device}}},
      {"planted link", {{"ok.txt", "a"}, {"target.txt", "x"}}, true},
      {"a name both a folder and a file", {{"a/b", "x"}, {"a", "y"}}},
      {"bomb", {{"ok.txt", QByteArray(1 << 20, '\0')}}},
      {"not a zip", {}},
  };
  TApp_web_upgrade web(options());
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    if (c.plant_link) fs::create_symlink(outside / "planted", folder_ / "target.txt");
    const fs::path zip = root / "h.zip";
    {
      QFile f(QString::fromStdString(zip.string()));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.entries.empty() ? QByteArray("PK\x03\x04 not really") : make_zip(c.entries));
    }
    const ZipExtractResult r = web.UnzipAllZipFile(zip, folder_, "ZuMEK", "");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_EQ(listing(folder_), c.plant_link ? std::vector<std::string>{"target.txt"} : std::vector<std::string>{})
        << c.what;
    EXPECT_TRUE(listing(outside).empty()) << c.what;
    EXPECT_FALSE(fs::exists(root / "evil")) << c.what;
    EXPECT_FALSE(fs::exists("/abs")) << c.what;
  }
}

TEST_F(WebUpgradeService, MoveAsideNeverReplaces) {
  std::ofstream(folder_ / "ZuMEK") << "exe";
  std::string error;
  ASSERT_TRUE(MoveFileNoReplace(folder_ / "ZuMEK", folder_ / "ZuMEK.bak", error));
  std::ofstream(folder_ / "ZuMEK") << "exe2";
  EXPECT_FALSE(MoveFileNoReplace(folder_ / "ZuMEK", folder_ / "ZuMEK.bak", error));
  EXPECT_FALSE(error.empty());
  std::ifstream bak(folder_ / "ZuMEK.bak");
  std::string text;
  bak >> text;
  EXPECT_EQ(text, "exe");
}

// The real restart starts an unpacked stand-in program by its absolute
// path; the program writes a marker file.
TEST_F(WebUpgradeService, RestartStartsTheUnpackedProgram) {
  const fs::path marker = fs::path(dir_.path().toStdString()) / "marker";
  const QByteArray script = "#!/bin/sh\necho started > '" + QByteArray::fromStdString(marker.string()) + "'\n";
  const fs::path zip = fs::path(dir_.path().toStdString()) / "app.zip";
  {
    QFile f(QString::fromStdString(zip.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(make_zip({{"ZuMEK", script}}));
  }
  TApp_web_upgrade web(options());
  ASSERT_TRUE(web.UnzipAllZipFile(zip, folder_, "ZuMEK", "ZuMEK").ok);
  ProcessRestarter restarter;
  std::string error;
  EXPECT_FALSE(restarter.Restart("ZuMEK", error));
  ASSERT_TRUE(restarter.Restart(folder_ / "ZuMEK", error)) << error;
  // The started program is this process's only child: its end is awaited,
  // then its marker must be there.
  int status = 0;
  ASSERT_GT(::waitpid(-1, &status, 0), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(marker);
  std::string word;
  const bool seen = static_cast<bool>(in >> word) && word == "started";
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace web_upgrade_service_test
}  // namespace app
