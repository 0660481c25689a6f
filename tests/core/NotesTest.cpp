/*
 * Checks that a note tied to a hash and an IP is kept in an INI file as two mirrored halves, key
 * IP in the hash's section and key hash in the IP's section, and that colours for tree entries and
 * grid cells follow from those sections. The fixture joins a NotesView and an IniFile to one path
 * in a temporary folder. Tests write through the view or put raw bytes in place, then read back
 * through the view, through a newly opened IniFile, or as bytes. The newly opened reader matters
 * because it shows what reached the disk rather than what the view remembers.
 */
#include "config/Notes.h"
#include "TempDir.h"
#include "base/Errors.h"
#include "config/IniFile.h"
#include "store/Database.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hb::NoteColour;

// GoogleTest builds a new fixture object for each test, so no notes pass from one test to the
// next. Members are destroyed in reverse order: the view goes first, then the INI file it was
// built on, and the folder last.
class NotesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Just the path is set here. The file does not exist until a test writes it, and
        // RowWithoutHashOrIpWritesNothing depends on that.
        path_ = dir_.file("notes.ini");
        codePage_ = hb::CodePage::Get("windows-1251");
        ini_ = std::make_unique<hb::IniFile>(path_, codePage_);
        notes_ = std::make_unique<hb::NotesView>(*ini_);
    }
    // The faults are set through a free function and would outlive the test object. TearDown also
    // runs after a failed assertion or an exception, so a test that stops early cannot make the
    // writes of later tests fail.
    void TearDown() override { hb::SetSafeWriteFaultsForTesting({}); }

    void writeRaw(const std::string& bytes) { dir_.write("notes.ini", bytes); }
    std::string readRaw() const { return ReadBytes(path_); }
    // What a fresh reader of the file sees, sharing nothing with the view.
    std::string fresh(std::string_view section, std::string_view key) const
    {
        return hb::IniFile(path_, codePage_).readString(section, key, "<none>");
    }
    bool freshSection(std::string_view section) const
    {
        return hb::IniFile(path_, codePage_).sectionExists(section);
    }

    TempDir dir_;
    std::string path_;
    std::shared_ptr<const hb::CodePage> codePage_;
    std::unique_ptr<hb::IniFile> ini_;
    std::unique_ptr<hb::NotesView> notes_;
};

const char* const kHash1 = "0123456789abcdef0123456789abcdef";
const char* const kHash2 = "fedcba9876543210fedcba9876543210";

// Walks one IP through its life: one note, a changed note, a second hash, then clearing the notes
// one at a time.
TEST_F(NotesTest, SavingWritesBothHalvesAndClearingRemovesThemWithEmptySections)
{
    notes_->saveNote(kHash1, "1.1.1.1", "first");
    EXPECT_EQ(fresh(kHash1, "1.1.1.1"), "first");
    EXPECT_EQ(fresh("1.1.1.1", kHash1), "first");

    notes_->saveNote(kHash1, "1.1.1.1", "changed");
    notes_->saveNote(kHash2, "1.1.1.1", "other hash");
    EXPECT_EQ(fresh(kHash1, "1.1.1.1"), "changed");
    EXPECT_EQ(fresh("1.1.1.1", kHash1), "changed");
    // Two keys, not three: the second save for kHash1 replaced its key, and the save for kHash2
    // added one.
    EXPECT_EQ(hb::IniFile(path_, codePage_).readSectionKeys("1.1.1.1").size(), 2u);

    notes_->saveNote(kHash1, "1.1.1.1", "");
    EXPECT_EQ(fresh(kHash1, "1.1.1.1"), "<none>");
    EXPECT_EQ(fresh("1.1.1.1", kHash1), "<none>");
    EXPECT_EQ(fresh("1.1.1.1", kHash2), "other hash");
    EXPECT_EQ(readRaw().find(std::string("[") + kHash1 + "]"), std::string::npos) << readRaw();

    notes_->saveNote(kHash2, "1.1.1.1", "");
    // With the last note gone no section is left, so not even one opening bracket may remain in
    // the file.
    EXPECT_EQ(readRaw().find('['), std::string::npos) << readRaw();
}

