/*
 * Holds its own reference on the object, taken at construction and dropped by the defaulted
 * destructor. An item matches when the object reports it as equal.
 */
#include "engine/filters/KWRFilterPathIs.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRFilterPathIs::KWRFilterPathIs(KWRFSObjectInfo* object)
    : object_(KWRObjectRef<KWRFSObjectInfo>::retained(object)) {}

KWRFilterPathIs::~KWRFilterPathIs() = default;

bool KWRFilterPathIs::exceptionMatchedBy(KWRFSObjectInfo* item) {
  // With a null object, no item matches.
  return object_ && object_->isEqualTo(item);
}
