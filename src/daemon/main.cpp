/*
 * Hands the whole process to DaemonProcess::main and returns its status.
 */
#include "daemon/DaemonProcess.h"

int main(int argc, char** argv) {
  return tdm::DaemonProcess::main(argc, argv);
}
