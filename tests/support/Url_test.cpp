#include "support/Url.h"

#include <gtest/gtest.h>

namespace tdm {
namespace {

TEST(UrlTest, FileURLsEscapeEveryByteAndGiveThePathBack) {
  struct Case {
    std::string path;
    bool folder;
    std::string text;
  } cases[] = {
      {"/", true, "file:///"},
      {"/home/ann/My Files", true, "file:///home/ann/My%20Files/"},
      {"/a:b/c%d#e?f", false, "file:///a:b/c%25d%23e%3Ff"},
      {"/caf\xc3\xa9", false, "file:///caf%C3%A9"},
      {std::string("/bad\xff\x01name", 10), false, "file:///bad%FF%01name"},
  };
  for (const auto& c : cases) {
    Url url = Url::fileURL(c.path, c.folder);
    EXPECT_EQ(url.absoluteString(), c.text);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_TRUE(url.isFileURL());
    auto parsed = Url::fromString(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), c.path);
  }
}

TEST(UrlTest, ComponentsAndServerURLs) {
  Url folder = Url::fileURL("/data/photos", true);
  EXPECT_EQ(folder.lastPathComponent(), "photos");
  EXPECT_EQ(folder.appending("a b.jpg").path(), "/data/photos/a b.jpg");
  EXPECT_EQ(folder.deletingLastPathComponent().path(), "/data");
  auto server = Url::fromString("smb://ann:secret@nas.local:445/Backups/Mac");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->scheme(), "smb");
  EXPECT_EQ(server->host(), "nas.local");
  EXPECT_EQ(server->user(), "ann");
  EXPECT_EQ(server->path(), "/Backups/Mac");
  EXPECT_FALSE(Url::fromString("no scheme here"));
  EXPECT_FALSE(Url::fromString("file:///bad%zz"));
  EXPECT_TRUE(Url().empty());
}

}  // namespace
}  // namespace tdm
