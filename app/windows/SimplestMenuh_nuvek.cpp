// TForm1's battery-tag pages: the tag page and the tag settings page, the
// polling of the tag slots with the read of the shown tag, the tag's
// database sign, writing a tag and creating a new one.
#include <QCalendarWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTabWidget>
#include <cstring>

#include "app/gui/dialogs.h"
#include "app/gui/exception_boundary.h"
#include "app/gui/focus_exit.h"
#include "app/gui/hourglass.h"
#include "app/gui/number_text.h"
#include "app/windows/SimplestMenuh.h"
#include "app/windows/image_button.h"
#include "app/windows/main_window_helpers.h"
#include "platform/core/date_time.h"

namespace app {

namespace {

using main_window_detail::sent;

// The bus address of the tag in slot 1 .. 8.
std::uint8_t tag_address(int slot) { return static_cast<std::uint8_t>(158 + 2 * slot); }

// Enables or disables the page itself, then walks up its parents to the nearest QTabWidget and
// switches that widget's tab header for the page as well, so the tab cannot be selected while its
// page is off. The walk stops at the first tab widget it finds; with no tab widget among the
// ancestors, only the page's own state changes.
void enable_sheet(TabSheet* sheet, bool on) {
  sheet->setEnabled(on);
  for (QWidget* w = sheet->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      tabs->setTabEnabled(tabs->indexOf(sheet), on);
      return;
    }
  }
}

using main_window_detail::date_of;

using main_window_detail::date_value;

// Object names of the value labels that ClearNuVEKpage resets to "-". The first eight are in the
// same order as the rows of the tag page, and build_nuvek_pages picks each row's value label by
// its row index. The last two are the ID and creation-date labels on the settings page.
constexpr const char* kViewLabels[] = {"outsLabelFXnuvekModelName",   "outsLabelFXnuvekStartsCount",
                                       "outsLabelFXNuVEKcomposedString", "outsLabelFXnuvekOwnerName",
                                       "outsLabelFXchargeCurrent",    "outsLabelFXdischargedCurrent",
                                       "outsLabelFXnuVekAge",         "outsLabelFXnuvekRevision",
                                       "sLabelFXsettingsNuvekID",     "sLabelFXnuvekSettingsCreatedOn"};

}  // namespace

