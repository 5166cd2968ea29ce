// The TidemarkEngine program: command line, the wait for the daemon, loading the script,
// dropping privileges, the worker thread and the main thread's run loop.
#ifndef TIDEMARK_ENGINE_RUN_KWRENGINEMAIN_H_
#define TIDEMARK_ENGINE_RUN_KWRENGINEMAIN_H_

// Returns the exit status for start-up failures; a run ends the process from its worker thread.
int KWRMainControllerMain(int argc, char** argv);

#endif  // TIDEMARK_ENGINE_RUN_KWRENGINEMAIN_H_
