// The engine's requests to open or run a script's item and to play a sound: what runs, with
// which arguments, what is refused, and what the engine is answered.
#include "agent/AgentItemRunner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <sstream>

#include "agent/KWRAgentEngineController.h"
#include "agent/QuestioningEngine.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "platform/RunLoop.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRPrepOptions.h"
#include "support/KWRScript.h"
#include "support/Url.h"

namespace {

using tdm::Dictionary;

// Milliseconds for QTest::qWaitFor: ten seconds before a wait counts as failed.
constexpr int kWait = 10000;

// The whole file as text; a file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

QUrl url(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path));
}

// A shell line of a stand-in program that writes its arguments to a file, which appears whole.
std::string recordArguments(const std::string& file, const std::string& arguments = "\"$@\"") {
  // Writing to a ".part" file and renaming it means a test polling for the file never reads it
  // half written; with the default arguments and file F the line is printf '%s\n' "$@" > F.part &&
  // mv F.part F.
  return "printf '%s\\n' " + arguments + " > " + file + ".part && mv " + file + ".part " + file +
         "\n";
}

// A small tree: a stand-in sound player that writes its arguments and then waits for a release
// file, and a script whose preparation item a test chooses.
class ItemFixture {
 public:
  // The player records its arguments in "played" and then polls every 0.02 seconds for "release",
  // so a sound counts as playing until release() is called. The script backs up "tools", which
  // holds every test item, to "backup".
  ItemFixture() {
    folder_.folder("tools");
    folder_.folder("backup");
    player_ = executable("tools/player", "#!/bin/sh\n" + recordArguments(folder_ / "played") +
                                             "while [ ! -e " + (folder_ / "release") +
                                             " ]; do sleep 0.02; done\n");
    script_ = KWRScript::newScript(KWRScriptKind::Backup);
    script_->setName("Nightly");
    script_->setSources({KWRLocalFileSystemObject::withPath(folder_.path() + "/tools")});
    script_->setDestination(KWRLocalFileSystemObject::withPath(folder_ / "backup"));
  }

  std::string executable(const std::string& relative, const std::string& content) {
    std::string path = folder_.file(relative, content);
    // Mode 0755 so the runner can start the file directly.
    chmod(path.c_str(), 0755);
    return path;
  }
  // Makes the item the script's preparation item and saves the script.
  void name(const std::string& path) {
    KWRPrepOptions prep;
    prep.setExecutePrepApplication(true);
    prep.setPrepApplication(KWRLocalFileSystemObject::withPath(path));
    script_->setPrepOptions(prep);
    ASSERT_TRUE(script_->writeToURL(tdm::Url::fileURL(scriptPath())));
  }
  // The opener records each URL and reports success without starting anything, so desktop openings
  // show up only in the vector.
  AgentItemRunner::Settings settings(std::vector<QUrl>* opened) {
    AgentItemRunner::Settings settings;
    settings.soundPlayer = QString::fromStdString(player_);
    settings.opener = [opened](const QUrl& item) {
      opened->push_back(item);
      return true;
    };
    return settings;
  }
  // Creating the release file lets a waiting player exit.
  void release() { folder_.file("release"); }

  tdm::test::ScratchFolder& folder() { return folder_; }
  std::string scriptPath() const { return folder_ / "Nightly.kwzscript"; }
  const KWRScript& script() const { return *script_; }

 private:
  tdm::test::ScratchFolder folder_;
  std::string player_;
  std::shared_ptr<KWRScript> script_;
};

