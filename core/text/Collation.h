#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace hb {

// The list comparison for one locale, letter case ignored and accents
// counting: ICU's collator at secondary strength, or on Windows the system's
// CompareStringEx with NORM_IGNORECASE (whose order differs: see
// core/platform). compare() is safe to call from several threads at once.
class Collator {
  public:
    explicit Collator(const std::string& locale);
    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    // <0, 0, >0 for UTF-8 texts.
    int compare(std::string_view a, std::string_view b) const;
    bool equal(std::string_view a, std::string_view b) const { return compare(a, b) == 0; }
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

    // Appends the collation key of a UTF-8 text: two keys compare with
    // memcmp as compare() compares the texts. Safe from several threads.
    void appendSortKey(std::string_view utf8, std::string& out) const;

    // True when texts made only of these ASCII characters are equal exactly
    // when they are identical: no character is ignorable, none equals
    // another, and the locale tailors none of them (so no contraction or
    // expansion joins them). False may be over-cautious; true never is.
    bool isPlainOver(std::string_view asciiChars) const;

    // A character (UTF-8) this collator orders after any text of these
    // ASCII characters that follows the same text and a space, as found by
    // checks at first use; empty when none was found.
    const std::string& characterAbove(std::string_view asciiChars) const;

    // Appends a key above the key of every text that begins with the text
    // whose key (from appendSortKey) is given, and returns true; false,
    // appending nothing, where the back end cannot (Windows: its keys'
    // form is not documented). ICU: ucol_getBound, one level, "upper long";
    // a continuation that starts with U+FFFF, ICU's top, is not bounded.
    bool appendPrefixUpperBound(std::string_view key, std::string& out) const;

    // Upper case by the same locale (the search folds Cyrillic too).
    std::string toUpper(std::string_view utf8) const;

    const std::string& locale() const;

    struct Impl;

  private:
    bool computePlainOver(std::string_view asciiChars) const;
    std::unique_ptr<Impl> impl_;
};

} // namespace hb