// Builds the tag page and the tag settings page, then connects their buttons and the exit checks
// of the numeric edits. sTabSheetNuVEK_ and sTabSheetNuVEKedit_ must already exist, because both
// layouts are installed on them.
void TForm1::build_nuvek_pages() {
  // The tag page: caption and value in each row, the slot's mark and the
  // database sign at the right.
  {
    auto* grid = new QGridLayout(sTabSheetNuVEK_);
    // Object name and caption of each row's caption label. The row's position also picks its value
    // label from kViewLabels, so the two lists must keep the same order and this one must not grow
    // past the first eight names.
    const std::pair<const char*, const char*> rows[] = {
        {"sLabelFXnuvekName", "Název:"},           {"sLabelFXnuvekStarts", "Počet cyklů:"},
        {"sLabelFXnuvekType", "Typ:"},             {"sLabelFXnuvekOwner", "Majitel:"},
        {"sLabelFXnuvekChargeCurrent", "Nabíjecí proud [mA]:"},
        {"sLabelFXnuvekDischargeCurrent", "Vybíjecí proud [mA]:"},
        {"sLabelFXnuvekAge", "Stáří:"},            {"sLabelFXnuvekRevision", "Revize:"}};
    int row = 0;
    for (const auto& [name, caption] : rows) {
      grid->addWidget(new Label(QString::fromLatin1(name), QString::fromUtf8(caption), sTabSheetNuVEK_), row, 0);
      auto* out = new Label(QString::fromLatin1(kViewLabels[row]), QStringLiteral("-"), sTabSheetNuVEK_);
      out->setMinimumWidth(220);
      grid->addWidget(out, row, 1);
      ++row;
    }
    // Shows which slot holds the tag: set_slot_pictures sets its image to slot number minus one,
    // or to -1 when no tag is shown. It gets the arrow cursor and no click handler.
    sImageNuVEKgliph_ = new ImageButton(QStringLiteral("sImageNuVEKgliph"), nuvek_slot_images(), sTabSheetNuVEK_);
    sImageNuVEKgliph_->setCursor(Qt::ArrowCursor);
    // Database sign: ShowNuVEKdata sets image 0 when the tag is missing from the database or its
    // parameters changed, and image 1 when it matches. A click inserts the tag through
    // sImageNuVEKupdateClick.
    sImageNuVEKupdate_ = new ImageButton(QStringLiteral("sImageNuVEKupdate"), logger_update_images(), sTabSheetNuVEK_);
    ImageNuVEKUpdateOKsign_ = new ImageButton(QStringLiteral("ImageNuVEKUpdateOKsign"), {ok_sign_image()}, sTabSheetNuVEK_);
    ImageNuVEKUpdateOKsign_->set_image_index(0);
    ImageNuVEKUpdateOKsign_->setCursor(Qt::ArrowCursor);
    // The three images sit in column 2 and each spans two rows, stacked beside the eight text
    // rows.
    grid->addWidget(sImageNuVEKgliph_, 0, 2, 2, 1);
    grid->addWidget(sImageNuVEKupdate_, 2, 2, 2, 1);
    grid->addWidget(ImageNuVEKUpdateOKsign_, 4, 2, 2, 1);
    // The stretch goes to the empty row after the last one, which keeps the rows packed at the
    // top. Column 1 takes any extra width.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    connect_guarded(sImageNuVEKupdate_, &ImageButton::Click, this, [this] { sImageNuVEKupdateClick(); });
  }

  // The tag settings page.
  QWidget* page = sTabSheetNuVEKedit_;
  auto* grid = new QGridLayout(page);
  int row = 0;
  // Puts a caption in column 0 and the widget in column 1 of the current row, then moves to the
  // next row. row is captured by reference, so the direct addWidget calls below that use row++
  // stay in step with it.
  auto add = [&](const char* label_name, const char* caption, QWidget* w) {
    grid->addWidget(new Label(QString::fromLatin1(label_name), QString::fromUtf8(caption), page), row, 0);
    grid->addWidget(w, row, 1);
    ++row;
  };
  // Creates the edit, stores it in the member passed by reference, and adds it as a row with its
  // caption.
  auto edit = [&](Edit*& e, const char* name, const char* label_name, const char* caption) {
    e = new Edit(QString::fromLatin1(name), page);
    add(label_name, caption, e);
  };
  edit(outsEditSettingsNuVEKname_, "outsEditSettingsNuVEKname", "sLabelFXnuvekEditName", "Název:");
  edit(outsEditSettingsNuVEKowner_, "outsEditSettingsNuVEKowner", "sLabelFXnuvekEditOwner", "Majitel:");
  outsComboBoxNuVEKsettingsType_ = new ComboBox(QStringLiteral("outsComboBoxNuVEKsettingsType"), page);
  // The entry's index is the tag's type number.
  outsComboBoxNuVEKsettingsType_->set_items({QStringLiteral("LiPol"), QStringLiteral("LiIon"), QStringLiteral("LiFe"),
                                             QStringLiteral("NiMh"), QStringLiteral("NiCd"), QStringLiteral("Other")});
  add("sLabelFXnuvekEditType", "Typ:", outsComboBoxNuVEKsettingsType_);
  {
    // The starts edit shares its row with the + and − buttons. The edit takes all spare width, and
    // the buttons change its number by one.
    auto* holder = new QWidget(page);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    outsEditSettingsNuVEKstarts_ = new Edit(QStringLiteral("outsEditSettingsNuVEKstarts"), holder);
    auto* plus = new Button(QStringLiteral("sBitBtn1"), QStringLiteral("+"), holder);
    auto* minus = new Button(QStringLiteral("sBitBtn2"), QStringLiteral("-"), holder);
    for (Button* b : {plus, minus}) b->setFixedWidth(32);
    layout->addWidget(outsEditSettingsNuVEKstarts_, 1);
    layout->addWidget(plus);
    layout->addWidget(minus);
    add("sLabelFXnuvekEditStarts", "Počet cyklů:", holder);
    connect_guarded(plus, &QPushButton::clicked, this, [this] { sBitBtn1Click(); });
    connect_guarded(minus, &QPushButton::clicked, this, [this] { sBitBtn2Click(); });
  }
  edit(outsEditSettingsNuVEKcapacity_, "outsEditSettingsNuVEKcapacity", "sLabelFXnuvekEditCapacity", "Kapacita [mAh]:");
  edit(outsEditSettingsNuVEKcellsInSeries_, "outsEditSettingsNuVEKcellsInSeries", "sLabelFXnuvekEditSeries",
       "Článků v sérii:");
  edit(outsEditSettingsNuVEKcellsParallel_, "outsEditSettingsNuVEKcellsParallel", "sLabelFXnuvekEditParallel",
       "Článků paralelně:");
  edit(outsEditSettingsNuVEKchargeCurrent_, "outsEditSettingsNuVEKchargeCurrent", "sLabelFXnuvekEditCharge",
       "Nabíjecí proud [mA]:");
  edit(outsEditSettingsNuVEKdischargeCurrent_, "outsEditSettingsNuVEKdischargeCurrent", "sLabelFXnuvekEditDischarge",
       "Vybíjecí proud [mA]:");
  // The check box has no caption label and sits alone in column 1 of its own row.
  sCheckBoxDischargeBeforeCharge_ =
      new CheckBox(QStringLiteral("sCheckBoxDischargeBeforeCharge"), QString::fromUtf8("Vybít před nabitím"), page);
  grid->addWidget(sCheckBoxDischargeBeforeCharge_, row++, 1);
  edit(outsEditSettingsNuVEKchargedCapacity_, "outsEditSettingsNuVEKchargedCapacity", "sLabelFXnuvekEditCharged",
       "Nabito [mAh]:");
  edit(outsEditSettingsNuVEKchargedCapacityMax_, "outsEditSettingsNuVEKchargedCapacityMax",
       "sLabelFXnuvekEditChargedMax", "Nabito nejvíce [mAh]:");
  // The maximum is shown but cannot be edited. CopyNuVEKpageToData still range-checks it and
  // writes it back unchanged.
  outsEditSettingsNuVEKchargedCapacityMax_->setEnabled(false);
  edit(outsEditSettingsNuVEKdischargedCapacity_, "outsEditSettingsNuVEKdischargedCapacity",
       "sLabelFXnuvekEditDischarged", "Vybito [mAh]:");
  // This edit has no row or caption and stays hidden. ShowNuVEKdata still fills it, so
  // CopyNuVEKpageToData writes the tag's own value back.
  outsEditSettingsNuVEKdischargedCapacityMax_ =
      new Edit(QStringLiteral("outsEditSettingsNuVEKdischargedCapacityMax"), page);
  outsEditSettingsNuVEKdischargedCapacityMax_->setEnabled(false);
  outsEditSettingsNuVEKdischargedCapacityMax_->hide();
  edit(outsEditSettingsNuVEKrevision_, "outsEditSettingsNuVEKrevision", "sLabelFXnuvekEditRevision", "Revize:");
  // Shows the tag's HWversion text from ShowNuVEKdata. A write sets HWversion to 10 whatever this
  // edit holds.
  outsEditSettingsNuVEKrevision_->setReadOnly(true);
  // The ID and created-on labels span columns 0 and 1. Their names are the last two entries of
  // kViewLabels.
  grid->addWidget(new Label(QStringLiteral("sLabelFXsettingsNuvekID"), QStringLiteral("-"), page), row++, 0, 1, 2);
  grid->addWidget(new Label(QStringLiteral("sLabelFXnuvekSettingsCreatedOn"), QStringLiteral("-"), page), row++, 0, 1,
                  2);
  outsMonthCalendarNuVEKsettigngUsedSince_ = new QCalendarWidget(page);
  outsMonthCalendarNuVEKsettigngUsedSince_->setObjectName(QStringLiteral("outsMonthCalendarNuVEKsettigngUsedSince"));
  outsMonthCalendarNuVEKsettigngUsedSince_->setMaximumSize(260, 190);
  grid->addWidget(new Label(QStringLiteral("sLabelFXnuvekEditUsedSince"), QString::fromUtf8("Používáno od:"), page), 0,
                  2);
  // The calendar fills column 2 beside rows 1 to 7, under its caption in row 0. The slot mark
  // below it takes rows 8 and 9.
  grid->addWidget(outsMonthCalendarNuVEKsettigngUsedSince_, 1, 2, 7, 1, Qt::AlignTop);
  sImageNuVEKeditGliph_ = new ImageButton(QStringLiteral("sImageNuVEKeditGliph"), nuvek_slot_images(), page);
  sImageNuVEKeditGliph_->setCursor(Qt::ArrowCursor);
  grid->addWidget(sImageNuVEKeditGliph_, 8, 2, 2, 1);
  auto* buttons = new QHBoxLayout;
  sButtonNuVEKsaveData_ = new Button(QStringLiteral("sButtonNuVEKsaveData"), QString::fromUtf8("Uložit"), page);
  sButtonCreateNewNuVEK_ = new Button(QStringLiteral("sButtonCreateNewNuVEK"), QString::fromUtf8("Nový NuVEK"), page);
  buttons->addWidget(sButtonNuVEKsaveData_);
  buttons->addWidget(sButtonCreateNewNuVEK_);
  // The two buttons share one row across all three columns.
  grid->addLayout(buttons, row++, 0, 1, 3);
  grid->setRowStretch(row, 1);
  connect_guarded(sButtonNuVEKsaveData_, &QPushButton::clicked, this, [this] { sButtonNuVEKsaveDataClick(); });
  connect_guarded(sButtonCreateNewNuVEK_, &QPushButton::clicked, this, [this] { sButtonCreateNewNuVEKClick(); });
  // These edits go through EditExitCheckIfNumber on focus exit, which replaces text that is not a
  // number with 0. Name, owner, the two maxima and the revision are not checked here.
  for (Edit* e : {outsEditSettingsNuVEKstarts_, outsEditSettingsNuVEKcapacity_, outsEditSettingsNuVEKcellsInSeries_,
                  outsEditSettingsNuVEKcellsParallel_, outsEditSettingsNuVEKchargeCurrent_,
                  outsEditSettingsNuVEKdischargeCurrent_, outsEditSettingsNuVEKchargedCapacity_,
                  outsEditSettingsNuVEKdischargedCapacity_})
    on_exit(e, [this, e] { EditExitCheckIfNumber(e); });
}

