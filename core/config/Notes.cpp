/*
 * Maps hash and IP texts to INI names, answers whether notes exist for them, stores each note
 * under both names and picks display colours. Yes/no answers are kept in two maps that hold only
 * as long as the file's stamp; refresh() must run before cachedSection() or cachedKey(), which do
 * not check the stamp themselves. Note texts are not kept there: note() and saveNote() ask the
 * IniFile directly. The lookups share mutable name buffers, so a view returned by NoteName() lasts
 * only until its buffer is used again.
 */
#include "config/Notes.h"

#include "base/Errors.h"
#include "base/Platform.h"
#include "config/IniFile.h"

namespace hb {

namespace {

// Enough for every entry of many screens; past it the memo starts afresh
// rather than grow with every entry ever drawn.
constexpr std::size_t kMemoLimit = 1u << 20;

enum class NameKind { Hash, Ip };

// Explicit ASCII ranges do not depend on the locale, and every byte of a multi-byte UTF-8
// character fails them.
bool PlainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The text itself when it may stand as it is; otherwise its escaped form,
// built in buffer.
std::string_view NoteName(NameKind kind, std::string_view text, std::string& buffer)
{
    bool plain = !text.empty();
    bool dotted = false;
    for (const char c : text) {
        if (c == '.')
            dotted = true;
        else if (!PlainByte(c))
            plain = false;
    }
    // The dot keeps the two kinds apart: "a.b" stands as it is for an IP but becomes "%ha.b" for a
    // hash, and "ab" as an IP becomes "%iab". An empty text gives the bare prefix.
    if (plain && dotted == (kind == NameKind::Ip))
        return text;
    static constexpr char kHex[] = "0123456789abcdef";
    buffer.assign(kind == NameKind::Hash ? "%h" : "%i");
    for (const char c : text) {
        if (PlainByte(c) || c == '.') {
            buffer.push_back(c);
        } else {
            // A plain char may be negative, which would index kHex out of bounds. '=' is 0x3D and
            // gives "%3d"; '%' itself gives "%25", so no text can imitate an escaped name.
            const auto byte = static_cast<unsigned char>(c);
            buffer.push_back('%');
            buffer.push_back(kHex[byte >> 4]);
            buffer.push_back(kHex[byte & 0xF]);
        }
    }
    return buffer;
}

} // namespace

std::string NoteHashName(std::string_view hash)
{
    std::string buffer;
    // The view may point into the local buffer, so it is copied before the buffer goes.
    return std::string(NoteName(NameKind::Hash, hash, buffer));
}

std::string NoteIpName(std::string_view ip)
{
    std::string buffer;
    return std::string(NoteName(NameKind::Ip, ip, buffer));
}

// Only a reference is held: the IniFile must outlive the view.
NotesView::NotesView(IniFile& ini) : ini_(ini) {}

// Replaces byte for byte, so the length stays and CR LF becomes two spaces. A text of line breaks
// alone therefore ends up as blanks, not empty, and saveNote() stores it instead of removing the
// note.
std::string NotesView::NoteValue(std::string_view text)
{
    std::string value(text);
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return value;
}

void NotesView::refresh() const
{
    // For a missing file this stays at its defaults, so repeated lookups without a file still
    // match the stamp and keep their answers.
    FileStamp now;
    const platform::FileInfo info = platform::Stat(ini_.path());
    if (info.kind != platform::FileKind::Missing) {
        now.exists = true;
        now.device = info.stamp.device;
        now.inode = info.stamp.inode;
        now.size = info.stamp.size;
        now.mtimeSec = info.stamp.modifiedNanoseconds / 1000000000;
        now.mtimeNsec = info.stamp.modifiedNanoseconds % 1000000000;
    }
    // The limit is tested only here, before the lookups of a call, so one branch with many IPs can
    // pass it until the next call.
    if (!stampValid_ || !(now == stamp_) || sections_.size() + keys_.size() > kMemoLimit) {
        forget();
        stamp_ = now;
        stampValid_ = true;
    }
}

// Clearing stampValid_ makes the next refresh() start afresh even when the file's stamp looks
// unchanged.
void NotesView::forget() const
{
    sections_.clear();
    keys_.clear();
    stampValid_ = false;
}

// Absent sections are remembered too. The map is case-sensitive though INI names are not: another
// spelling merely gets an entry of its own with the same answer.
bool NotesView::cachedSection(std::string_view section) const
{
    if (auto it = sections_.find(section); it != sections_.end())
        return it->second;
    const bool exists = ini_.sectionExists(section);
    sections_.emplace(std::string(section), exists);
    return exists;
}

bool NotesView::cachedKey(std::string_view section, std::string_view key) const
{
    // Section and key joined by a byte no INI name can hold (names are single
    // lines without NUL).
    keyBuffer_.assign(section);
    // Without the separator, section "ab" with key "c" and section "a" with key "bc" would share
    // one entry.
    keyBuffer_.push_back('\0');
    keyBuffer_.append(key);
    if (auto it = keys_.find(std::string_view(keyBuffer_)); it != keys_.end())
        return it->second;
    const bool exists = ini_.valueExists(section, key);
    keys_.emplace(keyBuffer_, exists);
    return exists;
}

bool NotesView::sectionExists(std::string_view section) const
{
    refresh();
    return cachedSection(section);
}

bool NotesView::hashHasNotes(std::string_view hash) const
{
    return sectionExists(NoteName(NameKind::Hash, hash, hashName_));
}

bool NotesView::ipHasNotes(std::string_view ip) const
{
    return sectionExists(NoteName(NameKind::Ip, ip, ipName_));
}

std::string NotesView::note(std::string_view hashText, std::string_view ipText) const
{
    // Two separate buffers, because both names are in use at once.
    const std::string_view hash = NoteName(NameKind::Hash, hashText, hashName_);
    const std::string_view ip = NoteName(NameKind::Ip, ipText, ipName_);
    if (ini_.valueExists(hash, ip))
        return ini_.readString(hash, ip, "");
    return ini_.readString(ip, hash, "");
}

void NotesView::saveNote(std::string_view hashText, std::string_view ipText, std::string_view text)
{
    if (hashText.empty() || ipText.empty())
        return;
    const std::string hash = NoteHashName(hashText);
    const std::string ip = NoteIpName(ipText);
    // The destructor runs on every way out, exceptions included, so no answer from before a write
    // outlives it.
    struct Forget {
        const NotesView& view;
        ~Forget() { view.forget(); }
    } forgetAfterwards{*this};

    const std::string value = NoteValue(text);
    const bool hashHalf = ini_.valueExists(hash, ip);
    const bool ipHalf = ini_.valueExists(ip, hash);
    if (!value.empty()) {
        // Each write goes to the file at once, so this saves two writes. A missing or differing
        // half fails the test, and both are then written, which repairs a one-sided note.
        if (hashHalf && ipHalf && ini_.readString(hash, ip, "") == value &&
            ini_.readString(ip, hash, "") == value)
            return;
        ini_.writeString(hash, ip, value);
        ini_.writeString(ip, hash, value);
        return;
    }
    if (!hashHalf && !ipHalf)
        return;
    // A failed removal is reported like a failed write: the note would
    // otherwise come back at the next refill with no word why.
    if (hashHalf)
        ini_.deleteKey(hash, ip);
    if (ipHalf)
        ini_.deleteKey(ip, hash);
    // False here means that no key is left, though the header and comment lines may still stand;
    // erasing takes those along.
    if (!ini_.sectionExists(hash))
        ini_.eraseSection(hash);
    if (!ini_.sectionExists(ip))
        ini_.eraseSection(ip);
}

NoteColour NotesView::treeEntryColour(const DatabaseTree& tree, DatabaseTree::Index entry) const
{
    if (entry >= tree.size())
        return NoteColour::Normal;
    const std::uint32_t level = tree.level(entry);
    if (level != 0 && level != 2)
        return NoteColour::Normal;
    refresh();
    // Red needs a key in the entry's own section, so without the section
    // there is nothing more to look at.
    if (level == 0) {
        // This view may point into hashName_ and stays in use through the loops below, which
        // overwrite only ipName_.
        const std::string_view hash = NoteName(NameKind::Hash, tree.text(entry), hashName_);
        if (!cachedSection(hash))
            return NoteColour::Normal;
        // Hash, nick and IP are levels 0, 1 and 2. The first IP with a note settles the colour and
        // ends the walk.
        for (auto nick = tree.firstChild(entry); nick != DatabaseTree::npos; nick = tree.nextSibling(nick))
            for (auto ip = tree.firstChild(nick); ip != DatabaseTree::npos; ip = tree.nextSibling(ip))
                if (cachedKey(hash, NoteName(NameKind::Ip, tree.text(ip), ipName_)))
                    return NoteColour::Red;
        return NoteColour::Blue;
    }
    const std::string_view ip = NoteName(NameKind::Ip, tree.text(entry), ipName_);
    if (!cachedSection(ip))
        return NoteColour::Normal;
    // From an IP at level 2, two steps up lead past the nick to the hash at level 0.
    const auto hash = tree.parent(tree.parent(entry));
    return cachedKey(ip, NoteName(NameKind::Hash, tree.text(hash), hashName_)) ? NoteColour::Red
                                                                               : NoteColour::Blue;
}

NoteColour NotesView::gridCellColour(int column, int row, std::string_view ip,
                                     std::string_view noteText) const
{
    // Tested first, so red wins over blue in the IP column; row 0 is never red, whatever its note
    // text.
    if (row > 0 && !noteText.empty())
        return NoteColour::Red;
    if (column == 2 && ipHasNotes(ip))
        return NoteColour::Blue;
    return NoteColour::Normal;
}

} // namespace hb
