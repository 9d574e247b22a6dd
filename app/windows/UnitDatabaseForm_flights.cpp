// The database window's flights page (search, totals, chart, battery
// colours and hint) and its service page (service table, editors, record
// commands, sums).
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <tuple>

#include "app/db/ZuMEKflightDatabase.h"
#include "app/db/ZuMEKserviceDatabase.h"
#include "app/db/display_texts.h"
#include "app/gui/bar_chart.h"
#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/focus_exit.h"
#include "app/gui/hourglass.h"
#include "app/gui/number_text.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/UnitDatabaseForm.h"
#include "app/windows/database_form_internal.h"
#include "app/windows/main_window_services.h"
#include "engine/components/framework/data_link.h"
#include "engine/components/framework/dataset.h"
#include "engine/query/KVTQuery.h"
#include "platform/core/date_time.h"

namespace app {

using detail::add_export_buttons;
using detail::add_values;
using detail::attach;
using detail::qs;

namespace {

// Converts an editor's date and time into the database's numeric date value. Milliseconds are
// passed as 0, so a value always falls on a whole second, and a date the encoder rejects becomes
// 0.0 instead of an error.
double to_value(const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  return plat::encode_date_time({d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), 0}).value_or(0.0);
}

// The reverse of to_value. A value the decoder rejects gives a default-constructed (invalid)
// QDateTime, so callers get no exception.
QDateTime from_value(double v) {
  const auto c = plat::decode_date_time(v);
  if (!c) return {};
  return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second));
}

// The fills and text colours of the eight battery slots (flight columns 7
// to 14).
struct SlotColour {
  // Background the slot cell is painted with.
  QColor fill;
  // Pen colour for the slot's text, chosen to stay readable on that fill.
  QColor text;
};
// Indexed by slot = column - kFirstSlotColumn, so entry 0 paints column 7 and entry 7 paints
// column 14.
const SlotColour kSlotColours[8] = {
    {QColor(178, 34, 34), Qt::white},  {QColor(221, 160, 221), Qt::white},
    {QColor(148, 0, 211), Qt::white},  {QColor(0, 0, 255), Qt::white},
    {QColor(0, 128, 0), Qt::white},    {QColor(255, 140, 0), Qt::white},
    {QColor(255, 215, 0), Qt::black},  {QColor(240, 240, 240), Qt::black}};
// Both the painter and the mouse-up hint depend on this offset, so the battery slots must stay at
// flight columns 7 to 14.
constexpr int kFirstSlotColumn = 7;

// A text pasted into SQL between apostrophes.
QString quoted_sql_text(QString text) { return text.replace(QLatin1Char('\''), QStringLiteral("''")); }

}  // namespace

