/*
 * Implements ImageButton, a fixed 48×48 label that shows one of its images and turns a click into
 * the Click signal. It also draws the image sets at run time: the logger update signs, the OK sign
 * and the slot colour marks.
 */
#include "app/windows/image_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace app {

namespace {
constexpr int kImageSize = 48;

// Each image starts as a solid 48×48 field in the given colour.
QImage field(QColor fill) {
  QImage image(kImageSize, kImageSize, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}
}  // namespace

ImageButton::ImageButton(const QString& name, std::vector<QImage> images, QWidget* parent)
    : QLabel(parent), images_(std::move(images)) {
  setObjectName(name);
  setFixedSize(kImageSize, kImageSize);
  setCursor(Qt::PointingHandCursor);
}

void ImageButton::set_image_index(int index) {
  // index_ keeps any requested value, so with 2 images set_image_index(5) clears the label while
  // image_index() still returns 5.
  index_ = index;
  if (index >= 0 && index < image_count()) {
    setPixmap(QPixmap::fromImage(images_[static_cast<std::size_t>(index)]));
  } else {
    clear();
  }
}

const QImage& ImageButton::image(int index) const {
  // The shared empty image lets out-of-range lookups still return a reference.
  static const QImage none;
  if (index < 0 || index >= image_count()) return none;
  return images_[static_cast<std::size_t>(index)];
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Click fires only for a left-button release inside the widget, so dragging off before releasing
  // emits nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
}

std::vector<QImage> logger_update_images() {
  QImage lacking = field(QColor(230, 120, 20));
  {
    // The braces end each painter before its image is copied into the result.
    QPainter p(&lacking);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The shaft spans x 20..28; the arrow head spans x 12..36 at y 26 and narrows to a tip at (24,
    // 40), centred on x 24.
    p.drawRect(20, 8, 8, 18);
    const QPoint arrow[] = {{12, 26}, {36, 26}, {24, 40}};
    p.drawPolygon(arrow, 3);
  }
  QImage current = field(QColor(30, 80, 200));
  {
    QPainter p(&current);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(10, 30, 28, 8);
  }
  // This order gives the indices: 0 for lacking, 1 for up to date.
  return {lacking, current};
}

QImage ok_sign_image() {
  QImage image = field(QColor(0, 160, 0));
  QPainter p(&image);
  p.setPen(QPen(Qt::white, 5));
  p.drawLine(10, 24, 20, 34);
  p.drawLine(20, 34, 38, 14);
  return image;
}

std::vector<QImage> nuvek_slot_images() {
  const QColor colours[] = {QColor(220, 30, 30),  QColor(30, 170, 60),   QColor(30, 80, 220),
                            QColor(240, 210, 30), QColor(245, 245, 245), QColor(245, 140, 20),
                            QColor(140, 50, 190), QColor(245, 130, 190)};
  std::vector<QImage> images;
  for (const QColor& colour : colours) {
    QImage image = field(colour);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    // This gives a 2-pixel black frame: the 46×46 rectangle drawn from (1, 1) stays inside the
    // 48-pixel field.
    p.drawRect(1, 1, image.width() - 2, image.height() - 2);
    images.push_back(image);
  }
  return images;
}

}  // namespace app
