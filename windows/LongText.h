#pragma once

#include <QString>

#include <string_view>

// Entries edited by hand can be megabytes long. What the windows draw and
// measure of a text is capped, so that drawing a row costs the same whatever
// its length: a longer text shows its beginning and an ellipsis. The full
// text stays where it is used (search, clipboard, notes keys).
namespace longtext {

inline constexpr qsizetype kShownCharacters = 300;

// The text as shown: up to kShownCharacters characters, then "…" when cut.
// Only the bytes that can be shown are converted.
inline QString Shown(std::string_view utf8)
{
    // A character takes at most four bytes; one more tells a cut text.
    const std::size_t enough = std::size_t(kShownCharacters) * 4 + 1;
    const bool longer = utf8.size() > enough;
    QString text = QString::fromUtf8(utf8.data(), qsizetype(longer ? enough : utf8.size()));
    if (!longer && text.size() <= kShownCharacters)
        return text;
    text.truncate(kShownCharacters);
    // A character outside the basic plane is not split in half.
    if (text.back().isHighSurrogate())
        text.chop(1);
    return text + QChar(0x2026);
}

inline QString Shown(const QString& text)
{
    if (text.size() <= kShownCharacters)
        return text;
    QString shown = text.left(kShownCharacters);
    if (shown.back().isHighSurrogate())
        shown.chop(1);
    return shown + QChar(0x2026);
}

} // namespace longtext
