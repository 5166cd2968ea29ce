/*
 * Tests how MPUtilities builds message-port messages and how NVMessagePortDataDecapsulate reads
 * them back. A message is a header of four 32-bit fields (sender, receiver, command, data size)
 * followed by the payload. Replies are built from a decoded request and swap its two ends, and
 * typed-value replies carry the raw bytes of an integer. The decoder must refuse any message whose
 * header or declared payload does not fit, and on refusal it must leave the caller's header
 * untouched.
 */
#include "support/MPUtilities.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/NVMessagePortDataDecapsulate.h"

namespace tdm {
namespace {

// Fails the current test if the message does not decode, but still returns the header so the
// caller can continue.
NVMessagePortHeader decode(const std::string& message) {
  NVMessagePortHeader h;
  EXPECT_TRUE(NVMessagePortDataDecapsulate(message, &h));
  return h;
}

TEST(MPUtilitiesTest, MessagesAndRepliesRoundTrip) {
  NVMessagePortHeader request = decode(MPUtilities::initMPWithSender(7, 9, 3, 5, "hello"));
  EXPECT_EQ(request.sender, 7u);
  EXPECT_EQ(request.receiver, 9u);
  EXPECT_EQ(request.command, 3u);
  EXPECT_EQ(request.dataSize, 5u);
  EXPECT_EQ(request.data, "hello");

  // A reply is addressed back to the request's sender and keeps its command, so sender 9 and
  // receiver 7 come out swapped.
  NVMessagePortHeader reply = decode(MPUtilities::initMPReplyTo(request, 2, "ok"));
  EXPECT_EQ(reply.sender, 9u);
  EXPECT_EQ(reply.receiver, 7u);
  EXPECT_EQ(reply.command, 3u);
  EXPECT_EQ(reply.data, "ok");

  // The payload's size must equal the width of the requested type. The copy is clamped to the
  // smaller of the two sizes so that a wrong size cannot overrun the local variable. The type of
  // `zero` selects both the width and the return type.
  auto valueOf = [](const std::string& message, auto zero) {
    NVMessagePortHeader h = decode(message);
    EXPECT_EQ(h.dataSize, sizeof zero);
    EXPECT_EQ(h.sender, 9u);
    memcpy(&zero, h.data.data(), std::min(h.data.size(), sizeof zero));
    return zero;
  };
  EXPECT_EQ(valueOf(MPUtilities::initMPReplyToLongValue(request, -5000000000LL), int64_t{}),
            -5000000000LL);
  EXPECT_EQ(valueOf(MPUtilities::initMPReplyToUnsignedLongValue(request, 1ULL << 63), uint64_t{}),
            1ULL << 63);
  EXPECT_EQ(valueOf(MPUtilities::initMPReplyToUInt32Value(request, 0xFFFFFFFFu), uint32_t{}),
            0xFFFFFFFFu);
  EXPECT_EQ(valueOf(MPUtilities::initMPReplyToSInt32Value(request, -4), int32_t{}), -4);
  // The int64_t overload sends the value as an 8-byte payload.
  NVMessagePortHeader withLong = decode(MPUtilities::initMPWithSender(1, 2, 4, int64_t{-4}));
  EXPECT_EQ(withLong.dataSize, 8u);

  // No buffer: no payload, and a header that says so.
  NVMessagePortHeader empty = decode(MPUtilities::initMPWithSender(1, 2, 3, 64, nullptr));
  EXPECT_EQ(empty.dataSize, 0u);
  // With a null buffer the message is exactly the header, whatever length was passed.
  EXPECT_EQ(MPUtilities::initMPWithSender(1, 2, 3, 64, nullptr).size(), kNVMessagePortHeaderSize);
}

TEST(MPUtilitiesTest, MalformedMessagesAreRefused) {
  // Builds a 16-byte header with the given declared size, then appends `actual` payload bytes.
  auto withSize = [](uint32_t declared, size_t actual) {
    uint32_t fields[4] = {1, 2, 3, declared};
    std::string m(reinterpret_cast<const char*>(fields), sizeof fields);
    return m + std::string(actual, 'x');
  };
  // Refused inputs: empty, one byte short of a header, a payload one byte short, a huge size, and
  // 0xFFFFFFF0. The last would wrap to 0 if added to the 16-byte header in 32-bit arithmetic.
  for (const std::string& message : {std::string(), std::string(15, '\0'), withSize(10, 9),
                                     withSize(0xFFFFFFFFu, 4), withSize(0xFFFFFFF0u, 32)}) {
    NVMessagePortHeader h;
    h.command = 99;
    EXPECT_FALSE(NVMessagePortDataDecapsulate(message, &h)) << message.size();
    EXPECT_EQ(h.command, 99u) << "left untouched";
  }
  NVMessagePortHeader h;
  EXPECT_TRUE(NVMessagePortDataDecapsulate(withSize(2, 5), &h));  // trailing bytes ignored
  EXPECT_EQ(h.data, "xx");
}

}  // namespace
}  // namespace tdm
