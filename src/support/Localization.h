// Texts in the user's language. Tables are property lists installed under
// share/tidemark/localization/<language>/<table>.plist; a lookup falls back to English, then to
// the key itself. "Errors" is the error catalog (one dictionary per error number with "Title",
// "Message", "Suggestion", "CanBeIgnored", "IgnoreText", optional "Buttons"); "Localizable" holds
// the other texts. Tables are loaded once per process.
#ifndef TIDEMARK_SUPPORT_LOCALIZATION_H_
#define TIDEMARK_SUPPORT_LOCALIZATION_H_

#include <string>
#include <string_view>

#include "support/Value.h"

// The name shown to people wherever a text says "[KWApplicationName]".
inline constexpr const char* KWRApplicationDisplayName = "Tidemark";

// Every "[KWApplicationName]" becomes the application's display name.
std::string KWRReplaceApplicationNameInString(std::string_view text);

// A text of the "Localizable" table in the process's language (see tdm::setLanguage).
std::string KWRLocalizedString(std::string_view key, std::string_view comment = "");
// A text of the given table; the bundle names the program whose texts are meant and is kept for
// callers that distinguish them ("" = the shared texts).
std::string KWRLocalizedStringFromTableInBundle(std::string_view key, std::string_view table,
                                                std::string_view bundle = "",
                                                std::string_view comment = "");

namespace tdm {

// The language used by KWRLocalizedString: set by the engine to the script owner's language;
// defaults to the LANGUAGE/LC_ALL/LC_MESSAGES/LANG of the process, then "en".
void setLanguage(std::string language);
std::string currentLanguage();

// A whole entry of a table in the given language ("" = current), falling back to English; null
// when neither has it.
Value localizedEntry(std::string_view table, std::string_view key, std::string_view language = "");

// The error catalog entry of an error number.
Value errorCatalogEntry(int64_t number, std::string_view language = "");

// "ll" from "ll_CC.UTF-8"-style locale names; "en" for "C"/"POSIX"/empty.
std::string languageFromLocale(std::string_view locale);

// The language to speak to someone whose preferred languages are `preferences` (in order; names
// such as "French" or codes such as "fr", "fr_FR", "fr-FR"): the first one whose texts are
// installed, else "en". Empty when the list is empty (the process's language then stays).
std::string preferredInstalledLanguage(const Array& preferences);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_LOCALIZATION_H_
