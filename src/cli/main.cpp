/*
 * Runs the command line on standard output and error and returns its status.
 */
#include <iostream>

#include "cli/TidemarkCommand.h"

int main(int argc, char** argv) {
  return tdm::TidemarkCommand(std::cout, std::cerr).run(argc, argv);
}
