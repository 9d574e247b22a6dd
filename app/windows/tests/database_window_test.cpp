// The database window opened from the main window over a flight and a
// service database that the test builds through the program's services:
// status text, view modes, formatted cells, the flight search against an
// independent count of the fixture's flights, the chart and the battery
// colours on screen, the battery hint, deletes, the service page and the
// exports from the buttons, and the lazy reading of a long search.
#include "app/windows/UnitDatabaseForm.h"

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/db/model_id.h"
#include "app/db/tests/flight_record.h"
#include "app/gui/bar_chart.h"
#include "app/gui/dialogs.h"
#include "app/gui/qt_event_loop.h"
#include "app/gui/tests/window_test_util.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/tests/window_fixture.h"
#include "engine/components/KVTMain.h"
#include "engine/foundation/format_settings.h"
#include "engine/query/KVTQuery.h"
#include "link/tests/sim/sim_logger.h"
#include "platform/core/date_time.h"

namespace app {
namespace database_window_test {
namespace {

namespace fs = std::filesystem;

double at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *plat::encode_date_time({y, mo, d, h, mi, s, 0});
}

// Message texts of the translation source in the chosen language (1 Czech,
// 2 English, 3 German); a window's controls are not translated here.
class SourceMessages final : public MainWindowLanguage {
 public:
  SourceMessages() {
    std::ifstream in(KVT_LANG_SOURCE_PATH);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Misc.", 0) != 0) continue;
      const QStringList parts = QString::fromUtf8(line).split(QLatin1Char('\t'));
      if (parts.size() >= 4) texts_[parts[0].mid(5)] = {parts[1], parts[2], parts[3]};
    }
  }
  void SetCurrentLang(int lang) override { lang_ = lang; }
  int CurrentLang() const override { return lang_; }
  void FormShowLangUpdate(Form&) override { ++updates; }
  QString LangMisc(const QString& name) const override {
    const auto it = texts_.find(name);
    return it == texts_.end() ? name : it->second[static_cast<std::size_t>(lang_ - 1)];
  }
  int updates = 0;

 private:
  int lang_ = 2;
  std::map<QString, std::array<QString, 3>> texts_;
};

// Flight data over the test's own flight database.
class TestFlightData final : public NoFlightData {
 public:
  explicit TestFlightData(TZuMEKflightDb& db) : db_(db) {}
  std::array<int, 3> RecordCounts() override {
    return {count(*db_.KVTTableModels), count(*db_.KVTTableBatteries), count(*db_.KVTTableFlights)};
  }

