/*
 * Builds the engine's error carrier from an error number, domain, OS code and information, or from
 * a stream's error, and turns it into a framework error on demand. copyError() works on a copy of
 * the information, so the exception is left unchanged, and adds the system error only when a
 * domain was set.
 */
#include "engine/actions/KWRCopyObjectException.h"

#include <mutex>

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/KWRErrorNumbers.h"

KWRCopyObjectException::KWRCopyObjectException(int32_t number, std::string domain, int32_t osCode,
                                               std::optional<tdm::Dictionary> info,
                                               const KWRFSObjectInfo* object)
    : errorNumber_(number), domain_(std::move(domain)), osCode_(osCode), info_(std::move(info)) {
  // The URL is recorded only for an object that has a non-empty one; otherwise the information
  // stays absent rather than becoming an empty dictionary.
  if (object == nullptr) return;
  tdm::Url url = object->copyURL();
  if (url.empty()) return;
  if (!info_) info_.emplace();
  info_->set(KWRErrorURLKey, url.absoluteString());
}

KWRCopyObjectException::KWRCopyObjectException(int32_t number, KWRStreamError streamError)
    : errorNumber_(number), osCode_(streamError.error) {
  // Any domain other than 1 or 2, including the default 0, maps to the stream's own domain.
  if (streamError.domain == 1) {
    domain_ = KWRNSPOSIXErrorDomain;
  } else if (streamError.domain == 2) {
    domain_ = KWRNSOSStatusErrorDomain;
  } else {
    domain_ = KWRStreamCustomErrorDomain;
  }
}

bool KWRCopyObjectException::doesNotMeansThatItemIsNotCopied() const {
  return errorNumber_ == KWRErrors::kAttributesNotCopied ||
         errorNumber_ == KWRErrors::kLinkedCopyFallback;
}

void KWRCopyObjectException::addItemToDict(const std::string& key, tdm::Value value) {
  if (!info_) info_.emplace();
  info_->set(key, std::move(value));
}

std::shared_ptr<KWRError> KWRCopyObjectException::copyError() const {
  tdm::Dictionary info = info_.value_or(tdm::Dictionary{});
  if (!domain_.empty()) {
    info.set(KWRUnderlyingErrorKey,
             tdm::encodeObject(*KWROSError::errorWithDomain(domain_, osCode_)));
  }
  // The framework error is made under KWRError's class lock, which is taken only once the
  // dictionary is complete.
  std::lock_guard<std::mutex> lock(KWRError::classLock());
  return KWRError::errorWithNumber(errorNumber_, std::move(info));
}
