#pragma once
// A window of every kind of control the translation visits, named as the
// program's windows name them and with Czech captions, for window tests
// (translation, harvest, screenshots). Controls are created in the order
// listed; the "out..." label holds run-time output.
#include <QGridLayout>
#include <memory>

#include "app/gui/widgets.h"

namespace app::test {

struct SampleForm {
  std::unique_ptr<Form> form = std::make_unique<Form>(QStringLiteral("FormSample"));
  Label* label = new Label("sLabelModel", QString::fromUtf8("Název modelu"), form.get());
  Button* button = new Button("sButtonSave", QString::fromUtf8("Uložit"), form.get());
  LabeledEdit* labeled =
      new LabeledEdit("sLabeledEditPilot", QString::fromUtf8("Jméno pilota"), form.get());
  Memo* memo = new Memo("sMemoInfo", form.get());
  ComboBox* combo = new ComboBox("ComboBoxType", form.get());
  SkinComboBox* skin = new SkinComboBox("sComboBoxEditModelType", form.get());
  ListBox* list = new ListBox("sListBoxColors", form.get());
  DbGrid* grid = new DbGrid("sDBGridFlights",
                            {QString::fromUtf8("Datum"), QString::fromUtf8("Čas letu")}, form.get());
  Label* out = new Label("outLabelCount", "0", form.get());

  SampleForm() {
    form->set_caption(QString::fromUtf8("Ukázkové okno"));
    memo->setPlainText(QString::fromUtf8("První řádek\nDruhý řádek"));
    combo->addItems({QString::fromUtf8("Letadlo"), QString::fromUtf8("Vrtulník"),
                     QString::fromUtf8("Auto")});
    skin->addItems({QString::fromUtf8("Kluzák"), QString::fromUtf8("Motorový"),
                    QString::fromUtf8("Elektro")});
    skin->setCurrentIndex(1);
    list->addItems({QString::fromUtf8("Červená"), QString::fromUtf8("Zelená")});
    auto* layout = new QGridLayout(form.get());
    layout->addWidget(label, 0, 0);
    layout->addWidget(button, 0, 1);
    layout->addWidget(labeled, 1, 0);
    layout->addWidget(out, 1, 1);
    layout->addWidget(combo, 2, 0);
    layout->addWidget(skin, 2, 1);
    layout->addWidget(memo, 3, 0);
    layout->addWidget(list, 3, 1);
    layout->addWidget(grid, 4, 0, 1, 2);
    form->resize(520, 420);
  }
};

}  // namespace app::test
