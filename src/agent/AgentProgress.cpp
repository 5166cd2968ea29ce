/*
 * Builds the progress window's status line and its time-remaining text from a run's counts, using
 * the Engine localization table and the shared byte and duration formatters.
 */
#include "agent/AgentProgress.h"

#include <fmt/format.h>

#include "support/Localization.h"
#include "support/RunProgress.h"

std::string AgentProgress::alaFinderStatusString() const {
  // A NaN percentage also fails the greater-than test, so it counts as nothing having moved.
  if (sizeCopied == 0 && numberOfFileCopied == 0 && !(percentageCompleted > 0)) {
    const char* form =
        numberOfFileToCopy >= 2 ? "Preparing to copy %i items" : "Preparing to copy %i item";
    std::string text = KWRLocalizedStringFromTableInBundle(form, "Engine");
    size_t at = text.find("%i");
    // The form is filled in by hand: with 3 items it becomes "Preparing to copy 3 items".
    if (at != std::string::npos) text.replace(at, 2, std::to_string(numberOfFileToCopy));
    return text;
  }
  if (progressShouldBeIndeterminate) return displayedMessage;
  std::string text = fmt::format("{} out of {}", tdm::formatBytes(static_cast<int64_t>(sizeCopied)),
                                 tdm::formatBytes(static_cast<int64_t>(sizeToCopy)));
  if (!timeRemainingString.empty()) text += " - " + timeRemainingString;
  return text;
}

std::string AgentProgress::timeRemainingText(std::optional<double> seconds) {
  if (!seconds) return {};
  return fmt::format("About {} remaining", tdm::formatDuration(*seconds));
}
