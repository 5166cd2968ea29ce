// Shows long text one screen at a time, through the pager the user chose ($PAGER, else
// "less -FRX"), started from an argument vector (the variable is split at spaces, never given
// to a shell). Only when standard output is a terminal and the text is taller than it.
#ifndef TIDEMARK_PLATFORM_PAGER_H_
#define TIDEMARK_PLATFORM_PAGER_H_

#include <string>
#include <vector>

namespace tdm {

class Pager {
 public:
  // True when the text was shown through the pager (which has ended); false when the caller
  // should print it itself (not a terminal, short text, or no pager could be started).
  static bool show(const std::string& text);
  // The pager's argument vector for a $PAGER value (empty or unset: "less -FRX").
  static std::vector<std::string> command(const char* pagerVariable);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PAGER_H_
