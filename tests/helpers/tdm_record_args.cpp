// Stands in for the wake-up tool: appends its arguments after the first, separated by blanks,
// as one line to the file named by the first.
//   tdm_record_args FILE ARG...
#include <fcntl.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string line;
  for (int i = 2; i < argc; i++)
    line += std::string(i > 2 ? " " : "") + argv[i];
  line += "\n";
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok ? 0 : 1;
}
