// The database window's exports without the window: the models grid as
// TXT and CSV in two view modes and two languages, and a service table,
// compared byte for byte with the expected files beside this test; an
// empty dataset writes nothing; a failure part way leaves the previous
// file as it was and no temporary file behind.
#include "app/db/grid_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/db/ZuMEKserviceDatabase.h"
#include "app/db/tests/app_db_test_util.h"
#include "engine/foundation/format_settings.h"
#include "engine/query/KVTQuery.h"

namespace app {
namespace grid_export_test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path expected_file(const std::string& name) {
  return fs::path(KVT_EXPORT_EXPECTED_DIR) / name;
}

// The window's models query.
constexpr const char16_t* kModelsSQL =
    u"SELECT Name, UsedSince, Type, ID, IDHEX, AddedStarts, AddedTime, PilotName, PilotResidence, "
    u"PilotEmail, PilotPhone  FROM tModels ORDER BY Name GROUP BY ID;\n\r";

kvt::FormatSettings czech_like_settings() {
  kvt::FormatSettings s;
  s.DecimalSeparator = u',';
  s.DateSeparator = u'.';
  s.ShortDateFormat = u"d/m/yyyy";
  s.LongTimeFormat = u"h:nn:ss";
  return s;
}

class GridExport : public test::FlightDbFixture {
 protected:
  void SetUp() override {
    open();
    // A name with a tab, one with Czech letters and one with a letter the
    // code page lacks; purchase dates at midnight and in the afternoon.
    struct M { double created; const char16_t* name; int type; double used; int starts; };
    const M models[] = {
        {45092.123456, u"Glider\tTwo", 4, 45000.0, 3},
        {44562.75, u"\u010C\u00e1p", 1, 44900.5625, 0},
        {45200.3, u"\u03A9mega", 0, 45100.0, 12},
    };
    for (const M& m : models) {
      data_.Model.UsedSince = m.used;
      data_.Model.AddedStarts = static_cast<std::uint16_t>(m.starts);
      data_.Model.AddedTimeMin = static_cast<std::uint16_t>(m.starts * 10);
      data_.Pilot.Name = u"Jan";
      data_.Pilot.eMail = u"jan@example.org";
      store_model(m.created, m.name, m.type);
    }
    query_ = std::make_unique<kvt::TKVTQuery>();
    query_->SetDatabaseName(kFlightDbName);
    query_->SQL().Add(kModelsSQL);
    query_->Open();
  }
  void TearDown() override { query_.reset(); }

  // Columns 0..10 with the titles given, visible by the mode's list.
  static std::vector<ExportColumn> columns(const std::vector<std::u16string>& titles,
                                           const std::vector<int>& shown) {
    std::vector<ExportColumn> out;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      bool v = false;
      for (int s : shown) v = v || s == static_cast<int>(i);
      out.push_back({titles[i], v});
    }
    return out;
  }

  kvt::ScopedFormatSettings settings_{czech_like_settings()};
  std::unique_ptr<kvt::TKVTQuery> query_;
};

const std::vector<std::u16string> kEnglish = {
    u"Model name", u"Bought", u"Model type", u"ID", u"IDHEX", u"Added starts", u"Added time",
    u"Pilot name", u"Pilot residence", u"Pilot e-mail", u"Pilot phone"};
const std::vector<std::u16string> kGerman = {
    u"Modellname", u"Gekauft", u"Modelltyp", u"ID", u"IDHEX", u"Zus\u00e4tzliche Starts",
    u"Zus\u00e4tzliche Zeit", u"Pilotname", u"Wohnort", u"E-Mail", u"Telefon"};
const std::vector<int> kBasic = {0, 1, 2};
const std::vector<int> kExpert = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10};

TEST_F(GridExport, ModelsAsTxtAndCsvMatchTheExpectedFiles) {
  struct Case {
    const char* file;
    bool csv;
    const std::vector<std::u16string>& titles;
    const std::vector<int>& shown;
  };
  const Case cases[] = {
      {"models_basic_en.txt", false, kEnglish, kBasic},
      {"models_expert_de.txt", false, kGerman, kExpert},
      {"models_basic_en.csv", true, kEnglish, kBasic},
      {"models_expert_de.csv", true, kGerman, kExpert},
  };
  query_->Next();  // the grid's record, which the exports leave alone
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = dir_.path(c.file);
    const auto cols = columns(c.titles, c.shown);
    ASSERT_TRUE(c.csv ? ExportCSV(*query_, cols, out) : ExportTXT(*query_, cols, out));
    EXPECT_EQ(read_file(out), read_file(expected_file(c.file)));
  }
  EXPECT_EQ(query_->Fields(0).AsWideString(), u"Glider\tTwo");
}

TEST_F(GridExport, AnEmptyDataSetWritesNoFile) {
  query_->Close();
  query_->SQL().Clear();
  query_->SQL().Add(u"SELECT * FROM tModels WHERE Type=99;\n\r");
  query_->Open();
  const std::string out = dir_.path("empty.txt");
  EXPECT_FALSE(ExportTXT(*query_, columns(kEnglish, kBasic), out));
  EXPECT_FALSE(ExportCSV(*query_, columns(kEnglish, kBasic), out));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(GridExport, AFailurePartWayLeavesThePreviousFileAndNoTemporaryFile) {
  // A purchase date past the year 9999 cannot be written as a date; it is
  // the last record read, so earlier records were already written out.
  data_.Model.UsedSince = 3.0e6;
  store_model(45300.5, u"\u017Dluva", 2);
  query_->Close();
  query_->Open();
  const std::string out = dir_.path("models.txt");
  { std::ofstream(out, std::ios::binary) << "previous\r\n"; }
  EXPECT_ANY_THROW(ExportTXT(*query_, columns(kEnglish, kBasic), out));
  EXPECT_EQ(read_file(out), "previous\r\n");
  // A folder that does not exist: nothing is made.
  const std::string nowhere = dir_.path("missing/models.csv");
  EXPECT_ANY_THROW(ExportCSV(*query_, columns(kEnglish, kBasic), nowhere));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.dir()))
    if (e.path().filename().string().find("kvttmp") != std::string::npos) left.push_back(e.path());
  EXPECT_TRUE(left.empty());
}

TEST_F(GridExport, AServiceTableListsEveryFieldByName) {
  TZuMEKserviceDb service(dir_.dir());
  const std::u16string table = u"40E6043F35A6";
  service.DBcreateOrOpenTableIfExists(table);
  service.KVTTableActions->SetIndexName(u"ByDate");
  const std::string out = dir_.path("service.txt");
  EXPECT_FALSE(ExportServiceTXT(*service.KVTTableActions, out));
  EXPECT_FALSE(fs::exists(out));
  service.InsertNewServiceAction({45100.75, u"New prop", 2, u"350", u"2", u"Line one\r\nline two"});
  service.InsertNewServiceAction({45000.0, u"Servo \u0159", -1, u"0", u"1", u""});
  service.KVTTableActions->First();
  ASSERT_TRUE(ExportServiceTXT(*service.KVTTableActions, out));
  EXPECT_EQ(read_file(out), read_file(expected_file("service.txt")));
}

}  // namespace
}  // namespace grid_export_test
}  // namespace app
