// A step of a run done by the disk-image tools (KWRHDIUtilities): mounting, unmounting or
// compressing the script's disk image. It has no left or right object; what it shows is the
// tools' current status message, and its progress is the tools' (percent, -1 before the first
// report, "useProgression" false while they cannot tell).
//
// While the tool call runs, the action listens for the tools' status and stops the tool when
// the run is stopped; neither outlives internalRun().
//
// Thread-safety: run on the copy (or controller) thread; the status may be read from the
// channel's thread at any time.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONBASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONBASE_H_

#include <memory>
#include <mutex>
#include <string>

#include "engine/actions/KWRObjectAction.h"
#include "support/Value.h"

class KWRDiskImageFileSystemObject;

class KWRHDIUtilObjectActionBase : public KWRObjectAction {
 public:
  explicit KWRHDIUtilObjectActionBase(std::shared_ptr<KWRDiskImageFileSystemObject> image);

  bool canHandleStop() const override { return true; }
  // The status message, "" when none.
  std::string copyDisplayedMessage() override;
  // Adds "NeedsTranslation", "Progression", "useProgression" and the status message as
  // "sourceName".
  tdm::Dictionary copyPropertyListValue() override;
  void internalRun() final;

  // A status of the tools: "message", "isIndetermediate", "advancement" (capped at 100).
  virtual void statusDidChange(const tdm::Dictionary& status);

  const std::shared_ptr<KWRDiskImageFileSystemObject>& image() const { return image_; }
  std::string statusMessage() const;
  float progress() const;

 protected:
  // The tool call itself.
  virtual void runTool() = 0;
  // The kind's template with %1$@ standing for the status message.
  std::string withStatus(std::string_view text);

 private:
  std::shared_ptr<KWRDiskImageFileSystemObject> image_;
  mutable std::mutex statusMutex_;
  std::string statusMessage_;
  float progress_ = -1.0f;
  bool useProgression_ = true;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONBASE_H_
