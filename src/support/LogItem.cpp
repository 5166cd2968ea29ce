/*
 * Turns a run's log entries into LogItem records. fromEntry reads the kind number, URLs, item
 * type, size, date and an archived error; codeFor and actionFor map the kind through changeFor
 * onto the three-character code and the action word. Entries without an item URL are described
 * from the URL of the side changed. toDictionary then gives the record's JSON-ready form.
 */
#include "support/LogItem.h"

#include "support/Archive.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/Url.h"
#include "support/Utf.h"

namespace tdm {

namespace {

// The path of a file URL, the text of any other.
std::string rawURL(const Value& value) {
  // A non-string or empty value gives ""; a string that does not parse as a URL is kept as given.
  if (!value.isString() || value.asString().empty()) return {};
  auto url = Url::fromString(value.asString());
  if (!url) return value.asString();
  return url->isFileURL() ? url->path() : url->absoluteString();
}

std::string displayURL(const Value& value) {
  return printableName(rawURL(value));
}

// Consulted only when an entry carries no boolean on-source flag of its own.
bool isSourceSideKind(int64_t kind) {
  switch (kind) {
    case 1:
    case 4:
    case 8:
    case 10:
    case 12:
    case 60:
    case 63:
    case 65:
      return true;
    default:
      return false;
  }
}

// Any kind not listed, including the -1 fromEntry uses for a missing kind, maps to '?', which
// actionFor shows as "unresolved".
char changeFor(int64_t kind) {
  switch (kind) {
    case 1:
    case 2:
    case 4:
    case 5:
      return '+';
    case 3:
    case 8:
      return '-';
    case 9:
    case 10:
      return 'c';
    case 60:
    case 61:
      return 'a';
    case 62:
    case 63:
    case 64:
    case 65:
      return 'h';
    case 11:
    case 12:
      return 'm';
    case 6:
      return 't';
    default:
      return '?';
  }
}

}  // namespace

// Side, then item, then change: codeFor(1, "file", true) gives "<f+"; any type other than "folder"
// or "link", even "", counts as a file.
std::string LogItem::codeFor(int64_t kind, const std::string& itemType, bool onSource) {
  std::string code;
  code += onSource ? '<' : '>';
  code += itemType == "folder" ? 'd' : itemType == "link" ? 'L' : 'f';
  code += changeFor(kind);
  return code;
}

std::string LogItem::actionFor(int64_t kind) {
  switch (changeFor(kind)) {
    case '+':
      return "create";
    case '-':
      return "delete";
    case 'c':
      return "update content";
    case 'a':
      return "update attributes";
    case 'h':
      return "hard link";
    case 'm':
      return "move";
    case 't':
      return "restore folder dates";
    default:
      return "unresolved";
  }
}

// A trailing slash is removed from rawPath so that a folder's path names the folder, except the
// root "/", which has size 1 and keeps it.
LogItem LogItem::fromEntry(const Value& entry) {
  LogItem item;
  // -1 when the entry has no kind.
  int64_t kind = entry[KWRLogEntryKindKey].asInt(-1);
  item.source = displayURL(entry[KWRLogEntrySourceURLKey]);
  item.destination = displayURL(entry[KWRLogEntryDestinationURLKey]);
  // An explicit boolean flag wins; otherwise the side is inferred from the kind.
  bool onSource = entry[KWRLogEntryOnSourceKey].isBool() ? entry[KWRLogEntryOnSourceKey].asBool()
                                                         : isSourceSideKind(kind);
  std::string type = entry[KWRLogEntryItemTypeKey].asString();
  item.rawPath = rawURL(entry[KWRLogEntryItemURLKey]);
  if (item.rawPath.empty()) {
    // An older entry: the object on the side changed (for a copy, the receiving folder).
    const Value& url = entry[onSource ? KWRLogEntrySourceURLKey : KWRLogEntryDestinationURLKey];
    const Value& other = entry[onSource ? KWRLogEntryDestinationURLKey : KWRLogEntrySourceURLKey];
    // Falls back to the other side's URL when this side's is missing or empty.
    const Value& chosen = url.isString() && !url.asString().empty() ? url : other;
    item.rawPath = rawURL(chosen);
    // A trailing slash marks a folder only when the entry names no type of its own.
    if (type.empty() && chosen.isString() && !chosen.asString().empty() &&
        chosen.asString().back() == '/') {
      type = "folder";
    }
  }
  // A folder's URL ends with "/"; the path names the folder.
  if (item.rawPath.size() > 1 && item.rawPath.back() == '/') item.rawPath.pop_back();
  item.path = printableName(item.rawPath);
  item.code = codeFor(kind, type, onSource);
  item.action = actionFor(kind);
  // A negative or non-integer size leaves size unset.
  if (entry[KWRLogEntrySizeKey].isInteger() && entry[KWRLogEntrySizeKey].asInt() >= 0) {
    item.size = static_cast<uint64_t>(entry[KWRLogEntrySizeKey].asInt());
  }
  if (entry[KWRLogEntryDateKey].isDate()) item.time = entry[KWRLogEntryDateKey].asDate();
  const Value& errorForm = entry[KWRLogEntryErrorKey];
  if (errorForm.isDictionary()) {
    auto error = decodeObjectAs<KWRError>(errorForm);
    if (error) {
      // A code of 0 would read as "no error", so it becomes -1 to keep the item failed.
      item.errorNumber = error->code() != 0 ? error->code() : -1;
      item.errorText = error->localizedTitle();
      std::string description = error->localizedDescription();
      // The description is added only when it says more, e.g. title "Cannot copy" and description
      // "Disk full" give "Cannot copy. Disk full"; with no title, the description stands alone.
      if (!description.empty() && description != item.errorText) {
        item.errorText += item.errorText.empty() ? description : ". " + description;
      }
      std::string reason = error->userInfo().get("reason").asString();
      if (!reason.empty()) item.errorText += " (" + reason + ")";
    } else {
      // An error dictionary that does not decode still marks the item failed, with -1.
      item.errorNumber = -1;
      item.errorText = "an error this version cannot read";
    }
  }
  return item;
}

Dictionary LogItem::toDictionary() const {
  // path carries rawPath, the unescaped bytes, not the printable form.
  Dictionary out{{"code", code}, {"action", action}, {"path", rawPath}};
  // A size of 0 is still written, since only an unset optional is left out.
  if (size) out.set("size", static_cast<int64_t>(*size));
  if (failed()) out.set("error", Dictionary{{"number", errorNumber}, {"text", errorText}});
  return out;
}

}  // namespace tdm