// Builds the model and time conditions, the hidden battery box, the search and export buttons, the
// result grids and the chart. It also creates the view-mode boxes of all three grids, so the
// models and batteries tab sheets must already exist and have layouts before it runs.
void TFormDatabase::build_flights_page(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* filters = new QHBoxLayout;
  layout->addLayout(filters);
  // Model condition.
  auto* models = new GroupBox(QStringLiteral("sGroupBoxModels"), QString::fromUtf8("Modely"), page);
  auto* mg = new QGridLayout(models);
  sRadioButtonAllModels_ = new RadioButton(QStringLiteral("sRadioButtonAllModels"), QString::fromUtf8("Všechny modely"), models);
  sRadioButtonModelCategory_ =
      new RadioButton(QStringLiteral("sRadioButtonModelCategory"), QString::fromUtf8("Vše z kategorie"), models);
  sRadioButtonOnlyModel_ = new RadioButton(QStringLiteral("sRadioButtonOnlyModel"), QString::fromUtf8("Jen model"), models);
  sComboBoxModelCategory_ = new ComboBox(QStringLiteral("sComboBoxModelCategory"), models);
  sComboBox3_ = new ComboBox(QStringLiteral("sComboBox3"), models);
  outsComboBoxModelName_ = new ComboBox(QStringLiteral("outsComboBoxModelName"), models);
  // The six model categories fill two combos: sComboBoxModelCategory_ feeds the "category" search,
  // and sComboBox3_ narrows the model-name list used by "Only model".
  for (int t = 0; t < 6; ++t) {
    const QString name = qs(model_type_text(t, flight_db_.Translate));
    sComboBoxModelCategory_->addItem(name);
    sComboBox3_->addItem(name);
  }
  sComboBoxModelCategory_->setCurrentIndex(0);
  sComboBox3_->setCurrentIndex(0);
  mg->addWidget(sRadioButtonAllModels_, 0, 0);
  mg->addWidget(sRadioButtonModelCategory_, 1, 0);
  mg->addWidget(sComboBoxModelCategory_, 1, 1);
  mg->addWidget(sRadioButtonOnlyModel_, 2, 0);
  mg->addWidget(sComboBox3_, 2, 1);
  mg->addWidget(outsComboBoxModelName_, 3, 1);
  sRadioButtonAllModels_->setChecked(true);
  filters->addWidget(models);
  // Time condition.
  auto* times = new GroupBox(QStringLiteral("sGroupBoxTime"), QString::fromUtf8("Čas"), page);
  auto* tg = new QGridLayout(times);
  sRadioButtonNoTimeLimit_ = new RadioButton(QStringLiteral("sRadioButtonNoTimeLimit"), QString::fromUtf8("Bez omezení"), times);
  sRadioButtonYear_ = new RadioButton(QStringLiteral("sRadioButtonYear"), QString::fromUtf8("Rok"), times);
  sRadioButtonDateRange_ = new RadioButton(QStringLiteral("sRadioButtonDateRange"), QString::fromUtf8("Od - do"), times);
  outsComboBoxYear_ = new ComboBox(QStringLiteral("outsComboBoxYear"), times);
  // Editable, so a year outside the listed range can be typed; sButton2Click parses the text, not
  // the index.
  outsComboBoxYear_->setEditable(true);
  const int this_year = QDate::currentDate().year();
  // Offers the current year down to 2010, newest first.
  for (int y = this_year; y >= 2010; --y) outsComboBoxYear_->addItem(QString::number(y));
  outsDateEdit1_ = new QDateTimeEdit(times);
  outsDateEdit1_->setObjectName(QStringLiteral("outsDateEdit1"));
  outsDateEdit2_ = new QDateTimeEdit(times);
  outsDateEdit2_->setObjectName(QStringLiteral("outsDateEdit2"));
  for (QDateTimeEdit* e : {outsDateEdit1_, outsDateEdit2_}) {
    e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    e->setCalendarPopup(true);
  }
  // The range editors start at the whole current year, from 1 January 00:00:00 to 31 December
  // 23:59:59.
  outsDateEdit1_->setDateTime(QDateTime(QDate(this_year, 1, 1), QTime(0, 0)));
  outsDateEdit2_->setDateTime(QDateTime(QDate(this_year, 12, 31), QTime(23, 59, 59)));
  tg->addWidget(sRadioButtonNoTimeLimit_, 0, 0);
  tg->addWidget(sRadioButtonYear_, 1, 0);
  tg->addWidget(outsComboBoxYear_, 1, 1);
  tg->addWidget(sRadioButtonDateRange_, 2, 0);
  tg->addWidget(outsDateEdit1_, 2, 1);
  tg->addWidget(outsDateEdit2_, 3, 1);
  sRadioButtonNoTimeLimit_->setChecked(true);
  filters->addWidget(times);
  // The battery search: hidden and disabled, "All batteries" stays chosen.
  sGroupBox1_ = new GroupBox(QStringLiteral("sGroupBox1"), QString::fromUtf8("Baterie"), page);
  auto* bg = new QVBoxLayout(sGroupBox1_);
  sComboBox6_ = new ComboBox(QStringLiteral("sComboBox6"), sGroupBox1_);
  // Items are the texts 1 to 12 at indexes 0 to 11. fill_flight_lists passes the index, not the
  // text.
  for (int cells = 1; cells <= 12; ++cells) sComboBox6_->addItem(QString::number(cells));
  outsComboBoxBatName_ = new ComboBox(QStringLiteral("outsComboBoxBatName"), sGroupBox1_);
  bg->addWidget(sComboBox6_);
  bg->addWidget(outsComboBoxBatName_);
  // Disabled and hidden, so nothing on this page reads the battery filter into the search; only
  // fill_flight_lists fills its name list.
  sGroupBox1_->setEnabled(false);
  sGroupBox1_->hide();
  filters->addWidget(sGroupBox1_);
  auto* actions = new QVBoxLayout;
  filters->addLayout(actions);
  sButton2_ = new Button(QStringLiteral("sButton2"), QStringLiteral("Hledat >>"), page);
  actions->addWidget(sButton2_);
  auto* totals = new QGridLayout;
  actions->addLayout(totals);
  add_values(totals,
             {{"sLabelFXflightsCount", "Letů:", "outsLabelFXflightsCount", &outsLabelFXflightsCount_},
              {"sLabelFXflightsTime", "Nalétáno:", "outsLabelFXFlightsTotalTime", &outsLabelFXFlightsTotalTime_}},
             QStringLiteral("0"), page);
  std::tie(sButton9_, sButton10_, sButton11_) =
      add_export_buttons(actions, {"sButton9", "sButton10", "sButton11"}, page);
  // The export buttons start disabled; sButton2Click enables the first two only when a search
  // returns rows.
  for (Button* b : {sButton9_, sButton10_, sButton11_}) b->setEnabled(false);
  outsEdit4_ = new Edit(QStringLiteral("outsEdit4"), page);
  // Hidden holder for the grid's last SQL text, written by each search.
  outsEdit4_->hide();
  actions->addWidget(outsEdit4_);
  actions->addStretch(1);
  // Results.
  auto* results = new QHBoxLayout;
  layout->addLayout(results, 1);
  outDBGridFlights_ = new DbGrid(QStringLiteral("outDBGridFlights"), {}, page);
  outDBGridFlights_->set_data_source(*DataSource5);
  results->addWidget(outDBGridFlights_, 3);
  auto* side = new QVBoxLayout;
  results->addLayout(side, 1);
  outDBGridGroupedModels_ = new DbGrid(QStringLiteral("outDBGridGroupedModels"), {}, page);
  outDBGridGroupedModels_->set_data_source(*DataSource7);
  side->addWidget(outDBGridGroupedModels_, 1);
  DBChart1_ = new BarChart(QStringLiteral("DBChart1"), page);
  DBChart1_->setMinimumHeight(160);
  side->addWidget(DBChart1_, 1);

  // Paints the battery-slot columns. Returning false leaves the cell to the grid's default
  // painting, which happens outside columns 7 to 14 and for a "-" cell (an empty slot).
  // Save/restore keeps the fill and pen from leaking into later cells.
  outDBGridFlights_->draw_column_cell = [](QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    const int slot = index.column() - kFirstSlotColumn;
    if (slot < 0 || slot >= 8) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text == QStringLiteral("-")) return false;
    painter->save();
    painter->fillRect(option.rect, kSlotColours[slot].fill);
    painter->setPen(kSlotColours[slot].text);
    painter->drawText(option.rect.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    painter->restore();
    return true;
  };
  // The viewport, not the grid, receives the mouse releases that eventFilter turns into the
  // battery hint.
  outDBGridFlights_->viewport()->installEventFilter(this);
  connect_guarded(sButton2_, &QPushButton::clicked, this, [this] { sButton2Click(); });
  // Changing the name category refills both name lists. The battery list is refilled too, from
  // sComboBox6_'s current index.
  connect_guarded(sComboBox3_, &ComboBox::Change, this, [this] { fill_flight_lists(); });
  connect_guarded(sButton9_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery5, *outDBGridFlights_, "MsgFlightsExportFileName", false); });
  connect_guarded(sButton10_, &QPushButton::clicked, this,
                  [this] { export_grid(*KVTQuery5, *outDBGridFlights_, "MsgFlightsExportFileNameCSV", true); });

  // The view-mode radio buttons of all three grids live on their pages.
  const char* captions[3] = {"Základní", "Normální", "Expert"};
  // Three pages for the three grids, in grid order 0 models, 1 batteries, 2 flights, matching
  // apply_view_mode.
  QWidget* pages[3] = {sTabSheetModely_, sTabSheetBatteries_, sTabSeetFlights_};
  const char* const names[3][3] = {
      {"sRadioButtonModelsBasic", "sRadioButtonModelsNormal", "sRadioButtonModelsExpert"},
      {"sRadioButtonBatsBasic", "sRadioButtonBatsNormal", "sRadioButtonBatsExpert"},
      {"sRadioButtonFlightsBasic", "sRadioButtonFlightsNormal", "sRadioButtonFlightsExpert"}};
  for (int g = 0; g < 3; ++g) {
    const char* box_names[3] = {"sGroupBoxModelsView", "sGroupBoxBatsView", "sGroupBoxFlightsView"};
    auto* box = new GroupBox(QString::fromLatin1(box_names[g]), QString::fromUtf8("Zobrazení"), pages[g]);
    auto* bl = new QHBoxLayout(box);
    for (int m = 0; m < 3; ++m) {
      auto* r = new RadioButton(QString::fromLatin1(names[g][m]), QString::fromUtf8(captions[m]), box);
      bl->addWidget(r);
      view_radio_[static_cast<std::size_t>(g)][static_cast<std::size_t>(m)] = r;
      // Both the button being unchecked and the one being checked may send Click; the isChecked
      // test lets only the newly chosen mode apply and store the mode, once.
      connect_guarded(r, &RadioButton::Click, this, [this, g, r] {
        if (!r->isChecked()) return;
        apply_view_mode(g, selected_view_mode(g));
        store_view_mode(g);
      });
    }
    // A box layout gets the view box at its top; any other layout appends it. A page with no
    // layout gets no view box, though its buttons are still stored in view_radio_.
    if (auto* l = qobject_cast<QBoxLayout*>(pages[g]->layout())) {
      l->insertWidget(0, box);
    } else if (auto* hl = pages[g]->layout()) {
      hl->addWidget(box);
    }
  }
}