TEST_F(NotesTest, RowWithoutHashOrIpWritesNothing)
{
    // Each half needs one text as its section name and the other as its key name, so a row lacking
    // either cannot be stored. The file must not even be created.
    notes_->saveNote("", "1.1.1.1", "text");
    notes_->saveNote(kHash1, "", "text");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(NotesTest, NoteTextComesBackUnchanged)
{
    // Texts an INI reader could damage: enclosing quotes and outer blanks that might be stripped,
    // an equals sign or semicolon that might split the line, Cyrillic that must pass through the
    // code page, and one long value.
    const std::string texts[] = {
        "Читер, бан; см. \"лог\" = 3 дня", "\"quoted\"",           "'single'", "  spaced  ",
        "a=b=c ; not a comment",           std::string(2047, 'x'),
    };
    for (const std::string& text : texts) {
        notes_->saveNote(kHash1, "2.2.2.2", text);
        EXPECT_EQ(notes_->note(kHash1, "2.2.2.2"), text);
        // Reads the IP half from disk, whereas the line above asks the view with the hash first.
        EXPECT_EQ(fresh("2.2.2.2", kHash1), text);
    }
    // A value is one line: a pasted line break must not start a key of its own.
    notes_->saveNote(kHash1, "2.2.2.2", "one\r\n[x]\nkey=v");
    // Every line break character becomes one space: CR LF after "one" gives two spaces, and the
    // lone LF after "[x]" gives one.
    EXPECT_EQ(fresh(kHash1, "2.2.2.2"), "one  [x] key=v");
    EXPECT_FALSE(freshSection("x"));
}

TEST_F(NotesTest, NoteShowsTheSurvivingHalfOfABrokenPair)
{
    writeRaw(std::string("[5.5.5.5]\r\n") + kHash1 + "=only the IP half\r\n");
    EXPECT_EQ(notes_->note(kHash1, "5.5.5.5"), "only the IP half");
    // The fallback to the IP's section still looks for the hash asked about. Another hash's note
    // there does not count.
    EXPECT_EQ(notes_->note(kHash2, "5.5.5.5"), "");
    // Saving what the cell showed mends the pair instead of dropping it.
    notes_->saveNote(kHash1, "5.5.5.5", "only the IP half");
    // Looks at the hash half, the one that was missing from the raw file.
    EXPECT_EQ(fresh(kHash1, "5.5.5.5"), "only the IP half");
}

TEST_F(NotesTest, FailedWriteThrowsAndLeavesTheFileAsItWas)
{
    notes_->saveNote(kHash1, "1.1.1.1", "kept");
    const std::string before = readRaw();
    // Root ignores file modes, so the write is made to fail where it reaches the disk.
    hb::SafeWriteFaults faults;
    // The hook's return value stands for the error of the write, so every save fails as if
    // permission were denied.
    faults.beforeWrite = [](std::size_t) { return EACCES; };
    hb::SetSafeWriteFaultsForTesting(faults);
    // Both changing and clearing a note must report the failure. A silent return reaches
    // ADD_FAILURE.
    for (const char* text : {"new text", ""}) {
        try {
            notes_->saveNote(kHash1, "1.1.1.1", text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const hb::IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path_);
        }
    }
    hb::SetSafeWriteFaultsForTesting({});
    // Comparing whole files also catches a save that stored one half of the pair before it failed.
    EXPECT_EQ(readRaw(), before);
}

TEST_F(NotesTest, HandEditedFileKeepsEveryNoteThroughASave)
{
    const std::string longValue(5000, 'L');
    // CR LF, windows-1251 Cyrillic, a duplicate section, a missing half, a long value.
    writeRaw(std::string("[") + kHash1 + "]\r\n1.1.1.1=\xE7\xE0\xEC\xE5\xF2\xEA\xE0\r\n" + "[1.1.1.1]\r\n" +
             kHash1 + "=\xE7\xE0\xEC\xE5\xF2\xEA\xE0\r\n" + "[" + kHash1 + "]\r\n3.3.3.3=second copy\r\n" +
             "[4.4.4.4]\r\n" + kHash2 + "=half\r\n" + "[9.9.9.9]\r\nlong=" + longValue + "\r\n");
    // The seven windows-1251 bytes E7 E0 EC E5 F2 EA E0 come back as the UTF-8 word in this
    // source.
    EXPECT_EQ(notes_->note(kHash1, "1.1.1.1"), "заметка");
    EXPECT_EQ(notes_->note(kHash2, "4.4.4.4"), "half");

    // Saves an unrelated pair, so that everything already in the file has to survive the rewrite.
    notes_->saveNote(kHash2, "7.7.7.7", "new");
    EXPECT_EQ(fresh(kHash1, "1.1.1.1"), "заметка");
    EXPECT_EQ(fresh("1.1.1.1", kHash1), "заметка");
    EXPECT_EQ(fresh("4.4.4.4", kHash2), "half");
    EXPECT_EQ(fresh(kHash2, "7.7.7.7"), "new");
    // Looked up in the raw bytes, because a lookup by key need not reach the second [kHash1]
    // section.
    EXPECT_NE(readRaw().find(longValue), std::string::npos);
    EXPECT_NE(readRaw().find("second copy"), std::string::npos);
}

TEST_F(NotesTest, PlainHashesAndIpsStandInTheFileAsTheyAre)
{
    notes_->saveNote(kHash1, "10.0.0.255", "plain");
    // Pins the exact layout: hash section first, then IP section, CR LF ends, no blank line
    // between, and neither text altered.
    EXPECT_EQ(readRaw(), std::string("[") + kHash1 + "]\r\n10.0.0.255=plain\r\n[10.0.0.255]\r\n" + kHash1 +
                             "=plain\r\n");
    // A file written by hand, or by an earlier version, keeps working.
    writeRaw(std::string("[") + kHash2 + "]\r\n1.2.3.4=old\r\n");
    EXPECT_EQ(notes_->note(kHash2, "1.2.3.4"), "old");
}

// Texts a database edited by hand can hold as a hash or an IP: each would
// otherwise turn into another section, another key or a comment, or meet a
// text of the other kind.
TEST_F(NotesTest, EveryPairKeepsItsOwnNoteWhateverItsTexts)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"q", "evil"},       {"q=evil", "1.1.1.1"}, {kHash1, "1.1.1.1"},   {"[1.1.1.1]", kHash1},
        {";q", "1.1.1.1"},   {"q", ";1.1.1.1"},     {" q ", "1.1.1.1"},    {"q", "1.1.1.1 "},
        {"1.1.1.1", kHash1}, {"%hq", "1.1.1.1"},    {"q", "%i1.1.1.1"},    {"q]", "[x"},
        {"хеш", "1.1.1.1"},  {"q\tz", "1.1.1.1"},   {"q", "1.1.1.1=evil"}, {"q", "1.1.1.1"},
        {"q%3d", "1.1.1.1"}, {"evil", "q"},         {"1.1.1.1", "q"},      {"q", "2.2.2.2]"},
    };
    auto noteFor = [](std::size_t i) { return "note " + std::to_string(i); };
    // All pairs are saved before any is read, so a pair that overwrites another shows up as a
    // wrong number in the note.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        notes_->saveNote(pairs[i].first, pairs[i].second, noteFor(i));
    // The first pass asks the view that did the saving, the second a view that knows just the
    // file.
    for (const bool freshView : {false, true}) {
        hb::IniFile ini(path_, codePage_);
        hb::NotesView other(ini);
        const hb::NotesView& view = freshView ? other : *notes_;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            EXPECT_EQ(view.note(pairs[i].first, pairs[i].second), noteFor(i))
                << "[" << pairs[i].first << "] [" << pairs[i].second << "]";
        // Pairs never given a note show none.
        EXPECT_EQ(view.note("q", "1.1.1.2"), "");
        EXPECT_EQ(view.note("evil", "1.1.1.1"), "");
        EXPECT_EQ(view.note(kHash1, "q=evil"), "");
    }
    // Clearing every note leaves nothing behind.
    for (const auto& [hash, ip] : pairs)
        notes_->saveNote(hash, ip, "");
    EXPECT_EQ(readRaw(), "");
}

