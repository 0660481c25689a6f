// Properties of the readers and writers on generated inputs: a few hundred
// cases from a fixed seed, so that every run checks the same ones.
#include "FuzzChecks.h"
#include "FuzzCommon.h"
#include "TempDir.h"
#include "config/IniDocument.h"
#include "config/IniFile.h"
#include "pipeline/Extraction.h"
#include "pipeline/Flatten.h"
#include "pipeline/Grouping.h"
#include "pipeline/Pipeline.h"
#include "store/Database.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

using namespace hb;

namespace {

const auto& Cp1251()
{
    static const auto page = CodePage::Get("windows-1251");
    return page;
}

std::shared_ptr<const Collator> Ru()
{
    static const auto collator = std::make_shared<const Collator>("ru");
    return collator;
}

template <class T> const T& Pick(std::mt19937& rng, const std::vector<T>& pool)
{
    return pool[rng() % pool.size()];
}

std::string RandomHash(std::mt19937& rng)
{
    std::string h;
    for (int i = 0; i < 32; ++i)
        h += "0123456789abcdefghijklmnopqrstuvwxyz"[rng() % 36];
    return h;
}

std::vector<std::string> Lines(const LineList& list)
{
    return fuzz::LineStrings(list);
}
std::vector<std::string> Lines(const DatabaseTree& tree)
{
    return fuzz::LineStrings(fuzz::TreeLines(tree));
}

std::string Utf16LE(std::string_view utf8)
{
    std::string out = "\xFF\xFE";
    std::u16string units;
    // The generators use characters of the basic plane only.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            cp = c & (extra == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= extra; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// The bytes of a file in one of the encodings the readers accept.
std::string Encoded(std::mt19937& rng, const std::string& utf8)
{
    switch (rng() % 3) {
    case 0:
        return Cp1251()->encode(utf8);
    case 1:
        return "\xEF\xBB\xBF" + utf8;
    default:
        return Utf16LE(utf8);
    }
}

} // namespace

TEST(DatabaseFile, GeneratedTreesReadBackAsWritten)
{
    // Texts with inner and trailing spaces, empty ones, Cyrillic, and levels
    // down to 4; the first line a hash, as the program writes them.
    const std::vector<std::string> texts = {"Вася",     "ёЖ ик", "trailing  ", "a\tb",  "",      "[clan]Bob",
                                            "10.0.0.2", "n/a",   "Щ",          "x=y;z", "\"q\"", "ЯЮ"};
    std::mt19937 rng(8101);
    TempDir dir;
    const std::string path = dir.file("db.txt");
    for (int round = 0; round < 300; ++round) {
        LineList lines;
        std::vector<std::string> expected;
        std::uint32_t level = 0;
        const int count = static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            level = i == 0 ? 0 : static_cast<std::uint32_t>(rng() % (std::min<std::uint32_t>(level, 3) + 2));
            const std::string text = level == 0 && rng() % 4 ? RandomHash(rng) : Pick(rng, texts);
            expected.push_back(std::string(level, '\t').append(i == 0 ? RandomHash(rng) : text));
            lines.push_back(expected.back());
        }
        WriteDatabaseFile(path, lines, *Cp1251());
        DatabaseTree tree;
        ReadDatabaseFile(tree, path, *Cp1251());
        ASSERT_EQ(Lines(tree), expected) << "round " << round;
    }
}

namespace {

struct GeneratedLog {
    std::string bytes;
    // Every nick free of 32-character runs and dotted quads, every hash 32
    // characters: grouping finds each record's own fields.
    bool fieldsWhereGroupingLooks = true;
};

GeneratedLog MakeLog(std::mt19937& rng)
{
    GeneratedLog log;
    std::vector<std::string> hashes;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i)
        hashes.push_back(RandomHash(rng));
    std::vector<std::string> nicks = {"Bob",      "BOB",  "bob", "Вася", "ВАСЯ", "Ёжик", "ежик",
                                      "[ru]Саня", "a),b", "x_y", "Щука", "Zz",   "zZ"};
    const std::vector<std::string> ips = {"10.0.0.2", "10.0.0.10", "192.168.1.1", "1.2.3.4", "999.0.0.1"};
    const bool adversarial = rng() % 4 == 0;
    if (adversarial) {
        log.fieldsWhereGroupingLooks = false;
        nicks.push_back("x" + hashes[0] + "y");
        nicks.push_back(hashes.back());
        nicks.push_back("ab1.2.3.4x");
        hashes.push_back(hashes[0] + "99");
        hashes.push_back(hashes[0].substr(0, 20));
    }
    std::string text;
    for (int i = 0, n = static_cast<int>(rng() % 80); i < n; ++i) {
        const std::string& nick = Pick(rng, nicks);
        const std::string& hash = Pick(rng, hashes);
        const std::string& ip = Pick(rng, ips);
        switch (rng() % 6) {
        case 0:
            text += "[12:00] " + nick + ": привет всем";
            break;
        case 1:
            text +=
                "Session ID " + std::to_string(i) + " (name: " + nick + "), hash: " + hash + ", ip: " + ip;
            break;
        case 2:
            text += "session_id=" + std::to_string(i) + " ip: " + ip + ":27005 hash : " + hash +
                    " (name : " + nick + "), x";
            break;
        default:
            text += "[12:00] session id " + std::to_string(i) + " (name: " + nick + "), hash: " + hash +
                    ", ip: " + ip + ":27005";
        }
        text += rng() % 5 ? "\r\n" : "\n";
    }
    log.bytes = Encoded(rng, text);
    return log;
}

} // namespace

