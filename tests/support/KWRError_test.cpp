/*
 * Tests KWRError archiving and localized texts. An error with user information and an underlying
 * POSIX error is expected to survive archive and unarchiveAs with the same class and contents.
 * Archives that are not archives, name an unknown class or hold a field of the wrong type are
 * refused. The fixture writes English and French string tables and an error catalog to a temporary
 * folder and points TIDEMARK_SHARE_DIR at it. Against these tables the tests check fallback from
 * French to English to the key, the filling of the application name and of {key} placeholders, and
 * the mapping of locale names to languages.
 */
#include "support/KWRError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/FileUtil.h"
#include "support/Localization.h"
#include "support/PropertyList.h"

namespace {

TEST(KWRErrorTest, ErrorsRoundTripThroughArchives) {
  auto underlying = KWROSError::errorWithDomain(KWRNSPOSIXErrorDomain, 13);
  // The underlying error is stored in the user information in its encoded form, next to a URL.
  auto error = KWRError::errorWithNumber(
      10310, tdm::Dictionary{{KWRErrorURLKey, "file:///x"},
                             {KWRUnderlyingErrorKey, tdm::encodeObject(*underlying)}});
  // The wrapping error and the plain POSIX one must each come back with the same class name and
  // compare equal.
  for (const KWRError* original : {static_cast<const KWRError*>(error.get()),
                                   static_cast<const KWRError*>(underlying.get())}) {
    std::string why;
    auto back = tdm::unarchiveAs<KWRError>(tdm::archive(*original), &why);
    ASSERT_NE(back, nullptr) << why;
    EXPECT_EQ(back->archiveClassName(), original->archiveClassName());
    EXPECT_TRUE(*back == *original);
  }
  auto back = tdm::unarchiveAs<KWRError>(tdm::archive(*error));
  // Unarchiving also rebuilds the underlying error, with its code.
  ASSERT_NE(back->underlyingError(), nullptr);
  EXPECT_EQ(back->underlyingError()->code(), 13);
}

TEST(KWRErrorTest, UnusableArchivesAreRefused) {
  std::string why;
  EXPECT_EQ(tdm::unarchive("not an archive", &why), nullptr);
  // A refused archive comes with a reason.
  EXPECT_FALSE(why.empty());
  why.clear();
  auto unknownClass = tdm::plist::toBinary(tdm::Dictionary{{"$class", "Nope"}});
  EXPECT_EQ(tdm::unarchive(unknownClass, &why), nullptr);
  // The reason names the unknown class.
  EXPECT_NE(why.find("Nope"), std::string::npos);
  auto wrongTypes = tdm::plist::toBinary(tdm::Dictionary{{"$class", "KWRError"}, {"code", "x"}});
  // A code given as text instead of a number is refused as well.
  EXPECT_EQ(tdm::unarchive(wrongTypes), nullptr);
}

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder per test, so tests never read each other's tables.
    dir_ = std::filesystem::temp_directory_path() / ("loc-" + tdm::randomSuffix());
    // The catalog entry for 10310 uses the application-name token and the {path} and {count}
    // placeholders.
    write("en", "Errors",
          tdm::Dictionary{{"10310", tdm::Dictionary{{"Title", "Copy failed"},
                                                    {"Message",
                                                     "[KWApplicationName] could not "
                                                     "copy {path} ({count})."},
                                                    {"Suggestion", "Check {missing}."},
                                                    {"CanBeIgnored", true}}}});
    write("en", "Localizable", tdm::Dictionary{{"Hello", "Hello"}, {"Only", "English only"}});
    write("fr", "Localizable", tdm::Dictionary{{"Hello", "Bonjour"}});
    setenv("TIDEMARK_SHARE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TIDEMARK_SHARE_DIR");
    // Resetting the language keeps the French choice from reaching later tests.
    tdm::setLanguage("");
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& lang, const std::string& table, tdm::Dictionary contents) {
    auto folder = dir_ / "localization" / lang;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(tdm::plist::writeFile(folder / (table + ".plist"), tdm::Value(std::move(contents)),
                                      tdm::plist::Format::Xml));
  }
  std::filesystem::path dir_;
};

TEST_F(LocalizationTest, TextsFallBackToEnglishThenToTheKey) {
  tdm::setLanguage("fr");
  EXPECT_EQ(KWRLocalizedString("Hello"), "Bonjour");
  // "Only" is missing from the French table, so the English text is used.
  EXPECT_EQ(KWRLocalizedString("Only"), "English only");
  // An unknown key comes back as itself, with the application-name token still replaced.
  EXPECT_EQ(KWRLocalizedString("Unknown [KWApplicationName]"), "Unknown Tidemark");
  EXPECT_EQ(KWRLocalizedStringFromTableInBundle("Hello", "Localizable"), "Bonjour");
}

TEST_F(LocalizationTest, ErrorTextsFillTheApplicationNameAndInformation) {
  auto error = KWRError::errorWithNumber(10310, tdm::Dictionary{{"path", "/a"}, {"count", 3}});
  EXPECT_EQ(error->localizedTitle(), "Copy failed");
  EXPECT_EQ(error->localizedDescription(), "Tidemark could not copy /a (3).");
  // A placeholder with no matching key is left as written.
  EXPECT_EQ(error->localizedRecoverySuggestion(), "Check {missing}.");
  EXPECT_TRUE(error->canBeIgnored());
  auto unknown = KWRError::errorWithNumber(77);
  // A number without a catalog entry gets a title built from the number and cannot be ignored.
  EXPECT_EQ(unknown->localizedTitle(), "Error 77");
  EXPECT_FALSE(unknown->canBeIgnored());
}

TEST(LocalizationNamesTest, LanguageFromLocale) {
  // The territory and encoding are dropped; "C" and an empty locale give English, and a bare
  // language stays as it is.
  EXPECT_EQ(tdm::languageFromLocale("fr_FR.UTF-8"), "fr");
  EXPECT_EQ(tdm::languageFromLocale("C"), "en");
  EXPECT_EQ(tdm::languageFromLocale(""), "en");
  EXPECT_EQ(tdm::languageFromLocale("de"), "de");
  EXPECT_EQ(KWRReplaceApplicationNameInString("[KWApplicationName] and [KWApplicationName]"),
            "Tidemark and Tidemark");
}

}  // namespace
