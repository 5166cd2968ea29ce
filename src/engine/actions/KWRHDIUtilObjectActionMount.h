// Mounts the script's disk image so that it can be written, creating it when there is none.
// No mounted URL afterwards is not an error of the action: its creator decides (a stopped run,
// or an image that could not be opened).
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONMOUNT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONMOUNT_H_

#include "engine/actions/KWRHDIUtilObjectActionBase.h"
#include "support/Url.h"

class KWRHDIUtilObjectActionMount : public KWRHDIUtilObjectActionBase {
 public:
  KWRHDIUtilObjectActionMount(std::shared_ptr<KWRDiskImageFileSystemObject> image,
                              bool caseSensitive);

  int getTypeId() override { return 1004; }
  std::string copyDisplayedMessage() override;
  // The mounted volume; empty until run, and when mounting failed.
  const tdm::Url& mountedURL() const { return mountedURL_; }

 protected:
  void runTool() override;

 private:
  tdm::Url mountedURL_;
  bool caseSensitive_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRHDIUTILOBJECTACTIONMOUNT_H_
