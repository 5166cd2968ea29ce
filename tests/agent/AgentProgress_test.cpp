/*
 * Checks the status line AgentProgress builds for each copying phase, and the countdown text,
 * choices and ignore box KWRAlertPanel takes from an error's number and fields.
 */
#include "agent/AgentProgress.h"

#include <gtest/gtest.h>

#include "agent/KWRAlertPanel.h"
#include "support/KWRError.h"

namespace {

TEST(AgentProgressTest, StatusLineForEachPhase) {
  // Each case starts from a fresh AgentProgress, applies one change and takes its status line.
  auto with = [](auto change) {
    AgentProgress p;
    change(p);
    return p.alaFinderStatusString();
  };
  // The plural appears only above one: 0 and 1 both read "item".
  const struct {
    std::string line, expected;
  } cases[] = {
      {with([](AgentProgress& p) { p.numberOfFileToCopy = 1; }), "Preparing to copy 1 item"},
      {with([](AgentProgress& p) { p.numberOfFileToCopy = 0; }), "Preparing to copy 0 item"},
      {with([](AgentProgress& p) { p.numberOfFileToCopy = 12; }), "Preparing to copy 12 items"},
      // Only a known end shows sizes; until then the engine's own words.
      {with([](AgentProgress& p) {
         p.numberOfFileCopied = 1;
         p.progressShouldBeIndeterminate = true;
         p.displayedMessage = "Comparing";
       }),
       "Comparing"},
      {with([](AgentProgress& p) {
         // 1536 bytes is 1.5 × 1024, shown as "1.50 KB"; 15 << 20 is 15 MiB, shown as "15.0 MB".
         p.sizeCopied = 1536;
         p.sizeToCopy = 15 << 20;
       }),
       "1.50 KB out of 15.0 MB"},
      {with([](AgentProgress& p) {
         // The percentage moves no size: sizeCopied is still 0, so "0 B"; 65 seconds read as
         // "1:05".
         p.percentageCompleted = 50;
         p.sizeToCopy = 2048;
         p.timeRemainingString = AgentProgress::timeRemainingText(65);
       }),
       "0 B out of 2.00 KB - About 1:05 remaining"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.line, c.expected);
  // No estimate gives an empty text.
  EXPECT_EQ(AgentProgress::timeRemainingText(std::nullopt), "");
}

TEST(AgentProgressTest, QuestionTextsChoicesAndCountdown) {
  // Whole seconds as a person counts them; no countdown for a question without a time limit.
  EXPECT_EQ(KWRAlertPanel::countdownText("Check.", "Continue", 5.4).toStdString(),
            "Check.\n\n\"Continue\" will be selected automatically in 5 seconds.");
  EXPECT_EQ(KWRAlertPanel::countdownText("", "OK", 30).toStdString(),
            "\"OK\" will be selected automatically in 30 seconds.");
  // A zero time limit leaves the message alone.
  EXPECT_EQ(KWRAlertPanel::countdownText("Check.", "OK", 0).toStdString(), "Check.");

  // The catalog's choices, the first one default; "don't ask again" only where allowed.
  KWRAlertPanel deletions(KWRError::errorWithNumber(30000));
  // Error 30000 brings exactly two choices.
  ASSERT_NE(deletions.choice(1), nullptr);
  EXPECT_EQ(deletions.choice(0)->text(), "Continue");
  EXPECT_EQ(deletions.choice(1)->text(), "Stop");
  EXPECT_EQ(deletions.choice(2), nullptr);
  ASSERT_NE(deletions.ignoreButton(), nullptr);
  EXPECT_FALSE(deletions.ignoreButton()->isChecked());
  // Setting KWRErrorCanBeIgnoredKey to false removes the ignore box.
  KWRAlertPanel mustAnswer(KWRError::errorWithNumber(30000, {{KWRErrorCanBeIgnoredKey, false}}));
  EXPECT_EQ(mustAnswer.ignoreButton(), nullptr);
}

}  // namespace
