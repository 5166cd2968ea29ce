// Every window of the agent used from the keyboard and by assistive technology, at the desktop's
// scale (ctest runs this test once more with QT_SCALE_FACTOR=2): each control has a name and is
// reached with Tab, and no text is cut off.
#include "agent/AgentWindows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <set>

namespace {

// The controls a person operates: buttons, check boxes, pop-ups, and any widget taking focus.
std::vector<QWidget*> controls(QWidget* window) {
  std::vector<QWidget*> found;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window)) continue;
    if (qobject_cast<QAbstractButton*>(widget) != nullptr ||
        qobject_cast<QComboBox*>(widget) != nullptr || (widget->focusPolicy() & Qt::TabFocus) != 0)
      found.push_back(widget);
  }
  return found;
}

std::string describe(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return std::string(widget->metaObject()->className()) + " \"" +
         (accessible ? accessible->text(QAccessible::Name).toStdString() : std::string()) + "\"";
}

// Whether a text label or button shows its whole text in the room it was given.
bool textFits(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return true;
    QRect room = label->contentsRect();
    if (label->wordWrap()) return label->heightForWidth(label->width()) <= label->height() + 1;
    QSize needed = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
    return needed.width() <= room.width() + 1 && needed.height() <= room.height() + 1;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return true;
    QSize hint = button->sizeHint();
    return hint.width() <= button->width() && hint.height() <= button->height();
  }
  return true;
}

TEST(AgentWindowsTest, EveryControlIsNamedReachedWithTabAndShowsItsWholeText) {
  const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                           ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                           : 1.0;
  tdm::test::AgentWindows windows;
  for (const auto& entry : windows.windows()) {
    SCOPED_TRACE(entry.name.toStdString());
    QWidget* window = entry.widget;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_DOUBLE_EQ(window->devicePixelRatioF(), scale);
    EXPECT_EQ(window->grab().size(), window->size() * scale) << "drawn at the screen's scale";

    std::vector<QWidget*> all = controls(window);
    EXPECT_FALSE(all.empty());
    std::set<QWidget*> reachable;
    for (QWidget* control : all) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      ASSERT_NE(accessible, nullptr) << describe(control);
      EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
          << describe(control) << " has no accessible name";
      EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << describe(control) << " skips Tab";
      EXPECT_TRUE(textFits(control)) << describe(control) << " is cut off";
      if (control->isEnabled()) reachable.insert(control);
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(window)) continue;
      EXPECT_TRUE(textFits(label)) << "label \"" << label->text().toStdString() << "\" cut off";
    }

    // Tab goes round every control that can be used now.
    std::set<QWidget*> reached;
    if (QApplication::focusWidget() == nullptr && !reachable.empty())
      (*reachable.begin())->setFocus(Qt::TabFocusReason);
    QWidget* first = QApplication::focusWidget();
    for (size_t i = 0; i < 3 * all.size() + 3; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (focus == nullptr) break;
      reached.insert(focus);
      QTest::keyClick(focus, Qt::Key_Tab);
      if (QApplication::focusWidget() == first) break;
    }
    for (QWidget* control : reachable)
      EXPECT_TRUE(reached.count(control)) << describe(control) << " is not reached with Tab";
    window->hide();
  }
}

}  // namespace
