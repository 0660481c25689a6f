#include "FuzzChecks.h"
#include "FuzzCommon.h"

#include "base/Errors.h"
#include "base/Utf.h"
#include "config/IniDocument.h"
#include "config/IniFile.h"
#include "config/Notes.h"

#include <array>
#include <map>
#include <optional>
#include <set>

namespace hb::fuzz {

namespace {

using utf::IsValidUtf8;
using utf::Utf16LEToUtf8;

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

} // namespace

// The input: the file's bytes, then from the end a section, a key and a
// value, each preceded (from the end) by its length byte.
std::string CheckIniBytes(std::string_view bytes)
{
    if (std::string problem = CheckNotesBytes(bytes); !problem.empty())
        return "notes: " + problem;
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

namespace {

// Pieces of the hash and IP texts of the notes model: the characters an INI
// file gives a meaning to, blanks and line breaks, the escape sign and
// the prefixes of escaped names, letters in both cases and a Cyrillic one.
constexpr std::array<std::string_view, 20> kNamePieces = {
    "q", "Q", "1", ".", "=", "[", "]", ";", "%", "%h", "%i", " ", "\t", "\r", "\n", "ж", "Ж", "-", "#", "\"",
};
constexpr std::array<std::string_view, 7> kNoteTexts = {
    "", "n", "other note", " spaced ", "a=b", "[s]", "\"q\"",
};

std::string NameFromTail(InputTail& tail)
{
    std::string name;
    for (int n = tail.byte() % 5; n > 0; --n)
        name += kNamePieces[tail.byte() % kNamePieces.size()];
    return name;
}

// Pairs are the same pair when their texts differ only in the case of ASCII
// letters, as INI names compare.
std::string AsciiLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr std::size_t kMaxNotesSteps = 300;

} // namespace

// The input from its end: three hash texts, three IP texts, then one step
// per three bytes (hash, IP, note text; the empty text clears the note).
std::string CheckNotesBytes(std::string_view bytes)
{
    InputTail tail(bytes);
    std::array<std::string, 3> hashes, ips;
    for (std::string& hash : hashes)
        hash = NameFromTail(tail);
    for (std::string& ip : ips)
        ip = NameFromTail(tail);

    const std::string path = WriteScratchFile("notes.ini", "");
    IniFile ini(path, TestCodePagePtr());
    NotesView notes(ini);
    std::map<std::pair<std::string, std::string>, std::string> model;
    auto noteOf = [&](const std::string& hash, const std::string& ip) {
        const auto it = model.find({AsciiLower(hash), AsciiLower(ip)});
        return it == model.end() ? std::string() : it->second;
    };
    // A tree holding every pair once: each hash with one nick and every IP.
    DatabaseTree tree;
    for (const std::string& hash : hashes) {
        const auto hashEntry = tree.append(DatabaseTree::npos, hash);
        const auto nick = tree.append(hashEntry, "nick");
        for (const std::string& ip : ips)
            tree.append(nick, ip);
    }

    auto compare = [&](const NotesView& view, std::size_t step) -> std::string {
        const std::string at = "step " + std::to_string(step) + ": ";
        for (const std::string& hash : hashes) {
            bool hashHasNote = false;
            for (const std::string& ip : ips) {
                const std::string expected = noteOf(hash, ip);
                const std::string shown = view.note(hash, ip);
                if (shown != expected)
                    return at + "the pair [" + Printable(hash) + "] [" + Printable(ip) + "] shows \"" +
                           Printable(shown) + "\", expected \"" + Printable(expected) + "\"";
                hashHasNote = hashHasNote || !expected.empty();
            }
            const DatabaseTree::Index entry =
                static_cast<DatabaseTree::Index>((&hash - hashes.data()) * (ips.size() + 2));
            const NoteColour colour = view.treeEntryColour(tree, entry);
            // Every IP of the model stands under every hash, so a hash with
            // any note is red.
            if ((colour == NoteColour::Red) != hashHasNote)
                return at + "the hash [" + Printable(hash) + "] is coloured wrongly";
        }
        for (const std::string& ip : ips) {
            bool ipHasNote = false;
            for (const auto& [pair, text] : model)
                ipHasNote = ipHasNote || pair.second == AsciiLower(ip);
            const bool blue = view.gridCellColour(2, 1, ip, "") == NoteColour::Blue;
            if (blue != ipHasNote)
                return at + "the IP [" + Printable(ip) +
                       (ipHasNote ? "] has notes but is not blue" : "] has no notes but is blue");
        }
        return {};
    };

    std::size_t step = 0;
    while (tail.rest().size() >= 3 && step < kMaxNotesSteps) {
        const std::string& hash = hashes[tail.byte() % hashes.size()];
        const std::string& ip = ips[tail.byte() % ips.size()];
        const std::string text(kNoteTexts[tail.byte() % kNoteTexts.size()]);
        notes.saveNote(hash, ip, text);
        if (!hash.empty() && !ip.empty()) {
            if (text.empty())
                model.erase({AsciiLower(hash), AsciiLower(ip)});
            else
                model[{AsciiLower(hash), AsciiLower(ip)}] = text;
        }
        if (std::string problem = compare(notes, ++step); !problem.empty())
            return problem;
    }
    // A reader that shares nothing with the writer sees the same.
    IniFile other(path, TestCodePagePtr());
    if (std::string problem = compare(NotesView(other), step); !problem.empty())
        return "a new reader, " + problem;
    // With every note cleared, nothing is left in the file.
    for (const auto& hash : hashes)
        for (const auto& ip : ips)
            notes.saveNote(hash, ip, "");
    const std::string left = ReadScratchFile(path);
    if (!left.empty())
        return "every note cleared, the file still holds \"" + Printable(left) + "\"";
    return {};
}

} // namespace hb::fuzz
