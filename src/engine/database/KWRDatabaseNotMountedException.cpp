/*
 * Keeps the medium identifier that copyMediaUUID returns.
 */
#include "engine/database/KWRDatabaseNotMountedException.h"

#include <utility>

KWRDatabaseNotMountedException::KWRDatabaseNotMountedException(std::string mediaUUID)
    : mediaUUID_(std::move(mediaUUID)) {}
