/*
 * Checks how the code page and the collation locale are chosen from environment variables, a
 * settings file and explicit overrides. A guard object sets the locale variables for each check
 * and restores them afterwards, so results depend neither on the machine's own settings nor on the
 * order of the tests.
 */
#include "config/TextEnvironment.h"
#include "TempDir.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Sets the three locale variables for one test and puts the old ones back.
class LocaleVariables {
  public:
    LocaleVariables(const char* all, const char* collate, const char* lang)
    {
        for (std::size_t i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // Copied into a string because the pointer from getenv may become invalid once the
            // variable is set. An empty optional keeps an unset variable apart from an empty one.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        set(all, collate, lang);
    }
    ~LocaleVariables()
    {
        // A variable that was unset before gets nullptr, which removes it again.
        for (std::size_t i = 0; i < 3; ++i)
            assign(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

  private:
    void set(const char* all, const char* collate, const char* lang)
    {
        assign("LC_ALL", all);
        assign("LC_COLLATE", collate);
        assign("LANG", lang);
    }
    static void assign(const char* name, const char* value) { testing_platform::SetEnvironment(name, value); }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_COLLATE", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST(CollationLocaleFromEnvironment, TakesTheFirstVariableThatNamesALanguage)
{
    struct Case {
        const char* all;
        const char* collate;
        const char* lang;
        const char* expected;
    };
    // Empty values, C and POSIX name no language and are passed over, also with a suffix as in
    // C.UTF-8. The encoding and the modifier are cut off, so sr_RS.UTF-8@latin gives sr_RS. If
    // nothing is left, the result is ru.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "ru"},      {"de_DE.UTF-8", "en_US.UTF-8", "uk_UA.UTF-8", "de_DE"},
        {"C", "en_US.UTF-8", nullptr, "en_US"}, {"", "POSIX", "sr_RS.UTF-8@latin", "sr_RS"},
        {"C.UTF-8", nullptr, "POSIX", "ru"},    {nullptr, nullptr, "uk", "uk"},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so the old values are back before the next case starts.
        LocaleVariables variables(c.all, c.collate, c.lang);
        EXPECT_EQ(hb::CollationLocaleFromEnvironment(), c.expected)
            << (c.all ? c.all : "-") << " " << (c.collate ? c.collate : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

TEST(TextEnvironment, ReadsTheLocaleSectionAndLetsOverridesWin)
{
    LocaleVariables variables(nullptr, nullptr, "de_DE.UTF-8");
    TempDir folder;
    const std::string path = folder.file("settings.ini");

#ifdef _WIN32
    const std::string systemLocale = hb::platform::DefaultLocaleName(); // the user's locale wins there
#else
    const std::string systemLocale = "de_DE";
#endif
    // The file does not exist yet, so this shows the defaults.
    hb::TextEnvironment missing = hb::TextEnvironment::Load(path);
    EXPECT_EQ(missing.codePage->name(), "windows-1251");
    EXPECT_EQ(missing.collator->locale(), systemLocale);

    // Section and key names must match in any case, with spaces around the equals sign allowed,
    // and the foreign section before them must be skipped.
    folder.write("settings.ini", "[form]\r\ntop=1\r\n[Locale]\r\nCodePage = koi8-r\r\ncollation=uk\r\n");
    hb::TextEnvironment fromFile = hb::TextEnvironment::Load(path);
    EXPECT_EQ(fromFile.codePage->name(), "koi8-r");
    EXPECT_EQ(fromFile.collator->locale(), "uk");

    hb::TextEnvironment overridden = hb::TextEnvironment::Load(path, "ibm866", "en");
    EXPECT_EQ(overridden.codePage->name(), "ibm866");
    EXPECT_EQ(overridden.collator->locale(), "en");

    // A wrong name in the file must not stop the program; a wrong override is the caller's to hear.
    folder.write("settings.ini", "[locale]\r\ncodepage=no-such-page\r\ncollation=\r\n");
    hb::TextEnvironment broken = hb::TextEnvironment::Load(path);
    EXPECT_EQ(broken.codePage->name(), "windows-1251");
    EXPECT_EQ(broken.collator->locale(), systemLocale);
    EXPECT_THROW(hb::TextEnvironment::Load(path, "no-such-page"), hb::Error);
}

} // namespace
