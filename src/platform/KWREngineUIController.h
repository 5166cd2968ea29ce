// The client side of the engine's channel, shared by the daemon's launcher, the agent and the
// `tidemark` command. It notices a running engine by its "running" heartbeat, registers with
// it under ident(), polls its progress dictionary every heartBeatInterval() seconds and at
// every heartbeat (the engine posts one as soon as its run has ended), and hands what it reads
// to hooks that subclasses implement: the run started, buttons, alerts and their countdown, the
// progress, and the end (finished or error). It sends commands and alert answers. When the engine
// stops answering and posting its heartbeat, _clearHeartBeat runs.
//
// Requests go out on a thread of the controller's own, in the order they were asked for, so a
// slow or stopped engine never blocks the owner; hooks run on the owner's run loop (given at
// construction). Only an engine run by root or by a trusted user is talked to. Create, use and
// destroy the object on the owner's thread.
#ifndef TIDEMARK_PLATFORM_KWRENGINEUICONTROLLER_H_
#define TIDEMARK_PLATFORM_KWRENGINEUICONTROLLER_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/KWRError.h"
#include "support/KWRScript.h"
#include "support/MessagePortClient.h"
#include "support/Value.h"

namespace tdm {
class DistributedNotificationCenter;
class RunLoop;
class Timer;
}  // namespace tdm

class KWREngineUIController {
 public:
  struct Options {
    // Folder of the engine port's socket; empty: the system's run folder.
    std::string portFolder;
    // An engine that neither posts its heartbeat nor answers for this long is gone.
    double heartbeatTimeout = 10;
    double sendTimeout = 5;
    double replyTimeout = 5;
  };

  explicit KWREngineUIController(tdm::RunLoop& ownerLoop);
  KWREngineUIController(tdm::RunLoop& ownerLoop, Options options);
  virtual ~KWREngineUIController();
  KWREngineUIController(const KWREngineUIController&) = delete;
  KWREngineUIController& operator=(const KWREngineUIController&) = delete;

  // Starts following engines. Reads ident() and heartBeatInterval(), so it is called once the
  // object is complete (not from a constructor).
  void startFollowing();
  // Looks for an engine now instead of at its next heartbeat.
  void checkEngine();

  // The script of the engine followed (or, for the daemon, the one it launched); may be null.
  std::shared_ptr<KWRScript> runningScript() const { return runningScript_; }
  // True while an engine posts its heartbeat or answers.
  bool isRunning() const { return engineAlive_.load(); }
  // The last progress dictionary read (owner's thread).
  const tdm::Dictionary& lastProgress() const { return lastProgress_; }

  // Commands to the engine ('PAUS', 'RESU', 'SKIP', 'STOP', 'STPN'), sent in order.
  void pause();
  void resume();
  void skip();
  void stop();
  void stopNow();
  // Answers the engine's current alert ('ALRT').
  void sendAlertResult(int32_t result, bool ignoreButtonChecked);
  // Blocks until every request asked for so far has been sent.
  void flushRequests();
  // The engine's planned actions ('Pact'), in the order the run performs them, each as its
  // preview property list; nullopt when the engine does not answer. Blocks until the earlier
  // requests are sent and the answer is read.
  std::optional<tdm::Array> copyPlannedActions();
  // The user's choices for planned actions ('chPa'): by real index, the tag (0 perform, 1
  // disabled, n >= 1 the n-th alternative of an unresolved action). Sent in order.
  void changePlannedActions(const std::map<uint64_t, int>& tags);

  // Asks the daemon to run the script now (or its preview); true when the daemon took it.
  virtual bool start(std::shared_ptr<KWRScript> script);
  virtual bool startPreflightFor(std::shared_ptr<KWRScript> script);

 protected:
  // --- Hooks, called on the owner's loop ---

  // The name the controller registers under.
  virtual std::string ident() const = 0;
  // Seconds between two polls.
  virtual double heartBeatInterval() const { return 2.0; }
  // Registered with an engine (runningScript() is set when the script could be loaded).
  virtual void started() {}
  // Every progress dictionary read, after the button and alert hooks.
  virtual void progressUpdated(const tdm::Dictionary&) {}
  virtual void setButtonPlayEnabled(bool /*play*/, bool /*pause*/) {}
  virtual void setButtonStopEnabled(bool) {}
  virtual void setButtonSkipEnabled(bool) {}
  // A new current alert of the engine; setAlertTimeRemaining follows at every poll while it
  // stays current (0 for an alert without a time limit), closeAlert when it is gone.
  virtual void displayAlertWithError(std::shared_ptr<KWRError>) {}
  virtual void setAlertTimeRemaining(double) {}
  virtual void closeAlert() {}
  // The run ended: finished (state 3) or failed or stopped (states 2 and 0), with the last
  // progress dictionary; called once per run.
  virtual void finished(const tdm::Dictionary& results);
  virtual void error(const tdm::Dictionary& results);
  // The engine is gone: closes its alert and forgets the run.
  virtual void _clearHeartBeat();

  // Besides root, the users whose engines are talked to (default: this process's real user).
  void setTrustedEngineUsers(std::vector<uid_t> uids);
  // Whether engines are followed at all (default: yes).
  void setFollowsEngines(bool follow) { followsEngines_.store(follow); }

  std::shared_ptr<KWRScript> runningScript_;

 private:
  // Worker side.
  void runWorker(std::promise<void>* ready);
  void perform(std::function<void()> work);
  tdm::MessagePortClient::Result send(uint32_t identifier, std::string_view data) const;
  void onHeartbeat();
  void tryRegister();
  void poll();
  void checkAlive();
  void engineGone();
  // Owner side.
  void post(std::function<void()> work);
  void onRegistered(const std::string& url);
  void onProgress(const tdm::Dictionary& progress);
  void onEngineGone();

  tdm::RunLoop& ownerLoop_;
  Options options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Read by the worker.
  std::atomic<bool> followsEngines_{true};
  std::atomic<bool> engineAlive_{false};
  mutable std::mutex trustedMutex_;
  std::vector<uid_t> trustedUids_;

  // Worker thread only.
  std::string ident_;
  double pollInterval_ = 2.0;
  bool registered_ = false;
  std::chrono::steady_clock::time_point lastSign_;
  std::unique_ptr<tdm::DistributedNotificationCenter> center_;
  std::shared_ptr<tdm::Timer> pollTimer_;
  std::shared_ptr<tdm::Timer> watchdog_;

  // Owner thread only.
  tdm::Dictionary lastProgress_;
  bool scriptFromEngine_ = false;
  bool endReported_ = false;
  int lastState_ = 1;
  std::string shownAlert_;

  std::atomic<bool> stopping_{false};
  std::atomic<tdm::RunLoop*> workerLoop_{nullptr};
  std::thread worker_;
};

#endif  // TIDEMARK_PLATFORM_KWRENGINEUICONTROLLER_H_