TEST(AgentItemRunnerTest, OnlyTheScriptsItemIsRunOrOpened) {
  ItemFixture fixture;
  tdm::test::ScratchFolder& folder = fixture.folder();
  // Released before any case, so the sound case's player exits at once and itemFinished comes
  // promptly.
  fixture.release();
  // The program writes its arguments; its odd name would break any shell command line.
  std::string program = fixture.executable(
      "tools/pre run; $(touch pwned) 'x'",
      "#!/bin/sh\n" + recordArguments(folder / "arguments", "\"$0\" \"$@\"") + "exit 3\n");
  std::string document = folder.file("tools/notes.txt", "text");
  std::string notExecutable = folder.file("tools/dump.sh", "#!/bin/sh\nexit 0\n");
  std::string sound = folder.file("tools/done.wav", "RIFF");
  std::string stranger =
      fixture.executable("tools/stranger", "#!/bin/sh\ntouch " + (folder / "stranger-ran") + "\n");
  // item is what the runner is asked for, named is what the script holds; the refused cases expect
  // the request's own number, 30017, as the engine's answer.
  const struct Case {
    const char* name;
    std::string item, named;
    std::vector<int32_t> answers;
    int status;  // itemFinished's status; 99: none
  } cases[] = {
      {"a program runs with the script's file and destination", program, program, {0}, 3},
      {"a document opens with the desktop", document, document, {0}, 0},
      {"a shell script that may not be executed", notExecutable, notExecutable, {0}, -1},
      {"a sound is played", sound, sound, {0}, 0},
      {"an item the script does not name", stranger, program, {30017}, 99},
      {"an item that is not there", folder / "tools/gone", folder / "tools/gone", {30017}, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case saves the script anew with its item and uses a fresh runner, so nothing carries
    // over between cases.
    fixture.name(c.named);
    std::vector<QUrl> opened;
    AgentItemRunner runner(fixture.settings(&opened));
    QSignalSpy finished(&runner, &AgentItemRunner::itemFinished);
    std::vector<int32_t> answers;
    runner.openItem(url(c.item), &fixture.script(), 30017,
                    [&](int32_t answer) { answers.push_back(answer); });
    EXPECT_EQ(answers, c.answers) << "answered at once, before the item is done";
    // Refused requests start nothing, emit no itemFinished and leave the runner idle.
    if (c.status == 99) {
      EXPECT_FALSE(runner.busy());
      EXPECT_TRUE(finished.isEmpty());
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kWait));
    // The status is itemFinished's second argument: 3 from the program, -1 for the file without
    // execute permission, 0 for the document and the sound.
    EXPECT_EQ(finished.at(0).at(1).toInt(), c.status);
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(answers, c.answers) << "the item's status is not sent to the engine";
  }
  // The program got its own path as "$0", then the saved script's path and the destination folder,
  // one per line.
  EXPECT_EQ(contents(folder / "arguments"),
            program + "\n" + fixture.scriptPath() + "\n" + (folder / "backup") + "\n");
  EXPECT_EQ(contents(folder / "played"), "--file=" + sound + "\n");
  // The stranger never ran, and the program's name never went through a shell.
  EXPECT_FALSE(exists(folder / "stranger-ran"));
  EXPECT_FALSE(exists(folder / "pwned"));
}

TEST(AgentItemRunnerTest, RequestsOfAnEnginesPortAreCarriedOut) {
  tdm::test::TempRoot root;
  ItemFixture fixture;
  tdm::test::ScratchFolder& folder = fixture.folder();
  std::string program =
      fixture.executable("tools/prepare", "#!/bin/sh\n" + recordArguments(folder / "arguments"));
  fixture.name(program);
  std::string sound = folder.file("tools/chime.oga", "OggS");
  std::vector<QUrl> opened;
  KWRAgentEngineController::Settings settings;
  settings.heartBeatInterval = 0.1;
  settings.showsProgressWindow = [] { return false; };
  settings.items = fixture.settings(&opened);
  // Starts following, then calls checkEngine on every poll until done holds or kWait runs out.
  auto follow = [&](KWRAgentEngineController& agent, auto done) {
    agent.startFollowing();
    return QTest::qWaitFor(
        [&] {
          agent.checkEngine();
          return done();
        },
        kWait);
  };

  // The item of the running script (as the engine names it at registration) runs.
  {
    // The engine asks question 30017 naming the program and registers under the saved script's
    // URL, so the item matches the script's preparation item.
    tdm::test::QuestioningEngine engine(
        *KWRError::errorWithNumber(30017,
                                   Dictionary{{"itemURL", url(program).toString().toStdString()}}),
        tdm::Url::fileURL(fixture.scriptPath()).absoluteString());
    KWRAgentEngineController agent(tdm::RunLoop::main(), settings);
    ASSERT_TRUE(follow(agent, [&] { return exists(folder / "arguments"); }));
    EXPECT_EQ(engine.answers(), std::vector<int64_t>{0});
    // No "$0" this time, since this program records only "$@".
    EXPECT_EQ(contents(folder / "arguments"),
              fixture.scriptPath() + "\n" + (folder / "backup") + "\n");
  }

  // A sound is answered once it has played, and not at all when the engine stopped asking
  // meanwhile: the answer would settle whatever the engine asks next.
  for (bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "played");
    // Removing both files makes the player wait again and lets the check below see only this
    // round's playing.
    unlink((folder / "release").c_str());
    unlink((folder / "played").c_str());
    tdm::test::QuestioningEngine engine(*KWRError::errorWithNumber(
        30012, Dictionary{{"soundURL", url(sound).toString().toStdString()}}));
    KWRAgentEngineController agent(tdm::RunLoop::main(), settings);
    ASSERT_TRUE(follow(agent, [&] { return exists(folder / "played"); }));
    EXPECT_EQ(contents(folder / "played"), "--file=" + sound + "\n");
    EXPECT_TRUE(engine.answers().empty()) << "not before the sound has played";
    if (withdrawn) {
      // The spy exists before withdraw, so the closing signal cannot be missed.
      QSignalSpy closed(&agent, &KWRAgentEngineController::alertClosed);
      engine.withdraw();
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            agent.checkEngine();
            return !closed.isEmpty();
          },
          kWait));
    }
    // Set up before release for the same reason: idle may follow at once.
    QSignalSpy idle(&agent.itemRunner(), &AgentItemRunner::idle);
    fixture.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !idle.isEmpty(); }, kWait));
    // Pending answers go out before the check: one 0 after a full play, none once withdrawn.
    agent.flushRequests();
    EXPECT_EQ(engine.answers(), withdrawn ? std::vector<int64_t>{} : std::vector<int64_t>{0});
  }
}

}  // namespace
