// The scan check against a real file scanner: a fanotify listener that refuses to let one file
// be opened, as an on-access virus scanner does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/ScratchFolder.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// Denies every open of the marked file until destroyed.
class RefusingScanner {
 public:
  explicit RefusingScanner(const std::string& infected) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd_ < 0) return;
    if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, infected.c_str()) != 0 ||
        pipe(stop_) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~RefusingScanner() {
    if (fd_ < 0) return;
    if (write(stop_[1], "x", 1) != 1) {
    }
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(fd_);
  }
  bool active() const { return fd_ >= 0; }

 private:
  void serve() {
    char buffer[4096];
    for (;;) {
      struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      ssize_t n = read(fd_, buffer, sizeof(buffer));
      for (auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
           n > 0 && FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
        struct fanotify_response response = {event->fd, FAN_DENY};
        if (write(fd_, &response, sizeof(response)) != sizeof(response)) {
        }
        close(event->fd);
      }
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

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