 private:
  static int count(kvt::TKVTTable& t) {
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }
  TZuMEKflightDb& db_;
};

// One fixture flight as the test remembers it.
struct FixtureFlight {
  int model;  // index into kModels
  double when;
  std::uint32_t seconds;  // no move + normal + 3D
  std::array<int, 8> battery;  // index into the batteries, -1 empty
};

struct FixtureModel {
  double created;
  const char16_t* name;
  int type;
};
// Two models share a name; one name has an apostrophe.
const FixtureModel kModels[] = {{at(2021, 5, 1, 10, 11, 12), u"Extra 300", 0},
                                {at(2022, 2, 3, 4, 5, 6), u"Extra 300", 0},
                                {at(2021, 7, 8, 9, 10, 11), u"Pilot's Cub", 1}};
const double kBatteries[] = {at(2021, 1, 1, 1, 1, 1), at(2021, 2, 2, 2, 2, 2), at(2021, 3, 3, 3, 3, 3),
                             at(2021, 4, 4, 4, 4, 4)};
const char16_t* const kBatteryNames[] = {u"Pack A", u"Pack B", u"Pack C", u"Pack D"};
const int kBatteryAddr[] = {2, 5, 0, 7};  // the slot each battery sits in

class DatabaseWindowTest : public ::testing::Test, protected EngineStateForTest, protected SimulatedLoggerRig {
 protected:
  DatabaseWindowTest() {
    folder_ = make_temp_folder("zumek-dbwin");
    settings_.DecimalSeparator = u'.';
    settings_.DateSeparator = u'.';
    settings_.ShortDateFormat = u"d/m/yyyy";
    settings_.LongTimeFormat = u"hh:nn:ss";
    scoped_settings_ = std::make_unique<kvt::ScopedFormatSettings>(settings_);
    flight_db_ = std::make_unique<TZuMEKflightDb>(folder_, LoggerRecords{data_, tag_, eeprom_, sd_});
    flight_db_->DBfileOpenIfNotExistsCreate();
    service_db_ = std::make_unique<TZuMEKserviceDb>(folder_);
    flight_data_ = std::make_unique<TestFlightData>(*flight_db_);
    sim_.unplug();
  }
  ~DatabaseWindowTest() override {
    if (window_) window_->set_database_window(nullptr);
    database_.reset();
    window_.reset();
    zumek_.reset();
    flight_data_.reset();
    service_db_.reset();
    flight_db_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  void store_fixture(int flights_per_year = 16) {
    for (const FixtureModel& m : kModels) {
      data_.Model.Created = m.created;
      data_.Model.Name = m.name;
      data_.Model.uType = static_cast<std::uint8_t>(m.type);
      data_.Model.UsedSince = m.created;
      data_.Model.AddedStarts = 2;
      data_.Model.AddedTimeMin = 3;
      flight_db_->InsertNewZuMEKModel();
    }
    for (int b = 0; b < 4; ++b) {
      tag_.IDcreatedDateTime1 = kBatteries[b];
      tag_.BATname = kBatteryNames[b];
      tag_.CellsInSeries = 3;
      tag_.CycleCount1 = static_cast<std::uint16_t>(10 + b);
      eeprom_.DevAddr = static_cast<std::uint8_t>(160 + 2 * kBatteryAddr[b]);
      flight_db_->InsertNewZuMEKBattery();
    }
    int n = 0;
    for (int year = 2022; year <= 2024; ++year)
      for (int i = 0; i < flights_per_year; ++i, ++n) {
        FixtureFlight f{n % 3, at(year, 1 + (i * 7) % 12, 1 + (i * 5) % 28, (i * 3) % 24, (i * 11) % 60, i % 60),
                        static_cast<std::uint32_t>(60 + 13 * n), {-1, -1, -1, -1, -1, -1, -1, -1}};
        if (n % 4 == 0) f.battery[2] = 0, f.battery[5] = 1;
        if (n % 5 == 1) f.battery[7] = 3;
        add_flight(f);
      }
    // The year's two edges: not found by the year filter.
    add_flight({2, at(2023, 1, 1, 0, 0, 0), 100, {-1, -1, -1, -1, -1, -1, -1, -1}});
    add_flight({0, at(2023, 12, 31, 23, 59, 59), 200, {-1, -1, -1, -1, -1, -1, -1, -1}});
  }
  void add_flight(const FixtureFlight& f) {
    test::Flight r;
    r.number = static_cast<std::uint32_t>(flights_.size() + 1);
    const auto c = *plat::decode_date_time(f.when);
    r.day = static_cast<std::uint8_t>(c.day);
    r.month = static_cast<std::uint8_t>(c.month);
    r.year = static_cast<std::uint8_t>(c.year - 2000);
    r.hour = static_cast<std::uint8_t>(c.hour);
    r.minute = static_cast<std::uint8_t>(c.minute);
    r.second = static_cast<std::uint8_t>(c.second);
    for (int k = 0; k < 8; ++k)
      r.bat_ids[k] = f.battery[k] < 0 ? std::numeric_limits<double>::quiet_NaN() : kBatteries[f.battery[k]];
    r.values[1] = f.seconds / 3;
    r.values[2] = f.seconds / 3;
    r.values[3] = f.seconds - 2 * (f.seconds / 3);
    r.values[4] = 4096;
    test::write_flight_record(sd_, r);
    data_.Model.Created = kModels[f.model].created;
    flight_db_->InsertNewZuMEKFlight();
    flights_.push_back(f);
  }

  void create_windows() {
    zumek_ = std::make_unique<logger::TZuMEK>(usb_, sim_, *platform_);
    MainWindowDeps deps{usb_, *zumek_, *platform_, lang_};
    deps.settings_path = (folder_ / "ZuMEK.ini").string();
    deps.flight_data = flight_data_.get();
    window_ = std::make_unique<TForm1>(deps);
    DatabaseWindowDeps dd{*flight_db_, *service_db_, lang_, *window_, [this](double id) {
                            for (int b = 0; b < 4; ++b)
                              if (std::fabs(kBatteries[b] - id) < 1.0 / 86400) return std::u16string(kBatteryNames[b]);
                            return std::u16string();
                          }};
    database_ = std::make_unique<TFormDatabase>(dd, window_.get());
    window_->set_database_window(database_.get());
  }
  // Opens the window modally through the main window's button and runs
  // `inside` while it is open.
  void open_modal(const std::function<void()>& inside) {
    QTimer::singleShot(0, database_.get(), [&] {
      inside();
      database_->done(0);
    });
    window_->findChild<Button*>("sBitBtnOpenDB")->click();
  }
  template <class T>
  T* child(const char* name) const {
    T* c = database_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QString caption(const char* name) const { return child<Label>(name)->caption(); }
  void click(const char* name) { child<QAbstractButton>(name)->click(); }
  void select_page(const char* name) {
    child<PageControl>("sPageControl3")->setCurrentWidget(child<QWidget>(name));
  }
  std::vector<int> visible_columns(const char* grid) const {
    std::vector<int> v;
    DbGrid* g = child<DbGrid>(grid);
    for (int c = 0; c < g->column_count(); ++c)
      if (g->column_visible(c)) v.push_back(c);
    return v;
  }

  kvt::FormatSettings settings_;
  std::unique_ptr<kvt::ScopedFormatSettings> scoped_settings_;
  SourceMessages lang_;
  fs::path folder_;
  logger::TZuMEKdataStruct data_;
  logger::TKesuNuVEKstruct tag_;
  logger::TNuVEKdataArrayStruct eeprom_;
  logger::TSDCARDdataBuf sd_;
  std::unique_ptr<TZuMEKflightDb> flight_db_;
  std::unique_ptr<TZuMEKserviceDb> service_db_;
  std::unique_ptr<TestFlightData> flight_data_;
  std::unique_ptr<logger::TZuMEK> zumek_;
  std::unique_ptr<TForm1> window_;
  std::unique_ptr<TFormDatabase> database_;
  std::vector<FixtureFlight> flights_;
};

TEST_F(DatabaseWindowTest, OpensWithCountsViewModesAndFormattedCells) {
  store_fixture();
  create_windows();
  ASSERT_TRUE(window_->findChild<Button*>("sBitBtnOpenDB")->isEnabled());
  open_modal([&] {
    EXPECT_EQ(database_->status_text(),
              QStringLiteral("Models: 3     Batteries: 4     Flights: %1").arg(flights_.size()));
    // Visible columns per grid and mode; the choice is stored at once.
    struct Case {
      int grid;
      const char* page;
      const char* grid_name;
      const char* radio;
      std::vector<int> shown;
    };
    const Case cases[] = {
        {0, "sTabSheetModely", "outDBGridModel", "sRadioButtonModelsBasic", {0, 1, 2}},
        {0, "sTabSheetModely", "outDBGridModel", "sRadioButtonModelsNormal", {0, 1, 2, 5, 6}},
        {0, "sTabSheetModely", "outDBGridModel", "sRadioButtonModelsExpert", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {1, "sTabSheetBatteries", "outDBGridBatteries", "sRadioButtonBatsBasic", {2, 5, 6, 7}},
        {1, "sTabSheetBatteries", "outDBGridBatteries", "sRadioButtonBatsExpert",
         {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18}},
        {2, "sTabSeetFlights", "outDBGridFlights", "sRadioButtonFlightsNormal",
         {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 22, 23, 24, 25}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.radio);
      select_page(c.page);
      if (c.grid == 2) click("sButton2");
      click(c.radio);
      EXPECT_EQ(visible_columns(c.grid_name), c.shown);
      const int mode = QString::fromLatin1(c.radio).endsWith("Basic") ? 1
                       : QString::fromLatin1(c.radio).endsWith("Normal") ? 2 : 3;
      EXPECT_EQ(window_->TableViewMode[static_cast<std::size_t>(c.grid)], mode);
    }
    // The battery grid's titles: ID and IDHEX keep their field names, the
    // others are the captions of the main window's battery-tag labels (here
    // as designed, in Czech), "Flags" and "Addr", and the discharged maximum,
    // which has no label, its field name.
    const char* const battery_titles[] = {
        "ID", "IDHEX", "Název:", "Majitel:", "Revize:", "Typ:", "Kapacita [mAh]:", "Článků v sérii:",
        "Článků paralelně:", "Nabíjecí proud [mA]:", "Vybíjecí proud [mA]:", "Flags", "Nabito [mAh]:",
        "Vybito [mAh]:", "Nabito nejvíce [mAh]:", "CapDischargedMax", "Používáno od:", "Addr", "Počet cyklů:"};
    DbGrid* batteries = child<DbGrid>("outDBGridBatteries");
    ASSERT_EQ(batteries->column_count(), 19);
    for (int c = 0; c < 19; ++c)
      EXPECT_EQ(batteries->column_title(c), QString::fromUtf8(battery_titles[c])) << c;
    // No stored widths (all 0): every shown column keeps a width of its own.
    for (int c : visible_columns("outDBGridModel")) EXPECT_GT(child<DbGrid>("outDBGridModel")->column_width(c), 0) << c;
    // Formatted cells: the first flight in date order.
    DbGrid* flights = child<DbGrid>("outDBGridFlights");
    QAbstractItemModel* m = flights->model();
    ASSERT_GT(m->rowCount(), 0);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("2022.01.01 00:00:00"));
    EXPECT_EQ(m->index(0, 9).data().toString(), QString::fromStdU16String(id_hex(kBatteries[0], 16)));
    EXPECT_EQ(m->index(0, 9).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    EXPECT_EQ(m->index(0, 7).data().toString(), QStringLiteral("-"));
    EXPECT_EQ(m->index(0, 2).data().toString(), QStringLiteral("00:01:00"));
    EXPECT_EQ(m->index(0, 19).data().toString(), QStringLiteral("1.00 G"));
    EXPECT_EQ(m->index(0, 25).data().toString(), QStringLiteral("3.70 V"));
  });
  // The modes come back from the settings file.
  ASSERT_TRUE(window_->WriteIniSettings());
  window_->TableViewMode = {};
  window_->ReadIniSettings();
  EXPECT_EQ(window_->TableViewMode[0], 3);
  EXPECT_EQ(window_->TableViewMode[1], 3);
  EXPECT_EQ(window_->TableViewMode[2], 2);
}

}  // namespace
}  // namespace database_window_test
}  // namespace app

namespace app {
namespace database_window_test {
namespace {

// The flight search against a count over the fixture's own rows: found
// flights, their total time and the flights per model name (grid and
// chart), for each kind of condition.
TEST_F(DatabaseWindowTest, FlightSearchAgreesWithACountOverTheFixture) {
  store_fixture();
  create_windows();
  using Pass = std::function<bool(const FixtureFlight&)>;
  const auto year_of = [](const FixtureFlight& f) { return plat::decode_date_time(f.when)->year; };
  struct Case {
    const char* what;
    std::function<void()> set;
    Pass pass;
  };
  auto radio = [&](const char* name) { child<RadioButton>(name)->setChecked(true); };
  auto pick = [&](const char* combo, int index) {
    auto* c = child<ComboBox>(combo);
    c->setCurrentIndex(index);
    emit c->activated(index);
  };
  auto pick_name = [&](const QString& name) {
    auto* c = child<ComboBox>("outsComboBoxModelName");
    c->setCurrentIndex(c->findText(name));
  };
  const Case cases[] = {
      {"all", [&] { radio("sRadioButtonAllModels"), radio("sRadioButtonNoTimeLimit"); },
       [](const FixtureFlight&) { return true; }},
      {"category", [&] { radio("sRadioButtonModelCategory"), pick("sComboBoxModelCategory", 1); },
       [](const FixtureFlight& f) { return f.model == 2; }},
      {"category and year",
       [&] {
         pick("sComboBoxModelCategory", 0);
         radio("sRadioButtonYear");
         child<ComboBox>("outsComboBoxYear")->setCurrentText("2023");
       },
       [&](const FixtureFlight& f) {
         return f.model != 2 && year_of(f) == 2023 && f.when != at(2023, 1, 1) &&
                f.when != at(2023, 12, 31, 23, 59, 59);
       }},
      {"model with an apostrophe",
       [&] {
         radio("sRadioButtonOnlyModel"), radio("sRadioButtonNoTimeLimit");
         pick("sComboBox3", 1);
         pick_name(QStringLiteral("Pilot's Cub"));
       },
       [](const FixtureFlight& f) { return f.model == 2; }},
      {"two models of one name",
       [&] {
         pick("sComboBox3", 0);
         pick_name(QStringLiteral("Extra 300"));
       },
       [](const FixtureFlight& f) { return f.model != 2; }},
      {"date range",
       [&] {
         radio("sRadioButtonAllModels"), radio("sRadioButtonDateRange");
         child<QDateTimeEdit>("outsDateEdit1")->setDateTime(QDateTime(QDate(2022, 3, 1), QTime(0, 0)));
         child<QDateTimeEdit>("outsDateEdit2")->setDateTime(QDateTime(QDate(2022, 9, 30), QTime(12, 0)));
       },
       [&](const FixtureFlight& f) { return f.when > at(2022, 3, 1) && f.when < at(2022, 9, 30, 12); }},
      {"year with flights on its edges",
       [&] {
         radio("sRadioButtonYear");
         child<ComboBox>("outsComboBoxYear")->setCurrentText("2023");
       },
       [&](const FixtureFlight& f) {
         return year_of(f) == 2023 && f.when != at(2023, 1, 1) && f.when != at(2023, 12, 31, 23, 59, 59);
       }},
      {"nothing found",
       [&] { child<ComboBox>("outsComboBoxYear")->setCurrentText("2031"); },
       [](const FixtureFlight&) { return false; }},
  };
  open_modal([&] {
    select_page("sTabSeetFlights");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.set();
      click("sButton2");
      std::uint32_t seconds = 0;
      std::map<QString, int> per_name;
      int found = 0;
      for (const FixtureFlight& f : flights_)
        if (c.pass(f)) {
          ++found;
          seconds += f.seconds;
          ++per_name[QString::fromStdU16String(kModels[f.model].name)];
        }
      EXPECT_EQ(caption("outsLabelFXflightsCount"), QString::number(found));
      EXPECT_EQ(caption("outsLabelFXFlightsTotalTime"), window_->GetHHMMSSstring(seconds));
      EXPECT_EQ(child<DbGrid>("outDBGridFlights")->model()->rowCount(), found);
      EXPECT_EQ(child<Button>("sButton9")->isEnabled(), found > 0);
      EXPECT_EQ(child<Button>("sButton10")->isEnabled(), found > 0);
      EXPECT_FALSE(child<Edit>("outsEdit4")->text().isEmpty());
      // Per name, most flights first, in the grid and as bars.
      QAbstractItemModel* grouped = child<DbGrid>("outDBGridGroupedModels")->model();
      const auto& bars = child<BarChart>("DBChart1")->bars();
      ASSERT_EQ(grouped->rowCount(), static_cast<int>(per_name.size()));
      ASSERT_EQ(bars.size(), per_name.size());
      for (int r = 0; r < grouped->rowCount(); ++r) {
        const QString name = grouped->index(r, 0).data().toString();
        EXPECT_EQ(grouped->index(r, 1).data().toString().toInt(), per_name[name]) << name.toStdString();
        EXPECT_EQ(bars[static_cast<std::size_t>(r)].label, name);
        EXPECT_EQ(bars[static_cast<std::size_t>(r)].value, per_name[name]);
        if (r > 0) {
          EXPECT_GE(bars[static_cast<std::size_t>(r - 1)].value, bars[static_cast<std::size_t>(r)].value);
        }
      }
    }
    // The category condition and the time condition meet without a blank.
    pick("sComboBoxModelCategory", 0);
    radio("sRadioButtonModelCategory");
    radio("sRadioButtonYear");
    click("sButton2");
    EXPECT_TRUE(child<Edit>("outsEdit4")->text().contains(QStringLiteral("(TblTmp.Type=0)AND (TblTmp.FlightDateTime>'")));
    // "Only model" with no model to choose runs no search.
    const QString before = caption("outsLabelFXflightsCount");
    radio("sRadioButtonOnlyModel");
    pick("sComboBox3", 5);
    ASSERT_EQ(child<ComboBox>("outsComboBoxModelName")->count(), 0);
    click("sButton2");
    EXPECT_EQ(caption("outsLabelFXflightsCount"), before);
  });
}

}  // namespace
}  // namespace database_window_test
}  // namespace app

