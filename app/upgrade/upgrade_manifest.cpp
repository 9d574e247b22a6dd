/*
 * Parse reads the XML into a tree of XmlElement under a nameless root, using a stack of the open
 * elements. It refuses too many elements, too deep a nesting, too long a text, a reader error, or
 * anything other than exactly one document element. text() then walks from ZUMEK_Update to the
 * part and then to the element, taking the first child with a matching name at each step.
 */
#include "app/upgrade/upgrade_manifest.h"

#include <QXmlStreamReader>

namespace app {

namespace {
constexpr int kMaxDepth = 32;
constexpr int kMaxElements = 10000;
constexpr qsizetype kMaxText = 4096;
}  // namespace

const XmlElement* XmlElement::child(const QString& child_name) const {
  for (const auto& c : children) {
    if (c->name == child_name) return c.get();
  }
  return nullptr;
}

std::optional<UpgradeManifest> UpgradeManifest::Parse(const QByteArray& bytes) {
  QXmlStreamReader reader(bytes);
  auto root = std::make_shared<XmlElement>();  // holds the document element
  std::vector<XmlElement*> stack{root.get()};
  int elements = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        // The stack holds the root too, so its size equals the new element's depth: the document
        // element comes at size 1, depth 32 is allowed and depth 33 is refused.
        if (++elements > kMaxElements || static_cast<int>(stack.size()) > kMaxDepth) return std::nullopt;
        auto element = std::make_unique<XmlElement>();
        element->name = reader.name().toString();
        XmlElement* raw = element.get();
        stack.back()->children.push_back(std::move(element));
        stack.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        // Character data found between children belongs to the parent; it is trimmed once, when
        // the element ends.
        stack.back()->text = stack.back()->text.trimmed();
        stack.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // The limit is checked before appending and counts the untrimmed text.
        if (stack.back()->text.size() + reader.text().size() > kMaxText) return std::nullopt;
        stack.back()->text += reader.text();
        break;
      default:
        break;
    }
  }
  if (reader.hasError() || root->children.size() != 1) return std::nullopt;
  UpgradeManifest manifest;
  manifest.root_ = std::move(root);
  return manifest;
}

QString UpgradeManifest::text(const char* part, const char* element) const {
  if (!root_) return {};
  // Parse leaves exactly one child under the root, so front() is the document element.
  const XmlElement* document = root_->children.front().get();
  if (document->name != QLatin1String("ZUMEK_Update")) return {};
  const XmlElement* p = document->child(QLatin1String(part));
  const XmlElement* e = p != nullptr ? p->child(QLatin1String(element)) : nullptr;
  return e != nullptr ? e->text : QString();
}

bool IsBareFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

}  // namespace app
