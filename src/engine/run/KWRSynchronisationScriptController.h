// Runs two-way synchronisation scripts: the script's source (left) and destination (right) are
// both prepared as writable, compared with KWRPreflightFSSync, and the plain copy engine runs
// the result. The free space of both sides is checked, each against what is to be copied to it.
//
// A stopped or killed run leaves the records of the last complete run as they were: they still
// describe every item the stopped run did not reach, and what it did reach is equal on both
// sides, which the next run sees without a record. Writing records for a half-done run would
// instead turn what it had not reached into questions or, worse, into deletions.
#ifndef TIDEMARK_ENGINE_RUN_KWRSYNCHRONISATIONSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRSYNCHRONISATIONSCRIPTCONTROLLER_H_

#include "engine/fs/KWRObjectRef.h"
#include "engine/run/KWRScriptController.h"

class KWRSynchronisationScriptController : public KWRScriptController {
 public:
  KWRSynchronisationScriptController(std::shared_ptr<KWRScript> script, bool preview,
                                     KWRReasonForLaunchingScript reason,
                                     KWRRunServices services = {});
  ~KWRSynchronisationScriptController() override;

  KWRPreflight* preflightWithSourceAndDestination(KWRFSObjectInfo* source,
                                                  KWRFSObjectInfo* destination) override;
  // The destination's check, then the source's: 3050 with "availableSizeOnSrc" when the left
  // side lacks the space for what is copied to it.
  void checkAvailableSize() override;
  // Keeps the source and prepares it as a destination: both sides are written to.
  void setSource(KWRFSObjectInfo* source) override;

 private:
  KWRObjectRef<KWRFSObjectInfo> source_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRSYNCHRONISATIONSCRIPTCONTROLLER_H_
