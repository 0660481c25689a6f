#include "FuzzChecks.h"
#include "FuzzCommon.h"

#include "Errors.h"
#include "IniDocument.h"
#include "IniFile.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <map>
#include <optional>
#include <set>

namespace hb::fuzz {

namespace {

bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Every name that could be a section or a key of the text, and more: lines
// in brackets and the text before each '='. Asking for a name that is none
// costs nothing, so a generous list misses no real one.
void CollectNames(std::string_view text, std::set<std::string>& names)
{
    for (const std::string_view line : SplitLines(text)) {
        const std::string_view t = Trimmed(line);
        if (!t.empty() && t.front() == '[')
            names.emplace(
                Trimmed(t.substr(1, t.find(']') == std::string_view::npos ? t.npos : t.find(']') - 1)));
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos)
            names.emplace(Trimmed(line.substr(0, eq)));
    }
}

// What a reader sees: for every candidate section (by its folded name) its
// keys in order and their values; integer reads must not misbehave on any value.
using Snapshot = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

Snapshot Read(const IniFile& ini, const std::set<std::string>& names)
{
    Snapshot snapshot;
    for (const std::string& section : names) {
        if (!ini.sectionExists(section))
            continue;
        // Names that differ only by case ask for the same section.
        auto& keys = snapshot[FoldIniName(section)];
        if (!keys.empty())
            continue;
        for (const std::string& key : ini.readSectionKeys(section)) {
            keys.emplace_back(key, ini.readString(section, key, "\x01missing"));
            (void)ini.readInteger(section, key, -7);
            (void)ini.readBool(section, key, false);
        }
    }
    return snapshot;
}

// A name as the program would use one: one line, no brackets or '=', not a
// comment, and the same after trimming.
bool UsableName(std::string_view name)
{
    if (name.empty() || name != Trimmed(name) || name.front() == ';' || !IsValidUtf8(name))
        return false;
    for (const char c : name)
        if (c == '\r' || c == '\n' || c == '\0' || c == '[' || c == ']' || c == '=')
            return false;
    return true;
}

// The value that reading gives back for a written one: line breaks become
// spaces and at most kMaxValueLength characters are kept.
std::string ExpectedValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            continue;
        out.push_back(value[i] == '\r' || value[i] == '\n' ? ' ' : value[i]);
    }
    std::size_t characters = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 &&
            ++characters > IniDocument::kMaxValueLength)
            return out.substr(0, i);
    return out;
}

std::string Describe(const Snapshot& s)
{
    std::string out;
    for (const auto& [section, keys] : s) {
        out.append("[").append(Printable(section)).append("]");
        for (const auto& [key, value] : keys)
            out.append(" ").append(Printable(key)).append("=").append(Printable(value));
        out.append("; ");
    }
    return out;
}

// The snapshot as it must read after key was set to value in section.
Snapshot WithValue(Snapshot s, const std::string& section, const std::string& key, const std::string& value)
{
    auto& keys = s[FoldIniName(section)];
    for (auto& [k, v] : keys)
        if (FoldIniName(k) == FoldIniName(key)) {
            v = value;
            return s;
        }
    keys.emplace_back(key, value);
    return s;
}

Snapshot WithoutKey(Snapshot s, const std::string& section, const std::string& key)
{
    const auto it = s.find(FoldIniName(section));
    if (it == s.end())
        return s;
    std::erase_if(it->second, [&](const auto& kv) { return FoldIniName(kv.first) == FoldIniName(key); });
    if (it->second.empty())
        s.erase(it);
    return s;
}

std::string Utf16LEToUtf8(std::string_view bytes)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(units.size());
    while (i < n) {
        UChar32 c;
        U16_NEXT(units.data(), i, n, c);
        if (U_IS_SURROGATE(c))
            c = 0xFFFD;
        std::uint8_t buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

} // namespace

// The input: the file's bytes, then from the end a section, a key and a
// value, each preceded (from the end) by its length byte.
std::string CheckIniBytes(std::string_view bytes)
{
    InputTail tail(bytes);
    const std::string section(Trimmed(tail.string()));
    const std::string key(Trimmed(tail.string()));
    const std::string value(tail.string());
    const std::string_view file = tail.rest();

    const std::string path = WriteScratchFile("test.ini", file);
    std::set<std::string> names;
    CollectNames(file, names);
    CollectNames(DecodeFileText(file, TestCodePage()).utf8, names);
    if (file.size() >= 2 && file[0] == '\xFF' && file[1] == '\xFE')
        CollectNames(Utf16LEToUtf8(file.substr(2)), names);

    const Snapshot before = (Read(IniFile(path, TestCodePagePtr()), names));
    if (!UsableName(section) || !UsableName(key) || !IsValidUtf8(value) ||
        value.find('\0') != std::string::npos)
        return {};
    names.insert(section);
    names.insert(key);

    // Set the key: it reads back as written, everything else as before.
    {
        IniFile ini(path, TestCodePagePtr());
        ini.writeString(section, key, value);
        const Snapshot expected = WithValue(before, section, key, ExpectedValue(value));
        const Snapshot sameObject = (Read(ini, names));
        const Snapshot fresh = (Read(IniFile(path, TestCodePagePtr()), names));
        if (sameObject != fresh)
            return "after writing, the writer reads " + Describe(sameObject) + " but a new reader " +
                   Describe(fresh);
        if (fresh != expected)
            return "after writing, reads " + Describe(fresh) + " expected " + Describe(expected);
    }
    // Delete it again: it reads as missing, everything else as before.
    {
        IniFile ini(path, TestCodePagePtr());
        ini.deleteKey(section, key);
        const Snapshot fresh = (Read(IniFile(path, TestCodePagePtr()), names));
        const Snapshot expected = WithoutKey(WithValue(before, section, key, ""), section, key);
        if (fresh != expected)
            return "after deleting, reads " + Describe(fresh) + " expected " + Describe(expected);
    }
    return {};
}

} // namespace hb::fuzz
