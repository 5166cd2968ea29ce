// What runs before a script's copy: an application, and the anti-virus scan of copied files.
#ifndef TIDEMARK_SUPPORT_KWRPREPOPTIONS_H_
#define TIDEMARK_SUPPORT_KWRPREPOPTIONS_H_

#include <cstdint>
#include <memory>

#include "support/KWRFileSystemObject.h"
#include "support/ScriptOptionsGroup.h"

class KWRPrepOptions : public tdm::ScriptOptionsGroup {
 public:
  KWRPrepOptions() = default;
  explicit KWRPrepOptions(tdm::Dictionary values) : ScriptOptionsGroup(std::move(values)) {}

  // The anti-virus product was installed when the script was saved.
  bool isSNLInstalled() const { return boolValue("isSNLInstalled"); }
  void setIsSNLInstalled(bool value) { set("isSNLInstalled", value); }
  // Scan copied files with it (only when isSNLInstalled).
  bool scanFilesWithSNL() const { return boolValue("scanFilesWithSNL"); }
  void setScanFilesWithSNL(bool value) { set("scanFilesWithSNL", value); }
  // Run prepApplication before anything is compared.
  bool executePrepApplication() const { return boolValue("executePrepApplication"); }
  void setExecutePrepApplication(bool value) { set("executePrepApplication", value); }
  // The application or script file to run; null when none.
  std::shared_ptr<KWRFileSystemObject> prepApplication() const {
    return descriptorValue("prepApplication");
  }
  void setPrepApplication(const std::shared_ptr<KWRFileSystemObject>& item) {
    setDescriptor("prepApplication", item);
  }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRPREPOPTIONS_H_
