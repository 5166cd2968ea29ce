// The window of one synchronisation conflict: the source and the destination version side by
// side (a missing side was deleted there), the version to keep, whether the choice holds for the
// conflicts still to come, and "resolve all later". The choice goes to conflictResolved() as the
// number the engine expects (1001 to 1007); closing the window leaves every conflict unresolved,
// as the engine does itself when nobody answers.
#ifndef TIDEMARK_AGENT_KWRCONFLICTSCONTROLLER_H_
#define TIDEMARK_AGENT_KWRCONFLICTSCONTROLLER_H_

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <optional>

#include "agent/KWRConflictItemView.h"

class KWRConflictsController : public QDialog {
  Q_OBJECT

 public:
  // How an item is opened: with the desktop's default application, or its folder when the
  // person holds Alt.
  using Opener = std::function<void(const QUrl&)>;

  // Either URL may be empty (the item was deleted on that side).
  KWRConflictsController(const QUrl& sourceURL, const QUrl& destURL, QWidget* parent = nullptr);
  // From the URL texts of a conflict question.
  static KWRConflictsController* conflictControllerForSource(const QString& source,
                                                             const QString& dest);

  void setOpener(Opener opener) { opener_ = std::move(opener); }

  KWRConflictItemView* sourceView() const { return sourceView_; }
  KWRConflictItemView* destView() const { return destView_; }
  QCheckBox* resolveAllConflictsAtOnceCB() const { return allAtOnce_; }
  QComboBox* resolveAllConflictsAtOncePopupMenu() const { return popup_; }
  QPushButton* continueButton() const { return continue_; }
  QPushButton* resolveAllButton() const { return resolveAll_; }
  bool destIsNewer() const { return destIsNewer_; }

  void selectSource();
  void selectDestination();
  // The answer the window would give now for "continue".
  int continueValue() const;

 signals:
  void conflictResolved(int value);

 protected:
  void reject() override;

 private:
  void fill(KWRConflictItemView* view, const QUrl& url);
  void select(KWRConflictItemView* chosen, KWRConflictItemView* other);
  void updateSelectedItemDateTextField();
  void reveal(const QUrl& url);
  void answer(int value);

  QUrl sourceURL_;
  QUrl destURL_;
  KWRConflictItemView* sourceView_;
  KWRConflictItemView* destView_;
  QCheckBox* allAtOnce_;
  QComboBox* popup_;
  QPushButton* continue_;
  QPushButton* resolveAll_;
  bool destIsNewer_ = false;
  bool answered_ = false;
  Opener opener_;
};

#endif  // TIDEMARK_AGENT_KWRCONFLICTSCONTROLLER_H_
