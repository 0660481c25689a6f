/*
 * Keeps an INI text as a vector of lines plus an index over it, so edits leave unrelated lines as
 * they were. The index maps folded section names to sections, and folded key names to line offsets
 * from the section header; values are not cached but parsed from their line on each read. Where a
 * section or key name repeats, lookups use the first one, whereas removal takes out all of them.
 * Setting a value patches lines and index together, while removals erase lines and rebuild the
 * index. Every stored position must therefore match lines_ again before a method returns.
 */
#include "config/IniDocument.h"

#include "text/TextCodec.h"

#include "base/Platform.h"
#include "base/Utf.h"

#include <algorithm>

namespace hb {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view Trim(std::string_view s)
{
    s = TrimLeft(s);
    std::size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1]))
        --n;
    return s.substr(0, n);
}

enum class LineKind { Other, Comment, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;     // section or key name, trimmed
    std::string_view rawValue; // key lines: the trimmed text after the first '='
};

// The returned views point into the given line and become invalid once that line is changed or
// moved.
ParsedLine ParseLine(std::string_view line)
{
    ParsedLine parsed;
    const std::string_view t = TrimLeft(line);
    if (t.empty())
        return parsed;
    if (t.front() == ';') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    if (t.front() == '[') {
        parsed.kind = LineKind::Section;
        const std::string_view inner = t.substr(1);
        // Without a closing bracket find returns npos and the rest of the line becomes the name.
        // Text behind the bracket is ignored: "[ a ] x" names section "a".
        parsed.name = Trim(inner.substr(0, inner.find(']')));
        return parsed;
    }
    // Only the first '=' separates, so "a=b=c" is key "a" with value "b=c". A line without one
    // stays Other and is merely preserved.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(line.substr(0, eq));
    parsed.rawValue = Trim(line.substr(eq + 1));
    return parsed;
}

std::string ReadValue(std::string_view raw)
{
    // One matching pair of quotes is removed, no more. The size test keeps a lone quote from being
    // taken for both ends of a pair.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    // Cut at a character boundary: count lead bytes, not bytes.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls at
        // the lead byte of the first character beyond the limit, so no sequence is split.
        if ((static_cast<unsigned char>(raw[i]) & 0xC0) != 0x80 &&
            ++characters > IniDocument::kMaxValueLength)
            return std::string(raw.substr(0, i));
    }
    return std::string(raw);
}

// Names never hold a line break; edges are trimmed as reading trims them.
std::string CleanName(std::string_view name)
{
    std::string out(Trim(name));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // Trimmed a second time because a line break at either edge has just become a blank: "\nname"
    // turns into " name" and then "name".
    return std::string(Trim(out));
}

// Compacts in one pass and keeps the order. The marks must have one entry per line; the kept != i
// test avoids moving a string onto itself.
void EraseMarked(std::vector<std::string>& lines, const std::vector<bool>& marked)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (marked[i])
            continue;
        if (kept != i)
            lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
}

} // namespace

std::string FoldIniName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // The ASCII shortcut has to give the same result as FoldCase does below 0x80, since its output
    // is compared with names folded either way.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : name)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    utf::ForEachCodePoint(name, [&](char32_t c) { utf::AppendUtf8(out, platform::FoldCase(c)); });
    return out;
}

std::string EncodeIniValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            continue; // CR LF is one break, one space
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    // Tested on the converted text, not the input, because a line break at the edge has become a
    // blank by now.
    const bool losesEdges = !out.empty() && (IsBlank(out.front()) || IsBlank(out.back()));
    const bool losesQuotes =
        out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front();
    // Reading trims blanks and strips one pair of quotes, so an extra pair protects both. The
    // value "x" with its own quotes is stored as ""x"" and reads back with them. Inner quotes need
    // no escaping, as only the outermost pair is looked at.
    if (losesEdges || losesQuotes)
        return '"' + out + '"';
    return out;
}

IniDocument::IniDocument(std::string_view utf8Text)
{
    // Each line is copied into its own string, so the document does not depend on the caller's
    // text afterwards.
    ForEachLine(utf8Text, [this](std::string_view line) { lines_.emplace_back(line); });
    buildIndex();
}

std::string IniDocument::text() const
{
    // The 2 added for each line is its CR LF. The last line gets one too, whatever the source text
    // had there.
    std::size_t size = 0;
    for (const std::string& line : lines_)
        size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (const std::string& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// Rebuilds everything from lines_ alone. Sections lie in file order, each running from its header
// up to but not including the next one; keys before the first header belong to no section and are
// not indexed.
void IniDocument::buildIndex()
{
    sections_.clear();
    firstSection_.clear();
    // Counting the headers first lets both containers be sized once. The test mirrors the one for
    // sections in ParseLine.
    const auto headers =
        static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [](const std::string& line) {
            const std::string_view t = TrimLeft(line);
            return !t.empty() && t.front() == '[';
        }));
    sections_.reserve(headers);
    firstSection_.reserve(headers);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = ParseLine(lines_[i]);
        if (parsed.kind == LineKind::Section) {
            if (!sections_.empty())
                sections_.back().end = i;
            Section section;
            section.foldedName = FoldIniName(parsed.name);
            section.header = i;
            // emplace does not replace an existing entry, so the first section of a name stays the
            // one found, and counts is true for that one only.
            section.counts = firstSection_.emplace(section.foldedName, sections_.size()).second;
            sections_.push_back(std::move(section));
        } else if (parsed.kind == LineKind::Key && !sections_.empty()) {
            Section& section = sections_.back();
            section.lastKey = i - section.header;
            if (section.counts)
                section.keys.emplace(FoldIniName(parsed.name), section.lastKey);
        }
    }
    if (!sections_.empty())
        sections_.back().end = lines_.size();
}

