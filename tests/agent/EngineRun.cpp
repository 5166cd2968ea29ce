/*
 * Sets up and starts a real engine process for tests to act on. The first constructor builds a
 * source of ten items, a destination copy that already holds eight of them plus the requested
 * extra files, and a backup script saved in the root's folder. The second takes a saved script as
 * it is. Both hand over to start, which launches the built engine with -l on the script under the
 * root's environment. All members, daemon_ included, are built before start runs, so the daemon
 * answering the ping exists before the engine does. wait blocks until the process exits, then
 * releases it.
 */
#include "EngineRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/RunProgram.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Url.h"

namespace tdm::test {

namespace fs = std::filesystem;

namespace {

// The copy starts with kCopiedFiles plus the extra items. With 5 extras that is 13 items. A run
// that copies items 8 and 9 and deletes the extras leaves 10.
constexpr int kSourceFiles = 10;
constexpr int kCopiedFiles = 8;

}  // namespace

EngineRun::EngineRun(const TempRoot& root, int extraDestinationFiles, double alertWaitSeconds)
    : daemon_({{KWRDaemonMessagePing, Value("pong")}}), data_(root.path() + "/data") {
  std::string source = data_ + "/source", destination = data_ + "/destination";
  fs::create_directories(source);
  // destinationItems counts the mirror at destination/source, so the copy is filled there in
  // advance.
  fs::create_directories(destination + "/source");
  // The copy holds most of the source already, so that the deletions are a share of it (a
  // question with a time limit and "don't ask again") rather than all of it.
  for (int i = 0; i < kSourceFiles; i++) {
    std::string name = "/item " + std::to_string(i);
    std::ofstream(source + name) << "content " << i;
    if (i < kCopiedFiles) std::ofstream(destination + "/source" + name) << "content " << i;
  }
  for (int i = 0; i < extraDestinationFiles; i++)
    std::ofstream(destination + "/source/extra " + std::to_string(i)) << "old";

  // Root's script, run as root: the engine keeps root and the test's client trusts it.
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Agent Test");
  script->setRunAsRoot(true);
  // Deleting must be allowed for the extra items to be deleted, and that is what raises the
  // question.
  script->setDoNotDeleteAnything(false);
  script->setSources({KWRLocalFileSystemObject::withPath(source)});
  script->setDestination(KWRLocalFileSystemObject::withPath(destination));
  script_ = root.path() + "/Agent Test.kwzscript";
  EXPECT_TRUE(script->writeToURL(Url::fileURL(script_)));
  start(root, alertWaitSeconds);
}

EngineRun::EngineRun(const TempRoot& root, const std::string& scriptPath)
    : daemon_({{KWRDaemonMessagePing, Value("pong")}}), script_(scriptPath) {
  start(root, 0);
}

void EngineRun::start(const TempRoot& root, double alertWaitSeconds) {
  TestProcess::Options options;
  options.environment = {root.environmentEntry(), "TIDEMARK_DAEMON_WAIT_SECONDS=0.05"};
  // The alert wait is set only for a positive value, so 0 leaves the engine's own limit in place.
  if (alertWaitSeconds > 0)
    options.environment.push_back("TIDEMARK_ALERT_WAIT_SECONDS=" +
                                  std::to_string(alertWaitSeconds));
  // The engine's error output is kept in the root's folder for diagnosing a failed run.
  options.stderrFile = root.path() + "/engine.err";
  engine_ =
      TestProcess::start({builtProgram("libexec/tidemark/TidemarkEngine"), "-l", script_}, options);
  EXPECT_NE(engine_, nullptr);
}

EngineRun::~EngineRun() = default;

int EngineRun::destinationItems() const {
  std::string copy = data_ + "/destination/source";
  // This counts only the direct entries. std::filesystem throws if the folder is missing.
  return static_cast<int>(std::distance(fs::directory_iterator(copy), fs::directory_iterator()));
}

int EngineRun::wait() {
  // The process is released once it has exited, so the run holds no handle afterwards.
  int status = engine_->wait();
  engine_.reset();
  return status;
}

}  // namespace tdm::test
