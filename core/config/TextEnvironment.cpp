#include "config/TextEnvironment.h"

#include "base/Errors.h"
#include "base/Platform.h"
#include "config/IniFile.h"
#include "config/Settings.h"

#include <cstdlib>

namespace hb {

TextEnvironment TextEnvironment::Load(const std::string& settingsIniPath,
                                      const std::optional<std::string>& codePageOverride,
                                      const std::optional<std::string>& localeOverride)
{
    const bool codePageGiven = codePageOverride && !codePageOverride->empty();
    const bool localeGiven = localeOverride && !localeOverride->empty();

    TextEnvironment environment;
    // An override that names no code page is the caller's mistake and throws;
    // a wrong name in the file must not keep the program from starting.
    if (codePageGiven)
        environment.codePage = CodePage::Get(*codePageOverride);
    // The keys of [locale] are ASCII, so any 8-bit code page reads them.
    const IniFile settings(settingsIniPath,
                           environment.codePage ? environment.codePage : CodePage::Get(kDefaultCodePage));
    if (!codePageGiven) {
        // The system's ANSI code page when the file names none (windows-1251
        // where the system has none).
        const std::string name = settings.readString(settings::kCodePage.section, settings::kCodePage.name,
                                                     platform::DefaultCodePageName());
        try {
            environment.codePage = CodePage::Get(name);
        } catch (const Error&) {
        }
        // The system's code page may be one of several bytes (a CJK system):
        // the program's own default stands in for it then.
        if (!environment.codePage) {
            try {
                environment.codePage = CodePage::Get(platform::DefaultCodePageName());
            } catch (const Error&) {
                environment.codePage = CodePage::Get(kDefaultCodePage);
            }
        }
    }

    if (localeGiven) {
        environment.collator = std::make_shared<const Collator>(*localeOverride);
        return environment;
    }
    const std::string locale = settings::Read(settings, settings::kCollation);
    if (!locale.empty()) {
        try {
            environment.collator = std::make_shared<const Collator>(locale);
        } catch (const Error&) {
        }
    }
    if (!environment.collator) {
        const std::string system = platform::DefaultLocaleName();
        try {
            environment.collator =
                std::make_shared<const Collator>(system.empty() ? CollationLocaleFromEnvironment() : system);
        } catch (const Error&) {
            // A variable that names no known locale: the order common to all.
            environment.collator = std::make_shared<const Collator>("root");
        }
    }
    return environment;
}

std::string CollationLocaleFromEnvironment()
{
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value)
            continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (!name.empty() && name != "C" && name != "POSIX")
            return name;
    }
    return "ru";
}

} // namespace hb
