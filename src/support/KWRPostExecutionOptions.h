// What happens after a successful run.
#ifndef TIDEMARK_SUPPORT_KWRPOSTEXECUTIONOPTIONS_H_
#define TIDEMARK_SUPPORT_KWRPOSTEXECUTIONOPTIONS_H_

#include <cstdint>
#include <memory>

#include "support/KWRFileSystemObject.h"
#include "support/ScriptOptionsGroup.h"

class KWRPostExecutionOptions : public tdm::ScriptOptionsGroup {
 public:
  static constexpr int64_t kNoAction = 0;
  static constexpr int64_t kLaunchScript = 2;
  static constexpr int64_t kSleep = 3;
  static constexpr int64_t kShutDown = 4;
  static constexpr int64_t kUnmountAll = 0;
  static constexpr int64_t kUnmountDestinationFirst = 1;
  static constexpr int64_t kKeepMounted = 2;

  KWRPostExecutionOptions() = default;
  explicit KWRPostExecutionOptions(tdm::Dictionary values)
      : ScriptOptionsGroup(std::move(values)) {}

  // Run postApplication.
  bool executeApplication() const { return boolValue("executeApplication"); }
  void setExecuteApplication(bool value) { set("executeApplication", value); }
  // The application or script file to run; null when none.
  std::shared_ptr<KWRFileSystemObject> postApplication() const {
    return descriptorValue("postApplication");
  }
  void setPostApplication(const std::shared_ptr<KWRFileSystemObject>& item) {
    setDescriptor("postApplication", item);
  }
  // Then: 2 start the script at scriptURL, 3 sleep, 4 shut down; anything else nothing.
  int64_t postAction() const { return intValue("postAction"); }
  void setPostAction(int64_t value) { set("postAction", value); }
  // The script chained by postAction 2.
  tdm::Url scriptURL() const { return urlValue("scriptURL"); }
  void setScriptURL(const tdm::Url& url) { setURL("scriptURL", url); }
  // At the end of every run: 2 keeps what the run mounted, 1 unmounts the destination first
  // and then the rest, anything else unmounts everything the run mounted.
  int64_t unmountDestinationVolumeAction() const {
    return intValue("unmountDestinationVolumeAction");
  }
  void setUnmountDestinationVolumeAction(int64_t value) {
    set("unmountDestinationVolumeAction", value);
  }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRPOSTEXECUTIONOPTIONS_H_
