/*
 * Drives hb::IniFile against real files in a temporary folder. A test puts exact bytes on disk
 * with WriteBytes, opens an IniFile with the windows-1251 code page, then checks what it reads or
 * compares the whole file after a change. Writes are often checked twice, through the object that
 * made them and through a second one that knows nothing but the file. Failures come from two
 * sources: a process-wide fault hook held by FailingWrites, and the file system itself through
 * folders and permission bits.
 */
#include "config/IniFile.h"
#include "TempDir.h"
#include "base/Errors.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF, lone LF and zero bytes exactly as given, and trunc drops longer old
// content. The stream closes on return, so the bytes are in the file before the caller opens it
// again.
void WriteBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Puts the FF FE mark first, then each code unit low byte first: "П" is U+041F and becomes 1F 04.
// It works on units, not characters, so a surrogate pair passes through as two units in their
// order.
std::string Utf16LE(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The code page handed to IniFile throughout these tests. It decides how bytes are read when the
// file has no mark and is not valid UTF-8.
std::shared_ptr<const hb::CodePage> Windows1251()
{
    return hb::CodePage::Get("windows-1251");
}

// Repeats bytes, not characters: "ж" takes two bytes in UTF-8, so 3000 of them make 6000 bytes. A
// count of zero or less gives an empty string.
std::string Repeat(std::string_view piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Makes SafeWriteFile fail for as long as it lives.
class FailingWrites {
  public:
    FailingWrites()
    {
        hb::SafeWriteFaults faults;
        // The error is returned before the new file takes the place of the old one, so the target
        // on disk must still hold its former bytes.
        faults.beforeRename = [] { return EIO; };
        hb::SetSafeWriteFaultsForTesting(faults);
    }
    // Clears the hook altogether instead of restoring an earlier one, so two nested guards would
    // both end with the inner one. Without this, later tests would fail on every write that
    // reaches the hook.
    ~FailingWrites() { hb::SetSafeWriteFaultsForTesting({}); }
};

// A fresh fixture is built for each test, so no test sees files left by another.
class IniFileTest : public ::testing::Test {
  protected:
    TempDir folder;
    // Must stay declared after folder, because members are initialised in order and this one asks
    // folder for its name.
    std::string path = folder.file("test.ini");
};

TEST_F(IniFileTest, ReadsValuesByTheProfileRules)
{
    // Longer than the 2047 characters a read returns. As each letter is two bytes, the expected
    // result is 4094 bytes long, which tells a limit on characters from a limit on bytes.
    const std::string longCyrillic = Repeat("ж", 3000);
    struct Case {
        const char* name;
        std::string file;
        const char* section;
        const char* key;
        std::optional<std::string> expected; // nullopt: the key is missing
    };
    const Case cases[] = {
        {"plain", "[a]\r\nk=v\r\n", "a", "k", "v"},
        {"ASCII names ignore case", "[BaseSet]\r\nOpenFile=x\r\n", "BASESET", "openfile", "x"},
        {"Cyrillic names ignore case", "[Хеш]\r\nКлюч=да\r\n", "хЕШ", "КЛЮЧ", "да"},
        {"blanks around names and values", "  [ a ]\t\r\n \t k \t=  v w \t\r\n", "a", "k", "v w"},
        {"outer double quotes go", "[a]\r\nk= \" v \" \r\n", "a", "k", " v "},
        {"outer single quotes go", "[a]\r\nk='v'\r\n", "a", "k", "v"},
        {"only one pair of quotes goes", "[a]\r\nk=\"\"v\"\"\r\n", "a", "k", "\"v\""},
        {"unmatched quotes stay", "[a]\r\nk=\"v'\r\n", "a", "k", "\"v'"},
        {"a lone quote stays", "[a]\r\nk=\"\r\n", "a", "k", "\""},
        {"special characters are plain", "[a]\r\nk=C:\\d\\x;y#z, a=b @c\r\n", "a", "k",
         "C:\\d\\x;y#z, a=b @c"},
        {"comment line", "[a]\r\n;k=1\r\n", "a", "k", std::nullopt},
        {"indented comment line", "[a]\r\n \t;k=1\r\n", "a", "k", std::nullopt},
        {"line without '=' is no key", "[a]\r\nk\r\n", "a", "k", std::nullopt},
        {"first section counts", "[a]\r\nk=1\r\n[b]\r\n[A]\r\nk=2\r\nj=3\r\n", "a", "k", "1"},
        {"a key of a later duplicate section is unseen", "[a]\r\nk=1\r\n[A]\r\nj=3\r\n", "a", "j",
         std::nullopt},
        {"first key counts", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "1"},
        {"empty value is no default", "[a]\r\nk=\r\n", "a", "k", ""},
        {"missing key", "[a]\r\nk=1\r\n", "a", "j", std::nullopt},
        {"missing section", "[a]\r\nk=1\r\n", "b", "k", std::nullopt},
        {"key before every section belongs to none", "k=1\r\n[a]\r\n", "a", "k", std::nullopt},
        {"LF and CR line ends", "[a]\nk=1\rj=2", "a", "j", "2"},
        {"text after the header's bracket", "[a] ; old\r\nk=1\r\n", "a", "k", "1"},
        {"empty section and key names", "[]\r\n=v\r\n", "", "", "v"},
        {"value cut to 2047 characters", "[a]\r\nk=" + longCyrillic + "\r\n", "a", "k", Repeat("ж", 2047)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.file);
        const hb::IniFile ini(path, Windows1251());
        // "<default>" appears in none of the files, so getting it back means the key was not
        // found. An empty value must come back as "" instead, with valueExists still true.
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected.value_or("<default>"));
        EXPECT_EQ(ini.valueExists(c.section, c.key), c.expected.has_value());
    }
}

TEST_F(IniFileTest, ReadsIntegersAndSwitches)
{
    // -7 is the default passed below and the result of none of the texts that parse. Hexadecimal
    // takes "$" or "0x" without a sign: "$1F" is 1*16+15 = 31, while "-0x10" falls back. Too large
    // a decimal falls back as well, but sixteen hex F digits fill all 64 bits and read as -1.
    const std::pair<const char*, std::int64_t> integers[] = {
        {"42", 42},
        {"-42", -42},
        {"$1F", 31},
        {"0x1f", 31},
        {"0XFF", 255},
        {"'12'", 12},
        {"", -7},
        {"abc", -7},
        {"12abc", -7},
        {"1.5", -7},
        {"0x", -7},
        {"$", -7},
        {"$G1", -7},
        {"-0x10", -7},
        {"99999999999999999999", -7},
        {"$FFFFFFFFFFFFFFFF", -1},
    };
    for (const auto& [text, expected] : integers) {
        SCOPED_TRACE(text);
        WriteBytes(path, std::string("[a]\r\nk=") + text + "\r\n");
        const hb::IniFile ini(path, Windows1251());
        EXPECT_EQ(ini.readInteger("a", "k", -7), expected);
    }

    WriteBytes(path, "[a]\r\non=1\r\noff=0\r\ntwo=2\r\nword=yes\r\n");
    const hb::IniFile ini(path, Windows1251());
    // The defaults for the numeric values are the opposite of what is expected, so a fallback
    // cannot pass for a parsed value. Any number but zero counts as true, as "two" shows.
    EXPECT_TRUE(ini.readBool("a", "on", false));
    EXPECT_FALSE(ini.readBool("a", "off", true));
    EXPECT_TRUE(ini.readBool("a", "two", false));
    // "yes" is not a number, so the default comes back. Trying both defaults proves that the word
    // itself has no say.
    EXPECT_FALSE(ini.readBool("a", "word", false));
    EXPECT_TRUE(ini.readBool("a", "word", true));
    EXPECT_TRUE(ini.readBool("a", "missing", true));
    EXPECT_EQ(ini.readInteger("a", "missing", 10), 10);
}

TEST_F(IniFileTest, SectionExistsOnlyWithKeysAndListsKeysOnce)
{
    // "b=4" repeats "B" in another case, so the list keeps the first spelling and position. "z"
    // sits in a later duplicate section and stays out, and a section holding just comments or
    // lines without "=" does not count as existing.
    WriteBytes(path, "[notes]\r\nB=1\r\n;c=2\r\na=3\r\nb=4\r\n[empty]\r\n[comments]\r\n;k=1\r\nno key\r\n"
                     "[NOTES]\r\nz=5\r\n");
    const hb::IniFile ini(path, Windows1251());
    EXPECT_TRUE(ini.sectionExists("Notes"));
    EXPECT_FALSE(ini.sectionExists("empty"));
    EXPECT_FALSE(ini.sectionExists("comments"));
    EXPECT_FALSE(ini.sectionExists("missing"));
    EXPECT_EQ(ini.readSectionKeys("notes"), (std::vector<std::string>{"B", "a"}));
    EXPECT_TRUE(ini.readSectionKeys("comments").empty());
}

TEST_F(IniFileTest, WritesChangeOnlyTheLinesTheyMust)
{
    // Each case compares the whole file, so a stray change to an untouched line, comment or blank
    // line shows up as well.
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        std::function<void(hb::IniFile&)> change;
        std::string after;
    };
    const Case cases[] = {
        {"new file", std::nullopt, [](hb::IniFile& ini) { ini.writeString("s", "k", "Привет"); },
         "[s]\r\nk=Привет\r\n"},
        {"value replaced where it stands",
         "; head\r\n[a]\r\n  K = old \r\nno key\r\n[u]\r\nz=1\r\n[A]\r\nk=dup\r\n",
         [](hb::IniFile& ini) { ini.writeString("a", "k", "new"); },
         "; head\r\n[a]\r\nK=new\r\nno key\r\n[u]\r\nz=1\r\n[A]\r\nk=dup\r\n"},
        {"first of duplicate keys changes", "[a]\r\nk=1\r\nk=2\r\n",
         [](hb::IniFile& ini) { ini.writeString("a", "k", "9"); }, "[a]\r\nk=9\r\nk=2\r\n"},
        {"Cyrillic name in another case", "[Хеш]\r\nКлюч=1\r\n",
         [](hb::IniFile& ini) { ini.writeString("ХЕШ", "ключ", "2"); }, "[Хеш]\r\nКлюч=2\r\n"},
        {"new key after the last key of its section", "[a]\r\nx=1\r\n; about b\r\n\r\n[b]\r\ny=2\r\n",
         [](hb::IniFile& ini) { ini.writeString("a", "k", "v"); },
         "[a]\r\nx=1\r\nk=v\r\n; about b\r\n\r\n[b]\r\ny=2\r\n"},
        {"sections after an added key are still found", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n",
         [](hb::IniFile& ini) {
             // One object makes five writes in a row. The first inserts a line above "[b]" and
             // moves that section down by one, so the later writes land correctly only if the
             // object's view of the lines follows each insertion.
             ini.writeString("a", "k", "v");
             ini.writeString("b", "y", "3");
             ini.writeString("b", "z", "4");
             ini.writeString("c", "w", "5");
             ini.writeString("a", "k", "6");
         },
         "[a]\r\nx=1\r\nk=6\r\n[b]\r\ny=3\r\nz=4\r\n[c]\r\nw=5\r\n"},
        {"new key of a keyless section after its header", "[a]\r\n\r\n[b]\r\n",
         [](hb::IniFile& ini) { ini.writeString("a", "k", "v"); }, "[a]\r\nk=v\r\n\r\n[b]\r\n"},
        {"new section at the end; every line ends in CR LF", "[a]\nx=1",
         [](hb::IniFile& ini) { ini.writeString("b", "k", "v"); }, "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        {"values kept whole by one more pair of quotes", std::nullopt,
         [](hb::IniFile& ini) {
             // Reading strips outer blanks and then one pair of matching quotes, so values with
             // either at their edges need a sacrificial pair: 'q' is stored as "'q'". Quotes in
             // the middle are never stripped and need none.
             ini.writeString("a", "edges", " a\t");
             ini.writeString("a", "single", "'q'");
             ini.writeString("a", "double", "\"q\"");
             ini.writeString("a", "inner", "x \"q\" y");
             ini.writeString("a", "plain", "a=b;c#d,e\\f@g");
             ini.writeString("a", "empty", "");
         },
         "[a]\r\nedges=\" a\t\"\r\nsingle=\"'q'\"\r\ndouble=\"\"q\"\"\r\ninner=x \"q\" y\r\n"
         "plain=a=b;c#d,e\\f@g\r\nempty=\r\n"},
        {"line breaks become spaces", std::nullopt,
         [](hb::IniFile& ini) { ini.writeString("a", "k", "one\r\ntwo\nthree\rfour\r\n"); },
         "[a]\r\nk=\"one two three four \"\r\n"},
        {"integers and switches", std::nullopt,
         [](hb::IniFile& ini) {
             ini.writeInteger("a", "n", -5);
             ini.writeBool("a", "on", true);
             ini.writeBool("a", "off", false);
         },
         "[a]\r\nn=-5\r\non=1\r\noff=0\r\n"},
        {"deleting a key removes every line of it and keeps the header",
         "[a]\r\nk=1\r\nx=2\r\nK=3\r\n[b]\r\nk=4\r\n[A]\r\nk=5\r\n",
         [](hb::IniFile& ini) { ini.deleteKey("a", "k"); }, "[a]\r\nx=2\r\n[b]\r\nk=4\r\n[A]\r\n"},
        {"erasing a section removes all its lines and its duplicates",
         "[a]\r\nk=1\r\n;c\r\n[b]\r\ny=2\r\n[A]\r\nz=3\r\n", [](hb::IniFile& ini) { ini.eraseSection("a"); },
         "[b]\r\ny=2\r\n"},
        {"clearing a note removes both keys and the section left empty",
         "[h]\r\n1.2.3.4=n\r\n[1.2.3.4]\r\nh=n\r\nh2=m\r\n",
         [](hb::IniFile& ini) {
             ini.deleteKey("h", "1.2.3.4");
             ini.deleteKey("1.2.3.4", "h");
             for (const char* section : {"h", "1.2.3.4"})
                 if (!ini.sectionExists(section))
                     ini.eraseSection(section);
         },
         "[1.2.3.4]\r\nh2=m\r\n"},
        {"removing what is not there writes nothing", "[a]\nk=1\n",
         [](hb::IniFile& ini) {
             // The file uses bare LF, which a write would turn into CR LF. Finding LF unchanged
             // afterwards therefore proves that nothing was written.
             ini.deleteKey("a", "j");
             ini.deleteKey("b", "k");
             ini.eraseSection("b");
         },
         "[a]\nk=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's result, which would otherwise be the starting file of cases
        // that begin with none. Removing a file that is not there is no error.
        fs::remove(path);
        if (c.before)
            WriteBytes(path, *c.before);
        hb::IniFile ini(path, Windows1251());
        c.change(ini);
        EXPECT_EQ(ReadBytes(path), c.after);
    }
}

TEST_F(IniFileTest, WrittenValuesReadBackUnchanged)
{
    // Values that reading would alter if they were stored bare, such as outer blanks and quotes,
    // next to plain ones. The run of 2047 letters is the longest value that survives a read uncut.
    const std::string values[] = {
        " a ",
        "\t",
        "'q'",
        "\"q\"",
        "\"",
        "'",
        "\"a' ",
        "''''",
        "a=b;c#d,e\\f@g",
        "Примечание: «да»; 1,2 = \"ok\"",
        Repeat("ж", 2047),
        "",
    };
    {
        hb::IniFile ini(path, Windows1251());
        for (std::size_t i = 0; i < std::size(values); ++i)
            ini.writeString("Заметки", std::to_string(i) + "k", values[i]);
        // Reads through the writing object with the case of both names changed: what was written
        // as "0k" is asked for as "0K".
        for (std::size_t i = 0; i < std::size(values); ++i)
            EXPECT_EQ(ini.readString("заметки", std::to_string(i) + "K", "<default>"), values[i]) << i;
    }
    // The writer is gone by now, so this object has nothing but the file to go by, and any quoting
    // or encoding slip in the stored text would show.
    const hb::IniFile fresh(path, Windows1251());
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(fresh.readString("Заметки", std::to_string(i) + "k", "<default>"), values[i]) << i;
}

TEST_F(IniFileTest, KeepsTheEncodingOfTheFile)
{
    // UTF-16 LE with its mark stays UTF-16 LE, an emoji included.
    WriteBytes(path, Utf16LE(u"[a]\r\nk=Привет\r\n"));
    {
        hb::IniFile ini(path, Windows1251());
        EXPECT_EQ(ini.readString("A", "K", ""), "Привет");
        // The emoji lies outside the 16-bit range and is stored as the pair D83D DE00, so the file
        // gains the bytes 3D D8 00 DE.
        ini.writeString("a", "j", "😀");
        EXPECT_EQ(ReadBytes(path), Utf16LE(u"[a]\r\nk=Привет\r\nj=😀\r\n"));
    }

    // UTF-8 keeps its mark.
    WriteBytes(path, "\xEF\xBB\xBF[a]\r\nk=Привет\r\n");
    {
        hb::IniFile ini(path, Windows1251());
        EXPECT_EQ(ini.readString("a", "k", ""), "Привет");
        ini.writeString("a", "j", "Мир");
        EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF[a]\r\nk=Привет\r\nj=Мир\r\n");
    }

    // A windows-1251 file stays windows-1251 until a value needs more.
    WriteBytes(path, "[a]\r\nk=\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
    // CF opens a two-byte sequence in UTF-8, but F0 cannot continue it, so the file is not UTF-8
    // and the code page applies.
    hb::IniFile ini(path, Windows1251());
    EXPECT_EQ(ini.readString("a", "k", ""), "Привет");
    ini.writeString("a", "j", "Мир");
    EXPECT_EQ(ReadBytes(path), "[a]\r\nk=\xCF\xF0\xE8\xE2\xE5\xF2\r\nj=\xCC\xE8\xF0\r\n");
    // windows-1251 has no emoji, so the whole file moves to UTF-8, old lines included. No mark is
    // added, and the fresh object below must recognise the encoding from the bytes alone.
    ini.writeString("a", "e", "😀");
    EXPECT_EQ(ReadBytes(path), "[a]\r\nk=Привет\r\nj=Мир\r\ne=😀\r\n");
    const hb::IniFile fresh(path, Windows1251());
    EXPECT_EQ(fresh.readString("a", "k", ""), "Привет");
    EXPECT_EQ(fresh.readString("a", "e", ""), "😀");
}

TEST_F(IniFileTest, CodePageTextThatWouldReadAsUtf8BecomesUtf8)
{
    // "Рї" is D0 BF in windows-1251, which is also "п" in UTF-8; only the
    // byte F9 ("щ") marks the file as code page. Overwriting it must not
    // turn "Рї" into "п".
    WriteBytes(path, "[a]\r\nk=\xF9\r\nq=\xD0\xBF\r\n");
    hb::IniFile ini(path, Windows1251());
    ini.writeString("a", "k", "x");
    // A second object is essential here: the first already holds the decoded text and would return
    // "Рї" whatever encoding had been written.
    const hb::IniFile fresh(path, Windows1251());
    EXPECT_EQ(fresh.readString("a", "q", ""), "Рї");
    EXPECT_EQ(fresh.readString("a", "k", ""), "x");
}

TEST_F(IniFileTest, SeesChangesMadeBehindItsBack)
{
    WriteBytes(path, "[a]\r\nk=1\r\n");
    const hb::IniFile ini(path, Windows1251());
    // Makes the object load the file before it changes, so the reads below would return stale
    // values if it did not look again. ASSERT stops the test here, since the rest means nothing
    // without this first read.
    ASSERT_EQ(ini.readString("a", "k", ""), "1");

    fs::file_time_type before = fs::last_write_time(path);
    // Captures before by reference, so the new time assigned to it further down is the one used
    // for other.ini.
    auto restoreTime = [&](const std::string& file) { fs::last_write_time(file, before); };

    // Each part of the file's identity is enough on its own.
    WriteBytes(path, "[a]\r\nk=22\r\n"); // size
    restoreTime(path);
    EXPECT_EQ(ini.readString("a", "k", ""), "22");

    // "33" is as long as "22" and goes into the same file, which leaves the time to give the
    // change away; hence no restoreTime here.
    WriteBytes(path, "[a]\r\nk=33\r\n"); // modification time
    EXPECT_EQ(ini.readString("a", "k", ""), "33");

    before = fs::last_write_time(path);
    const std::string other = folder.file("other.ini");
    WriteBytes(other, "[a]\r\nk=44\r\n"); // identity
    restoreTime(other);
    // The newcomer has the same size and time as the file it replaces, so what differs is which
    // file the path now names.
    fs::rename(other, path);
    EXPECT_EQ(ini.readString("a", "k", ""), "44");

    fs::remove(path);
    EXPECT_EQ(ini.readString("a", "k", "gone"), "gone");
    WriteBytes(path, "[a]\r\nk=5\r\n");
    EXPECT_EQ(ini.readInteger("a", "k", 0), 5);
}

TEST_F(IniFileTest, FailedWriteThrowsAndLeavesTheFileAsItWas)
{
    const std::string before = "[a]\nk=1\n";
    WriteBytes(path, before);
    hb::IniFile ini(path, Windows1251());
    {
        FailingWrites failing;
        // The four changes share one object and one file, so each must fail without a trace for
        // the next to start from the same state. The deletions name a key and a section that
        // exist, because removing something absent writes nothing and would not throw.
        for (const std::function<void()>& change : std::initializer_list<std::function<void()>>{
                 [&] { ini.writeString("a", "k", "2"); },
                 [&] { ini.writeString("b", "k", "2"); },
                 [&] { ini.deleteKey("a", "k"); },
                 [&] { ini.eraseSection("a"); },
             }) {
            // Caught by hand instead of with EXPECT_THROW, so that the message and the path in it
            // can be checked too.
            try {
                change();
                ADD_FAILURE() << "no error";
            } catch (const hb::IniWriteError& error) {
                EXPECT_STREQ(error.what(), ("Unable to write to " + path).c_str());
            }
            EXPECT_EQ(ReadBytes(path), before);
            // The object's own view must be rolled back along with the file: k still reads 1, and
            // the section "b" that could not be saved is not there.
            EXPECT_EQ(ini.readString("a", "k", ""), "1");
            EXPECT_FALSE(ini.valueExists("b", "k"));
        }
    }
    // The guard is out of scope, so the same object can write again. CR LF in the result shows
    // that this write went through.
    ini.writeString("a", "k", "3");
    EXPECT_EQ(ReadBytes(path), "[a]\r\nk=3\r\n");
}

TEST_F(IniFileTest, AFolderOrAMissingFolderReadsEmptyAndCannotBeWritten)
{
    // Puts a folder where the file should be. The second target has no parent folder, and a write
    // must report that instead of creating one.
    fs::create_directory(path);
    const std::string missingFolder = folder.file("missing/test.ini");
    for (const std::string& target : {path, missingFolder}) {
        SCOPED_TRACE(target);
        hb::IniFile ini(target, Windows1251());
        EXPECT_EQ(ini.readString("a", "k", "default"), "default");
        EXPECT_FALSE(ini.sectionExists("a"));
        EXPECT_THROW(ini.writeString("a", "k", "v"), hb::IniWriteError);
    }
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(missingFolder));
}

TEST_F(IniFileTest, PermissionsThatForbidAreWriteErrors)
{
    if (testing_platform::PermissionsDoNotBind())
        GTEST_SKIP() << "permissions do not bind root, and Windows has no permission bits";
    WriteBytes(path, "[a]\r\nk=1\r\n");
    hb::IniFile ini(path, Windows1251());

    // A file that stands but cannot be read is never replaced by what little is known of it.
    fs::permissions(path, fs::perms::none);
    // An unreadable file reads like an empty one, but writing j on that basis would lose k, so the
    // write must be refused. Once the permissions are back, the same object reads 1 again, so the
    // failed read is not remembered.
    EXPECT_EQ(ini.readString("a", "k", "default"), "default");
    EXPECT_THROW(ini.writeString("a", "j", "2"), hb::IniWriteError);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ini.readString("a", "k", "default"), "1");

    // Takes write permission from the folder, not the file. Creating or renaming an entry needs it
    // on the folder, so the write fails although the file itself is writable.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(ini.writeString("a", "k", "2"), hb::IniWriteError);
    EXPECT_EQ(ReadBytes(path), "[a]\r\nk=1\r\n");
}

