#pragma once

// What both collator back ends share in Collator::isPlainOver: the answer
// kept per character set, and the test that the system's comparison already
// tells (each character weighs something and no two weigh the same).

#include "text/Collation.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hb::platform {

// The answers found so far, by character set; safe from several threads.
class PlainAnswers {
  public:
    template <class Compute> bool get(std::string_view asciiChars, Compute&& compute)
    {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(asciiChars); it != answers_.end())
            return it->second;
        const bool plain = compute();
        answers_.emplace(std::string(asciiChars), plain);
        return plain;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, bool, std::less<>> answers_;
};

// False when a character of the set is ignored or equals another of it.
inline bool AllWeighedApart(const Collator& collator, std::string_view asciiChars)
{
    for (std::size_t i = 0; i < asciiChars.size(); ++i) {
        if (collator.compare(asciiChars.substr(i, 1), "") == 0)
            return false;
        for (std::size_t j = i + 1; j < asciiChars.size(); ++j)
            if (collator.compare(asciiChars.substr(i, 1), asciiChars.substr(j, 1)) == 0)
                return false;
    }
    return true;
}

} // namespace hb::platform