TEST_F(NotesTest, ColoursAskAboutTheEntrysOwnName)
{
    // A hash that reads like an IP and an IP that reads like a section header.
    const hb::DatabaseTree tree = hb::ParseDatabaseText("1.1.1.1\n\ta\n\t\t[2.2.2.2]\n"
                                                        "h\n\tb\n\t\t1.1.1.1\n");
    notes_->saveNote("1.1.1.1", "[2.2.2.2]", "odd pair");
    EXPECT_EQ(notes_->treeEntryColour(tree, 0), NoteColour::Red);
    EXPECT_EQ(notes_->treeEntryColour(tree, 2), NoteColour::Red);
    EXPECT_EQ(notes_->treeEntryColour(tree, 3), NoteColour::Normal);
    EXPECT_EQ(notes_->treeEntryColour(tree, 5), NoteColour::Normal);
    EXPECT_EQ(notes_->gridCellColour(2, 1, "1.1.1.1", ""), NoteColour::Normal);
    EXPECT_EQ(notes_->gridCellColour(2, 1, "[2.2.2.2]", ""), NoteColour::Blue);
}

// A note on (H1, 1.1.1.1); 2.2.2.2 has a note with another hash; H3's only
// note names an IP it does not hold; 5.5.5.5 keeps only its half of a note
// with H4.
const char* const kColourNotes = "[H1]\n1.1.1.1=n1\n"
                                 "[1.1.1.1]\nH1=n1\n"
                                 "[2.2.2.2]\nHX=elsewhere\n"
                                 "[HX]\n2.2.2.2=elsewhere\n"
                                 "[H3]\n9.9.9.9=gone\n"
                                 "[9.9.9.9]\nH3=gone\n"
                                 "[5.5.5.5]\nH4=half\n"
                                 "[empty]\n";

