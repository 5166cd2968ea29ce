/*
 * Finds texts in the user's language. The language comes from setLanguage or the environment;
 * localizedEntry loads a table's property list from the shared folder on first use and keeps it in
 * a process-wide map, and the KWR wrappers take string entries and put in the application's name.
 * One mutex guards both the chosen language and the loaded tables, so lookups from any thread
 * share one cache. preferredInstalledLanguage maps a list of preferred languages to the first one
 * whose folder exists, and errorCatalogEntry reads the "Errors" table by number.
 */
#include "support/Localization.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "support/Log.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

namespace tdm {

namespace {

// The process-wide state: the language set by setLanguage and the table cache, both under the one
// mutex.
struct Tables {
  std::mutex mutex;
  std::string language;
  // (language, table) -> contents; a table that failed to load is kept as null.
  std::map<std::pair<std::string, std::string>, Value, std::less<>> loaded;
};

Tables& tables() {
  static Tables* t = new Tables;  // used from any thread until exit
  return *t;
}

// The caller must hold t.mutex. Each (language, table) pair is read from disk once; caching a
// failure means a missing translation is not retried on every lookup. Only a failing English table
// is logged, since other languages may lack a table and fall back.
Value loadTable(Tables& t, const std::string& language, std::string_view table) {
  auto key = std::make_pair(language, std::string(table));
  auto it = t.loaded.find(key);
  if (it != t.loaded.end()) return it->second;
  std::string path =
      paths::shareFolder() + "/localization/" + language + "/" + std::string(table) + ".plist";
  std::string error;
  Value contents;
  if (auto value = plist::readFile(path, &error)) {
    contents = std::move(*value);
  } else if (language == "en") {
    log::log("cannot load texts: {}", error);
  }
  t.loaded.emplace(std::move(key), contents);
  return contents;
}

}  // namespace

std::string languageFromLocale(std::string_view locale) {
  // Cuts at the first of _ . @ :, e.g. "fr_FR.UTF-8" gives "fr" and "de@euro" gives "de"; with
  // none found, end is npos and substr keeps the whole string.
  size_t end = locale.find_first_of("_.@:");
  std::string_view lang = locale.substr(0, end);
  if (lang.empty() || lang == "C" || lang == "POSIX") return "en";
  return std::string(lang);
}

void setLanguage(std::string language) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.language = std::move(language);
}

std::string currentLanguage() {
  Tables& t = tables();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // A language set by setLanguage wins; the lock is released before the environment is read.
    if (!t.language.empty()) return t.language;
  }
  // The first non-empty variable in this order decides, even when it says "C" (which gives "en");
  // a variable set to "" is skipped.
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (v != nullptr && *v != '\0') return languageFromLocale(v);
  }
  return "en";
}

Value localizedEntry(std::string_view table, std::string_view key, std::string_view language) {
  // The empty language is resolved before taking the lock, because currentLanguage locks the same
  // mutex itself.
  std::string lang = language.empty() ? currentLanguage() : std::string(language);
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  // English is looked up only once: another language is tried first, and English only when its
  // entry is null.
  if (lang != "en") {
    Value found = loadTable(t, lang, table)[key];
    if (!found.isNull()) return found;
  }
  return loadTable(t, "en", table)[key];
}

std::string preferredInstalledLanguage(const Array& preferences) {
  // Language lists written by the desktop platform name languages in English.
  static const std::map<std::string, std::string, std::less<>> kNames{
      {"English", "en"}, {"French", "fr"},   {"German", "de"},    {"Spanish", "es"},
      {"Italian", "it"}, {"Japanese", "ja"}, {"Dutch", "nl"},     {"Portuguese", "pt"},
      {"Swedish", "sv"}, {"Danish", "da"},   {"Norwegian", "nb"}, {"Finnish", "fi"},
      {"Polish", "pl"},  {"Russian", "ru"},  {"Chinese", "zh"},   {"Korean", "ko"}};
  // An empty list gives "" rather than "en", so callers can tell "no preference" from English.
  if (preferences.empty()) return {};
  for (const Value& item : preferences) {
    if (!item.isString()) continue;
    std::string name = item.asString();
    std::string code;
    if (auto it = kNames.find(name); it != kNames.end()) {
      code = it->second;
    } else {
      // Any region after '-' or a locale separator is dropped and the code lowercased, e.g.
      // "pt-BR" gives "pt" and "FR_fr" gives "fr".
      code = languageFromLocale(name.substr(0, name.find('-')));
      for (char& c : code)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // A language code names a folder: nothing that could lead elsewhere.
    if (code.empty() || code.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      continue;
    }
    struct stat st;
    std::string folder = paths::shareFolder() + "/localization/" + code;
    // The first code whose localization folder exists as a directory wins; unknown names, codes
    // with non-letters and missing folders move on to the next preference.
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return code;
  }
  // Reached only when no preference matched; English's folder is not checked.
  return "en";
}

Value errorCatalogEntry(int64_t number, std::string_view language) {
  return localizedEntry("Errors", std::to_string(number), language);
}

}  // namespace tdm

// Scans left to right, copying the text between placeholders and putting the display name in place
// of each; the inserted name is not scanned again.
std::string KWRReplaceApplicationNameInString(std::string_view text) {
  static constexpr std::string_view kPlaceholder = "[KWApplicationName]";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t found = text.find(kPlaceholder, pos);
    if (found == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, found - pos)).append(KWRApplicationDisplayName);
    pos = found + kPlaceholder.size();
  }
}

std::string KWRLocalizedString(std::string_view key, std::string_view comment) {
  return KWRLocalizedStringFromTableInBundle(key, "Localizable", "", comment);
}

std::string KWRLocalizedStringFromTableInBundle(std::string_view key, std::string_view table,
                                                std::string_view bundle, std::string_view comment) {
  (void)bundle;
  (void)comment;
  // An empty table name means "Localizable"; the language is the current one.
  tdm::Value entry = tdm::localizedEntry(table.empty() ? "Localizable" : table, key);
  if (entry.isString()) return KWRReplaceApplicationNameInString(entry.asString());
  // When neither the language nor English has a string, the key itself is shown, with its
  // placeholder still replaced.
  return KWRReplaceApplicationNameInString(key);
}
