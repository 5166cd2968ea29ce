// The strict property-list readers behind plist::parse().
#ifndef TIDEMARK_SUPPORT_PLISTREADERS_H_
#define TIDEMARK_SUPPORT_PLISTREADERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "support/PropertyList.h"

namespace tdm::plist {

// Chosen by parse() when the bytes begin with "bplist". limits bound how far shared objects may
// expand the result.
std::optional<Value> readBinary(std::string_view data, const ReadLimits& limits,
                                std::string* error);
// Chosen by parse() for every other non-empty input.
std::optional<Value> readXml(std::string_view text, const ReadLimits& limits, std::string* error);

}  // namespace tdm::plist

#endif  // TIDEMARK_SUPPORT_PLISTREADERS_H_
