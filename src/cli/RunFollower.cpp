/*
 * Implements the terminal side of following a run. KWREngineUIController calls the protected
 * hooks, and each writes to out_, or to err_ for questions in JSON or quiet mode.
 * progressUpdated() either hands the screen to the plan review or redraws one progress line.
 * displayAlertWithError(), setAlertTimeRemaining(), answer() and closeAlert() share alert_,
 * alertAnswered_ and lastPromptSeconds_ to show one question, count down and send one answer.
 * readStandardInput() splits standard input into lines and routes each to the open question or to
 * otherLines_, and interrupt() counts Ctrl-C presses to choose between stop() and stopNow().
 */
#include "cli/RunFollower.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <iostream>
#include <ostream>

#include "cli/JsonWriter.h"
#include "platform/EventSource.h"
#include "platform/RunLoop.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Url.h"
#include "support/Utf.h"

namespace tdm {

namespace {

double monotonicNow() {
  // A steady clock keeps the elapsed time passed to the display unaffected by changes to the wall
  // clock.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The choice of a question that stops the run ("Stop" in the catalog's own language), if any.
std::optional<int> stopChoice(const KWRError& error) {
  int index = 0;
  // The English catalog entry is read so that the match on "Stop" does not depend on the person's
  // language.
  for (const Value& button : errorCatalogEntry(error.code(), "en")["Buttons"].asArray()) {
    if (button.asString() == "Stop") return index;
    index++;
  }
  return std::nullopt;
}

// One side of a synchronisation conflict as the engine describes it; a side without its path
// holds no item (it was deleted there).
struct ConflictSide {
  std::optional<std::string> path;
  int64_t size = 0;
  std::optional<Date> modified;
};

ConflictSide conflictSide(const Dictionary& info, const std::string& key) {
  ConflictSide side;
  // A key whose value does not parse as a URL leaves path empty, which the callers read as the
  // item being deleted on that side.
  if (auto url = Url::fromString(info.get(key).asString())) side.path = url->path();
  side.size = info.get(key + "Size").asInt();
  const Value& date = info.get(key + "ModificationDate");
  if (date.isDate()) side.modified = date.asDate();
  return side;
}

std::string localTimeText(const Date& date) {
  // Flooring drops the fraction of a second and also rounds a time before the epoch downward
  // rather than toward zero.
  time_t seconds = static_cast<time_t>(std::floor(date.toUnix()));
  struct tm local;
  char text[64];
  // A failure of either call gives "?" rather than an empty or partial time.
  if (localtime_r(&seconds, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return text;
}

// Both items of a conflict and which side changed what, as lines for a person.
std::string describeConflict(const Dictionary& info) {
  std::string text;
  ConflictSide sides[] = {conflictSide(info, "source"), conflictSide(info, "destination")};
  const char* labels[] = {"Source:      ", "Destination: "};
  for (int i = 0; i < 2; i++) {
    text += std::string("  ") + labels[i];
    if (!sides[i].path) {
      text += "not there (deleted on this side since the last run)\n";
      continue;
    }
    text += printableName(*sides[i].path) + "\n               " + std::to_string(sides[i].size) +
            " bytes";
    if (sides[i].modified) text += ", modified " + localTimeText(*sides[i].modified);
    text += "\n";
  }
  // With neither side present no verdict line is added; with one side present the sentence names
  // which side deleted it and which changed it.
  if (sides[0].path && sides[1].path) {
    text += "  Both sides changed this item since the last run.\n";
  } else if (sides[0].path || sides[1].path) {
    text += std::string("  The ") + (sides[0].path ? "destination" : "source") +
            " side deleted it; the " + (sides[0].path ? "source" : "destination") +
            " side changed it since the last run.\n";
  }
  return text;
}

// The conflict as one JSON object, for programs that answer on standard input.
Value conflictAsJson(const KWRError& error) {
  // The result has the shape
  // {"conflict":{"question":code,"source":{...},"destination":{...},"choices":[{"answer":1001,"meaning":...},...]}}.
  Dictionary conflict{{"question", static_cast<int64_t>(error.code())}};
  for (const char* key : {"source", "destination"}) {
    ConflictSide side = conflictSide(error.userInfo(), key);
    // A deleted side holds only "present": false; path, size and date appear only for a side that
    // has the item.
    Dictionary item{{"present", side.path.has_value()}};
    if (side.path) {
      item.set("path", escapeNameBytes(*side.path));
      item.set("size", side.size);
      if (side.modified) item.set("modificationDate", side.modified->toUnix());
    }
    conflict.set(key, item);
  }
  Array choices;
  for (const auto& [value, label] : RunFollower::choicesFor(error)) {
    choices.push_back(Dictionary{{"answer", static_cast<int64_t>(value)}, {"meaning", label}});
  }
  conflict.set("choices", std::move(choices));
  return Dictionary{{"conflict", conflict}};
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

RunFollower::RunFollower(RunLoop& loop, std::ostream& out, std::ostream& err,
                         std::shared_ptr<KWRScript> script, Settings settings)
    : KWREngineUIController(loop),
      loop_(loop),
      out_(out),
      err_(err),
      settings_(settings),
      display_(settings.terminal && !settings.json, settings.width),
      startTime_(monotonicNow()) {
  // The engine runs as the script's owner, or as root (always trusted).
  if (script) setTrustedEngineUsers({script->uid(), getuid()});
  runningScript_ = std::move(script);
}

RunFollower::~RunFollower() = default;

RunFollower::Settings RunFollower::settingsFor(const std::ostream& out, bool json, bool quiet) {
  Settings settings;
  settings.json = json;
  settings.quiet = quiet;
  // The terminal check requires out to be std::cout itself as well as a tty on standard output.
  // Width stays 80 when the ioctl fails or reports 0 columns.
  settings.terminal = &out == &std::cout && isatty(STDOUT_FILENO) == 1;
  if (settings.terminal) {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      settings.width = size.ws_col;
    }
  }
  return settings;
}

bool RunFollower::watchStandardInput(std::function<bool(const std::string&)> otherLines) {
  otherLines_ = std::move(otherLines);
  struct stat inputStat {};
  bool watchable =
      isatty(STDIN_FILENO) == 1 || (fstat(STDIN_FILENO, &inputStat) == 0 &&
                                    (S_ISFIFO(inputStat.st_mode) || S_ISSOCK(inputStat.st_mode)));
  if (!watchable) return true;
  try {
    // The loop calls readStandardInput() each time the descriptor becomes readable; an exception
    // from addFd is reported on err_ and gives false.
    input_ = loop_.addFd(STDIN_FILENO, EPOLLIN, [this](uint32_t) { readStandardInput(); });
  } catch (const std::exception& e) {
    err_ << "tidemark: questions cannot be answered here: " << e.what() << "\n";
    return false;
  }
  return true;
}

void RunFollower::stopWatchingStandardInput() {
  input_.reset();
}

void RunFollower::readStandardInput() {
  char buffer[256];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  // End of input (0) or a read error disables the watch, so the loop stops waking for a descriptor
  // that would report readable again at once.
  if (n <= 0) {
    input_->setEnabled(false);
    return;
  }
  // Input can arrive in pieces, and typed_ holds a partial line until its newline comes: "10" then
  // "01\n" gives the single line "1001".
  typed_.append(buffer, static_cast<size_t>(n));
  for (size_t newline; (newline = typed_.find('\n')) != std::string::npos;) {
    std::string line = typed_.substr(0, newline);
    typed_.erase(0, newline + 1);
    // The engine's own questions come first; any other line is for the plan's review.
    if (!hasOpenQuestion() && otherLines_ && otherLines_(line)) continue;
    // A line that otherLines_ declines, or any line while no question is open, reaches answer(),
    // which ignores it when no alert waits.
    answer(line);
  }
}

std::vector<std::pair<int, std::string>> RunFollower::choicesFor(const KWRError& error) {
  // Conflicts use fixed answers 1001 to 1007 rather than catalog indices, so a person types, for
  // example, 1002 to keep the destination version.
  if (error.code() == KWRErrors::kConflictQuestion) {
    return {{1001, "keep the source version"},
            {1002, "keep the destination version"},
            {1003, "keep the source version of every conflict"},
            {1004, "keep the destination version of every conflict"},
            {1005, "leave this and every remaining conflict unresolved"},
            {1006, "keep the older version of every conflict"},
            {1007, "keep the newer version of every conflict"}};
  }
  std::vector<std::pair<int, std::string>> choices;
  Value entry = errorCatalogEntry(error.code());
  int index = 0;
  for (const Value& button : entry["Buttons"].asArray()) {
    choices.emplace_back(index++, KWRReplaceApplicationNameInString(button.asString()));
  }
  // An alert without buttons still gets one choice, 0 "OK", so answer() always has a number to
  // match.
  if (choices.empty()) choices.emplace_back(0, "OK");
  return choices;
}

std::string RunFollower::describeAlert(const KWRError& error) {
  std::string text =
      "Question " + std::to_string(error.code()) + ": " + error.localizedTitle() + "\n";
  if (error.code() == KWRErrors::kConflictQuestion) text += describeConflict(error.userInfo());
  for (const std::string& part :
       {error.localizedDescription(), error.localizedRecoverySuggestion()}) {
    if (!part.empty()) text += "  " + part + "\n";
  }
  for (const auto& [value, label] : choicesFor(error)) {
    text += "  " + std::to_string(value) + "  " + label + "\n";
  }
  Value entry = errorCatalogEntry(error.code());
  std::string ignoreText = entry["IgnoreText"].asString();
  // The "!" hint is shown only when the error can be ignored and its catalog entry has ignore
  // text, but answer() accepts "!" on any alert.
  if (error.canBeIgnored() && !ignoreText.empty()) {
    text += "  Add \"!\" to the number to also choose: " +
            KWRReplaceApplicationNameInString(ignoreText) + "\n";
  }
  return text;
}

void RunFollower::closeDisplay() {
  // Only a line drawn with "\r" is ended, so repeated calls print a single newline.
  if (lineOpen_) {
    out_ << "\n";
    out_.flush();
    lineOpen_ = false;
  }
}

void RunFollower::started() {
  registered_ = true;
}

void RunFollower::progressUpdated(const Dictionary& progress) {
  bool asking = progress.get("IsAskingPreflightActionTableContinue").asBool();
  if (asking && reviewHandler_) {
    // The plan and its questions own the screen while the engine waits.
    if (!askedForReview_) {
      // askedForReview_ lets the handler run once per waiting period; it is cleared below as soon
      // as a progress without the flag arrives.
      askedForReview_ = true;
      closeDisplay();
      reviewHandler_();
    }
    return;
  }
  askedForReview_ = false;
  // The review check comes first, so a quiet run still reaches the plan review.
  if (settings_.quiet) return;
  if (settings_.json) {
    out_ << JsonWriter::toJson(Value(progress)) << "\n";
    out_.flush();
    return;
  }
  std::string text = display_.update(progress, monotonicNow() - startTime_);
  // The question and its countdown own the screen until it is answered or closed.
  if (text.empty() || (alert_ && settings_.terminal)) return;
  if (settings_.terminal) {
    // "\r" returns to the start of the line so that each update overwrites the last; lineOpen_
    // records that a newline is owed.
    out_ << "\r" << text;
    lineOpen_ = true;
  } else {
    out_ << text;
  }
  out_.flush();
}

void RunFollower::displayAlertWithError(std::shared_ptr<KWRError> error) {
  alert_ = std::move(error);
  alertAnswered_ = false;
  // -1 makes the first printPrompt() call always print.
  lastPromptSeconds_ = -1;
  // During a stop only alerts whose English buttons include "Stop" are answered here; any other
  // alert is shown and asked as usual.
  if (interrupts_ > 0) {
    // The stop confirmation that our own stop brought up: answer it with its "Stop" choice.
    if (std::optional<int> choice = stopChoice(*alert_)) {
      closeDisplay();
      questions() << "Stopping the run.\n";
      questions().flush();
      sendAlertResult(*choice, false);
      alertAnswered_ = true;
      return;
    }
  }
  closeDisplay();
  // In JSON mode a conflict also goes to out_ as one object, while the readable text still goes to
  // questions(), which is err_ then.
  if (settings_.json && alert_->code() == KWRErrors::kConflictQuestion) {
    out_ << JsonWriter::toJson(conflictAsJson(*alert_)) << "\n";
    out_.flush();
  }
  questions() << describeAlert(*alert_);
  questions().flush();
}

void RunFollower::printPrompt(double seconds) {
  // Rounding up shows 0.2 s left as 1; zero or less shows a plain "Answer: ". Calls within the
  // same whole second print nothing.
  long whole = seconds > 0 ? std::lround(std::ceil(seconds)) : 0;
  if (whole == lastPromptSeconds_) return;
  bool first = lastPromptSeconds_ < 0;
  lastPromptSeconds_ = whole;
  std::string prompt = whole > 0 ? "Answer (" + std::to_string(whole) + " s left): " : "Answer: ";
  // On a terminal the countdown is redrawn in place; elsewhere it is told once.
  if (settings_.terminal && !settings_.json) {
    out_ << "\r" << prompt;
  } else if (first) {
    // Off a terminal the prompt is printed only while lastPromptSeconds_ was -1, that is, first
    // for each alert and again after a wrong answer.
    questions() << prompt << "\n";
  }
  questions().flush();
}

void RunFollower::setAlertTimeRemaining(double seconds) {
  if (!alert_ || alertAnswered_) return;
  printPrompt(seconds);
}

void RunFollower::answer(const std::string& line) {
  if (!alert_ || alertAnswered_) return;
  std::string text = trim(line);
  // " 1002! " trims to "1002!", sets ignore, and leaves "1002" to match.
  bool ignore = !text.empty() && text.back() == '!';
  if (ignore) text = trim(text.substr(0, text.size() - 1));
  for (const auto& [value, label] : choicesFor(*alert_)) {
    // The match is on the exact decimal text, so "01" or "+1" does not select choice 1.
    if (text == std::to_string(value)) {
      sendAlertResult(value, ignore);
      alertAnswered_ = true;
      questions() << "Answered: " << label << (ignore ? " (and not asked again)" : "") << "\n";
      questions().flush();
      return;
    }
  }
  questions() << "Type the number of one of the choices above.\n";
  // The prompt is reset so it is printed again after the hint.
  lastPromptSeconds_ = -1;
  questions().flush();
}

void RunFollower::closeAlert() {
  // The notice is printed only for a question still unanswered; an answered one closes silently.
  if (alert_ && !alertAnswered_) {
    questions() << "\nThe question was closed without an answer from here (timed out or answered "
                   "elsewhere).\n";
    questions().flush();
  }
  alert_.reset();
  alertAnswered_ = false;
}

void RunFollower::interrupt() {
  interrupts_++;
  closeDisplay();
  // The first press asks for a stop, or answers a stop confirmation already on screen; later
  // presses each call stopNow().
  if (interrupts_ == 1) {
    questions() << "Stopping (press Ctrl-C again to stop at once).\n";
    // A confirmation already on screen is answered as the person just did.
    if (alert_ && !alertAnswered_) {
      if (std::optional<int> choice = stopChoice(*alert_)) {
        sendAlertResult(*choice, false);
        alertAnswered_ = true;
        questions().flush();
        return;
      }
    }
    // stop() is used when no alert is open or the open one has no "Stop" button.
    stop();
  } else {
    questions() << "Stopping at once.\n";
    stopNow();
  }
  questions().flush();
}

void RunFollower::finished(const Dictionary& results) {
  // finished() always records 3 and does not read results; error() takes "state", with a missing
  // state read as 0.
  endState_ = 3;
  (void)results;
}

void RunFollower::error(const Dictionary& results) {
  endState_ = static_cast<int>(results.get("state").asInt(0));
}

}  // namespace tdm