IniDocument::Section* IniDocument::findSection(std::string_view foldedName)
{
    const auto it = firstSection_.find(std::string(foldedName));
    return it == firstSection_.end() ? nullptr : &sections_[it->second];
}

const IniDocument::Section* IniDocument::findSection(std::string_view foldedName) const
{
    // Casting const away is harmless here because the other overload only looks up and changes
    // nothing.
    return const_cast<IniDocument*>(this)->findSection(foldedName);
}

bool IniDocument::sectionExists(std::string_view section) const
{
    const Section* found = findSection(FoldIniName(Trim(section)));
    // A header without a single key line counts as a section that does not exist.
    return found && !found->keys.empty();
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    const Section* found = findSection(FoldIniName(Trim(section)));
    if (!found)
        return std::nullopt;
    const auto it = found->keys.find(FoldIniName(Trim(key)));
    if (it == found->keys.end())
        return std::nullopt;
    return ReadValue(ParseLine(lines_[found->header + it->second]).rawValue);
}

std::vector<std::string> IniDocument::sectionKeys(std::string_view section) const
{
    std::vector<std::string> names;
    const Section* found = findSection(FoldIniName(Trim(section)));
    if (!found)
        return names;
    // Lines behind the last key are blank, comments or other text, so the scan can stop there.
    // Names are returned as the file spells them.
    for (std::size_t offset = 1; offset <= found->lastKey; ++offset) {
        const ParsedLine parsed = ParseLine(lines_[found->header + offset]);
        // The index holds the first line of every name, so a name is new exactly there.
        if (parsed.kind == LineKind::Key && found->keys.at(FoldIniName(parsed.name)) == offset)
            names.emplace_back(parsed.name);
    }
    return names;
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    // Cleaned names are used for both the index and the written line, so a later rebuild finds the
    // same names.
    const std::string sectionName = CleanName(section);
    const std::string keyName = CleanName(key);
    std::string foldedSection = FoldIniName(sectionName);
    std::string foldedKey = FoldIniName(keyName);
    const std::string encoded = EncodeIniValue(value);

    Section* found = findSection(foldedSection);
    if (!found) {
        Section added;
        added.foldedName = std::move(foldedSection);
        added.header = lines_.size();
        added.end = added.header + 2;
        added.lastKey = 1;
        added.counts = true;
        added.keys.emplace(std::move(foldedKey), 1);
        // Must run before push_back, while sections_.size() is still the index the new section
        // will get and foldedName has not been moved away.
        firstSection_.emplace(added.foldedName, sections_.size());
        sections_.push_back(std::move(added));
        lines_.push_back('[' + sectionName + ']');
        lines_.push_back(keyName + '=' + encoded);
        return;
    }
    if (const auto it = found->keys.find(foldedKey); it != found->keys.end()) {
        // The key keeps its spelling in the file.
        std::string& line = lines_[found->header + it->second];
        // The parsed name is a view into this very line, so it is copied into a new string before
        // the line is overwritten.
        line = std::string(ParseLine(line).name) + '=' + encoded;
        return;
    }
    // After the section's last key: the lines behind it are no keys, so no
    // offset of this section moves, only the sections after it.
    const std::size_t at = found->header + found->lastKey + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), keyName + '=' + encoded);
    // Raised first, since the new value is also the offset recorded for the key.
    found->lastKey += 1;
    found->keys.emplace(std::move(foldedKey), found->lastKey);
    found->end += 1;
    // Only header and end are absolute positions and have to shift. firstSection_ holds indices
    // into sections_, which an insertion into an existing section does not change.
    for (Section* later = found + 1; later != sections_.data() + sections_.size(); ++later) {
        later->header += 1;
        later->end += 1;
    }
}

bool IniDocument::removeKey(std::string_view section, std::string_view key)
{
    const std::string foldedSection = FoldIniName(Trim(section));
    const std::string foldedKey = FoldIniName(Trim(key));
    std::vector<bool> remove(lines_.size(), false);
    bool any = false;
    // Sections of the same name that lookups ignore are searched as well; otherwise a duplicate
    // left behind could become the visible value after the rebuild.
    for (const Section& s : sections_) {
        if (s.foldedName != foldedSection)
            continue;
        for (std::size_t i = s.header + 1; i < s.end; ++i) {
            const ParsedLine parsed = ParseLine(lines_[i]);
            if (parsed.kind == LineKind::Key && FoldIniName(parsed.name) == foldedKey)
                remove[i] = any = true;
        }
    }
    if (!any)
        return false;
    EraseMarked(lines_, remove);
    // Erasing can shift headers and offsets anywhere, and a later duplicate section can become the
    // first, so the index is built anew.
    buildIndex();
    return true;
}

bool IniDocument::removeSection(std::string_view section)
{
    const std::string folded = FoldIniName(Trim(section));
    std::vector<bool> remove(lines_.size(), false);
    bool any = false;
    for (const Section& s : sections_) {
        if (s.foldedName != folded)
            continue;
        std::fill(remove.begin() + static_cast<std::ptrdiff_t>(s.header),
                  remove.begin() + static_cast<std::ptrdiff_t>(s.end), true);
        any = true;
    }
    // Nothing matched, so lines and index are left untouched and the caller learns that there is
    // no change.
    if (!any)
        return false;
    EraseMarked(lines_, remove);
    buildIndex();
    return true;
}

} // namespace hb