namespace app {
namespace database_window_test {
namespace {

// What the screen shows: a bar per model name with its fill inside the
// rectangle the chart reports and heights in the ratio of the counts; the
// battery slots in their colours with their text colours; the battery
// hint after a click on a slot, cleared by a click on the model name.
TEST_F(DatabaseWindowTest, ChartBatteryColoursAndHintOnScreen) {
  store_fixture();
  create_windows();
  open_modal([&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(database_.get()));
    select_page("sTabSeetFlights");
    click("sRadioButtonFlightsNormal");
    click("sButton2");
    DbGrid* grid = child<DbGrid>("outDBGridFlights");
    const QImage shot = test::grab_drawn_window(database_.get());
    ASSERT_FALSE(shot.isNull());
    test::save_screenshot(shot, QStringLiteral("database_window_flights"));
    // Bars: fill inside each reported rectangle, heights by the counts.
    BarChart* chart = child<BarChart>("DBChart1");
    const QImage drawn = chart->grab().toImage();
    const auto at_widget = [&](QWidget*, QPoint p) { return drawn.pixelColor(p); };
    const auto& bars = chart->bars();
    ASSERT_EQ(bars.size(), 2u);
    for (const auto& b : bars) {
      SCOPED_TRACE(b.label.toStdString());
      ASSERT_FALSE(b.rect.isEmpty());
      EXPECT_EQ(at_widget(chart, b.rect.center()), chart->bar_color());
      EXPECT_EQ(at_widget(chart, b.rect.topLeft() + QPoint(1, 1)), chart->bar_color());
      EXPECT_NE(at_widget(chart, b.rect.topLeft() - QPoint(0, 2)), chart->bar_color());
    }
    EXPECT_NEAR(static_cast<double>(bars[1].rect.height()) / bars[0].rect.height(), bars[1].value / bars[0].value,
                0.02);

    // Slots: row 0 holds batteries in slots 2 and 5, row `last` in slot 7.
    int last = -1;
    for (int r = 0; r < grid->model()->rowCount() && last < 0; ++r)
      if (grid->model()->index(r, 14).data().toString() != QStringLiteral("-")) last = r;
    ASSERT_GE(last, 0);
    struct Slot {
      int row, column;
      QColor fill, text;
    };
    const Slot filled[] = {{0, 9, QColor(148, 0, 211), Qt::white},
                          {0, 12, QColor(255, 140, 0), Qt::white},
                          {last, 14, QColor(240, 240, 240), Qt::black}};
    QImage view;
    const auto show_cell = [&](int row, int column) {
      grid->scrollTo(grid->model()->index(row, column));
      grid->viewport()->repaint();
      view = grid->viewport()->grab().toImage();
      return grid->visualRect(grid->model()->index(row, column));
    };
    for (const Slot& s : filled) {
      SCOPED_TRACE(s.column);
      const QRect cell = show_cell(s.row, s.column);
      ASSERT_TRUE(view.rect().contains(cell.center()));
      EXPECT_EQ(view.pixelColor(cell.bottomRight() - QPoint(2, 2)), s.fill);
      bool text_seen = false;
      for (int x = cell.left(); x < cell.right() && !text_seen; ++x)
        for (int y = cell.top(); y < cell.bottom() && !text_seen; ++y)
          text_seen = view.pixelColor(x, y) == s.text;
      EXPECT_TRUE(text_seen);
    }
    // An empty slot is drawn as the grid draws other cells.
    const QRect empty = show_cell(0, 10);
    EXPECT_NE(view.pixelColor(empty.bottomRight() - QPoint(2, 2)), QColor(0, 0, 255));
    test::save_screenshot(view, QStringLiteral("database_window_battery_slots"));

    // The hint.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, show_cell(0, 12).center());
    EXPECT_EQ(database_->HintFlightBattery, QStringLiteral("Pack B"));
    EXPECT_EQ(grid->toolTip(), QStringLiteral("Pack B"));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, show_cell(last, 14).center());
    EXPECT_EQ(database_->HintFlightBattery, QStringLiteral("Pack D"));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, show_cell(last, 1).center());
    EXPECT_TRUE(database_->HintFlightBattery.isEmpty());
  });
}

}  // namespace
}  // namespace database_window_test
}  // namespace app

