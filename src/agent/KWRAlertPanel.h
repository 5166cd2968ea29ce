// A question of the engine on screen: its texts, its choices (the catalog's buttons, else "OK"),
// the countdown to the automatic answer and, when the question allows it, the "don't ask again"
// box. It only tells which choice was made; the caller answers the engine.
#ifndef TIDEMARK_AGENT_KWRALERTPANEL_H_
#define TIDEMARK_AGENT_KWRALERTPANEL_H_

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <vector>

#include "support/KWRError.h"

class KWRAlertPanel : public QMessageBox {
  Q_OBJECT

 public:
  explicit KWRAlertPanel(std::shared_ptr<KWRError> error, QWidget* parent = nullptr);

  const KWRError& error() const { return *error_; }
  // Rewrites the countdown: 0 takes it away (a question without a time limit).
  void setTimeRemaining(double seconds);
  double timeRemaining() const { return timeRemaining_; }
  // The n-th choice (0: the first) or null; the box, or null when the question has none.
  QPushButton* choice(size_t index) const;
  QCheckBox* ignoreButton() const { return ignoreButton_; }

  // The informative text for a recovery suggestion, the first choice's title and the seconds
  // left (0: no countdown).
  static QString countdownText(const QString& suggestion, const QString& firstChoice,
                               double seconds);

 signals:
  // A choice was clicked: its position among the choices, and the box's state.
  void answered(int choiceIndex, bool ignoreChecked);

 private:
  std::shared_ptr<KWRError> error_;
  std::vector<QPushButton*> choices_;
  QCheckBox* ignoreButton_ = nullptr;
  double timeRemaining_ = -1;
};

#endif  // TIDEMARK_AGENT_KWRALERTPANEL_H_
