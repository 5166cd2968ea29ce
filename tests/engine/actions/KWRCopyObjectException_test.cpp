/*
 * Checks how KWRCopyObjectException classifies error numbers and builds its details. Numbers below
 * 10000 are fatal, and only 10200 and 10321 mean the item was still copied. An object's URL is
 * added to the info dictionary only when the URL is not empty, and a dictionary is created for it
 * if none was passed. A stream error domain number maps to a domain name, an underlying error
 * appears only when a domain is set, and a thrown pointer is owned by the catch block.
 */
#include "engine/actions/KWRCopyObjectException.h"

#include <gtest/gtest.h>

#include "engine/fs/KWRFSObjectInfo.h"

namespace {

// A minimal file-system object that returns a fixed URL; an empty Url stands for an object with
// none.
class ObjectWithURL : public KWRFSObjectInfo {
 public:
  explicit ObjectWithURL(tdm::Url url) : KWRFSObjectInfo("item", nullptr), url_(std::move(url)) {}
  ~ObjectWithURL() override = default;
  void refreshInfo() override {}
  tdm::Url copyURL() const override { return url_; }
  bool isDirectory() const override { return false; }
  int getTypeID() const override { return 0; }

 private:
  tdm::Url url_;
};

TEST(KWRCopyObjectExceptionTest, FatalBoundaryIsTenThousand) {
  struct Case {
    int32_t number;
    bool fatal;
  } cases[] = {{100, true}, {5000, true}, {9999, true}, {10000, false}, {13000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(KWRCopyObjectException(c.number).isFatal(), c.fatal) << c.number;
  }
}

TEST(KWRCopyObjectExceptionTest, ItemCopiedDespiteErrorOnlyForAttributeAndHardLinkErrors) {
  for (int32_t number : {10200, 10321}) {
    EXPECT_TRUE(KWRCopyObjectException(number).doesNotMeansThatItemIsNotCopied()) << number;
  }
  for (int32_t number : {10201, 10310, 10320, 5000}) {
    EXPECT_FALSE(KWRCopyObjectException(number).doesNotMeansThatItemIsNotCopied()) << number;
  }
}

TEST(KWRCopyObjectExceptionTest, ObjectURLIsAddedOnlyWhenTheObjectHasOne) {
  ObjectWithURL withURL(tdm::Url::fileURL("/data/a b.txt"));
  KWRCopyObjectException e(10310, KWRNSPOSIXErrorDomain, 5, tdm::Dictionary{{"k", 1}}, &withURL);
  ASSERT_NE(e.getInfoDict(), nullptr);
  // The space in the path comes back percent-encoded in the stored URL string.
  EXPECT_EQ(e.getInfoDict()->get(KWRErrorURLKey).asString(), "file:///data/a%20b.txt");
  EXPECT_EQ(e.getInfoDict()->get("k").asInt(), 1);

  ObjectWithURL withoutURL{tdm::Url()};
  KWRCopyObjectException kept(10310, "", 0, tdm::Dictionary{{"k", 1}}, &withoutURL);
  // An empty URL leaves the given dictionary as it was, and with no dictionary there is still
  // none.
  EXPECT_EQ(*kept.getInfoDict(), (tdm::Dictionary{{"k", 1}}));
  KWRCopyObjectException none(10310, "", 0, std::nullopt, &withoutURL);
  EXPECT_EQ(none.getInfoDict(), nullptr);

  KWRCopyObjectException created(10310, "", 0, std::nullopt, &withURL);
  ASSERT_NE(created.getInfoDict(), nullptr);
  EXPECT_TRUE(created.getInfoDict()->has(KWRErrorURLKey));
}

TEST(KWRCopyObjectExceptionTest, StreamErrorDomains) {
  struct Case {
    int64_t domain;
    const char* expected;
  } cases[] = {{1, KWRNSPOSIXErrorDomain},
               {2, KWRNSOSStatusErrorDomain},
               {0, KWRStreamCustomErrorDomain},
               {7, KWRStreamCustomErrorDomain}};
  for (const auto& c : cases) {
    KWRCopyObjectException e(10310, KWRStreamError{c.domain, 32});
    EXPECT_EQ(e.getDomain(), c.expected) << c.domain;
    EXPECT_EQ(e.getOSErrorCode(), 32);
    EXPECT_EQ(e.getInfoDict(), nullptr);
  }
}

TEST(KWRCopyObjectExceptionTest, CopyErrorCarriesUnderlyingErrorOnlyWithADomain) {
  KWRCopyObjectException withDomain(10310, KWRNSPOSIXErrorDomain, 28, tdm::Dictionary{{"a", "b"}});
  auto error = withDomain.copyError();
  EXPECT_EQ(error->code(), 10310);
  EXPECT_EQ(error->userInfo().get("a").asString(), "b");
  auto underlying = error->underlyingError();
  ASSERT_NE(underlying, nullptr);
  EXPECT_EQ(underlying->domain(), KWRNSPOSIXErrorDomain);
  EXPECT_EQ(underlying->code(), 28);

  auto plain = KWRCopyObjectException(5000).copyError();
  EXPECT_EQ(plain->code(), 5000);
  // Without a domain, the user info has no underlying-error key and underlyingError() is null.
  EXPECT_FALSE(plain->userInfo().has(KWRUnderlyingErrorKey));
  EXPECT_EQ(plain->underlyingError(), nullptr);
}

TEST(KWRCopyObjectExceptionTest, ThrownPointerIsOwnedByTheCatcher) {
  int32_t caught = 0;
  try {
    auto* raw = new KWRCopyObjectException(12001);
    raw->addItemToDict("path", "/x");
    throw raw;
  } catch (KWRCopyObjectException* raw) {
    // Wrapping the caught pointer hands its deletion to the smart pointer; the copy keeps the
    // error number and the dictionary entry.
    KWRCopyObjectExceptionPtr e(raw);
    KWRCopyObjectException copy(*e);
    caught = copy.getKWRErrorCode();
    EXPECT_EQ(copy.getInfoDict()->get("path").asString(), "/x");
  }
  EXPECT_EQ(caught, 12001);
}

}  // namespace