TEST(Pipeline, GeneratedLogsGiveDatabasesThatReadBackAndRegroupTheSame)
{
    std::mt19937 rng(8102);
    TempDir dir;
    const std::string path = dir.file("db.txt");
    int regrouped = 0;
    for (int round = 0; round < 300; ++round) {
        const GeneratedLog log = MakeLog(rng);
        // Extraction agrees with a plain search; the database keeps its rules.
        ASSERT_EQ(fuzz::CheckLogBytes(log.bytes), "") << "round " << round;
        ASSERT_EQ(fuzz::CheckPipelineBytes(log.bytes), "") << "round " << round;

        RecordSet records(Ru());
        ExtractRecordLinesFromBytes(log.bytes, records, *Cp1251());
        const std::vector<std::string> lines = Lines(GroupRecords(records).lines);
        LineList written;
        for (const std::string& line : lines)
            written.push_back(line);
        WriteDatabaseFile(path, written, *Cp1251());
        DatabaseTree tree;
        ReadDatabaseFile(tree, path, *Cp1251());
        ASSERT_EQ(Lines(tree), lines) << "round " << round;

        if (!log.fieldsWhereGroupingLooks)
            continue;
        RecordSet flattened(Ru());
        FlattenDatabase(tree, flattened);
        ASSERT_EQ(Lines(GroupRecords(flattened).lines), lines) << "round " << round;
        regrouped += !lines.empty();
    }
    EXPECT_GT(regrouped, 150);
}

namespace {

// Session lines of players who spell their nicks in several ways (Latin and
// Cyrillic case, ё and е, a soft hyphen the collator ignores) under a few
// hashes, and now and then a nick that holds a dotted quad or a hash; in
// the code page the databases are written in.
std::string SpellingsLog(std::mt19937& rng, const std::vector<std::string>& hashes, int lines)
{
    static const std::vector<std::string> nicks = {"Bob",
                                                   "bob",
                                                   "BOB",
                                                   "Вася",
                                                   "ВАСЯ",
                                                   "вася",
                                                   "Ёжик",
                                                   "ёжик",
                                                   "ежик",
                                                   "Ann",
                                                   "a\xC2\xAD"
                                                   "nn",
                                                   "ANN",
                                                   "Зоя",
                                                   "ab1.2.3.4x"};
    static const std::vector<std::string> ips = {"10.0.0.2", "10.0.0.10", "1.2.3.4", "9.9.9.9",
                                                 "192.168.1.1"};
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string nick = Pick(rng, nicks);
        const std::string& hash = Pick(rng, hashes);
        if (rng() % 12 == 0)
            nick = "p" + Pick(rng, hashes); // a nick that holds another hash
        text += "[12:00] session id " + std::to_string(i) + " (name: " + nick + "), hash: " + hash +
                ", ip: " + Pick(rng, ips) + ":27005\r\n";
    }
    return Cp1251()->encode(text);
}

TextEnvironment RuEnvironment()
{
    TextEnvironment env;
    env.codePage = Cp1251();
    env.collator = Ru();
    return env;
}

} // namespace

TEST(Pipeline, EveryAddressIsKeptAndUpdatesSettle)
{
    TempDir dir;
    std::mt19937 rng(5150);
    const TextEnvironment env = RuEnvironment();
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary | std::ios::trunc) << bytes;
        return dir.file(name);
    };
    auto read = [&](const std::string& path) { return ReadBytes(path); };
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> hashes;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i)
            hashes.push_back(RandomHash(rng));
        hashes.push_back(hashes.front().substr(0, 20)); // a short hash: no group
        const std::string first = SpellingsLog(rng, hashes, 1 + static_cast<int>(rng() % 40));
        const std::string later = SpellingsLog(rng, hashes, static_cast<int>(rng() % 20));
        const std::string whole = write("whole.log", first + later);

        // Every record of the logs stands in the database created from them.
        const std::string created = dir.file("created.txt");
        std::filesystem::remove(created);
        CreateDatabase(created, {whole}, env);
        RecordSet records(Ru());
        ExtractRecordLinesFromBytes(first + later, records, *Cp1251());
        DatabaseTree tree;
        ReadDatabaseFile(tree, created, *Cp1251());
        ASSERT_EQ(fuzz::MissingRecord(records, fuzz::TreeLines(tree)), "") << "round " << round;

        // An update with the logs the database was made from changes
        // nothing, and an update with other logs, applied twice, writes the
        // same bytes the second time; both whichever way it regroups.
        for (const Regrouping regrouping : {Regrouping::OnlyWhatChanged, Regrouping::Everything}) {
            const std::string again = write("again.txt", read(created));
            UpdateDatabase(again, {whole}, env, {}, LastLine::Counts, regrouping);
            ASSERT_EQ(read(again), read(created)) << "round " << round;
            const std::string other =
                write("other.log", SpellingsLog(rng, hashes, 1 + static_cast<int>(rng() % 30)));
            UpdateDatabase(again, {other}, env, {}, LastLine::Counts, regrouping);
            const std::string once = read(again);
            UpdateDatabase(again, {other}, env, {}, LastLine::Counts, regrouping);
            ASSERT_EQ(read(again), once) << "round " << round;
        }

        // A refresh that reads only what was appended to a log writes what
        // one that reads the whole log again writes.
        const std::string log = write("refresh.log", first);
        const std::string byMarks = write("marks.txt", "");
        LogMarks marks;
        RefreshDatabase(byMarks, ParseDatabaseText(""), {log}, env, {.marks = &marks});
        const std::string byWhole = write("whole.txt", read(byMarks));
        std::ofstream(log, std::ios::binary | std::ios::app) << later;
        DatabaseTree shown;
        ReadDatabaseFile(shown, byMarks, *Cp1251());
        RefreshDatabase(byMarks, shown, {log}, env, {.marks = &marks});
        RefreshDatabase(byWhole, shown, {log}, env);
        ASSERT_EQ(read(byMarks), read(byWhole)) << "round " << round;
    }
}

