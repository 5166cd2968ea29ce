/*
 * Plays sounds and opens or runs the items a running script names, as the session's user. openItem
 * checks that the item is readable and that its canonical path matches the script's before- or
 * after-copy application. It answers the engine and only then plays, runs or opens the item.
 * Programs and the sound player go through start(), which counts live processes in running_ and
 * emits idle when the last one ends; each process is a child of the runner and is deleted once it
 * reports its end.
 */
#include "agent/AgentItemRunner.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include "support/KWRFileSystemObject.h"
#include "support/KWRPostExecutionOptions.h"
#include "support/KWRPrepOptions.h"
#include "support/KWRScript.h"
#include "support/Log.h"

namespace {

// A URL that is not a file URL gives an empty path, and an empty path never matches a canonical
// one.
QString localPath(const tdm::Url& url) {
  return url.isFileURL() ? QString::fromStdString(url.path()) : QString();
}

// Whether the item (its resolved path) is the program or document the script runs before or
// after its copy, where it is saved or where it can be reached now.
bool namedByScript(const QString& resolved, const KWRScript& script) {
  auto names = [&](const std::shared_ptr<KWRFileSystemObject>& item) {
    if (!item) return false;
    // Both the saved and the current location are tried; canonicalFilePath resolves links and is
    // empty for a file that does not exist.
    for (const tdm::Url& url : {item->url(), item->currentURL()}) {
      QString path = localPath(url);
      if (!path.isEmpty() && QFileInfo(path).canonicalFilePath() == resolved) return true;
    }
    return false;
  };
  return names(script.prepOptions().prepApplication()) ||
         names(script.postExecutionOptions().postApplication());
}

}  // namespace

AgentItemRunner::AgentItemRunner(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

AgentItemRunner::~AgentItemRunner() = default;

void AgentItemRunner::playSound(const QUrl& sound, Answer answer) {
  // The player is looked up on the search path at each call; an empty setting goes straight to the
  // beep.
  QString player = settings_.soundPlayer.isEmpty()
                       ? QString()
                       : QStandardPaths::findExecutable(settings_.soundPlayer);
  if (player.isEmpty() || !sound.isLocalFile()) {
    QApplication::beep();
    answer(0);
    return;
  }
  // answer is moved into the callback and called once, after the player ends; a non-zero exit
  // still answers 0 but beeps as well.
  start(player, {QStringLiteral("--file=") + sound.toLocalFile()},
        [answer = std::move(answer)](int status) {
          if (status != 0) QApplication::beep();
          answer(0);
        });
}

void AgentItemRunner::openItem(const QUrl& item, const KWRScript* script, int32_t alertNumber,
                               Answer answer) {
  QFileInfo info(item.isLocalFile() ? item.toLocalFile() : QString());
  // The canonical path is empty for a missing file, so such an item is refused before the script
  // is consulted.
  QString path = info.canonicalFilePath();
  if (path.isEmpty() || !info.isReadable()) {
    tdm::log::log("Agent: cannot read the item to open: {}", item.toString().toStdString());
    answer(alertNumber);
    return;
  }
  if (script == nullptr || !namedByScript(path, *script)) {
    tdm::log::log("Agent: refused to open {}: the running script does not name it",
                  path.toStdString());
    answer(alertNumber);
    return;
  }
  // The engine is answered before the item is carried out, so it never waits for a program to end.
  answer(0);

  QString name = info.fileName();
  QMimeType type = QMimeDatabase().mimeTypeForFile(info);
  bool program = info.isFile() && (info.isExecutable() ||
                                   type.inherits(QStringLiteral("application/x-shellscript")));
  if (program) {
    QString destination;
    // The destination argument stays empty when the script has none or its current URL is not a
    // file URL.
    if (auto target = script->destination()) destination = localPath(target->currentURL());
    start(path, {localPath(script->scriptFileURL()), destination},
          [this, name](int status) { emit itemFinished(name, status); });
  } else if (type.name().startsWith(QStringLiteral("audio/"))) {
    playSound(QUrl::fromLocalFile(path), [this, name](int32_t) { emit itemFinished(name, 0); });
  } else {
    QUrl url = QUrl::fromLocalFile(path);
    // Whether the document opened is known at once, so its status is emitted here without going
    // through start().
    bool opened = settings_.opener ? settings_.opener(url) : QDesktopServices::openUrl(url);
    emit itemFinished(name, opened ? 0 : 1);
  }
}

void AgentItemRunner::start(const QString& program, const QStringList& arguments,
                            std::function<void(int)> done) {
  auto* process = new QProcess(this);
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  ++running_;
  // end disconnects the process first, so a finished signal that follows an error cannot report
  // the same process twice or drop running_ below its count.
  auto end = [this, process, done = std::move(done)](int status) {
    process->disconnect(this);
    process->deleteLater();
    done(status);
    if (--running_ == 0) emit idle();
  };
  connect(process, &QProcess::finished, this, [end](int code, QProcess::ExitStatus how) {
    end(how == QProcess::NormalExit ? code : -1);
  });
  connect(process, &QProcess::errorOccurred, this, [end, program](QProcess::ProcessError error) {
    // Errors other than a failed start are followed by finished, which reports them.
    if (error != QProcess::FailedToStart) return;
    tdm::log::log("Agent: cannot start {}", program.toStdString());
    end(-1);
  });
  process->start();
}
