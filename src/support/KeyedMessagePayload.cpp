/*
 * Converts values to and from binary property-list payloads, mapping null to the empty payload and
 * back.
 */
#include "support/KeyedMessagePayload.h"

#include "support/PropertyList.h"

namespace tdm {

std::string encodeKeyedPayload(const Value& value, std::string* error) {
  if (value.isNull()) return {};
  auto bytes = plist::serialize(value, plist::Format::Binary, error);
  // A value that fails to serialise yields the empty payload, which decodes back as null, not as
  // the value.
  return bytes ? *bytes : std::string();
}

std::optional<Value> decodeKeyedPayload(std::string_view payload, std::string* error,
                                        const plist::ReadLimits& limits) {
  std::optional<Value> result;
  // The empty payload gives a present null value; a parse failure leaves result empty, so the
  // caller gets nullopt.
  if (payload.empty()) {
    result.emplace();
  } else if (auto parsed = plist::parse(payload, limits, error)) {
    result.emplace(std::move(*parsed));
  }
  return result;
}

}  // namespace tdm
