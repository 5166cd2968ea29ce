/*
 * Forks, points the child's standard output and error at files in a temporary folder, execs the
 * program, and after it ends reads both files back and removes them.
 */
#include "common/RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/FileUtil.h"

namespace tdm::test {

std::string builtProgram(const std::string& relativePath) {
  return std::string(TIDEMARK_BUILD_DIR) + "/" + relativePath;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  char pattern[] = "/tmp/tdm-run-XXXXXX";
  ProgramResult result;
  if (mkdtemp(pattern) == nullptr) return result;
  std::string outFile = std::string(pattern) + "/out", errFile = std::string(pattern) + "/err";
  pid_t child = fork();
  if (child == 0) {
    // 126 marks a child that could not set up, 127 one whose execv failed; execv does not search
    // PATH, so program must be a path.
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& entry : options.environment)
      putenv(strdup(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    // A child ended by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  readFile(outFile, &result.out);
  readFile(errFile, &result.err);
  unlink(outFile.c_str());
  unlink(errFile.c_str());
  rmdir(pattern);
  return result;
}

}  // namespace tdm::test
