// The README's main-job command, run as a person would run it, on a small sample tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/RsyncOracle.h"
#include "common/RunProgram.h"

namespace tdm::test {
namespace {

std::string lineValue(const std::string& text, const std::string& label) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label, 0) == 0) {
      size_t start = line.find_first_not_of(' ', label.size());
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

TEST(DemoBackupTest, BacksUpAGeneratedSampleTree) {
  std::string script = std::string(TIDEMARK_SOURCE_DIR) + "/scripts/demo-backup";
  ProgramResult demo =
      runProgram("/bin/bash", {script, "--files", "300", "--build-dir", TIDEMARK_BUILD_DIR});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  std::string source = lineValue(demo.out, "Source:");
  std::string backup = lineValue(demo.out, "Backup:");
  ASSERT_FALSE(source.empty()) << demo.out;
  ASSERT_FALSE(backup.empty()) << demo.out;

  // The backup holds the sample folder itself, equal to the source in every respect.
  std::string copy = backup + "/" + std::filesystem::path(source).filename().string();
  EXPECT_EQ(rsyncDifferences(source, copy, false), "");
  std::filesystem::remove_all(std::filesystem::path(source).parent_path());
}

}  // namespace
}  // namespace tdm::test
