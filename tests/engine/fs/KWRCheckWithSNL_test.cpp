// The scan check against a real file scanner: a fanotify listener that refuses to let one file
// be opened, as an on-access virus scanner does.
#include <gtest/gtest.h>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/fs/RefusingScanner.h"

namespace {

using tdm::test::RefusingScanner;
using Ref = KWRObjectRef<KWRFSObjectInfo>;

TEST(KWRCheckWithSNLTest, AFileTheScannerRefusesRaisesTenThousandOneHundred) {
  tdm::test::ScratchFolder dir;
  std::string infected = dir.file("infected.bin", "X5O!");
  std::string clean = dir.file("clean.txt", "ok");
  RefusingScanner scanner(infected);
  if (!scanner.active()) GTEST_SKIP() << "no fanotify permission events here";

  auto cleanObject = Ref::adopt(new KWRLocalFSObjectInfo(clean));
  EXPECT_NO_THROW(cleanObject->checkWithSNL());

  auto infectedObject = Ref::adopt(new KWRLocalFSObjectInfo(infected));
  try {
    infectedObject->checkWithSNL();
    FAIL() << "the refused file was not reported";
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e->getKWRErrorCode(), 10100);
    ASSERT_NE(e->getInfoDict(), nullptr);
    EXPECT_EQ(e->getInfoDict()->get("infectedFileUrl").asString(),
              tdm::Url::fileURL(infected).absoluteString());
  }
}

}  // namespace