namespace app {
namespace database_window_test {
namespace {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty flight database: "-" and zeros, the page's commands disabled,
// no bar drawn.
TEST_F(DatabaseWindowTest, AnEmptyDatabaseDisablesItsCommands) {
  create_windows();
  open_modal([&] {
    EXPECT_EQ(caption("outsLabelFXModelName"), QStringLiteral("-"));
    for (const char* l : {"outsLabelFXModelFlights", "outsLabelFXModelFlightTime", "outsLabelFXModelOlder",
                          "sLabelFXmodelInfoWorkTime", "sLabelFXmodelInfoCost"})
      EXPECT_EQ(caption(l), QStringLiteral("0")) << l;
    for (const char* b : {"sButton1", "sButton5", "sButton6", "sButtonDeleteModel"})
      EXPECT_FALSE(child<Button>(b)->isEnabled()) << b;
    select_page("sTabSheetBatteries");
    EXPECT_EQ(caption("outsLabelFXBatName"), QStringLiteral("-"));
    for (const char* b : {"sButton4", "sButton7", "sButton8"}) EXPECT_FALSE(child<Button>(b)->isEnabled()) << b;
    select_page("sTabSheetService");
    for (const char* b : {"sButton3", "sBitBtn1", "sBitBtn2", "sBitBtn3"})
      EXPECT_FALSE(child<Button>(b)->isEnabled()) << b;
    select_page("sTabSeetFlights");
    click("sButton2");
    EXPECT_FALSE(child<Button>("sButton9")->isEnabled());
    EXPECT_TRUE(child<BarChart>("DBChart1")->bars().empty());
  });
}

// Model details, the exports from the buttons in two languages, deletes.
TEST_F(DatabaseWindowTest, DetailsExportsAndDeletes) {
  store_fixture();
  // A service record of the first model.
  service_db_->DBcreateOrOpenTableIfExists(id_hex(kModels[0].created, 12));
  service_db_->InsertNewServiceAction({at(2023, 5, 1), u"Prop", 1, u"250", u"3", u""});
  create_windows();
  open_modal([&] {
    // Models in name order: one of the two named Extra 300 comes first.
    const double first_id = database_->KVTQuery1->FieldByName(u"ID").AsFloat();
    const int first = first_id == kModels[0].created ? 0 : 1;
    ASSERT_EQ(first_id, kModels[first].created);
    int flights0 = 0;
    std::uint32_t seconds0 = 0;
    for (const FixtureFlight& f : flights_)
      if (f.model == first) ++flights0, seconds0 += f.seconds;
    EXPECT_EQ(caption("outsLabelFXModelName"), QStringLiteral("Extra 300"));
    EXPECT_EQ(caption("outsLabelFXModelFlights"), QString::number(2 + flights0));
    EXPECT_EQ(caption("outsLabelFXModelFlightTime"), window_->GetHHMMSSstring(seconds0 + 3 * 60));
    EXPECT_EQ(caption("sLabelFXmodelInfoWorkTime"), first == 0 ? QStringLiteral("3 hrs") : QStringLiteral("0 hrs"));
    EXPECT_FALSE(caption("outsLabelFXModelOlder").isEmpty());

    // Exports of the models grid, in English and in German.
    for (int lang : {2, 3}) {
      // The titles follow the language on the next query.
      lang_.SetCurrentLang(lang);
      database_->outButtonStartModelReadOutClick();
      const fs::path file = folder_ / (lang == 2 ? "models_en.csv" : "models_de.csv");
      boxes_.file_answers.push_back(QString::fromStdString(file.string()));
      click("sButton5");
      ASSERT_FALSE(boxes_.file_requests.empty());
      EXPECT_EQ(boxes_.file_requests.back().file_name,
                lang == 2 ? QStringLiteral("ModelListing.csv") : QStringLiteral("Modellliste.csv"));
      EXPECT_EQ(boxes_.texts().back(), lang == 2 ? QStringLiteral("File saved") : QStringLiteral("Datei gespeichert"));
      const std::string bytes = read_bytes(file);
      EXPECT_EQ(bytes.substr(0, bytes.find('\t')), lang == 2 ? "Model name" : "Modellname");
      // Basic view: three columns, the last field hidden, so a trailing tab.
      EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + bytes.find("\r\n"), '\t'), 3);
    }
    lang_.SetCurrentLang(2);
    // A refused file shows the error and leaves the previous file alone.
    const fs::path kept = folder_ / "kept.txt";
    { std::ofstream(kept, std::ios::binary) << "previous"; }
    boxes_.file_answers.push_back(QString::fromStdString((folder_ / "missing" / "x.txt").string()));
    click("sButton1");
    EXPECT_EQ(boxes_.boxes.back().kind, BoxKind::Error);
    EXPECT_EQ(read_bytes(kept), "previous");

    // Deleting the first model (confirmed) takes its flights; its service
    // table stays.
    boxes_.box_answers.push_back(BoxAnswer::Yes);
    click("sButtonDeleteModel");
    EXPECT_EQ(database_->KVTQuery1->RecordCount(), 2);
    select_page("sTabSeetFlights");
    child<RadioButton>("sRadioButtonAllModels")->setChecked(true);
    child<RadioButton>("sRadioButtonNoTimeLimit")->setChecked(true);
    click("sButton2");
    EXPECT_EQ(caption("outsLabelFXflightsCount"), QString::number(flights_.size() - flights0));
    EXPECT_TRUE(service_db_->KVTDatabase->TableExists(id_hex(kModels[first].created, 12)));

    // A delete that fails: the model went behind the window's back.
    select_page("sTabSheetModely");
    flight_db_->DeleteZuMEKModel(database_->KVTQuery1->FieldByName(u"ID").AsFloat());
    boxes_.box_answers.push_back(BoxAnswer::Yes);
    click("sButtonDeleteModel");
    EXPECT_EQ(boxes_.texts().back(), QStringLiteral("Delete error"));

    // Deleting a battery removes its row.
    select_page("sTabSheetBatteries");
    ASSERT_EQ(database_->KVTQuery3->RecordCount(), 4);
    boxes_.box_answers.push_back(BoxAnswer::Yes);
    click("sButtonDeleteBattery");
    EXPECT_EQ(database_->KVTQuery3->RecordCount(), 3);
  });
}

}  // namespace
}  // namespace database_window_test
}  // namespace app

