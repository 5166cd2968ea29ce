/*
 * Program entry: hands the arguments to KWRMainControllerMain and returns its result.
 */
#include "engine/run/KWREngineMain.h"

int main(int argc, char** argv) {
  return KWRMainControllerMain(argc, argv);
}
