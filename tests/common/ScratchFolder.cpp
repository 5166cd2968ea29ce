/*
 * Makes a unique folder under TMPDIR (or /tmp), offers helpers that create files, folders, links
 * and mounts inside it by relative path, and records each mount it makes. The destructor unmounts
 * those and any other mount found inside the folder, clears immutable flags and restores owner
 * permissions, then deletes the tree without crossing into another file system. The runProgram
 * here spawns the external tools quietly and reports only their exit status.
 */
#include "common/ScratchFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/MountTable.h"

extern char** environ;

namespace tdm::test {

// Standard output and error both go to /dev/null; -1 means the spawn failed or the child did not
// end normally.
int runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ScratchFolder::ScratchFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tdm-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
    umount2(it->c_str(), MNT_DETACH);
  // Mounts the code under test made here and left behind (a failed test) go as well, newest
  // first; their loop devices go with them.
  if (auto table = MountTable::read()) {
    const auto& entries = table->entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (pathIsInside(it->mountPoint, path_)) umount2(it->mountPoint.c_str(), MNT_DETACH);
    }
  }
  // chattr -i first: tests may leave immutable items behind.
  runProgram({"chattr", "-R", "-i", path_});
  // Owner read, write and search permission let rm enter and empty folders left with mode 000.
  runProgram({"chmod", "-R", "u+rwx", path_});
  // --one-file-system keeps rm from deleting through a mount that could not be removed.
  runProgram({"rm", "-rf", "--one-file-system", path_});
}

std::string ScratchFolder::file(const std::string& relative, const std::string& content) {
  std::string p = *this / relative;
  FILE* f = fopen(p.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + p);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return p;
}

std::string ScratchFolder::folder(const std::string& relative, uint32_t mode) {
  std::string p = *this / relative;
  // mkdir's mode is reduced by the umask; the chmod afterwards sets the requested mode exactly.
  if (mkdir(p.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + p);
  chmod(p.c_str(), mode);
  return p;
}

std::string ScratchFolder::symlink(const std::string& relative, const std::string& target) {
  std::string p = *this / relative;
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("cannot link " + p);
  return p;
}

void ScratchFolder::setModificationTime(const std::string& relative, int64_t seconds,
                                        long nanoseconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                              {static_cast<time_t>(seconds), nanoseconds}};
  // Access and modification time get the same value; AT_SYMLINK_NOFOLLOW changes a symbolic link
  // itself rather than its target.
  utimensat(AT_FDCWD, (*this / relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool ScratchFolder::mount(const std::string& relative, const std::string& type,
                          const std::string& source, const std::string& options) {
  if (geteuid() != 0) return false;
  std::string target = *this / relative;
  std::vector<std::string> args{"mount", "-t", type};
  if (!options.empty()) {
    args.push_back("-o");
    args.push_back(options);
  }
  args.push_back(source);
  args.push_back(target);
  if (runProgram(args) != 0) return false;
  // Only a mount that succeeded is recorded for the destructor.
  mounts_.push_back(target);
  return true;
}

bool ScratchFolder::mountWith(std::vector<std::string> program, const std::string& relative) {
  if (geteuid() != 0) return false;
  std::string target = *this / relative;
  program.push_back(target);
  if (runProgram(program) != 0) return false;
  mounts_.push_back(target);
  return true;
}

}  // namespace tdm::test
