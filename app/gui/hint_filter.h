#pragma once
// Hints: one event filter on the application answers every tool-tip request.
// A window may register a provider that gives the hint of a control under
// the mouse (the windows translate their hints by control name); without
// one the control's own Hint property is used. An empty answer shows no
// hint. Hints are rich text ("<b>", "<br>") and stay up for 20,000 ms.
// Thread safety: the GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace app {

inline constexpr int kHintDurationMs = 20000;

class HintFilter final : public QObject {
  Q_OBJECT
 public:
  using Provider = std::function<QString(const QWidget& control)>;

  explicit HintFilter(QObject* parent = nullptr);
  // Answers hints of controls in `window`; replaces an earlier provider.
  void set_provider(QWidget* window, Provider provider);
  // The hint the filter would show for `control` ("" for none).
  QString hint_for(const QWidget& control) const;
  // The last hint shown and its duration (tests).
  QString last_shown() const { return last_shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QPointer<QWidget> window;
    Provider provider;
  };
  std::vector<Entry> providers_;
  QString last_shown_;
};

}  // namespace app