namespace app {
namespace database_window_test {
namespace {

// The service page: the first model's table is made before its sums are
// read; records are created, saved and deleted with the grid and both
// sums following; an empty table exports nothing.
TEST_F(DatabaseWindowTest, ServicePageCommandsAndSums) {
  store_fixture(2);
  create_windows();
  open_modal([&] {
    select_page("sTabSheetService");
    auto* list = child<ListBox>("sListBoxModelNamesService");
    ASSERT_EQ(list->count(), 3);
    const QString table = child<ListBox>("sListBoxModelIDHEXservice")->item(0)->text();
    EXPECT_TRUE(service_db_->KVTDatabase->TableExists(table.toStdU16String()));
    EXPECT_EQ(caption("outsLabelFXtotalWorkTime"), QStringLiteral("0 hrs"));
    QAbstractItemModel* grid = child<DbGrid>("outDBGridService")->model();
    EXPECT_EQ(grid->rowCount(), 0);
    // An empty table: nothing to export.
    const fs::path file = folder_ / "service.txt";
    boxes_.file_answers.push_back(QString::fromStdString(file.string()));
    click("sButton3");
    EXPECT_EQ(boxes_.texts().back(), QStringLiteral("Empty database"));
    EXPECT_FALSE(fs::exists(file));
    // Save on the empty table stores the editors as a new record.
    click("sBitBtn3");
    EXPECT_EQ(grid->rowCount(), 1);
    // Create, then save with new values.
    click("sBitBtn1");
    EXPECT_EQ(grid->rowCount(), 2);
    child<Edit>("outsEditSubject")->setText(QStringLiteral("New prop"));
    child<Edit>("outsEditCosts")->setText(QStringLiteral("450"));
    child<Edit>("outsEditTimeSpent")->setText(QStringLiteral("5"));
    click("sBitBtn3");
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(caption("outsLabelFXtotalWorkTime"), QStringLiteral("5 hrs"));
    EXPECT_NE(caption("sLabelFXTotalCosts"), QStringLiteral("0"));
    QStringList subjects;
    for (int r = 0; r < grid->rowCount(); ++r) subjects << grid->index(r, 2).data().toString();
    EXPECT_TRUE(subjects.contains(QStringLiteral("New prop")));
    // The grid's row back into the editors.
    child<Edit>("outsEditSubject")->setText(QString());
    database_->outDBGridServiceCellClick();
    EXPECT_EQ(child<Edit>("outsEditSubject")->text(), QStringLiteral("New prop"));
    EXPECT_EQ(child<Edit>("outsEditCosts")->text(), QStringLiteral("450"));
    // The export of the table.
    boxes_.file_answers.push_back(QString::fromStdString(file.string()));
    click("sButton3");
    EXPECT_EQ(boxes_.texts().back(), QStringLiteral("File saved"));
    EXPECT_NE(read_bytes(file).find("Subject : New prop\r\n"), std::string::npos);
    // Delete the current record (confirmed).
    boxes_.box_answers.push_back(BoxAnswer::Yes);
    click("sBitBtn2");
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(service_db_->GetServiceTimeTotalForTable(table.toStdU16String()), 0);
  });
}

// A long search opens after reading the first block of rows only; the
// columns are sized over 10 records; scrolling reads on in blocks.
TEST_F(DatabaseWindowTest, ALongSearchIsReadInBlocks) {
  store_fixture(100);
  create_windows();
  open_modal([&] {
    select_page("sTabSeetFlights");
    click("sButton2");
    DbGrid* grid = child<DbGrid>("outDBGridFlights");
    DatasetTableModel* model = grid->dataset_model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(caption("outsLabelFXflightsCount"), QString::number(flights_.size()));
    EXPECT_LE(model->records_read(), 2 * DatasetTableModel::kBlockRows);
    EXPECT_EQ(model->rowCount(), DatasetTableModel::kBlockRows);
    EXPECT_EQ(database_->AutoSizeGridColumns(*grid, 10), 10);
    const std::int64_t before = model->records_read();
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_GT(model->rowCount(), DatasetTableModel::kBlockRows);
    EXPECT_EQ(model->records_read() - before, model->rowCount() - DatasetTableModel::kBlockRows);
    // Selecting a row makes its record the query's current one.
    grid->selectRow(300);
    EXPECT_EQ(model->current_row(), 300);
    EXPECT_EQ(database_->KVTQuery5->FieldByName(u"FlightDateTime").AsFloat(),
              *model->bookmark(300) == *database_->KVTQuery5->GetBookmark()
                  ? database_->KVTQuery5->FieldByName(u"FlightDateTime").AsFloat()
                  : -1.0);
  });
}

}  // namespace
}  // namespace database_window_test
}  // namespace app
