/*
 * Parses the short schedule phrases of --schedule into a scheduling entry. The text is split on
 * whitespace and lowercased, and the first word picks the form. Each form checks its word count
 * and numbers and reports a usage hint through refuse. Hour intervals start one interval after the
 * current whole minute. The daily, weekly and monthly forms build a local date from today's
 * calendar fields and then advance it past now, so the returned first date is still ahead.
 */
#include "cli/ScheduleText.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <sstream>
#include <vector>

namespace tdm {

namespace {

// Splits on any run of whitespace and lowercases, so "Daily  07:30" and "daily 07:30" give the
// same words.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    for (char& c : word)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(word);
  }
  return out;
}

// Accepts only digit strings of 1 to 5 characters, which keeps stoi clear of signs and overflow.
// The value is stored before the range test.
bool number(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

bool timeOfDay(const std::string& text, int* hour, int* minute) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  // The minute must be exactly two digits while the hour may be one, so "7:05" passes and "7:5"
  // does not.
  return number(text.substr(0, colon), 0, 23, hour) && text.size() - colon - 1 == 2 &&
         number(text.substr(colon + 1), 0, 59, minute);
}

int weekday(const std::string& text) {
  static const char* const kNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                       "thursday", "friday", "saturday"};
  for (int day = 0; day < 7; day++) {
    std::string name = kNames[day];
    // Accepts a full name or its first three letters, so "tue" and "tuesday" both give 2, while
    // "tues" gives -1.
    if (text == name || (text.size() == 3 && name.compare(0, 3, text) == 0)) return day;
  }
  return -1;
}

// The local date at that day and time of day; a day past the month's end is its last day.
Date localDate(struct tm day, int hour, int minute) {
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = 0;
  // Lets mktime decide daylight saving for the target date instead of reusing today's flag. mktime
  // also normalizes a day count past the month's end, which the weekly case relies on.
  day.tm_isdst = -1;
  return Date::fromUnix(static_cast<double>(mktime(&day)));
}

}  // namespace

std::optional<KWRSchedulingTableEntry> ScheduleText::parse(const std::string& text, Date now,
                                                           std::string* problem) {
  auto refuse = [&](const std::string& why) -> std::optional<KWRSchedulingTableEntry> {
    *problem = "--schedule \"" + text + "\": " + why;
    return std::nullopt;
  };
  std::vector<std::string> w = words(text);
  if (w.empty()) return refuse("empty");
  // Today's local calendar fields are the base day for the daily, weekly and monthly forms.
  time_t seconds = static_cast<time_t>(std::floor(now.toUnix()));
  struct tm today;
  localtime_r(&seconds, &today);
  int hour = 0, minute = 0;

  if (w[0] == "every") {
    int hours = 0;
    std::string count = w.size() > 1 ? w[1] : "";
    // "6h" carries number and unit in one word. Otherwise the unit must be a separate third word.
    bool unitAttached = !count.empty() && count.back() == 'h';
    if (unitAttached) count.pop_back();
    bool unitOk = unitAttached
                      ? w.size() == 2
                      : w.size() == 3 && (w[2] == "hours" || w[2] == "hour" || w[2] == "h");
    if (!unitOk || !number(count, 1, 8760, &hours)) {
      return refuse("write \"every N hours\" with N from 1 to 8760");
    }
    // From the current minute on, so that the runs keep to whole minutes.
    double start = std::floor(now.toUnix() / 60) * 60 + hours * 3600.0;
    // Example: at 10:17:42 with "every 6 hours" the first date is 16:17:00.
    return KWRSchedulingTableEntry(hours, KWRSchedulingTableEntry::kHours, Date::fromUnix(start));
  }

  std::optional<KWRSchedulingTableEntry> entry;
  if (w[0] == "daily") {
    if (w.size() != 2 || !timeOfDay(w[1], &hour, &minute)) return refuse("write \"daily HH:MM\"");
    // Starts today at that time, and advancePast below moves it a day ahead when that moment has
    // passed.
    entry =
        KWRSchedulingTableEntry(1, KWRSchedulingTableEntry::kDays, localDate(today, hour, minute));
  } else if (w[0] == "weekly") {
    int day = w.size() == 3 ? weekday(w[1]) : -1;
    if (day < 0 || !timeOfDay(w[2], &hour, &minute)) {
      return refuse("write \"weekly DAY HH:MM\" (DAY: mon, tue, wed, thu, fri, sat or sun)");
    }
    struct tm first = today;
    // Days until the chosen weekday, 0 when it is today. From a Friday (5) to a Monday (1): (1 - 5
    // + 7) % 7 = 3.
    first.tm_mday += (day - today.tm_wday + 7) % 7;
    entry =
        KWRSchedulingTableEntry(7, KWRSchedulingTableEntry::kDays, localDate(first, hour, minute));
  } else if (w[0] == "monthly") {
    int day = 0;
    // Up to the 28th: every month has it, so the runs never drift to an earlier day.
    if (w.size() != 3 || !number(w[1], 1, 28, &day) || !timeOfDay(w[2], &hour, &minute)) {
      return refuse("write \"monthly D HH:MM\" with D from 1 to 28");
    }
    struct tm first = today;
    first.tm_mday = day;
    entry = KWRSchedulingTableEntry(1, KWRSchedulingTableEntry::kMonths,
                                    localDate(first, hour, minute));
  } else {
    return refuse("begin with daily, weekly, monthly or every");
  }
  // The first date still ahead.
  entry->advancePast(now);
  return entry;
}

}  // namespace tdm