// --- polling and reading ----------------------------------------------------------

void TForm1::Button3Click() {
  // A tag write has the tag's image until its end.
  if (nuvek_write_running_) return;
  // Makes NuVEKenumStep the handler of the enumeration reply and puts it in state 0 before the
  // read is sent, so the reply is taken as a fresh poll.
  zumek_.CallBack_0x22 = reply_step(&TForm1::NuVEKenumStep);
  NuVEKconfigSettingsStateRD = 0;
  zumek_.SendReadNUVEKenum();
}

// Keeps the slot mark on both pages the same. The index is the slot number minus one, or -1 with
// no tag shown.
void TForm1::set_slot_pictures(int index) {
  sImageNuVEKgliph_->set_image_index(index);
  sImageNuVEKeditGliph_->set_image_index(index);
}

// Setting the slot's last-seen state to 0 makes the next poll see it change to 1 and read it
// again. Example: with slot 3 shown, last[2][1] becomes 0; if tags[2][1] is still 1, state 0 finds
// a change and starts a new read.
void TForm1::nuvek_read_failed() {
  // Nothing of the failed read is shown; the next poll reads the slot again.
  if (NuVEKnoConnected > 0) zumek_.NuVEKs_enum_dataLastState[static_cast<std::size_t>(NuVEKnoConnected - 1)][1] = 0;
}

