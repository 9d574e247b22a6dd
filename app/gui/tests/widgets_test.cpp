// The controls' named properties, their creation order and their event
// semantics, on real windows.
#include "app/gui/widgets.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/gui/property_path.h"

namespace app {
namespace widgets_test {
namespace {

// A window with one control of each kind, named as the windows name them.
struct TestWindow {
  // The members are initialised in declaration order, and each control gets the form or the group
  // as its parent at once; ComponentsInCreationOrderWithoutParts depends on exactly this order.
  std::unique_ptr<Form> form = std::make_unique<Form>(QStringLiteral("FormTest"));
  Label* label = new Label("sLabel1", "Popisek", form.get());
  Button* button = new Button("sButton1", "Tlacitko", form.get());
  CheckBox* check = new CheckBox("sCheckBox1", "Zapnuto", form.get());
  GroupBox* group = new GroupBox("sGroupBox1", "Skupina", form.get());
  RadioButton* radio = new RadioButton("sRadioButton1", "Volba", group);
  LabeledEdit* labeled = new LabeledEdit("sLabeledEdit1", "Jmeno", form.get());
  Edit* edit = new Edit("sEdit1", form.get());
  Memo* memo = new Memo("sMemo1", form.get());
  ComboBox* combo = new ComboBox("ComboBox1", form.get());
  SkinComboBox* skin = new SkinComboBox("sComboBox1", form.get());
  ListBox* list = new ListBox("sListBox1", form.get());
  DbGrid* grid = new DbGrid("sDBGrid1", {"ID", "Nazev"}, form.get());
  PageControl* pages = new PageControl("sPageControl1", form.get());
  // The sheet is created without a parent; add_sheet in the constructor places it in the page
  // control.
  TabSheet* sheet = new TabSheet("sTabSheet1", "Strana");
  TrackBar* track = new TrackBar("sTrackBar1", form.get());

