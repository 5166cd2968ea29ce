// An unprivileged local user for tests that need a second identity (peer checks, access
// modes). Made with useradd on first use; later calls find it.
#ifndef TIDEMARK_TESTS_COMMON_TESTUSER_H_
#define TIDEMARK_TESTS_COMMON_TESTUSER_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace tdm::test {

inline constexpr const char* kTestUserName = "tdmtest";

// The test user's uid; nullopt when it does not exist and cannot be made (not root).
std::optional<uid_t> ensureTestUser(const std::string& name = kTestUserName);

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_TESTUSER_H_
