#pragma once

// What both collator back ends share in Collator::isPlainOver and
// Collator::characterAbove: the answers kept per character set, the test
// that the system's comparison already tells (each character weighs
// something and no two weigh the same), and the search for a character
// above a set.

#include "text/Collation.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hb::platform {

// The answers found so far, by character set; safe from several threads.
template <class Answer> class Answers {
  public:
    template <class Compute> Answer get(std::string_view asciiChars, Compute&& compute)
    {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(asciiChars); it != answers_.end())
            return it->second;
        Answer answer = compute();
        answers_.emplace(std::string(asciiChars), answer);
        return answer;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, Answer, std::less<>> answers_;
};
using PlainAnswers = Answers<bool>;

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

// A character the collator orders after every text of asciiChars where both
// follow one nick and a space (nick + " " + text < nick + " " + it): the
// first of a few that sort high to pass, checked against each character of
// the set, alone and followed by the set's greatest eight times, after nicks
// of Latin and Cyrillic letters, digits, hyphens, an apostrophe and an
// ideograph. ICU puts U+FFFF above every character; Windows gives it no
// weight, and a CJK ideograph serves there. Empty when none passes.
inline std::string FindCharacterAbove(const Collator& collator, std::string_view asciiChars)
{
    if (asciiChars.empty())
        return {};
    // U+FFFF, U+FA6C, U+9FA5, U+D7A3 in UTF-8.
    static constexpr std::string_view kCandidates[] = {"\xEF\xBF\xBF", "\xEF\xA9\xAC", "\xE9\xBE\xA5",
                                                       "\xED\x9E\xA3"};
    static constexpr std::string_view kNicks[] = {"",
                                                  "a",
                                                  "Bob",
                                                  "z9",
                                                  "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
                                                  "\xD1\x91\xD0\xB6",
                                                  "a-b",
                                                  "o'neil",
                                                  "-",
                                                  "'",
                                                  "zz-",
                                                  "\xE4\xB8\x80"};
    char greatest = asciiChars.front();
    for (const char c : asciiChars)
        if (collator.compare(std::string_view(&c, 1), std::string_view(&greatest, 1)) > 0)
            greatest = c;
    std::string above, text;
    for (const std::string_view candidate : kCandidates) {
        bool holds = true;
        for (const std::string_view nick : kNicks) {
            above.assign(nick).append(1, ' ').append(candidate);
            text.assign(nick).append(1, ' ');
            holds = collator.compare(text, above) < 0;
            for (std::size_t i = 0; holds && i < asciiChars.size(); ++i) {
                text.assign(nick).append(1, ' ').append(1, asciiChars[i]);
                holds = collator.compare(text, above) < 0;
                text.append(8, greatest);
                holds = holds && collator.compare(text, above) < 0;
            }
            if (!holds)
                break;
        }
        if (holds)
            return std::string(candidate);
    }
    return {};
}

} // namespace hb::platform
