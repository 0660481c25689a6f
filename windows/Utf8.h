#pragma once

#include <QString>

#include <string_view>

// The core's texts (entries, notes, messages) are UTF-8; this is the one way
// the windows turn them into what they show.
inline QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