// Each poll runs as a small state machine. State 0 handles the enumeration reply and may start an
// EEPROM read of one tag. State 1 handles that read's reply. Both paths end in clear_enumeration,
// which sets state 2, and the reply to the clear falls into default, where nothing happens.
void TForm1::NuVEKenumStep(logger::PTUsbDataBuf data) {
  // The clear's reply also comes here, but in state 2 it is ignored.
  auto clear_enumeration = [this] {
    zumek_.CallBack_0x23 = reply_step(&TForm1::NuVEKenumStep);
    NuVEKconfigSettingsStateRD = 2;
    zumek_.SendWriteClearNUVEKenum();
  };
  switch (NuVEKconfigSettingsStateRD) {
    case 0: {
      // A write started after this poll: its result waits for the next poll.
      if (nuvek_write_running_) return;
      auto& tags = zumek_.NuVEKs_enum_data;
      auto& last = zumek_.NuVEKs_enum_dataLastState;
      // The tag that was shown no longer reports 1 in its slot, so it is dropped and both pages
      // are cleared.
      if (NuVEKnoConnected > 0 && tags[static_cast<std::size_t>(NuVEKnoConnected - 1)][1] != 1) {
        NuVEKnoConnected = 0;
        ClearNuVEKpage();
      }
      bool changed = false;
      // Each slot whose state differs from the last poll has the new state recorded. A slot that
      // just turned 1 becomes the shown tag, and because the loop counts upward, the highest such
      // slot wins when several change in one poll.
      for (int n = 1; n <= 8; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        if (tags[i][1] != last[i][1]) {
          last[i][1] = tags[i][1];
          if (tags[i][1] == 1) {
            NuVEKnoConnected = n;
            changed = true;
          }
        }
      }
      // With no tag shown and no new arrival, the highest slot reporting 1 is taken. Example:
      // slots 2 and 5 at 1 gives slot 5, and changed starts a read of it.
      if (NuVEKnoConnected == 0) {
        for (int n = 1; n <= 8; ++n) {
          if (tags[static_cast<std::size_t>(n - 1)][1] == 1) {
            NuVEKnoConnected = n;
            changed = true;
          }
        }
      }
      // A newly chosen tag is read before anything is shown: the page is cleared, the reply
      // handler and state 1 are set before the read is sent, and a failed send marks the slot so
      // the next poll tries again.
      if (NuVEKnoConnected > 0 && changed) {
        // Nothing of the tag shown before stays editable while another is read.
        ClearNuVEKpage();
        set_slot_pictures(NuVEKnoConnected - 1);
        zumek_.CallBack_0x20 = reply_step(&TForm1::NuVEKenumStep);
        NuVEKconfigSettingsStateRD = 1;
        if (!sent(zumek_.ZuMEKreadEepromStart(tag_address(NuVEKnoConnected)))) nuvek_read_failed();
        return;
      }
      // Nothing new to read. This only refreshes the slot mark (index -1 when no tag is shown) and
      // ends the poll.
      set_slot_pictures(NuVEKnoConnected - 1);
      clear_enumeration();
      break;
    }
    case 1:
      // The read counts as failed when no buffer arrives or byte 2 of the reply is nonzero. Only a
      // good read fills the pages and enables the settings page, which is what lets
      // sButtonNuVEKsaveDataClick write.
      if (data == nullptr || (*data)[2] != 0) {
        nuvek_read_failed();
      } else {
        ShowNuVEKdata();
        enable_sheet(sTabSheetNuVEKedit_, true);
      }
      clear_enumeration();
      break;
    default:
      break;
  }
}

