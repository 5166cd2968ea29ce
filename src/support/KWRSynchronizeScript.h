// A two-way synchronisation of its source and its destination.
#ifndef TIDEMARK_SUPPORT_KWRSYNCHRONIZESCRIPT_H_
#define TIDEMARK_SUPPORT_KWRSYNCHRONIZESCRIPT_H_

#include <memory>
#include <string>

#include "support/KWRScript.h"

class KWRSynchronizeScript : public KWRScript {
 public:
  // Delegates with an empty document, so both constructors hand the Synchronize kind to KWRScript.
  KWRSynchronizeScript() : KWRSynchronizeScript(tdm::Dictionary{}) {}
  explicit KWRSynchronizeScript(tdm::Dictionary document)
      : KWRScript(std::move(document), KWRScriptKind::Synchronize) {}

  KWRScriptKind kind() const override { return KWRScriptKind::Synchronize; }
  // The synchronisationOptions, when the script sets any.
  tdm::Dictionary scriptTypeSpecificOptions() const override;

  std::string archiveClassName() const override { return "KWRSynchronizeScript"; }
  // Decoding goes through KWRScript's shared decodeArchive with the Synchronize kind, the same
  // kind the constructors pass and kind() reports.
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields) {
    return decodeArchive(fields, KWRScriptKind::Synchronize);
  }
};

#endif  // TIDEMARK_SUPPORT_KWRSYNCHRONIZESCRIPT_H_