  TestWindow() {
    pages->add_sheet(sheet);
    // The static_casts give the braced list a single element type, ComboBox*, to which the
    // SkinComboBox pointer converts.
    for (auto* box : {static_cast<ComboBox*>(combo), static_cast<ComboBox*>(skin)})
      box->addItems({"jedna", "dva", "tri"});
    list->addItems({"a", "b"});
    memo->setPlainText("radek 1\nradek 2");
  }
};

// Each case checks has_property, writes a value by its dotted path and reads the same value back;
// "EditLabel.Caption" reaches the labeled edit's attached label. The case order matters: combo's
// Items are written before its Text, so "two" selects index 1. The checks after the loop show that
// writes reach the real widgets: the tab text, the combo's index and the label's text.
TEST(Widgets, NamedPropertiesRoundTrip) {
  TestWindow w;
  struct Case {
    QObject* control;
    const char* path;
    QVariant value;
  };
  const Case cases[] = {
      {w.form.get(), "Caption", QString("Okno")},
      {w.label, "Caption", QString("Label")},
      {w.label, "Hint", QString("<b>tip</b>")},
      {w.button, "Caption", QString("Button")},
      {w.check, "Caption", QString("Enabled")},
      {w.radio, "Caption", QString("Choice")},
      {w.group, "Caption", QString("Group")},
      {w.labeled, "EditLabel.Caption", QString("Name")},
      {w.labeled, "Text", QString("Pilot")},
      {w.labeled, "Hint", QString("name hint")},
      {w.edit, "Text", QString("0")},
      {w.memo, "Lines", QStringList{"line 1", "line 2"}},
      {w.combo, "Items", QStringList{"one", "two", "three"}},
      {w.combo, "Text", QString("two")},
      {w.skin, "Items", QStringList{"eins", "zwei", "drei"}},
      {w.list, "Items", QStringList{"A", "B"}},
      {w.grid, "Items", QStringList{"Id", "Name"}},
      {w.sheet, "Caption", QString("Page")},
      {w.track, "Hint", QString("position")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control->objectName().toStdString() + "." + c.path);
    ASSERT_TRUE(has_property(c.control, c.path));
    ASSERT_TRUE(write_property(c.control, c.path, c.value));
    EXPECT_EQ(read_property(c.control, c.path), c.value);
  }
  EXPECT_EQ(w.pages->tabText(0), "Page");
  EXPECT_EQ(w.combo->currentIndex(), 1);
  EXPECT_EQ(w.labeled->edit_label()->text(), "Name");
}

// Each path that a control does not declare must fail in has_property, write_property and
// read_property alike, including an empty sub-name after "EditLabel." and an empty path. The
// dynamicPropertyNames check ensures that the failed write left no dynamic property, as
// QObject::setProperty would add for an unknown name.
TEST(Widgets, UndeclaredPropertiesAreNotWritten) {
  TestWindow w;
  struct Case {
    QObject* control;
    const char* path;
  };
  const Case cases[] = {
      {w.label, "Text"},           // a label has a caption, not a text
      {w.button, "Items"},         //
      {w.edit, "EditLabel.Caption"},  // no attached label
      {w.labeled, "EditLabel.Nothing"},
      {w.labeled, "EditLabel."},
      {w.memo, "Caption"},
      {w.form.get(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_FALSE(has_property(c.control, c.path));
    EXPECT_FALSE(write_property(c.control, c.path, QString("x")));
    EXPECT_FALSE(read_property(c.control, c.path).has_value());
    EXPECT_TRUE(c.control->dynamicPropertyNames().isEmpty());
  }
}

// The entries are replaced without changing their count, so each current index survives: skin
// stays at index 2, which now reads "Z".
TEST(Widgets, RewritingEntriesKeepsSelectionAndCount) {
  TestWindow w;
  w.skin->setCurrentIndex(2);
  w.combo->setCurrentIndex(1);
  w.list->setCurrentRow(1);
  w.skin->set_items({"X", "Y", "Z"});
  w.combo->set_items({"P", "Q", "R"});
  w.list->set_items({"M", "N"});
  EXPECT_EQ(w.skin->currentIndex(), 2);
  EXPECT_EQ(w.skin->currentText(), "Z");
  EXPECT_EQ(w.combo->currentIndex(), 1);
  EXPECT_EQ(w.list->currentRow(), 1);

  // Titles beyond the grid's columns are ignored; none are added.
  w.grid->set_items({"A", "B", "C"});
  // The grid has two columns from its constructor, so the third title is dropped. A list with a
  // single title renames only the first column and leaves "B".
  EXPECT_EQ(w.grid->items(), (QStringList{"A", "B"}));
  w.grid->set_items({"only first"});
  EXPECT_EQ(w.grid->items(), (QStringList{"only first", "B"}));

  // A memo rewritten line by line keeps its line count.
  w.memo->set_lines({"", "second"});
  // Setting the same number of lines keeps the count, and an empty first line stays as an empty
  // entry.
  EXPECT_EQ(w.memo->lines(), (QStringList{"", "second"}));
}

// The sheet comes after the page control in creation order even though it was placed into the page
// control later. No entries are expected for the inner widgets of compound controls, such as the
// labeled edit's label.
TEST(Widgets, ComponentsInCreationOrderWithoutParts) {
  TestWindow w;
  QStringList names;
  for (QObject* c : w.form->components()) names.push_back(c->objectName());
  EXPECT_EQ(names, (QStringList{"sLabel1", "sButton1", "sCheckBox1", "sGroupBox1", "sRadioButton1",
                                "sLabeledEdit1", "sEdit1", "sMemo1", "ComboBox1", "sComboBox1",
                                "sListBox1", "sDBGrid1", "sPageControl1", "sTabSheet1",
                                "sTrackBar1"}));
}

// A second "sLabel1" on the group makes that name ambiguous. An empty name is reported even though
// only one control has it.
TEST(Widgets, AmbiguousNamesAreFound) {
  TestWindow w;
  EXPECT_TRUE(w.form->ambiguous_component_names().isEmpty());
  new Label("sLabel1", "again", w.group);
  new Label("", "no name", w.form.get());
  EXPECT_EQ(w.form->ambiguous_component_names(), (QStringList{"sLabel1", ""}));
}

// The check box and the radio button emit Click when code calls setChecked, so two toggles give 2,
// and the track bar emits Change on setValue. The combo box emits Change only for the user's
// choice: Key_Up from index 2 selects index 1 and fires it once. set_text on the labeled edit
// fires Change once.
TEST(Widgets, ClickAndChangeFireAsTheWindowsExpect) {
  TestWindow w;
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
  QSignalSpy check_clicks(w.check, &CheckBox::Click);
  QSignalSpy radio_clicks(w.radio, &RadioButton::Click);
  QSignalSpy track_changes(w.track, &TrackBar::Change);
  QSignalSpy combo_changes(w.combo, &ComboBox::Change);

  // Programmatic changes fire Click and Change ...
  w.check->setChecked(true);
  w.check->setChecked(false);
  w.radio->setChecked(true);
  w.track->setValue(5);
  EXPECT_EQ(check_clicks.count(), 2);
  EXPECT_EQ(radio_clicks.count(), 1);
  EXPECT_EQ(track_changes.count(), 1);
  // ... but a combo box's selection by code does not.
  w.combo->setCurrentIndex(2);
  EXPECT_EQ(combo_changes.count(), 0);
  // The user's choice does.
  w.combo->setFocus();
  QTest::keyClick(w.combo, Qt::Key_Up);
  EXPECT_EQ(w.combo->currentIndex(), 1);
  EXPECT_EQ(combo_changes.count(), 1);
  QSignalSpy edit_changes(w.labeled, &LabeledEdit::Change);
  w.labeled->set_text("12");
  EXPECT_EQ(edit_changes.count(), 1);
}

// The isHidden check makes sure the show below really opens the window. Return and Escape in the
// edit do nothing until the window asks for them: setDefault makes Return click the button, and
// set_close_on_escape makes Escape hide the form.
TEST(Widgets, EnterAndEscapeDoNothingUnlessTheWindowAsks) {
  TestWindow w;
  QSignalSpy clicks(w.button, &QPushButton::clicked);
  ASSERT_TRUE(w.form->isHidden());
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
  w.edit->setFocus();
  QTest::keyClick(w.edit, Qt::Key_Return);
  QTest::keyClick(w.edit, Qt::Key_Escape);
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_TRUE(w.form->isVisible());

  w.button->setDefault(true);
  QTest::keyClick(w.edit, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 1);
  w.form->set_close_on_escape(true);
  QTest::keyClick(w.edit, Qt::Key_Escape);
  EXPECT_FALSE(w.form->isVisible());
}

}  // namespace
}  // namespace widgets_test
}  // namespace app
