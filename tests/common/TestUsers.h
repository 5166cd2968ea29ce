// An unprivileged user for tests that must see what a user other than root sees (unreadable
// folders, refused ownership changes). Tests run as root; without root or useradd there is no
// test user and such tests skip.
#ifndef TIDEMARK_TESTS_COMMON_TESTUSERS_H_
#define TIDEMARK_TESTS_COMMON_TESTUSERS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tdm::test {

struct TestUser {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The user, created (system account, no home, no login) when missing. Safe to call from
// several test processes at once.
std::optional<TestUser> ensureTestUser(const std::string& name = "tdmtest");

// Runs fn on a new thread whose own credentials are the user's; the rest of the process keeps
// running as before. Exceptions thrown by fn are passed on.
void runAsUser(const TestUser& user, const std::function<void()>& fn);

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_TESTUSERS_H_
