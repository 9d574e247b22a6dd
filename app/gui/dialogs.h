#pragma once
// Message boxes and file dialogs. Windows and services ask through the
// process-wide Dialogs (dialogs()), which shows real Qt dialogs; tests put a
// RecordingDialogs in place with ScopedDialogs, which records every request
// and answers from a script instead of blocking.
// Thread safety: the GUI thread only.
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace app {

enum class BoxKind { Information, Warning, Error, Confirmation };
enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct FileRequest {
  QString title;
  // "FW file (*.fw)"; several filters separated by ";;".
  QString filter;
  // The folder the dialog starts in; empty: the program's folder.
  QString folder;
  // The proposed file name (open and save dialogs); save dialogs: the
  // suffix added to a name typed without one ("csv"). An existing file
  // needs the user's consent.
  QString file_name;
  QString default_suffix;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a modal box and returns the button the user chose (closing the box
  // counts as Cancel, or No when there is no Cancel, or Ok for Ok only).
  virtual BoxAnswer message_box(BoxKind kind, const QString& text, BoxButtons buttons) = 0;
  // The chosen file's path, or nothing when the user cancelled.
  virtual std::optional<QString> open_file(const FileRequest& request) = 0;
  virtual std::optional<QString> save_file(const FileRequest& request) = 0;
};

// The dialogs in use (Qt dialogs unless a test replaced them).
Dialogs& dialogs();

// Shorthands over dialogs().
void show_message(const QString& text);
void show_error(const QString& text);
// Yes/No question; true for Yes.
bool ask_yes_no(const QString& text);

// Real Qt dialogs with the application's name as the title.
class QtDialogs final : public Dialogs {
 public:
  BoxAnswer message_box(BoxKind kind, const QString& text, BoxButtons buttons) override;
  std::optional<QString> open_file(const FileRequest& request) override;
  std::optional<QString> save_file(const FileRequest& request) override;
};

// Records requests; answers boxes from `box_answers` (the first button of
// the box when the script is empty) and file dialogs from `file_answers`
// (cancel when empty).
class RecordingDialogs final : public Dialogs {
 public:
  struct Box {
    BoxKind kind;
    QString text;
    BoxButtons buttons;
  };
  std::vector<Box> boxes;
  std::vector<FileRequest> file_requests;
  std::deque<BoxAnswer> box_answers;
  std::deque<std::optional<QString>> file_answers;

  BoxAnswer message_box(BoxKind kind, const QString& text, BoxButtons buttons) override;
  std::optional<QString> open_file(const FileRequest& request) override;
  std::optional<QString> save_file(const FileRequest& request) override;
  // The texts of the boxes shown so far.
  QStringList texts() const;
};

// Puts `replacement` in place of dialogs() for the life of the object.
class ScopedDialogs {
 public:
  explicit ScopedDialogs(Dialogs& replacement);
  ~ScopedDialogs();
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;

 private:
  Dialogs* previous_;
};

}  // namespace app