void TFormDatabase::fill_flight_lists() {
  std::vector<std::u16string> names;
  // The category is sComboBox3_'s index. The model list is cleared before refilling, so an empty
  // result leaves no name selected, and "Only model" then makes sButton2Click return early.
  flight_db_.GetAllModelNamesInCategory(names, sComboBox3_->currentIndex());
  outsComboBoxModelName_->clear();
  for (const auto& n : names) outsComboBoxModelName_->addItem(qs(n));
  std::vector<std::u16string> bats;
  flight_db_.GetAllBatNamesInCategory(bats, sComboBox6_->currentIndex());
  outsComboBoxBatName_->clear();
  for (const auto& n : bats) outsComboBoxBatName_->addItem(qs(n));
  // With two or more battery names, the second entry is preselected; with one it stays on whatever
  // addItem made current.
  if (outsComboBoxBatName_->count() > 1) outsComboBoxBatName_->setCurrentIndex(1);
}

// Builds two SQL texts from the same conditions. grid_sql is the full select for the flights grid.
// SQLcmd is a derived table "(…) AS TblOut" kept in the member so ShowFlightsTotalTime and
// ShowGroupedModelsChart can select from exactly the same flights. Both of those run after it
// here.
void TFormDatabase::sButton2Click() {
  // "Only model" with no model chosen: nothing to search; the previous
  // result stays.
  if (sRadioButtonOnlyModel_->isChecked() && outsComboBoxModelName_->currentIndex() < 0) return;
  ScopedHourglass busy;
  QString grid_sql;
  // Without any condition there is no WHERE at all. Every other radio combination adds at least
  // one condition, so the WHERE written below is never left empty.
  if (sRadioButtonAllModels_->isChecked() && sRadioButtonNoTimeLimit_->isChecked()) {
    SQLcmd = QStringLiteral("(SELECT * FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID) AS TblOut");
    grid_sql = QStringLiteral(
        "SELECT tFlights.FlightDateTime, tModels.Name,(tFlights.TimeNoMove + tFlights.TimeNormal + "
        "tFlights.Time3D) as [FlightTime],tFlights.*, tModels.* FROM tFlights JOIN tModels ON "
        "tFlights.ModelID=tModels.ID ORDER BY FlightDateTime;");
  } else {
    SQLcmd = QStringLiteral(
        "(SELECT TblTmp.* FROM (SELECT * FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID) AS TblTmp "
        "WHERE ");
    grid_sql = QStringLiteral(
        "SELECT TblTmp.FlightDateTime, TblTmp.Name,(TblTmp.TimeNoMove + TblTmp.TimeNormal + TblTmp.Time3D) as "
        "[FlightTime],TblTmp.* FROM (SELECT * FROM tFlights JOIN tModels ON tFlights.ModelID=tModels.ID) AS "
        "TblTmp WHERE ");
    bool model_condition = false;
    QString condition;
    if (sRadioButtonModelCategory_->isChecked()) {
      // The category index is the stored type. For example, index 2 gives "(TblTmp.Type=2)".
      condition = QStringLiteral("(TblTmp.Type=") + QString::number(sComboBoxModelCategory_->currentIndex()) +
                  QStringLiteral(")");
      model_condition = true;
    } else if (sRadioButtonOnlyModel_->isChecked()) {
      // A name such as O'Brien becomes 'O''Brien' inside the literal, so the apostrophe does not
      // end the string.
      condition = QStringLiteral("(TblTmp.Name='") + quoted_sql_text(outsComboBoxModelName_->currentText()) +
                  QStringLiteral("')");
      model_condition = true;
    }
    SQLcmd += condition;
    grid_sql += condition;
    if (!sRadioButtonNoTimeLimit_->isChecked()) {
      if (sRadioButtonYear_->isChecked()) {
        // The year text overwrites both range editors, so "Year" searches from 1 January 00:00:00
        // to 31 December 23:59:59 of it. The editors keep showing that range afterwards.
        const int year = outsComboBoxYear_->currentText().trimmed().toInt();
        outsDateEdit1_->setDateTime(QDateTime(QDate(year, 1, 1), QTime(0, 0, 0)));
        outsDateEdit2_->setDateTime(QDateTime(QDate(year, 12, 31), QTime(23, 59, 59)));
      }
      // Dates are compared as the text of their numeric value. Both bounds are strict (> and <),
      // so a flight stamped exactly at either bound is left out.
      const QString d1 = float_to_text(to_value(outsDateEdit1_->dateTime()));
      const QString d2 = float_to_text(to_value(outsDateEdit2_->dateTime()));
      // AND is needed only when a model condition precedes. For example, category 2 with year 2023
      // gives "(TblTmp.Type=2)AND (TblTmp.FlightDateTime>'…') AND ( TblTmp.FlightDateTime<'…')".
      if (model_condition) {
        SQLcmd += QStringLiteral("AND ");
        grid_sql += QStringLiteral("AND ");
      }
      SQLcmd += QStringLiteral("(TblTmp.FlightDateTime>'") + d1 + QStringLiteral("') AND ( TblTmp.FlightDateTime<'") +
                d2 + QStringLiteral("')");
      grid_sql += QStringLiteral("(TblTmp.FlightDateTime>'") + d1 + QStringLiteral("') AND (TblTmp.FlightDateTime<'") +
                  d2 + QStringLiteral("')");
    }
    // Closes the parenthesis opened at the start of SQLcmd and names the derived table TblOut,
    // which the total and chart queries select from.
    SQLcmd += QStringLiteral(") AS TblOut");
    grid_sql += QStringLiteral(" ORDER BY FlightDateTime;");
  }
  outsEdit4_->setText(grid_sql);
  open_query(*KVTQuery5, grid_sql);
  // The formatters are attached after the query opens, since it has fields only then. LayoutChange
  // then lets the grid rebuild its columns before titles and the view mode are applied to them.
  attach_flight_formatters();
  KVTQuery5->DataEvent(kvt::dbf::DataEvent::LayoutChange);
  set_flight_titles();
  apply_view_mode(2, selected_view_mode(2));
  store_view_mode(2);
  // Count, total and chart all reflect the search just run, because SQLcmd was replaced above.
  outsLabelFXflightsCount_->set_caption(QString::number(KVTQuery5->RecordCount()));
  ShowFlightsTotalTime();
  ShowGroupedModelsChart();
  const bool any = !KVTQuery5->IsEmpty();
  sButton9_->setEnabled(any);
  sButton10_->setEnabled(any);
  // The hourglass is turned off before column sizing, although the ScopedHourglass still lives
  // until the method returns.
  set_hourglass(false);
  // Sizes the flights grid over its first 10 records and the grouped grid over up to 100.
  AutoSizeGridColumns(*outDBGridFlights_, 10);
  AutoSizeGridColumns(*outDBGridGroupedModels_, 100);
  // Sized so both grouped columns (name and count) fit, plus 40 pixels of margin.
  outDBGridGroupedModels_->setMinimumWidth(outDBGridGroupedModels_->column_width(0) +
                                           outDBGridGroupedModels_->column_width(1) + 40);
}