// Fills both pages from NuVEKdataContentDecoded: the labels of the tag page, the edits of the
// settings page, and finally the database sign.
void TForm1::ShowNuVEKdata() {
  const auto& tag = zumek_.NuVEKdataContentDecoded;
  const QString name = QString::fromStdU16String(tag.BATname);
  const QString owner = QString::fromStdU16String(tag.BATowner);
  int cycles = 0;
  // When no cycle count can be derived, the label shows N/A and the edit shows 0, so a later save
  // writes 0.
  const bool cycles_ok = zumek_.GetFinalCycleCount(cycles);
  set_label("outsLabelFXnuvekModelName", name);
  set_label("outsLabelFXnuvekStartsCount", cycles_ok ? QString::number(cycles) : QStringLiteral("N/A"));
  // A type the list does not hold shows no type.
  const bool type_known = tag.BATtype < outsComboBoxNuVEKsettingsType_->count();
  QString composed = QString::number(tag.BATcapacity) + QStringLiteral("mAh, ") + QString::number(tag.CellsInSeries) +
                     QStringLiteral("S") + QString::number(tag.CellsParallel) + QStringLiteral("P");
  if (type_known) composed = outsComboBoxNuVEKsettingsType_->itemText(tag.BATtype) + QStringLiteral(", ") + composed;
  set_label("outsLabelFXNuVEKcomposedString", composed);
  set_label("outsLabelFXnuvekOwnerName", owner);
  set_label("outsLabelFXchargeCurrent", QString::number(tag.ChargeCurrent));
  set_label("outsLabelFXdischargedCurrent", QString::number(tag.DischargeCurrent));
  // The age is the span from the used-since date to now, as text from DateTimeDiff.
  set_label("outsLabelFXnuVekAge", DateTimeDiff(tag.UsedSinceDateTime, platform_.Now()));
  const QString revision = QString::fromStdString(logger::TZuMEK::VersionToString(tag.HWversion, 1));
  set_label("outsLabelFXnuvekRevision", revision);
  outsEditSettingsNuVEKrevision_->setText(revision);
  // The ID is the raw eight bytes of the creation timestamp, shown as 16 upper-case hex digits.
  // memcpy reads the bytes without reinterpreting the object, and static_assert makes sure exactly
  // eight are copied.
  std::uint64_t id_bits = 0;
  static_assert(sizeof id_bits == sizeof tag.IDcreatedDateTime1);
  std::memcpy(&id_bits, &tag.IDcreatedDateTime1, sizeof id_bits);
  set_label("sLabelFXsettingsNuvekID", QStringLiteral("%1").arg(id_bits, 16, 16, QLatin1Char('0')).toUpper());
  set_label("sLabelFXnuvekSettingsCreatedOn", date_time_to_text(tag.IDcreatedDateTime1));

  // The settings page gets the same values as the labels, so a save without edits writes them back
  // as read.
  outsEditSettingsNuVEKname_->setText(name);
  outsEditSettingsNuVEKowner_->setText(owner);
  outsComboBoxNuVEKsettingsType_->setCurrentIndex(type_known ? tag.BATtype : -1);
  outsEditSettingsNuVEKstarts_->setText(cycles_ok ? QString::number(cycles) : QStringLiteral("0"));
  outsEditSettingsNuVEKcapacity_->setText(QString::number(tag.BATcapacity));
  outsEditSettingsNuVEKcellsInSeries_->setText(QString::number(tag.CellsInSeries));
  outsEditSettingsNuVEKcellsParallel_->setText(QString::number(tag.CellsParallel));
  outsEditSettingsNuVEKchargeCurrent_->setText(QString::number(tag.ChargeCurrent));
  outsEditSettingsNuVEKdischargeCurrent_->setText(QString::number(tag.DischargeCurrent));
  sCheckBoxDischargeBeforeCharge_->setChecked((tag.Flags & 1) != 0);
  outsEditSettingsNuVEKchargedCapacity_->setText(QString::number(tag.Charged));
  outsEditSettingsNuVEKchargedCapacityMax_->setText(QString::number(tag.ChargedMax));
  outsEditSettingsNuVEKdischargedCapacity_->setText(QString::number(tag.Discharged));
  outsEditSettingsNuVEKdischargedCapacityMax_->setText(QString::number(tag.DischargedMax));
  // An invalid used-since date leaves the calendar where it was; ClearNuVEKpage set it to today
  // before the read.
  if (const QDate used = date_of(tag.UsedSinceDateTime); used.isValid())
    outsMonthCalendarNuVEKsettigngUsedSince_->setSelectedDate(used);

  // Without a database, the tag counts as not up to date. With one, it is up to date only when its
  // ID is found and its parameters are unchanged. The OK sign shows only in that case.
  bool not_up_to_date = true;
  if (flight_data_ != nullptr && flight_db_available_)
    not_up_to_date = !flight_data_->FindBatIDifExistsInDatabase() || flight_data_->CheckIfNuVEKParamsChanged();
  sImageNuVEKupdate_->set_image_index(not_up_to_date ? 0 : 1);
  sImageNuVEKupdate_->setVisible(true);
  ImageNuVEKUpdateOKsign_->setVisible(!not_up_to_date);
}

