// One side of a synchronisation conflict as a selectable tile: its legend ("Source" or
// "Destination"), icon, name and dates. A click on an unselected tile selects it (action); a
// click on the selected tile asks to open the item (doubleAction).
#ifndef TIDEMARK_AGENT_KWRCONFLICTITEMVIEW_H_
#define TIDEMARK_AGENT_KWRCONFLICTITEMVIEW_H_

#include <QDateTime>
#include <QIcon>
#include <QWidget>

class KWRConflictItemView : public QWidget {
  Q_OBJECT

 public:
  explicit KWRConflictItemView(bool isSource, QWidget* parent = nullptr);

  bool isSource() const { return isSource_; }
  QString legend() const;
  void setName(const QString& name);
  QString name() const { return name_; }
  void setModificationDate(const QDateTime& date);
  void setCreationDate(const QDateTime& date);
  QDateTime modificationDate() const { return modificationDate_; }
  // Dates on the same day as the other side's are shown with their time as well.
  void setShowsModificationTime(bool shows);
  void setShowsCreationTime(bool shows);
  void setIcon(const QIcon& icon);
  int state() const { return state_; }
  void setState(int state);

  QSize sizeHint() const override;

 signals:
  void action();
  void doubleAction();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString dateText(const QDateTime& date, bool withTime) const;
  void activate();

  bool isSource_;
  QString name_;
  QDateTime modificationDate_;
  QDateTime creationDate_;
  bool showsModificationTime_ = false;
  bool showsCreationTime_ = false;
  QIcon icon_;
  int state_ = 0;
};

#endif  // TIDEMARK_AGENT_KWRCONFLICTITEMVIEW_H_
