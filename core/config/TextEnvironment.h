#pragma once

#include "text/Collation.h"
#include "text/TextCodec.h"

#include <memory>
#include <optional>
#include <string>

namespace hb {

// The code page and the collation the whole program works with. Read from
// section [locale] of settings.ini (keys codepage and collation, never
// written); the command line may override both.
struct TextEnvironment {
    std::shared_ptr<const CodePage> codePage;
    std::shared_ptr<const Collator> collator;

    // settingsIniPath may name a missing file. Overrides win over the file.
    static TextEnvironment Load(const std::string& settingsIniPath,
                                const std::optional<std::string>& codePageOverride = {},
                                const std::optional<std::string>& localeOverride = {});
};

// LC_ALL, LC_COLLATE, LANG (the first that names a language, not C or POSIX),
// else "ru". "ru_RU.UTF-8" gives "ru_RU". The collation's default where the
// system has no user locale of its own (on Windows, the user's locale wins).
std::string CollationLocaleFromEnvironment();

} // namespace hb
