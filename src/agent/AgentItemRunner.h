// The engine's requests that are work for the person's session rather than questions: playing a
// sound, and opening or running the program or document a script names to run before or after
// its copy. Both happen as the person at the screen, in their session.
//
// A program runs from its own path with two arguments, the script's file and the script's
// destination, as a list of arguments (never through a shell), and only when the running script
// names it: whoever can get a request to the agent cannot make it run anything else. The
// engine is told at once that the item was taken (answer 0) and goes on; how the item then
// fares is told by itemFinished.
#ifndef TIDEMARK_AGENT_AGENTITEMRUNNER_H_
#define TIDEMARK_AGENT_AGENTITEMRUNNER_H_

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class KWRScript;

class AgentItemRunner : public QObject {
  Q_OBJECT

 public:
  struct Settings {
    // Plays a sound file given as "--file=PATH" (the desktop's event sound player). When it
    // cannot be found or started, the desktop's beep is played instead.
    QString soundPlayer = QStringLiteral("canberra-gtk-play");
    // Opens a document with the desktop's default application; true when it could.
    std::function<bool(const QUrl&)> opener;
  };
  using Answer = std::function<void(int32_t)>;

  explicit AgentItemRunner(Settings settings, QObject* parent = nullptr);
  ~AgentItemRunner() override;

  // Plays the sound file and answers 0 once it has been played.
  void playSound(const QUrl& sound, Answer answer);
  // Opens or runs an item of the running script (null: none). Answers 0 when the item is taken
  // and then carried out; answers alertNumber alone when the script does not name it or it cannot
  // be read.
  void openItem(const QUrl& item, const KWRScript* script, int32_t alertNumber, Answer answer);

  // A sound plays or a program started here still runs.
  bool busy() const { return running_ > 0; }

 signals:
  // An opened or run item's status: 0 for success, a program's exit status, -1 for a program
  // that could not be started or died of a signal.
  void itemFinished(const QString& name, int status);
  // Nothing plays or runs any more.
  void idle();

 private:
  // Starts program with arguments; done gets its exit status (-1: not started or killed).
  void start(const QString& program, const QStringList& arguments, std::function<void(int)> done);

  Settings settings_;
  int running_ = 0;
};

#endif  // TIDEMARK_AGENT_AGENTITEMRUNNER_H_
