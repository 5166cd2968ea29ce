// The framework's error object: an error number (code), a domain and an information
// dictionary. KWRError is the application's own error (its texts come from the error catalog);
// KWROSError carries a system error (errno, result code) under its domain.
//
// Errors are values: copy them freely. They archive as "KWRError" / "KWROSError".
#ifndef TIDEMARK_SUPPORT_KWRERROR_H_
#define TIDEMARK_SUPPORT_KWRERROR_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/Archive.h"
#include "support/Value.h"

// Domains of system codes.
inline constexpr const char* KWRErrorDomain = "com.norvane.Tidemark.ErrorDomain";
inline constexpr const char* KWRNSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* KWRNSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* KWRStreamCustomErrorDomain = "CFStreamErrorCustomStatus";

// Keys of the information dictionary.
inline constexpr const char* KWRUnderlyingErrorKey = "NSUnderlyingError";    // an archived error
inline constexpr const char* KWRErrorURLKey = "NSErrorFailingURLStringKey";  // absolute URL text
inline constexpr const char* KWRErrorInfectedFileURLKey = "infectedFileUrl";
inline constexpr const char* KWRErrorErrorKey = "Error";
// Set to false in a question's information when this occurrence may not be answered for good
// ("don't ask again"), whatever its number allows.
inline constexpr const char* KWRErrorCanBeIgnoredKey = "canBeIgnored";

class KWRError : public tdm::Archivable {
 public:
  KWRError() = default;
  KWRError(std::string domain, int64_t code, tdm::Dictionary userInfo);

  // An application error with the given number (domain KWRErrorDomain).
  static std::shared_ptr<KWRError> errorWithNumber(int64_t number, tdm::Dictionary info = {});
  // Held by callers that build errors from several threads in one step.
  static std::mutex& classLock();

  int64_t code() const { return code_; }
  const std::string& domain() const { return domain_; }
  const tdm::Dictionary& userInfo() const { return userInfo_; }
  // The error stored under KWRUnderlyingErrorKey, or null.
  std::shared_ptr<KWRError> underlyingError() const;

  // Texts from the error catalog in the given language (English when empty or unknown), with
  // "[KWApplicationName]" and "{key}" placeholders filled in. A KWROSError describes its system
  // code.
  virtual std::string localizedTitle(const std::string& language = "") const;
  virtual std::string localizedDescription(const std::string& language = "") const;
  virtual std::string localizedRecoverySuggestion(const std::string& language = "") const;
  // Whether "don't ask again" is offered: the catalog's word, unless the information says
  // otherwise (KWRErrorCanBeIgnoredKey).
  bool canBeIgnored() const;

  bool operator==(const KWRError& other) const;

  std::string archiveClassName() const override { return "KWRError"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 protected:
  std::string domain_ = KWRErrorDomain;
  int64_t code_ = 0;
  tdm::Dictionary userInfo_;
};

class KWROSError : public KWRError {
 public:
  using KWRError::KWRError;
  static std::shared_ptr<KWROSError> errorWithDomain(std::string domain, int64_t code,
                                                     tdm::Dictionary userInfo = {});

  std::string localizedTitle(const std::string& language = "") const override;
  std::string localizedDescription(const std::string& language = "") const override;
  std::string localizedRecoverySuggestion(const std::string& language = "") const override;

  std::string archiveClassName() const override { return "KWROSError"; }
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);
};

#endif  // TIDEMARK_SUPPORT_KWRERROR_H_