namespace {

// Every section of the pool that exists, with its keys in order and values.
using IniSnapshot = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

IniSnapshot Read(const IniFile& ini, const std::vector<std::string>& sections)
{
    IniSnapshot out;
    for (const std::string& section : sections) {
        if (!ini.sectionExists(section))
            continue;
        auto& keys = out[FoldIniName(section)];
        keys.clear();
        for (const std::string& key : ini.readSectionKeys(section))
            keys.emplace_back(key, ini.readString(section, key, "<missing>"));
    }
    return out;
}

} // namespace

TEST(IniFile, GeneratedFilesReadWriteAndReadTheSame)
{
    const std::vector<std::string> sections = {"Main", "main", "Заметки", "locale", "a b", "Ёж"};
    const std::vector<std::string> keys = {"k", "K", "Ключ", "width", "key 2", "ёж"};
    const std::vector<std::string> values = {"1",   " spaced ", "'q'", "\"q\"",        "Привет, мир",
                                             "$FF", "a=b;c",    "",    "\"unbalanced", "tab\tinside",
                                             "''",  "\"'x'\"",  "ЁЖ"};
    std::mt19937 rng(8103);
    TempDir dir;
    const std::string original = dir.file("original.ini");
    const std::string copy = dir.file("copy.ini");
    int nonEmpty = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i) {
            switch (rng() % 8) {
            case 0:
                text += "[" + Pick(rng, sections) + "]";
                break;
            case 1:
                text += rng() % 2 ? "; comment = not a key" : "";
                break;
            case 2:
                text += "no equals sign";
                break;
            default:
                text += Pick(rng, keys) + (rng() % 2 ? "=" : " = ") + Pick(rng, values);
            }
            text += rng() % 4 ? "\r\n" : "\n";
        }
        std::string bytes = text;
        switch (rng() % 4) {
        case 0:
            bytes = Cp1251()->encode(text);
            break;
        case 1:
            bytes = "\xEF\xBB\xBF" + text;
            break;
        case 2:
            bytes = Utf16LE(text);
            break;
        default:
            break;
        }
        dir.write("original.ini", bytes);
        std::filesystem::remove(copy);

        const IniSnapshot before = Read(IniFile(original, Cp1251()), sections);
        nonEmpty += !before.empty();
        // Written key by key into a new file, it reads the same.
        {
            IniFile out(copy, Cp1251());
            for (const std::string& section : sections) {
                const IniFile in(original, Cp1251());
                if (in.sectionExists(section))
                    for (const std::string& key : in.readSectionKeys(section))
                        out.writeString(section, key, in.readString(section, key, ""));
            }
        }
        ASSERT_EQ(Read(IniFile(copy, Cp1251()), sections), before) << "round " << round << ": " << text;
        // The file rewritten in its own encoding, by setting a key to another
        // value and then back, reads the same too.
        if (!before.empty()) {
            const auto& [section, sectionKeys] = *before.begin();
            IniFile ini(original, Cp1251());
            ini.writeString(section, sectionKeys[0].first, "<changed>");
            ini.writeString(section, sectionKeys[0].first, sectionKeys[0].second);
            ASSERT_EQ(Read(IniFile(original, Cp1251()), sections), before)
                << "round " << round << ": " << text;
        }
    }
    EXPECT_GT(nonEmpty, 150);
}

TEST(Notes, GeneratedEditsKeepEveryNoteOnItsOwnPair)
{
    // Eight models of 300 steps each over hash and IP texts made of the
    // characters an INI file gives a meaning to.
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        std::string bytes(3 * 300 + 60, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        ASSERT_EQ(fuzz::CheckNotesBytes(bytes), "") << "seed " << seed;
    }
}