// Returns both pages to their empty state: labels and edits show "-", with no type, today's date,
// the box unchecked and no slot mark. It disables the settings page, so the "-" texts cannot reach
// edit_value through a save, and hides both database signs.
void TForm1::ClearNuVEKpage() {
  for (const char* name : kViewLabels) set_label(name, QStringLiteral("-"));
  for (Edit* e : {outsEditSettingsNuVEKname_, outsEditSettingsNuVEKowner_, outsEditSettingsNuVEKstarts_,
                  outsEditSettingsNuVEKcapacity_, outsEditSettingsNuVEKcellsInSeries_,
                  outsEditSettingsNuVEKcellsParallel_, outsEditSettingsNuVEKchargeCurrent_,
                  outsEditSettingsNuVEKdischargeCurrent_, outsEditSettingsNuVEKchargedCapacity_,
                  outsEditSettingsNuVEKchargedCapacityMax_, outsEditSettingsNuVEKdischargedCapacity_,
                  outsEditSettingsNuVEKdischargedCapacityMax_, outsEditSettingsNuVEKrevision_})
    e->setText(QStringLiteral("-"));
  outsComboBoxNuVEKsettingsType_->setCurrentIndex(-1);
  if (const QDate today = date_of(platform_.Now()); today.isValid())
    outsMonthCalendarNuVEKsettigngUsedSince_->setSelectedDate(today);
  sCheckBoxDischargeBeforeCharge_->setChecked(false);
  set_slot_pictures(-1);
  enable_sheet(sTabSheetNuVEKedit_, false);
  sImageNuVEKupdate_->setVisible(false);
  ImageNuVEKUpdateOKsign_->setVisible(false);
}