// The trailing numbers are the indices the colour tests use. Tabs give the level: none for a hash,
// one for a nick, two for an IP.
const char* const kColourTree = "H1\n"          // 0
                                "\ta\n"         // 1
                                "\t\t3.3.3.3\n" // 2
                                "\t\t1.1.1.1\n" // 3
                                "\tb\n"         // 4
                                "\t\t2.2.2.2\n" // 5
                                "H2\n"          // 6
                                "\tc\n"         // 7
                                "\t\t1.1.1.1\n" // 8
                                "H3\n"          // 9
                                "\td\n"         // 10
                                "\t\t4.4.4.4\n" // 11
                                "H4\n"          // 12
                                "\te\n"         // 13
                                "\t\t5.5.5.5\n" // 14
                                "empty\n";      // 15

TEST_F(NotesTest, TreeEntryColours)
{
    writeRaw(kColourNotes);
    const hb::DatabaseTree tree = hb::ParseDatabaseText(kColourTree);
    // An IP is Red when it has a note with the hash above it (3, and 14 through its half alone)
    // and Blue when its notes are with other hashes (5, 8). A hash is Red when an IP it holds is
    // noted in its section (0) and Blue when its section names just IPs it lacks (9). H4 (12)
    // stays Normal because its note exists only in the IP half, and a section without keys (15)
    // colours nothing. Nicks stay Normal.
    const NoteColour expected[] = {
        NoteColour::Red,    NoteColour::Normal, NoteColour::Normal, NoteColour::Red,
        NoteColour::Normal, NoteColour::Blue,   NoteColour::Normal, NoteColour::Normal,
        NoteColour::Blue,   NoteColour::Blue,   NoteColour::Normal, NoteColour::Normal,
        NoteColour::Normal, NoteColour::Normal, NoteColour::Red,    NoteColour::Normal,
    };
    // Must stop the test on a mismatch, since the loop below indexes expected by tree position.
    ASSERT_EQ(tree.size(), std::size(expected));
    for (hb::DatabaseTree::Index i = 0; i < tree.size(); ++i)
        EXPECT_EQ(notes_->treeEntryColour(tree, i), expected[i]) << i << " " << tree.text(i);
}

TEST_F(NotesTest, ColoursFollowTheFileAtOnce)
{
    const hb::DatabaseTree tree = hb::ParseDatabaseText(kColourTree);
    EXPECT_EQ(notes_->treeEntryColour(tree, 6), NoteColour::Normal);
    notes_->saveNote("H2", "1.1.1.1", "now");
    EXPECT_EQ(notes_->treeEntryColour(tree, 6), NoteColour::Red);
    // Entry 3 is the same IP under H1. The note belongs to H2, so here it is Blue, not Red.
    EXPECT_EQ(notes_->treeEntryColour(tree, 3), NoteColour::Blue);

    // Another writer changes the file behind the view's back.
    hb::IniFile other(path_, codePage_);
    other.writeString("H1", "3.3.3.3", "x");
    EXPECT_EQ(notes_->treeEntryColour(tree, 0), NoteColour::Red);
    other.deleteKey("1.1.1.1", "H2");
    other.deleteKey("H2", "1.1.1.1");
    EXPECT_EQ(notes_->treeEntryColour(tree, 6), NoteColour::Normal);
    EXPECT_EQ(notes_->treeEntryColour(tree, 8), NoteColour::Normal);
}

TEST_F(NotesTest, GridCellColours)
{
    writeRaw(kColourNotes);
    struct Case {
        int column, row;
        const char* ip;
        const char* note;
        NoteColour expected;
    };
    // A row with note text is Red even for an IP unknown to the file. Without text, column 2 is
    // Blue when the IP has notes, while column 1 stays Normal. Row 0 is the heading, so its
    // non-empty text in the note column gives no colour.
    const Case cases[] = {
        {2, 1, "2.2.2.2", "", NoteColour::Blue},   {1, 1, "2.2.2.2", "", NoteColour::Normal},
        {2, 1, "3.3.3.3", "", NoteColour::Normal}, {0, 1, "3.3.3.3", "n", NoteColour::Red},
        {2, 1, "1.1.1.1", "n1", NoteColour::Red},  {3, 0, "IP", "Примечания", NoteColour::Normal},
        {2, 1, "empty", "", NoteColour::Normal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notes_->gridCellColour(c.column, c.row, c.ip, c.note), c.expected)
            << c.column << "," << c.row << " " << c.ip;
}

} // namespace
