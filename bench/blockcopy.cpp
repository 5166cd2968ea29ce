// Block copy of one volume onto another (tdm::copyUsedBlocks): prints the seconds it took.
//   bench_blockcopy SOURCE_DEVICE DESTINATION_DEVICE
#include <chrono>
#include <cstdio>

#include "platform/BlockCopier.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_blockcopy SOURCE_DEVICE DESTINATION_DEVICE\n");
    return 2;
  }
  tdm::BlockCopyRequest request;
  request.source = argv[1];
  request.destination = argv[2];
  auto start = std::chrono::steady_clock::now();
  tdm::BlockCopyResult result = tdm::copyUsedBlocks(request);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.copied) {
    fprintf(stderr, "%s\n%s\n", result.reason.c_str(), result.output.c_str());
    return 1;
  }
  printf("%.3f\n", seconds);
  return 0;
}
