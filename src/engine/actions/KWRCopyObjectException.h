// The engine's single error carrier. Everything that goes wrong inside a run, from one file
// that cannot be read to a stop requested by the user, is thrown as a heap-allocated
// KWRCopyObjectException by pointer; the catcher owns it and should adopt it at once:
//
//   try { ... } catch (KWRCopyObjectException* raw) {
//     KWRCopyObjectExceptionPtr e(raw);
//     ...
//   }
//
// Error numbers below 10000 end the run (fatal); from 10000 on they concern one item.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECTEXCEPTION_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECTEXCEPTION_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "support/KWRError.h"
#include "support/Value.h"

class KWRFSObjectInfo;

// A stream's error: domain 1 is POSIX, 2 is a result code, anything else the stream's own.
struct KWRStreamError {
  int64_t domain = 0;
  int32_t error = 0;
};

// OS code meaning "interrupted by stop or skip" rather than failed.
inline constexpr int32_t KWRInterruptedByUserOSCode = 4002;

class KWRCopyObjectException : public std::exception {
 public:
  // The domain may be empty (none). When object is given and has a URL, the information gets
  // KWRErrorURLKey set to the URL's absolute string.
  explicit KWRCopyObjectException(int32_t number, std::string domain = {}, int32_t osCode = 0,
                                  std::optional<tdm::Dictionary> info = std::nullopt,
                                  const KWRFSObjectInfo* object = nullptr);
  KWRCopyObjectException(int32_t number, KWRStreamError streamError);
  KWRCopyObjectException(const KWRCopyObjectException& other) = default;
  KWRCopyObjectException& operator=(const KWRCopyObjectException&) = delete;
  ~KWRCopyObjectException() override = default;

  const char* what() const noexcept override { return "unknown exception"; }
  virtual bool isFatal() const { return errorNumber_ < 10000; }
  virtual int32_t getKWRErrorCode() const { return errorNumber_; }
  // True for errors reported on an item that was copied all the same (attributes not copied).
  virtual bool doesNotMeansThatItemIsNotCopied() const;
  virtual int32_t getOSErrorCode() const { return osCode_; }
  // Null when the exception carries no information.
  virtual const tdm::Dictionary* getInfoDict() const { return info_ ? &*info_ : nullptr; }
  virtual void addItemToDict(const std::string& key, tdm::Value value);

  const std::string& getDomain() const { return domain_; }
  bool wasInterruptedByUser() const { return osCode_ == KWRInterruptedByUserOSCode; }

  // A new framework error: the information (or an empty dictionary) plus, when a domain is set,
  // the underlying system error under KWRUnderlyingErrorKey.
  std::shared_ptr<KWRError> copyError() const;

 private:
  int32_t errorNumber_;
  std::string domain_;
  int32_t osCode_;
  std::optional<tdm::Dictionary> info_;
};

using KWRCopyObjectExceptionPtr = std::unique_ptr<KWRCopyObjectException>;

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECTEXCEPTION_H_