// Runs only when a database is available. The local Cursor object shows the hourglass for the
// whole insert and restores it on leaving, even when InsertNewZuMEKBattery throws; after the
// insert the sign switches to up to date.
void TForm1::sImageNuVEKupdateClick() {
  if (flight_data_ == nullptr || !flight_db_available_) return;
  struct Cursor {
    Cursor() { set_hourglass(true); }
    ~Cursor() { set_hourglass(false); }
  } cursor;
  flight_data_->InsertNewZuMEKBattery();
  sImageNuVEKupdate_->set_image_index(1);
  ImageNuVEKUpdateOKsign_->setVisible(true);
}

// --- writing ---------------------------------------------------------------------

void TForm1::CopyNuVEKpageToData() {
  // Every conversion first, so that a bad value changes nothing.
  const auto cycles = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKstarts_, 0xFFFF));
  // Each edit_value call throws invalid_argument for text that is not a number, or range_error
  // outside 0..max. Example: capacity "70000" is above 0xFFFF and throws before anything in the
  // tag changes.
  const auto capacity = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKcapacity_, 0xFFFF));
  const auto series = static_cast<std::uint8_t>(edit_value(outsEditSettingsNuVEKcellsInSeries_, 0xFF));
  const auto parallel = static_cast<std::uint8_t>(edit_value(outsEditSettingsNuVEKcellsParallel_, 0xFF));
  const auto charge = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKchargeCurrent_, 0xFFFF));
  const auto discharge = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKdischargeCurrent_, 0xFFFF));
  const auto charged = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKchargedCapacity_, 0xFFFF));
  const auto discharged = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKdischargedCapacity_, 0xFFFF));
  const auto charged_max = static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKchargedCapacityMax_, 0xFFFF));
  const auto discharged_max =
      static_cast<std::uint16_t>(edit_value(outsEditSettingsNuVEKdischargedCapacityMax_, 0xFFFF));
  auto& tag = zumek_.NuVEKdataContentDecoded;
  // All three cycle counters get the same value from the one edit.
  tag.CycleCount1 = tag.CycleCount2 = tag.CycleCount3 = cycles;
  tag.HWversion = 10;
  // A type the list does not hold stays as the tag has it.
  if (const int type = outsComboBoxNuVEKsettingsType_->currentIndex(); type >= 0)
    tag.BATtype = static_cast<std::uint8_t>(type);
  tag.BATcapacity = capacity;
  tag.CellsInSeries = series;
  tag.CellsParallel = parallel;
  tag.ChargeCurrent = charge;
  tag.DischargeCurrent = discharge;
  // Flags is replaced as a whole: only bit 0, from the check box, can be set. Example: a tag read
  // with Flags 5 and the box checked is written with Flags 1.
  tag.Flags = sCheckBoxDischargeBeforeCharge_->isChecked() ? 1 : 0;
  tag.Charged = charged;
  tag.Discharged = discharged;
  tag.ChargedMax = charged_max;
  tag.DischargedMax = discharged_max;
  tag.BATname = outsEditSettingsNuVEKname_->text().toStdU16String();
  tag.BATowner = outsEditSettingsNuVEKowner_->text().toStdU16String();
  // The used-since date comes from the calendar's selection through date_value.
  tag.UsedSinceDateTime = date_value(outsMonthCalendarNuVEKsettigngUsedSince_->selectedDate());
  tag.StaticDataValid = tag.StaticDataBuckupValid = tag.StringsDataValid = true;
}

// The flag is set before the send, so Button3Click and state 0 of NuVEKenumStep leave the link to
// the write until NuVEKwriteDone clears it. The tag is encoded from NuVEKdataContentDecoded and
// sent to the address of the shown slot. A failed send clears the flag again and reports the
// error.
void TForm1::start_nuvek_write() {
  zumek_.CallBack_0x21 = reply_step(&TForm1::NuVEKwriteDone);
  nuvek_write_running_ = true;
  if (!sent(zumek_.ZuMEKencodeDataWriteEepromStart(tag_address(NuVEKnoConnected)))) {
    nuvek_write_running_ = false;
    show_error(msg("MsgNuVEKwriteERROR"));
  }
}

