// The review of a plan for `tidemark run --review`: once the engine has compared and waits, the
// plan is read from it, shown (paged on a terminal) with a number per item, and the person's
// lines are taken as commands until they continue or stop:
//   d ITEM...   disable items (ITEM: a number or a path as listed)
//   e ITEM...   enable them again
//   a ITEM K    run alternative K of an unresolved item instead
//   l           list the plan again
//   c           continue: the choices are sent, then the run goes on
//   s           stop: nothing of the plan is done
// Lines that arrive before the plan is shown are kept for it, so that a script can pipe its
// answers in.
//
// Used on the command's main thread.
#ifndef TIDEMARK_CLI_PLANREVIEW_H_
#define TIDEMARK_CLI_PLANREVIEW_H_

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "support/LogItem.h"
#include "support/Value.h"

class KWREngineUIController;

namespace tdm {

class PlanReview {
 public:
  PlanReview(KWREngineUIController& engine, std::ostream& out);

  // The engine asks to continue: reads and shows its plan, then takes the kept lines.
  void begin();
  // True from begin() until the person continued or stopped.
  bool active() const { return active_; }
  bool decided() const { return decided_; }
  // A line typed by the person.
  void answer(const std::string& line);

  struct Item {
    uint64_t realIndex = 0;
    LogItem item;
    std::string message;                    // for an unresolved item, what the engine met
    std::vector<std::string> alternatives;  // alternative n is at n - 1
    bool unresolved = false;  // tag n >= 1 picks alternative n; 0 leaves the item as it is
    int tag = 0;
    bool touched = false;
  };
  // The plan items of the engine's preview property lists, folder-date updates left out.
  static std::vector<Item> itemsFrom(const Array& previews);
  const std::vector<Item>& items() const { return items_; }

 private:
  std::string listing() const;
  void perform(const std::string& line);
  // The items a command names; prints what it cannot find.
  std::vector<Item*> find(const std::vector<std::string>& words, size_t from);
  void finish(bool goOn);

  KWREngineUIController& engine_;
  std::ostream& out_;
  std::vector<Item> items_;
  std::deque<std::string> kept_;
  bool active_ = false;
  bool decided_ = false;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_PLANREVIEW_H_