void TFormDatabase::ShowFlightsTotalTime() {
  // Sums the three time parts over TblOut. The parentheses wrap the whole sum, and SQLcmd supplies
  // the same filtered flights as the grid.
  open_query(*KVTQuery6, QStringLiteral("SELECT (SUM(TblOut.TimeNoMove) + SUM(TblOut.TimeNormal) + "
                                        "SUM(TblOut.Time3D)) as FlightTotalTime FROM ") +
                             SQLcmd + QStringLiteral(";"));
  const kvt::dbf::Field& f = KVTQuery6->FieldByName(u"FlightTotalTime");
  // A sum over no flights is NULL: 0.
  const auto total = f.IsNull() ? 0u : static_cast<std::uint32_t>(f.AsLargeInt());
  outsLabelFXFlightsTotalTime_->set_caption(main_.GetHHMMSSstring(total));
  // Closed once the label is written. This query only feeds the label, unlike KVTQuery7, which
  // stays open for its grid and chart.
  KVTQuery6->Close();
}

void TFormDatabase::ShowGroupedModelsChart() {
  // One row per model name with its flight count, largest count first; the grouped grid and the
  // bar chart both read these rows.
  open_query(*KVTQuery7, QStringLiteral("SELECT Name, COUNT(*) as Count FROM ") + SQLcmd +
                             QStringLiteral(" GROUP BY Name ORDER BY Count DESC;"));
  set_titles(*outDBGridGroupedModels_, {main_label("sLabelFXeditModelName", QStringLiteral("Name")),
                                        msg("MsgDBstatusFlights")});
  DBChart1_->load(*KVTQuery7);
}

