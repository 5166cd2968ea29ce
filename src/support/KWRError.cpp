/*
 * Builds the application's errors from a domain, a number and an information dictionary, and gives
 * their texts. Title, message and suggestion come from the error catalog entry for the number in
 * the requested language. The application name is put in first, then "{key}" placeholders are
 * filled from the information, with fixed fallbacks when the catalog has no text. KWROSError
 * replaces the description with strerror text for POSIX codes. Both classes archive the three
 * fields, and decoding needs an integer code and a string domain.
 */
#include "support/KWRError.h"

#include <cstring>

#include "support/Localization.h"

namespace {

// Fills "{key}" placeholders with the string (or number) stored under key; unknown keys are
// left as they are.
std::string fillPlaceholders(std::string text, const tdm::Dictionary& info) {
  // Example: "Could not copy {name} ({count})" with name "a.txt" and count 3 gives "Could not copy
  // a.txt (3)". A '{' that has no closing brace, or whose key is neither a string nor an integer,
  // is copied and scanning goes on from the next character; so in "{a{b}" only "{b}" is tried.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{') {
      size_t close = text.find('}', i + 1);
      if (close != std::string::npos) {
        const tdm::Value& v = info.get(std::string_view(text).substr(i + 1, close - i - 1));
        if (v.isString()) {
          out += v.asString();
          i = close;
          continue;
        }
        if (v.isInteger()) {
          out += std::to_string(v.asInt());
          i = close;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string catalogText(int64_t code, const char* field, const std::string& language,
                        const tdm::Dictionary& info) {
  tdm::Value entry = tdm::errorCatalogEntry(code, language);
  std::string text = entry[field].asString();
  // The application name is replaced before placeholders are filled, so a value from the
  // information is never rewritten by that step.
  return fillPlaceholders(KWRReplaceApplicationNameInString(text), info);
}

}  // namespace

KWRError::KWRError(std::string domain, int64_t code, tdm::Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::shared_ptr<KWRError> KWRError::errorWithNumber(int64_t number, tdm::Dictionary info) {
  return std::make_shared<KWRError>(KWRErrorDomain, number, std::move(info));
}

std::mutex& KWRError::classLock() {
  // A function-local static: built once on first call, and the same mutex for every caller.
  static std::mutex lock;
  return lock;
}

std::shared_ptr<KWRError> KWRError::underlyingError() const {
  const tdm::Value& form = userInfo_.get(KWRUnderlyingErrorKey);
  // Only a dictionary form is decoded; any other value gives null.
  if (!form.isDictionary()) return nullptr;
  return tdm::decodeObjectAs<KWRError>(form);
}

std::string KWRError::localizedTitle(const std::string& language) const {
  std::string text = catalogText(code_, "Title", language, userInfo_);
  // Example: number 2000 with no catalog title → "Error 2000".
  return text.empty() ? "Error " + std::to_string(code_) : text;
}

std::string KWRError::localizedDescription(const std::string& language) const {
  std::string text = catalogText(code_, "Message", language, userInfo_);
  if (text.empty()) text = "An error occurred (" + std::to_string(code_) + ").";
  return text;
}

std::string KWRError::localizedRecoverySuggestion(const std::string& language) const {
  return catalogText(code_, "Suggestion", language, userInfo_);
}

bool KWRError::canBeIgnored() const {
  // One occurrence of a question may refuse "don't ask again" although its number allows it.
  const tdm::Value& override = userInfo_.get(KWRErrorCanBeIgnoredKey);
  // An explicit boolean in the information wins in both directions over the catalog's
  // "CanBeIgnored".
  if (override.isBool()) return override.asBool();
  return tdm::errorCatalogEntry(code_)["CanBeIgnored"].asBool();
}

bool KWRError::operator==(const KWRError& other) const {
  // The archive class names are compared, so a KWRError and a KWROSError with equal fields are not
  // equal.
  return archiveClassName() == other.archiveClassName() && domain_ == other.domain_ &&
         code_ == other.code_ && userInfo_ == other.userInfo_;
}

tdm::Dictionary KWRError::encodeFields() const {
  return tdm::Dictionary{{"domain", domain_}, {"code", code_}, {"userInfo", userInfo_}};
}

std::shared_ptr<tdm::Archivable> KWRError::decode(const tdm::Dictionary& fields) {
  // A missing userInfo is allowed; a missing code or domain makes the record unreadable.
  if (!fields.get("code").isInteger() || !fields.get("domain").isString()) return nullptr;
  return std::make_shared<KWRError>(fields.get("domain").asString(), fields.get("code").asInt(),
                                    fields.get("userInfo").asDictionary());
}

std::shared_ptr<KWROSError> KWROSError::errorWithDomain(std::string domain, int64_t code,
                                                        tdm::Dictionary userInfo) {
  return std::make_shared<KWROSError>(std::move(domain), code, std::move(userInfo));
}

std::string KWROSError::localizedTitle(const std::string& language) const {
  return KWRError::localizedTitle(language);
}

std::string KWROSError::localizedDescription(const std::string& language) const {
  (void)language;
  // Only POSIX-domain codes from 1 to 4095 use strerror, e.g. code 2 → its strerror text followed
  // by " (2)". Anything else reads like "System error -43 (NSOSStatusErrorDomain)". The language
  // is not used.
  if (domain_ == KWRNSPOSIXErrorDomain && code_ > 0 && code_ < 4096) {
    return std::string(strerror(static_cast<int>(code_))) + " (" + std::to_string(code_) + ")";
  }
  return "System error " + std::to_string(code_) + " (" + domain_ + ")";
}

std::string KWROSError::localizedRecoverySuggestion(const std::string& language) const {
  (void)language;
  return {};
}

std::shared_ptr<tdm::Archivable> KWROSError::decode(const tdm::Dictionary& fields) {
  if (!fields.get("code").isInteger() || !fields.get("domain").isString()) return nullptr;
  return std::make_shared<KWROSError>(fields.get("domain").asString(), fields.get("code").asInt(),
                                      fields.get("userInfo").asDictionary());
}
