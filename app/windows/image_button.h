#pragma once
// ImageButton: a picture from a small list of images that acts as a button
// (the read-new-flights sign of the logger page): shows the image at
// image_index() and emits Click when the user clicks it. The images are drawn
// here, so a screenshot can be compared with image(i) pixel for pixel.
// Thread safety: the GUI thread only.
#include <QImage>
#include <QLabel>
#include <vector>

#include "app/gui/widgets.h"

namespace app {

class ImageButton : public QLabel, public FormComponent {
  Q_OBJECT
  Q_PROPERTY(QString Hint READ hint WRITE set_hint)
 public:
  ImageButton(const QString& name, std::vector<QImage> images, QWidget* parent);
  // Shows image `index`; an index outside the list shows nothing.
  void set_image_index(int index);
  int image_index() const { return index_; }
  const QImage& image(int index) const;
  int image_count() const { return static_cast<int>(images_.size()); }
  QString hint() const { return toolTip(); }
  void set_hint(const QString& t) { setToolTip(t); }
 signals:
  void Click();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::vector<QImage> images_;
  int index_ = -1;
};

// The two images of the read-new-flights sign: 0 the database lacks data of
// this logger (an orange field with a down arrow), 1 up to date (a blue
// field with a bar); and the green OK sign.
std::vector<QImage> logger_update_images();
QImage ok_sign_image();
// The colour marks of the eight battery-tag slots (red, green, blue, yellow,
// white, orange, violet, pink), image i for slot i + 1.
std::vector<QImage> nuvek_slot_images();

}  // namespace app
