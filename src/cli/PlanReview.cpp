/*
 * Runs the interactive review of the plan the engine is waiting on. begin() reads the planned
 * actions through the engine, turns them into Items with itemsFrom(), and prints listing(). It
 * then replays the lines answer() kept while the review was not yet active. perform() parses each
 * line as d, e, a, l, c or s and edits an Item's tag and touched flag through find(). finish()
 * ends the review once: continuing sends the tags of touched items keyed by realIndex and resumes
 * the engine, while stopping calls stopNow() and sends nothing.
 */
#include "cli/PlanReview.h"

#include <iostream>
#include <map>
#include <sstream>

#include "cli/PlanListing.h"
#include "platform/KWREngineUIController.h"
#include "platform/Pager.h"
#include "support/KWRDaemonMessages.h"

namespace tdm {

namespace {

constexpr int64_t kFolderInformationKind = 6;
// Tag 1 means disabled only on a resolved item; on an unresolved item the same value picks
// alternative 1, so every reader of tag checks unresolved too.
constexpr int kDisabled = 1;

// The engine's message with the two names in place of its placeholders.
std::string filledMessage(const Dictionary& preview) {
  std::string text = preview.get("displayedMessage").asString();
  const std::pair<const char*, const char*> fields[] = {
      {"%1$@", "sourceName"}, {"%2$@", "destinationName"}, {"%@", "sourceName"}};
  // Each placeholder is replaced at every occurrence, in the listed order; find() starts from the
  // beginning of the text again after each replacement.
  for (const auto& [placeholder, key] : fields) {
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, std::string(placeholder).size(), preview.get(key).asString());
  }
  return text;
}

Dictionary entryOf(const Dictionary& preview) {
  // A missing type becomes -1, which itemsFrom() takes as an item carrying an engine message. Only
  // the listed keys that are present are copied, so LogItem::fromEntry sees them absent rather
  // than null.
  Dictionary entry{{KWRLogEntryKindKey, preview.get("type").asInt(-1)}};
  for (const char* key : {KWRLogEntryItemURLKey, KWRLogEntryItemTypeKey, KWRLogEntryOnSourceKey,
                          KWRLogEntrySizeKey}) {
    if (!preview.get(key).isNull()) entry.set(key, preview.get(key));
  }
  return entry;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

bool isNumber(const std::string& word) {
  // Fewer than 10 digits keeps the value below 10^9, so std::stoul cannot overflow. Longer digit
  // strings are treated as paths.
  return !word.empty() && word.size() < 10 &&
         word.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

PlanReview::PlanReview(KWREngineUIController& engine, std::ostream& out)
    : engine_(engine), out_(out) {}

std::vector<PlanReview::Item> PlanReview::itemsFrom(const Array& previews) {
  std::vector<Item> items;
  for (const Value& value : previews) {
    const Dictionary& preview = value.asDictionary();
    // Items of this kind are left out entirely, so the shown numbers count only the remaining
    // items.
    if (preview.get("type").asInt() == kFolderInformationKind) continue;
    Item item;
    // realIndex is how finish() names the item to the engine; it sends nothing for an item whose
    // realIndex is 0.
    item.realIndex = static_cast<uint64_t>(preview.get("realIndex").asInt());
    item.item = LogItem::fromEntry(Value(entryOf(preview)));
    if (preview.get("type").asInt(-1) == -1) item.message = filledMessage(preview);
    const Array& others = preview.get("OtherPossibleActions").asArray();
    // An unresolved item offers other actions after itself; any other item only "Disable".
    item.unresolved = item.item.code.size() == 3 && item.item.code[2] == '?';
    if (item.unresolved) {
      // Starting at 1 skips entry 0 of OtherPossibleActions. Alternative n shown here is therefore
      // entry n of that array, and tag n picks it.
      for (size_t n = 1; n < others.size(); n++) {
        const Dictionary& other = others[n].asDictionary();
        std::string text = LogItem::actionFor(other.get("type").asInt(-1));
        std::string message = filledMessage(other);
        if (!message.empty()) text += ": " + message;
        item.alternatives.push_back(text);
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string PlanReview::listing() const {
  std::string out = "The plan (" + std::to_string(items_.size()) +
                    (items_.size() == 1 ? " item" : " items") + ", in the order of the run):\n";
  for (size_t i = 0; i < items_.size(); i++) {
    const Item& item = items_[i];
    std::string number = std::to_string(i + 1);
    std::string mark;
    // A chosen alternative is marked only on unresolved items and [disabled] only on resolved
    // ones, matching the two meanings of tag.
    if (item.unresolved && item.tag > 0) {
      mark = " [alternative " + std::to_string(item.tag) + "]";
    } else if (!item.unresolved && item.tag == kDisabled) {
      mark = " [disabled]";
    }
    std::string line = PlanListing::line(item.item);
    // line() ends its first line with a newline before any error line, so the mark goes at the end
    // of the item's own line.
    line.insert(line.find('\n'), mark);
    // Numbers are right-aligned in 5 columns: item 12 gets three spaces in front of it.
    out += std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + "  " + line;
    if (!item.message.empty()) out += "       " + item.message + "\n";
    for (size_t n = 0; n < item.alternatives.size(); n++) {
      out += "       alternative " + std::to_string(n + 1) + ": " + item.alternatives[n] + "\n";
    }
  }
  out +=
      "Commands: d ITEM... (disable), e ITEM... (enable), a ITEM K (alternative K), l (list), "
      "c (continue), s (stop). ITEM is a number or a path as listed.\n";
  return out;
}

void PlanReview::begin() {
  // begin() has effect only once: a second call while active, or after c or s, does nothing.
  if (active_ || decided_) return;
  std::optional<Array> previews = engine_.copyPlannedActions();
  // When the plan cannot be read, items_ stays empty and the review still becomes active. Only c
  // and s then do anything useful.
  if (!previews) {
    out_ << "The plan cannot be read from the engine; type c to run it as planned or s to "
            "stop.\n";
  } else {
    items_ = itemsFrom(*previews);
  }
  active_ = true;
  std::string text = listing();
  // The pager is tried only when writing to std::cout; if it fails, or out_ is another stream, the
  // text goes straight to out_.
  if (&out_ != &std::cout || !Pager::show(text)) out_ << text;
  out_.flush();
  // active_ is checked before each kept line, so replay stops as soon as a kept c or s finishes
  // the review; any lines after it stay in kept_ unused.
  while (active_ && !kept_.empty()) {
    std::string line = kept_.front();
    kept_.pop_front();
    perform(line);
  }
}

void PlanReview::answer(const std::string& line) {
  if (decided_) return;
  if (!active_) {
    // Lines that arrive before begin() are queued in order and replayed there.
    kept_.push_back(line);
    return;
  }
  perform(line);
}

std::vector<PlanReview::Item*> PlanReview::find(const std::vector<std::string>& words,
                                                size_t from) {
  std::vector<Item*> found;
  for (size_t w = from; w < words.size(); w++) {
    const std::string& word = words[w];
    Item* item = nullptr;
    if (isNumber(word)) {
      size_t number = std::stoul(word);
      // Numbers are 1-based as listed; 0 or one past the end is reported as not found.
      if (number >= 1 && number <= items_.size()) item = &items_[number - 1];
    } else {
      for (Item& candidate : items_) {
        // There is no break, so with two items of the same path the later one is chosen.
        if (candidate.item.path == word) item = &candidate;
      }
    }
    // An unknown word is reported and skipped; the other words of the command are still applied.
    if (item == nullptr) {
      out_ << "No item " << word << " in the plan.\n";
      continue;
    }
    found.push_back(item);
  }
  return found;
}

void PlanReview::perform(const std::string& line) {
  // A path may hold spaces: everything after the command is one item unless it is numbers.
  std::vector<std::string> words = wordsOf(line);
  if (words.empty()) return;
  const std::string& command = words[0];
  if ((command == "d" || command == "e") && words.size() > 1) {
    bool allNumbers = true;
    for (size_t w = 1; w < words.size(); w++)
      allNumbers = allNumbers && isNumber(words[w]);
    if (!allNumbers) {
      // The command is one character, so +1 steps past it. "d my file.txt " becomes the words {d,
      // "my file.txt"}, with inner spaces kept and trailing spaces and CR removed.
      size_t start = line.find_first_not_of(" \t", line.find(command) + 1);
      std::string rest = line.substr(start);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
        rest.pop_back();
      words = {command, rest};
    }
    for (Item* item : find(words, 1)) {
      // An unresolved item is disabled by leaving it unresolved.
      item->tag = command == "d" && !item->unresolved ? kDisabled : 0;
      // touched makes finish() send the tag even when it went back to 0, so an e after a d is sent
      // as 0 rather than dropped.
      item->touched = true;
      out_ << (command == "d" ? "Disabled: " : "Enabled: ") << item->item.code << " "
           << item->item.path << "\n";
    }
  } else if (command == "a" && words.size() == 3) {
    std::vector<Item*> items = find(words, 1);
    // a takes exactly one ITEM and one number; if find() found no item it has already said so, and
    // nothing more is printed.
    if (items.size() == 1 && isNumber(words[2])) {
      Item* item = items[0];
      size_t choice = std::stoul(words[2]);
      if (item->unresolved && choice >= 1 && choice <= item->alternatives.size()) {
        item->tag = static_cast<int>(choice);
        item->touched = true;
        out_ << "Chosen for " << item->item.path << ": " << item->alternatives[choice - 1] << "\n";
      } else {
        out_ << "Item " << words[1] << " has no alternative " << words[2] << ".\n";
      }
    }
  } else if (command == "l") {
    std::string text = listing();
    if (&out_ != &std::cout || !Pager::show(text)) out_ << text;
  } else if (command == "c") {
    finish(true);
  } else if (command == "s") {
    finish(false);
  } else {
    out_ << "Commands: d ITEM... (disable), e ITEM... (enable), a ITEM K (alternative K), "
            "l (list), c (continue), s (stop).\n";
  }
  out_.flush();
}

void PlanReview::finish(bool goOn) {
  active_ = false;
  decided_ = true;
  if (!goOn) {
    out_ << "Stopping: nothing of the plan is done.\n";
    engine_.stopNow();
    return;
  }
  std::map<uint64_t, int> tags;
  for (const Item& item : items_) {
    // Untouched items are never sent, leaving the engine's own choice for them as it was.
    if (item.touched && item.realIndex != 0) tags[item.realIndex] = item.tag;
  }
  // The changes are sent only when there are any, and always before resume() and flushRequests().
  if (!tags.empty()) engine_.changePlannedActions(tags);
  int disabled = 0;
  for (const Item& item : items_)
    disabled += item.tag == kDisabled && !item.unresolved ? 1 : 0;
  out_ << "Continuing" << (disabled > 0 ? " without " + std::to_string(disabled) + " item(s)" : "")
       << ".\n";
  engine_.resume();
  engine_.flushRequests();
}

}  // namespace tdm
