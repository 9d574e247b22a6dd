#pragma once
// The update manifest: an XML document whose document element is
// "ZUMEK_Update", read into a small element tree in which each element is
// found by name among its parent's children:
//   ZUMEK_Update / ZUMEK_APP_Update / Revision, File   the application
//   ZUMEK_Update / ZUMEK_FW_Update / Revision, File    the logger firmware
// A missing element gives an empty text. The reader fetches no external
// entity (Qt's stream reader never does) and bounds the depth and the
// element count, so any input ends as a tree or as "not a manifest".
//
// Thread safety: a value type; no shared state.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace app {

struct XmlElement {
  QString name;
  QString text;  // its own character data, trimmed
  std::vector<std::unique_ptr<XmlElement>> children;
  // The first child of that name, or null.
  const XmlElement* child(const QString& child_name) const;
};

class UpgradeManifest {
 public:
  // The document read from `bytes`; nothing when they are not well-formed
  // XML or pass the bounds.
  static std::optional<UpgradeManifest> Parse(const QByteArray& bytes);

  // The texts of the four elements (empty when missing).
  QString AppRevision() const { return text("ZUMEK_APP_Update", "Revision"); }
  QString AppFile() const { return text("ZUMEK_APP_Update", "File"); }
  QString FwRevision() const { return text("ZUMEK_FW_Update", "Revision"); }
  QString FwFile() const { return text("ZUMEK_FW_Update", "File"); }

 private:
  QString text(const char* part, const char* element) const;
  std::shared_ptr<const XmlElement> root_;
};

// True for a bare file name: not empty, not "." or "..", no "/" or "\" and
// no control character. Other names of the manifest are never used.
bool IsBareFileName(const QString& name);

}  // namespace app