void TFormDatabase::outDBGridFlightsMouseUp(const QPoint& pos) {
  // Cleared first, so releasing the mouse anywhere outside a filled battery slot removes the
  // previous hint.
  HintFlightBattery.clear();
  const QPoint cell = outDBGridFlights_->mouse_coord(pos);
  kvt::TKVTQuery& q = *KVTQuery5;
  // Row 0 is the title row. Grid columns 8 to 15 map to fields 7 to 14 through cell.x() - 1, the
  // same slots the painter colours. The active, empty and field-count tests keep Fields() within
  // the open query's range.
  if (cell.y() >= 1 && cell.x() >= kFirstSlotColumn + 1 && cell.x() <= kFirstSlotColumn + 8 && q.Active() &&
      !q.IsEmpty() && cell.x() - 1 < q.FieldCount()) {
    kvt::dbf::Field& f = q.Fields(cell.x() - 1);
    std::u16string text;
    // Renders the field as the grid would; "-" means an empty slot, which gets no hint.
    TZuMEKflightDb::ModelTypeToStrGetBatID(f, text, true);
    // The battery is looked up by the slot's numeric value. An empty battery_name_ function leaves
    // the hint empty.
    if (text != u"-" && battery_name_) HintFlightBattery = qs(battery_name_(f.AsFloat()));
  }
  outDBGridFlights_->set_hint(HintFlightBattery);
}

