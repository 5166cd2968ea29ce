// The commands the clients of a run send through the channel (the agent's buttons, Ctrl-C of
// `tidemark run`). The main controller carries them out.
//
// Thread-safety: called from the channel's message thread while the run goes on.
#ifndef TIDEMARK_ENGINE_RUN_KWRRUNCOMMANDS_H_
#define TIDEMARK_ENGINE_RUN_KWRRUNCOMMANDS_H_

class KWRRunCommands {
 public:
  virtual ~KWRRunCommands() = default;

  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void skip() = 0;
  // Asks for confirmation first, except while preparing.
  virtual void stop() = 0;
  virtual void stopNow() = 0;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRRUNCOMMANDS_H_
