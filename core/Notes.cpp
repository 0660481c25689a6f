/*
 * Keeps notes in an INI file and derives display colours from them. A note is stored twice, under
 * section hash with key ip and under section ip with key hash, so it can be found from either
 * side. Colour queries go through memos of which sections and keys exist, checked against the
 * file's stamp first, while reading and saving notes ask the INI object directly. Saving ends by
 * dropping the memos.
 */
#include "Notes.h"

#include "Errors.h"
#include "IniFile.h"

#include <sys/stat.h>

namespace hb {

namespace {

// Enough for every entry of many screens; past it the memo starts afresh
// rather than grow with every entry ever drawn.
constexpr std::size_t kMemoLimit = 1u << 20;

} // namespace

NotesView::NotesView(IniFile& ini) : ini_(ini) {}

// Line breaks and NULs each become one space, so the value stays on a single INI line and keeps
// its length.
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
    FileStamp now;
    struct stat st {};
    if (::stat(ini_.path().c_str(), &st) == 0) {
        now.exists = true;
        now.device = static_cast<std::uint64_t>(st.st_dev);
        now.inode = static_cast<std::uint64_t>(st.st_ino);
        now.size = static_cast<std::uint64_t>(st.st_size);
        now.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        now.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    }
    // The limit counts both memos together. forget() also clears stampValid_, so it has to run
    // before the new stamp is marked valid.
    if (!stampValid_ || !(now == stamp_) || sections_.size() + keys_.size() > kMemoLimit) {
        forget();
        stamp_ = now;
        stampValid_ = true;
    }
}

void NotesView::forget() const
{
    sections_.clear();
    keys_.clear();
    stampValid_ = false;
}

bool NotesView::cachedSection(std::string_view section) const
{
    if (auto it = sections_.find(section); it != sections_.end())
        return it->second;
    // A negative answer is remembered too, so entries without notes do not ask the INI object
    // again.
    const bool exists = ini_.sectionExists(section);
    sections_.emplace(std::string(section), exists);
    return exists;
}

bool NotesView::cachedKey(std::string_view section, std::string_view key) const
{
    // Section and key joined by a byte no INI name can hold (names are single
    // lines without NUL).
    keyBuffer_.assign(section);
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

bool NotesView::keyExists(std::string_view section, std::string_view key) const
{
    refresh();
    return cachedKey(section, key);
}

// The hash section wins whenever its key exists, even with an empty value; the ip section is read
// only when that key is absent.
std::string NotesView::note(std::string_view hash, std::string_view ip) const
{
    if (ini_.valueExists(hash, ip))
        return ini_.readString(hash, ip, "");
    return ini_.readString(ip, hash, "");
}

void NotesView::saveNote(std::string_view hash, std::string_view ip, std::string_view text)
{
    if (hash.empty() || ip.empty())
        return;
    // The destructor runs on each later return and when a write throws, so a save that stops
    // halfway cannot leave outdated answers in the memos.
    struct Forget {
        const NotesView& view;
        ~Forget() { view.forget(); }
    } forgetAfterwards{*this};

    const std::string value = NoteValue(text);
    const bool hashHalf = ini_.valueExists(hash, ip);
    const bool ipHalf = ini_.valueExists(ip, hash);
    if (!value.empty()) {
        // Writing is skipped only when both halves already hold this value; if one is missing or
        // differs, both are written again.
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
    // One stamp check serves the whole entry: the loops below use the cached lookups directly,
    // which avoids a stat call for each IP.
    refresh();
    const std::string_view text = tree.text(entry);
    // Red needs a key in the entry's own section, so without the section
    // there is nothing more to look at.
    if (!cachedSection(text))
        return NoteColour::Normal;
    if (level == 0) {
        for (auto nick = tree.firstChild(entry); nick != DatabaseTree::npos; nick = tree.nextSibling(nick))
            for (auto ip = tree.firstChild(nick); ip != DatabaseTree::npos; ip = tree.nextSibling(ip))
                if (cachedKey(text, tree.text(ip)))
                    return NoteColour::Red;
        return NoteColour::Blue;
    }
    // Two steps up from a level 2 entry is its level 0 entry, whose text is the key looked up in
    // this entry's section.
    const auto hash = tree.parent(tree.parent(entry));
    return cachedKey(text, tree.text(hash)) ? NoteColour::Red : NoteColour::Blue;
}

NoteColour NotesView::gridCellColour(int column, int row, std::string_view ip,
                                     std::string_view noteText) const
{
    // Red is tested first and so wins over blue. Row 0 never turns red, but its column 2 can still
    // be blue.
    if (row > 0 && !noteText.empty())
        return NoteColour::Red;
    if (column == 2 && sectionExists(ip))
        return NoteColour::Blue;
    return NoteColour::Normal;
}

} // namespace hb