void TForm1::sButtonNuVEKsaveDataClick() {
  // Only a tag read in full is written back.
  if (NuVEKnoConnected <= 0 || !sTabSheetNuVEKedit_->isEnabled() || nuvek_write_running_) return;
  // If CopyNuVEKpageToData throws on a bad value, no write starts, and connect_guarded receives
  // the exception.
  CopyNuVEKpageToData();
  start_nuvek_write();
}

void TForm1::NuVEKwriteDone(logger::PTUsbDataBuf data) {
  // The flag is cleared first, so polling resumes on both the failure path and the success path.
  nuvek_write_running_ = false;
  // Only a buffer whose byte 2 is nonzero counts as failure here; a null buffer is taken as
  // success.
  if (data != nullptr && (*data)[2] != 0) {
    // What the tag holds now is read back at the next poll.
    nuvek_read_failed();
    show_error(msg("MsgNuVEKwriteERROR"));
    return;
  }
  // The decoded data just written is shown again, which also rechecks the database sign.
  ShowNuVEKdata();
  show_message(msg("MsgNuVEKparamsWrittenOk"));
}

// Prepares a fresh tag in NuVEKdataContentDecoded. Both creation timestamps get the current time,
// and that time becomes the tag's ID shown by ShowNuVEKdata. The defaults are zero cells in
// series, one in parallel, type 0, zero counters, and the default name and owner messages.
void TForm1::InitNewNuVEKdata() {
  auto& tag = zumek_.NuVEKdataContentDecoded;
  const double now = platform_.Now();
  tag.IDcreatedDateTime1 = tag.IDcreatedDateTime2 = now;
  tag.CycleCount1 = tag.CycleCount2 = tag.CycleCount3 = 0;
  tag.HWversion = 10;
  tag.BATtype = 0;
  tag.BATcapacity = 0;
  tag.CellsInSeries = 0;
  tag.CellsParallel = 1;
  tag.ChargeCurrent = tag.DischargeCurrent = tag.Flags = 0;
  tag.Charged = tag.Discharged = tag.ChargedMax = tag.DischargedMax = 0;
  tag.BATname = msg("MsgNuVEKnameDefault").toStdU16String();
  tag.BATowner = msg("MsgNuVEKownerDefault").toStdU16String();
  tag.UsedSinceDateTime = now;
  tag.StaticDataValid = tag.StaticDataBuckupValid = tag.StringsDataValid = true;
  // The counters and identities just set are the ones the tag will hold.
  tag.BatID1Valid = tag.BatID2Valid = true;
  tag.Cycles1Valid = tag.Cycles2Valid = tag.Cycles3Valid = true;
}

void TForm1::sButtonCreateNewNuVEKClick() {
  // Unlike a save, this needs only a shown slot, not an enabled settings page, so a tag whose read
  // failed can still be made new.
  if (NuVEKnoConnected <= 0 || nuvek_write_running_) return;
  if (!ask_yes_no(msg("MsgVytvoreniNuVEKu"))) return;
  InitNewNuVEKdata();
  // The new values are put on the page before the write starts, so the page shows what is being
  // written.
  ShowNuVEKdata();
  start_nuvek_write();
}

// Adds one to the starts count, but only for an integer below 65535, which keeps it within the
// 0xFFFF that CopyNuVEKpageToData accepts. Example: "65534" becomes "65535", while "65535" and "-"
// stay as they are.
void TForm1::sBitBtn1Click() {
  bool ok = false;
  const int starts = outsEditSettingsNuVEKstarts_->text().toInt(&ok);
  if (ok && starts < 65535) outsEditSettingsNuVEKstarts_->setText(QString::number(starts + 1));
}

// Subtracts one, stopping at 0; text that is not an integer is left alone.
void TForm1::sBitBtn2Click() {
  bool ok = false;
  const int starts = outsEditSettingsNuVEKstarts_->text().toInt(&ok);
  if (ok && starts > 0) outsEditSettingsNuVEKstarts_->setText(QString::number(starts - 1));
}

}  // namespace app