bool TFormDatabase::eventFilter(QObject* watched, QEvent* event) {
  // Only mouse releases on the flights grid's viewport are handled here; the installEventFilter
  // call in build_flights_page routes them.
  if (watched == outDBGridFlights_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    // guarded keeps an exception from the hint lookup inside this handler instead of letting it
    // escape the event loop.
    guarded([this, pos] { outDBGridFlightsMouseUp(pos); })();
  }
  // The event is never consumed, so the grid still handles the release itself.
  return Form::eventFilter(watched, event);
}

// --- service page ------------------------------------------------------------------------

void TFormDatabase::build_service_page(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  sPanel8_ = new Panel(QStringLiteral("sPanel8"), QString(), page);
  auto* left = new QVBoxLayout(sPanel8_);
  sListBoxModelNamesService_ = new ListBox(QStringLiteral("sListBoxModelNamesService"), sPanel8_);
  sListBoxModelIDHEXservice_ = new ListBox(QStringLiteral("sListBoxModelIDHEXservice"), sPanel8_);
  // A hidden list kept row-parallel to the visible model names: row n holds the service table name
  // of model n, read by service_table_name.
  sListBoxModelIDHEXservice_->hide();
  left->addWidget(sListBoxModelNamesService_, 1);
  left->addWidget(sListBoxModelIDHEXservice_);
  outsLabelFXserviceNazevModelu_ = new Label(QStringLiteral("outsLabelFXserviceNazevModelu"), QStringLiteral("-"), sPanel8_);
  left->addWidget(outsLabelFXserviceNazevModelu_);
  auto* sums = new QGridLayout;
  left->addLayout(sums);
  add_values(sums,
             {{"sLabelFXserviceCosts", "Náklady:", "sLabelFXTotalCosts", &sLabelFXTotalCosts_},
              {"sLabelFXserviceTime", "Práce:", "outsLabelFXtotalWorkTime", &outsLabelFXtotalWorkTime_}},
             QStringLiteral("0"), sPanel8_);
  sButton3_ = new Button(QStringLiteral("sButton3"), QStringLiteral("TXT"), sPanel8_);
  left->addWidget(sButton3_);
  layout->addWidget(sPanel8_);
  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  outDBGridService_ = new DbGrid(QStringLiteral("outDBGridService"), {}, page);
  outDBGridService_->set_data_source(*DataSourceService);
  right->addWidget(outDBGridService_, 1);
  sPanel11_ = new Panel(QStringLiteral("sPanel11"), QString(), page);
  auto* eg = new QGridLayout(sPanel11_);
  eg->addWidget(new Label(QStringLiteral("sLabelFX26"), QString::fromUtf8("Datum"), sPanel11_), 0, 0);
  outsDateEditServiceDate_ = new QDateEdit(sPanel11_);
  outsDateEditServiceDate_->setObjectName(QStringLiteral("outsDateEditServiceDate"));
  outsDateEditServiceDate_->setCalendarPopup(true);
  eg->addWidget(outsDateEditServiceDate_, 0, 1);
  eg->addWidget(new Label(QStringLiteral("sLabelFX27"), QString::fromUtf8("Název činnosti"), sPanel11_), 1, 0);
  outsEditSubject_ = new Edit(QStringLiteral("outsEditSubject"), sPanel11_);
  eg->addWidget(outsEditSubject_, 1, 1);
  eg->addWidget(new Label(QStringLiteral("sLabelFX21"), QString::fromUtf8("Typ záznamu"), sPanel11_), 2, 0);
  sComboBoxType_ = new ComboBox(QStringLiteral("sComboBoxType"), sPanel11_);
  // The type combo's index is what is stored as ActionType and read back by
  // outDBGridServiceCellClick, so the order of these six items must not change.
  for (const char* t : {"Oprava", "Údržba", "Výměna dílu", "Seřízení", "Nákup", "Jiné"})
    sComboBoxType_->addItem(QString::fromUtf8(t));
  eg->addWidget(sComboBoxType_, 2, 1);
  eg->addWidget(new Label(QStringLiteral("sLabelFX11"), QString::fromUtf8("Náklady"), sPanel11_), 3, 0);
  outsEditCosts_ = new Edit(QStringLiteral("outsEditCosts"), sPanel11_);
  eg->addWidget(outsEditCosts_, 3, 1);
  eg->addWidget(new Label(QStringLiteral("sLabelFX10"), QString::fromUtf8("Strávený čas"), sPanel11_), 4, 0);
  outsEditTimeSpent_ = new Edit(QStringLiteral("outsEditTimeSpent"), sPanel11_);
  eg->addWidget(outsEditTimeSpent_, 4, 1);
  right->addWidget(sPanel11_);
  outsMemoComment_ = new Memo(QStringLiteral("outsMemoComment"), page);
  outsMemoComment_->setMaximumHeight(80);
  right->addWidget(outsMemoComment_);
  auto* commands = new QHBoxLayout;
  right->addLayout(commands);
  sBitBtn1_ = new Button(QStringLiteral("sBitBtn1"), QString::fromUtf8("Nový záznam"), page);
  sBitBtn2_ = new Button(QStringLiteral("sBitBtn2"), QString::fromUtf8("Smazat záznam"), page);
  sBitBtn3_ = new Button(QStringLiteral("sBitBtn3"), QString::fromUtf8("Uložit záznam"), page);
  for (Button* b : {sBitBtn1_, sBitBtn2_, sBitBtn3_}) commands->addWidget(b);
  connect_guarded(sListBoxModelNamesService_, &QListWidget::itemClicked, this,
                  [this](QListWidgetItem*) { sListBoxModelNamesServiceClick(); });
  connect_guarded(outDBGridService_, &QAbstractItemView::clicked, this,
                  [this](const QModelIndex&) { outDBGridServiceCellClick(); });
  connect_guarded(sBitBtn1_, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
  connect_guarded(sBitBtn2_, &QPushButton::clicked, this, [this] { sBitBtn2Click(); });
  connect_guarded(sBitBtn3_, &QPushButton::clicked, this, [this] { sBitBtn3Click(); });
  connect_guarded(sButton3_, &QPushButton::clicked, this, [this] { export_service(); });
  // Both numeric editors are checked when focus leaves them; check_integer rewrites or resets the
  // text.
  on_exit(outsEditCosts_, [this] { check_integer(outsEditCosts_); });
  on_exit(outsEditTimeSpent_, [this] { check_integer(outsEditTimeSpent_); });
}

QString TFormDatabase::service_table_name() const {
  const int row = sListBoxModelNamesService_->currentRow();
  // With no model selected (row -1) or no matching hidden row, the result is empty, and callers
  // treat empty as "no table".
  if (row < 0 || row >= sListBoxModelIDHEXservice_->count()) return {};
  return sListBoxModelIDHEXservice_->item(row)->text();
}

void TFormDatabase::ClearServiceEditors() {
  outsDateEditServiceDate_->setDate(QDate::currentDate());
  outsEditSubject_->setText(QString());
  // Index -1 leaves no record type chosen.
  sComboBoxType_->setCurrentIndex(-1);
  outsEditTimeSpent_->setText(QStringLiteral("0"));
  outsEditCosts_->setText(QStringLiteral("0"));
  outsMemoComment_->setPlainText(QString());
}

void TFormDatabase::show_service_sums() {
  const std::u16string table = service_table_name().toStdU16String();
  // The cost total is converted to double only for currency formatting; the work time is shown as
  // a plain number followed by the unit message.
  sLabelFXTotalCosts_->set_caption(currency_to_text(static_cast<double>(service_db_.GetServiceCostTotal(table))));
  outsLabelFXtotalWorkTime_->set_caption(QString::number(service_db_.GetServiceTimeTotalForTable(table)) +
                                         QLatin1Char(' ') + msg("MsgHodin"));
}

void TFormDatabase::refresh_service_grid() {
  kvt::TKVTTable& t = *service_db_.KVTTableActions;
  // Shows the numeric Date field as a date text. LayoutChange then makes the grid rebuild its
  // columns before they are hidden and titled.
  attach(t, u"Date", &TZuMEKflightDb::DoubleToDateGetText, true);
  t.DataEvent(kvt::dbf::DataEvent::LayoutChange);
  const QStringList titles = {QString(), own_caption("sLabelFX26"), own_caption("sLabelFX27"),
                              own_caption("sLabelFX21"), own_caption("sLabelFX11"),
                              own_caption("sLabelFX10")};
  DbGrid& g = *outDBGridService_;
  // Columns 0 and 6 are hidden only when the grid has more than six columns; the first title is
  // empty to match hidden column 0.
  const auto hide_and_title = [&] {
    if (g.column_count() > 6) {
      g.set_column_visible(0, false);
      g.set_column_visible(6, false);
    }
    set_titles(g, titles);
  };
  // Applied both before and after sizing over up to 100 records, so sizing sees the titled columns
  // and the finished grid keeps the hidden columns and titles.
  hide_and_title();
  AutoSizeGridColumns(g, 100);
  hide_and_title();
  int width = 40;
  // The list panel is as wide as visible columns 1 to 5 plus 40, capped at 400. For example,
  // widths 80, 100, 60, 70 and 50 give 400; wider columns still give 400.
  for (int c = 1; c <= 5 && c < g.column_count(); ++c) width += g.column_width(c);
  sPanel8_->setMinimumWidth(std::min(width, 400));
}

void TFormDatabase::sListBoxModelNamesServiceClick() {
  // The editors are cleared even when no table is selected, so a previous record's values never
  // remain under another model.
  ClearServiceEditors();
  const QString table = service_table_name();
  if (table.isEmpty()) return;
  // Switches KVTTableActions to the model's table, which also creates the table if missing. Later
  // service commands act on whichever table was chosen last.
  service_db_.DBcreateOrOpenTableIfExists(table.toStdU16String());
  kvt::TKVTTable& t = *service_db_.KVTTableActions;
  // ByDate is set before opening, so the grid lists the model's records ordered by that index.
  t.SetIndexName(u"ByDate");
  if (!t.Active()) t.Open();
  // currentItem exists here, because service_table_name returned a name only for a valid current
  // row.
  outsLabelFXserviceNazevModelu_->set_caption(sListBoxModelNamesService_->currentItem()->text());
  show_service_sums();
  refresh_service_grid();
}

void TFormDatabase::outDBGridServiceCellClick() {
  // The fields read are those of the table's current record.
  if (sListBoxModelNamesService_->count() == 0) return;
  kvt::TKVTTable& t = *service_db_.KVTTableActions;
  if (!t.Active() || t.IsEmpty()) return;
  outsDateEditServiceDate_->setDate(from_value(t.FieldByName(u"Date").AsFloat()).date());
  outsEditSubject_->setText(qs(t.FieldByName(u"Subject").AsWideString()));
  sComboBoxType_->setCurrentIndex(t.FieldByName(u"ActionType").AsInteger());
  outsEditTimeSpent_->setText(QString::number(t.FieldByName(u"TimeSpent").AsInteger()));
  outsEditCosts_->setText(QString::number(t.FieldByName(u"Costs").AsInteger()));
  outsMemoComment_->setPlainText(qs(t.FieldByName(u"Comments").AsWideString()));
}

namespace {
ServiceActionEditors editors_of(const QDateEdit* date, const Edit* subject, const ComboBox* type,
                                const Edit* costs, const Edit* time, const Memo* comment) {
  ServiceActionEditors e;
  // The service date is stored as a whole day at 00:00. Costs and time are passed on as their
  // text, not as numbers.
  e.Date = to_value(QDateTime(date->date(), QTime(0, 0)));
  e.Subject = subject->text().toStdU16String();
  e.ActionType = type->currentIndex();
  e.Costs = costs->text().toStdU16String();
  e.TimeSpent = time->text().toStdU16String();
  e.Comments = comment->toPlainText().toStdU16String();
  return e;
}
}  // namespace

void TFormDatabase::sBitBtn1Click() {
  // The editors are cleared before the record is built, so the new record always gets today's
  // date, no subject, no type, and zero costs and time. The sums are not recomputed here.
  ClearServiceEditors();
  service_db_.InsertNewServiceAction(editors_of(outsDateEditServiceDate_, outsEditSubject_, sComboBoxType_,
                                                outsEditCosts_, outsEditTimeSpent_, outsMemoComment_));
  refresh_service_grid();
}

void TFormDatabase::sBitBtn2Click() {
  kvt::TKVTTable& t = *service_db_.KVTTableActions;
  // Nothing to delete on a closed or empty table; the record deleted is the table's current one,
  // after a yes/no confirmation.
  if (!t.Active() || t.IsEmpty()) return;
  if (!ask_yes_no(msg("MsgDeleteRecordConfirmation"))) return;
  t.Delete();
  ClearServiceEditors();
  refresh_service_grid();
}

void TFormDatabase::sBitBtn3Click() {
  // Writes the editors' values into the action table's record, then recomputes the sums and
  // redraws the grid.
  service_db_.UpdateServiceAction(editors_of(outsDateEditServiceDate_, outsEditSubject_, sComboBoxType_,
                                             outsEditCosts_, outsEditTimeSpent_, outsMemoComment_));
  show_service_sums();
  refresh_service_grid();
}

void TFormDatabase::check_integer(Edit* edit) {
  try {
    // Replaces the text with the integer that editor_integer parses from it, so the editor always
    // ends up holding an integer text.
    edit->setText(QString::number(editor_integer(edit->text().toStdU16String())));
  } catch (const std::exception&) {
    // A text editor_integer rejects with an exception becomes "0", and an error message follows.
    edit->setText(QStringLiteral("0"));
    show_error(msg("MsgInvalidNumber"));
  }
}

}  // namespace app
