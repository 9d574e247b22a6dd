/*
 * Routes every message box and file dialog through one replaceable Dialogs object. current() holds
 * the one in use, which starts as a QtDialogs instance. ScopedDialogs swaps in a replacement and
 * restores the previous one when it is destroyed, so nested scopes must end in reverse order.
 * RecordingDialogs logs each request and answers from queues, falling back to fixed answers when a
 * queue is empty.
 */
#include "app/gui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace app {

namespace {

// Function-local statics are created on first call, so a default exists before any ScopedDialogs
// swaps it.
Dialogs*& current() {
  static QtDialogs qt_dialogs;
  static Dialogs* in_use = &qt_dialogs;
  return in_use;
}

QMessageBox::StandardButtons qt_buttons(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return QMessageBox::Ok;
    case BoxButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case BoxButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  // Covers values outside the enumeration.
  return QMessageBox::Ok;
}

// The folder a file dialog starts in: the request's, else the program's.
QString start_folder(const FileRequest& request) {
  return request.folder.isEmpty() ? QCoreApplication::applicationDirPath() : request.folder;
}

// The default answer when no box answer is queued: Ok for Ok and OkCancel, Yes for YesNo and
// YesNoCancel.
BoxAnswer first_button(BoxButtons buttons) {
  return buttons == BoxButtons::Ok || buttons == BoxButtons::OkCancel ? BoxAnswer::Ok
                                                                      : BoxAnswer::Yes;
}

}  // namespace

Dialogs& dialogs() { return *current(); }

void show_message(const QString& text) {
  dialogs().message_box(BoxKind::Information, text, BoxButtons::Ok);
}

void show_error(const QString& text) { dialogs().message_box(BoxKind::Error, text, BoxButtons::Ok); }

bool ask_yes_no(const QString& text) {
  return dialogs().message_box(BoxKind::Confirmation, text, BoxButtons::YesNo) == BoxAnswer::Yes;
}

// --- Qt dialogs -------------------------------------------------------------

BoxAnswer QtDialogs::message_box(BoxKind kind, const QString& text, BoxButtons buttons) {
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (kind) {
    case BoxKind::Information: icon = QMessageBox::Information; break;
    case BoxKind::Warning: icon = QMessageBox::Warning; break;
    case BoxKind::Error: icon = QMessageBox::Critical; break;
    case BoxKind::Confirmation: icon = QMessageBox::Question; break;
  }
  // The box is titled with the application name and parented to the active window, if there is
  // one.
  QMessageBox box(icon, QApplication::applicationName(), text, qt_buttons(buttons),
                  QApplication::activeWindow());
  switch (box.exec()) {
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    default: break;
  }
  // Closed without a button (Escape where no Cancel exists).
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  // YesNo yields No; OkCancel and YesNoCancel yield Cancel.
  return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
}

std::optional<QString> QtDialogs::open_file(const FileRequest& request) {
  QFileDialog dialog(QApplication::activeWindow(), request.title, start_folder(request),
                     request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (!request.file_name.isEmpty()) dialog.selectFile(request.file_name);
  // A cancelled dialog, or an empty selection, gives nullopt; only the first selected file is
  // returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> QtDialogs::save_file(const FileRequest& request) {
  QFileDialog dialog(QApplication::activeWindow(), request.title, start_folder(request),
                     request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.default_suffix);
  // Overwrite confirmation is left switched on.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!request.file_name.isEmpty()) dialog.selectFile(request.file_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

// --- recording --------------------------------------------------------------

BoxAnswer RecordingDialogs::message_box(BoxKind kind, const QString& text, BoxButtons buttons) {
  // Every box is recorded before it is answered; each queued answer is used once, in order.
  boxes.push_back({kind, text, buttons});
  if (box_answers.empty()) return first_button(buttons);
  const BoxAnswer answer = box_answers.front();
  box_answers.pop_front();
  return answer;
}

std::optional<QString> RecordingDialogs::open_file(const FileRequest& request) {
  file_requests.push_back(request);
  // An empty queue gives nullopt, and a queued nullopt stands for a cancelled dialog; either way
  // one request is logged.
  if (file_answers.empty()) return std::nullopt;
  const bool chosen = file_answers.front().has_value();
  const QString path = chosen ? *file_answers.front() : QString();
  file_answers.pop_front();
  if (!chosen) return std::nullopt;
  return path;
}

std::optional<QString> RecordingDialogs::save_file(const FileRequest& request) {
  // Saves share the request log and the answer queue with opens.
  return open_file(request);
}

QStringList RecordingDialogs::texts() const {
  QStringList result;
  for (const Box& box : boxes) result.push_back(box.text);
  return result;
}

// The replaced object is saved so the destructor can restore it.
ScopedDialogs::ScopedDialogs(Dialogs& replacement) : previous_(current()) {
  current() = &replacement;
}

ScopedDialogs::~ScopedDialogs() { current() = previous_; }

}  // namespace app
