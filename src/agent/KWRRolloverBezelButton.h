// A pill-shaped button for bezel windows: white outline and title, lit while the pointer is
// over it (and more while it is pressed), and while it is checked.
#ifndef TIDEMARK_AGENT_KWRROLLOVERBEZELBUTTON_H_
#define TIDEMARK_AGENT_KWRROLLOVERBEZELBUTTON_H_

#include <QPushButton>

class KWRRolloverBezelButton : public QPushButton {
  Q_OBJECT

 public:
  explicit KWRRolloverBezelButton(const QString& title, QWidget* parent = nullptr);

  bool isMouseOver() const { return mouseOver_; }
  // The fill's opacity for the button's state: 0.3 pressed under the pointer, 0.2 under the
  // pointer or checked, else none.
  static double fillAlpha(bool pressed, bool mouseOver, bool checked);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool mouseOver_ = false;
};

#endif  // TIDEMARK_AGENT_KWRROLLOVERBEZELBUTTON_H_