TEST_F(IniFileTest, GarbageReadsAsDefaultsAndStaysWritable)
{
    std::string noise;
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the bytes come from bits 16 to 23 because the lowest
    // bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 100000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 16));
    }
    // The noise has an even length of 100000 bytes, so the added "x" leaves half a code unit at
    // the end of the UTF-16 blob.
    const std::string blobs[] = {
        noise,
        "\xFF\xFE" + noise + "x", // UTF-16 with broken surrogates and an odd byte
        "\xEF\xBB\xBF" + noise,   // a UTF-8 mark before invalid UTF-8
        std::string(4096, '\0'),
        "[a]\r\nk=" + std::string(1 << 20, 'x'), // one huge line
    };
    for (const std::string& blob : blobs) {
        WriteBytes(path, blob);
        hb::IniFile ini(path, Windows1251());
        EXPECT_EQ(ini.readString("baseset", "openfile", "default"), "default");
        EXPECT_EQ(ini.readInteger("form", "top", 100), 100);
        ini.writeString("baseset", "openfile", "база.txt");
        // Reads back through a new object, so the Cyrillic value must have been saved in an
        // encoding that is recognised again even with the garbage around it.
        EXPECT_EQ(hb::IniFile(path, Windows1251()).readString("baseset", "openfile", ""), "база.txt");
    }
}

} // namespace
