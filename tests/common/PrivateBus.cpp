/*
 * Starts a dbus-daemon of its own that listens on a socket in a fresh temporary folder and lets
 * every connection own any name and exchange every message type. Both the folder and the daemon
 * belong to the returned object, so a failure after the folder exists still removes it when the
 * half-built object is destroyed on return.
 */
#include "common/PrivateBus.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tdm::test {

std::unique_ptr<PrivateBus> PrivateBus::start(std::string* error) {
  const char* program = "/usr/bin/dbus-daemon";
  if (access(program, X_OK) != 0) {
    *error = "dbus-daemon is not installed";
    return nullptr;
  }
  std::unique_ptr<PrivateBus> bus(new PrivateBus);
  std::string pattern = std::filesystem::temp_directory_path().string() + "/tdm-bus-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "mkdtemp failed";
    return nullptr;
  }
  bus->folder_ = pattern;
  std::string config = bus->folder_ + "/bus.conf";
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=)"
      << bus->folder_ << R"(/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";
  TestProcess::Options quiet;
  quiet.stderrFile = "/dev/null";  // it complains about resource limits it may not raise
  bus->daemon_ = TestProcess::start(
      {program, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, quiet);
  // With --print-address=1 the daemon writes its address as the first line of its standard output
  // once it listens, so reading a line here means it is ready.
  auto address = bus->daemon_ ? bus->daemon_->readLine() : std::nullopt;
  if (!address || address->empty()) {
    *error = "dbus-daemon did not start";
    return nullptr;
  }
  bus->address_ = *address;
  return bus;
}

// The daemon is stopped before the folder holding its socket is removed.
PrivateBus::~PrivateBus() {
  daemon_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tdm::test
