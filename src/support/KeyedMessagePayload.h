// Keyed payloads of message-port requests and replies: one value (a dictionary, string, number,
// ..., or an archived object in its dictionary form with "$class") as a binary property list.
// An empty payload stands for "no value".
#ifndef TIDEMARK_SUPPORT_KEYEDMESSAGEPAYLOAD_H_
#define TIDEMARK_SUPPORT_KEYEDMESSAGEPAYLOAD_H_

#include <optional>
#include <string>
#include <string_view>

#include "support/PropertyList.h"
#include "support/Value.h"

namespace tdm {

// Null gives the empty payload; so does a value that cannot be serialised (reported through
// error).
std::string encodeKeyedPayload(const Value& value, std::string* error = nullptr);
// The empty payload gives null; data that is not a property list gives nullopt.
// limits: kUntrustedLimits for a payload from another user.
std::optional<Value> decodeKeyedPayload(std::string_view payload, std::string* error = nullptr,
                                        const plist::ReadLimits& limits = plist::kTrustedLimits);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_KEYEDMESSAGEPAYLOAD_H_
