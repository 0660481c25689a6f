/*
 * Checks how log bytes become records: which lines give one, how the bytes are decoded, where the
 * text ends, and what a failed or partial read leaves behind. Logs are generated from a seed or
 * written out, encoded as needed, and extracted into a RecordSet ordered by the Russian collator,
 * whose contents are compared as strings. For large or odd input the reference is
 * ExtractLineByLine, which does the same job in the plainest way. The last tests read real files,
 * where piece size, thread count and the place to resume come into play.
 */
#include "pipeline/Extraction.h"
#include "TempDir.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <random>

using namespace hb;

namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef";

std::shared_ptr<const Collator> Ru()
{
    static const auto collator = std::make_shared<const Collator>("ru");
    return collator;
}

// The function-local static keeps the page alive for the rest of the run, so the returned
// reference can serve as a default argument.
const CodePage& Cp1251()
{
    static const auto page = CodePage::Get("windows-1251");
    return *page;
}

// Copies the records in the set's own order, so a comparison checks order as well as content, and
// the strings outlive the set.
std::vector<std::string> Contents(const RecordSet& set)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.size(); ++i)
        out.emplace_back(set[i]);
    return out;
}

std::vector<std::string> Extract(std::string_view bytes, const CodePage& page = Cp1251())
{
    RecordSet set(Ru());
    ExtractRecordLinesFromBytes(bytes, set, page);
    return Contents(set);
}

// What extraction must give: decode, split, and examine every line in turn.
std::vector<std::string> ExtractLineByLine(std::string_view bytes, const CodePage& page = Cp1251())
{
    RecordSet set(Ru());
    const DecodedText text = DecodeFileText(bytes, page);
    ForEachLine(text.utf8, [&](std::string_view line) {
        // An empty result means that the line holds no record, so it must not reach the set.
        const RecordLine record = RecordFromLine(line);
        if (!record.empty())
            set.add(record);
    });
    return Contents(set);
}

// Expects well-formed UTF-8, since lengths and continuation bytes are not checked. The result
// starts with a byte order mark; callers that join several results cut it off with substr(2).
std::string Utf16(std::string_view utf8, bool littleEndian)
{
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (std::size_t i = 0; i < utf8.size();) {
        // Read as unsigned, because a plain char may be negative for bytes from 0x80 up and would
        // then pass for ASCII below.
        const unsigned char c = utf8[i];
        char32_t cp;
        // The lead byte gives the length, and the next line keeps its payload bits. For Ё, bytes
        // D0 81, the length is 2, the payload 0x10, and the loop makes (0x10 << 6) | 0x01 = 0x401.
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += len;
        auto unit = [&](char16_t u) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
        };
        // Code points past 0xFFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
        // upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A log of many kinds of lines, with every kind of line break.
std::string GeneratedLog(unsigned seed, std::size_t approxBytes)
{
    // Case variants let the collator find equal nicks, and "a),b" holds the characters that
    // otherwise close a name.
    static const std::vector<std::string> nicks = {"Player_1",   "player_1", "Вася", "ВАСЯ", "a),b",
                                                   "x\xC2\xA0y", "Ёж",       "n0",   "N0",   "Bob"};
    static const std::vector<std::string> breaks = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
    std::mt19937 rng(seed);
    std::string log;
    // The size is tested before a line is added, so the log is at least approxBytes long and may
    // run over by one line.
    while (log.size() < approxBytes) {
        const std::string nick = nicks[rng() % nicks.size()];
        // The last part can reach 1199, so some addresses have four digits where the pattern takes
        // three.
        const std::string ip = std::to_string(rng() % 300) + "." + std::to_string(rng() % 3) + ".0." +
                               std::to_string(rng() % 1200);
        switch (rng() % 6) {
        case 0:
            log += "12:00 session id " + std::to_string(rng() % 99) + " (name: " + nick +
                   "), hash: " + kHash + ", ip: " + ip + ":27015";
            break;
        case 1:
            log += "session_id=3 ip: " + ip + " hash : abc" + std::to_string(rng() % 9) + " (name : " + nick +
                   "),\t";
            break;
        case 2:
            log += "chat (name: " + nick + "), hash: " + kHash + " ip: " + ip; // no marker
            break;
        case 3:
            // Neither this capitalised marker nor the missing space after the comma in the next
            // case gives a record, as the table in FieldsByThePatterns shows.
            log += "Session ID (name: " + nick + "), hash: " + kHash + " ip: " + ip;
            break;
        case 4:
            log += "session id (name: " + nick + "),hash: abc ip: " + ip;
            break;
        default:
            log += "noise \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 session";
            break;
        }
        log += breaks[rng() % breaks.size()];
    }
    return log;
}

} // namespace

TEST(RecordFromLine, FieldsByThePatterns)
{
    // An empty record means that the line must give none.
    struct Case {
        std::string line;
        std::string record;
    };
    const std::string ip = "ip: 10.20.30.40";
    // The rows fix the limits of each field. A hash is a run of lower-case hex digits of any
    // length, so "12AB" gives "12" and "AB12" nothing. The last part of an address stops after
    // three digits, so .4000 becomes .400, but 1234.1.1.1 fails at its first part. The fields may
    // stand in any order, and "userhash:" and "clientip:" match by their endings, while
    // "(username:" does not, as the bracket must touch "name:".
    const std::vector<Case> cases = {
        {"session id 17 (name: Player_1), hash: " + kHash + ", ip: 10.20.30.40:80",
         "Player_1 " + kHash + " 10.20.30.40"},
        {"Session ID (name: a), hash: abc " + ip, ""},
        {"session  id (name: a), hash: abc " + ip, ""},
        {"session_id=5 (name: a), hash: abc " + ip, "a abc 10.20.30.40"},
        {"(name: a), hash: abc " + ip, ""},
        {"session id (name: a), " + ip, ""},
        {"session id (name : Bob), hash : abc " + ip, "Bob abc 10.20.30.40"},
        {"session id (name:Bob), hash: abc " + ip, ""},
        {"session id (name: Bob), hash:abc " + ip, ""},
        {"session id (name: Bob), hash: abc ip:1.2.3.4", ""},
        {"session id (name:  Bob), hash: abc " + ip, ""},
        {"session id (name: Bob),hash: abc " + ip, ""},
        {"session id (name: a),b), hash: abc " + ip, "a),b abc 10.20.30.40"},
        {"session id (name: Bob Smith), hash: abc " + ip, ""},
        {"session id (name: a), hash: 12AB " + ip, "a 12 10.20.30.40"},
        {"session id (name: a), hash: AB12 " + ip, ""},
        {"session id (name: a), hash: " + kHash + "0123456789 " + ip,
         "a " + kHash + "0123456789 10.20.30.40"},
        {"session id (name: a), hash: abc ip: 10.20.30.4000", "a abc 10.20.30.400"},
        {"session id (name: a), hash: abc ip: 1234.1.1.1", ""},
        {"session id (name: a), userhash: abc clientip: 1.2.3.4", "a abc 1.2.3.4"},
        {"session id (username: a), hash: abc " + ip, ""},
        {"ip: 1.2.3.4 hash: ff (name: Ёжик), session_id", "Ёжик ff 1.2.3.4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordFromLine(c.line), c.record) << c.line;
}

TEST(ExtractRecordLines, AgreesWithLineByLineExamination)
{
    // Small logs take one piece; the large ones are cut into pieces examined
    // in parallel, which must not change a record or its order, also when a
    // NUL ends the text in the first piece or in the middle of a line.
    for (const std::size_t size : {std::size_t{5000}, std::size_t{40} << 20}) {
        const std::string log = GeneratedLog(static_cast<unsigned>(size), size);
        const std::vector<std::string> expected = ExtractLineByLine(log);
        // Guards against two empty lists agreeing.
        EXPECT_GT(expected.size(), 10u);
        EXPECT_EQ(Extract(log), expected);
        // The mark turns the same bytes from windows-1251 into UTF-8, so nicks come out
        // differently and the reference has to be made anew.
        EXPECT_EQ(Extract("\xEF\xBB\xBF" + log), ExtractLineByLine("\xEF\xBB\xBF" + log));
        if (size < 10000) {
            EXPECT_EQ(Extract(Utf16(log, true)), ExtractLineByLine(Utf16(log, true)));
        }
        for (const double at : {0.3, 0.7}) {
            std::string cut = log;
            std::size_t nul = static_cast<std::size_t>(size * at);
            // For 5000 bytes and 0.3 the search starts at 1500; adding 2 puts the NUL on the "s"
            // of the next "hash".
            nul = cut.find("hash", nul) + 2; // inside a line with a record
            cut[nul] = '\0';
            const std::vector<std::string> before = ExtractLineByLine(cut);
            // Fewer records than in the whole log prove that the text really ends at the NUL.
            EXPECT_LT(before.size(), expected.size());
            EXPECT_EQ(Extract(cut), before) << "NUL at " << nul;
        }
        RecordSet withProgress(Ru());
        // Starting at -1 lets the first reported index be 0.
        std::int64_t lastIndex = -1, lastCount = -1;
        ExtractRecordLinesFromBytes(log, withProgress, Cp1251(), [&](std::int64_t index, std::int64_t count) {
            EXPECT_GE(index, lastIndex);
            lastIndex = index;
            lastCount = count;
        });
        EXPECT_EQ(Contents(withProgress), expected);
        // The count is of all lines of the decoded text, not just those that give a record.
        EXPECT_EQ(lastCount,
                  static_cast<std::int64_t>(SplitLines(DecodeFileText(log, Cp1251()).utf8).size()));
        EXPECT_EQ(lastIndex, lastCount - 1);
    }
}

TEST(ExtractRecordLines, DecodesLargeUtf16LogsInSlices)
{
    // UTF-16 is decoded 16 MiB of the file at a time and examined up to the
    // last line break of each slice. Lines must come out whole across the
    // cuts: here a CR LF, and then a surrogate pair, stand across the first.
    const std::size_t firstCut = (std::size_t{16} << 20) - 2; // bytes of text after the mark
    const std::string tail = "), hash: " + kHash + ", ip: 1.2.3.4\r\n";
    // The two UTF-16 units of 'across' are to land on either side of the cut.
    struct Straddle {
        std::string before, across, after;
    };
    for (const Straddle& c : {Straddle{"y", "\r\n", "session id 1 (name: Ёж" + tail},
                              Straddle{"\n12:00 session id 2 (name: Ёж", "😀", tail}}) {
        const std::string log = GeneratedLog(5, 20u << 20);
        // Splitting just after a line feed keeps lines whole. These characters take at most twice
        // their UTF-8 size in UTF-16, so 6 MiB becomes about 12 MiB at most and leaves room for
        // padding before the 16 MiB cut.
        const std::size_t split = log.find('\n', 6u << 20) + 1;
        std::string head = Utf16(log.substr(0, split), true).substr(2);
        const std::string before = Utf16(c.before, true).substr(2);
        // One-unit characters up to 'before', so that 'across' starts at the
        // slice's last unit.
        for (std::size_t unit = 0; head.size() < firstCut - 2 - before.size(); ++unit)
            head += unit % 200 == 199 ? std::string("\n\0", 2) : std::string("x\0", 2);
        // The padding stopped 2 bytes plus 'before' short of firstCut, so 'across' now starts at
        // firstCut - 2 and its first unit is the last one in the slice.
        head += before + Utf16(c.across + c.after, true).substr(2);
        const std::string bytes = "\xFF\xFE" + head + Utf16(log.substr(split), true).substr(2);
        // Offset 16 MiB - 2 in the file must hold both units of 'across'. If the padding is ever
        // miscounted the test stops here instead of passing without a straddled cut.
        ASSERT_EQ(bytes.substr(2 + firstCut - 2, 4), Utf16(c.across, true).substr(2, 4));
        const std::vector<std::string> expected = ExtractLineByLine(bytes);
        EXPECT_GT(expected.size(), 10u);
        RecordSet set(Ru());
        std::int64_t lastIndex = -1, lastCount = -1;
        int calls = 0;
        ExtractRecordLinesFromBytes(bytes, set, Cp1251(), [&](std::int64_t index, std::int64_t count) {
            EXPECT_GT(index, lastIndex);
            lastIndex = index;
            lastCount = count;
            ++calls;
        });
        EXPECT_EQ(Contents(set), expected);
        EXPECT_EQ(lastCount,
                  static_cast<std::int64_t>(SplitLines(DecodeFileText(bytes, Cp1251()).utf8).size()));
        EXPECT_EQ(lastIndex, lastCount - 1);
        // The generated log has over 200,000 lines, so progress must come in steps and not once a
        // line.
        EXPECT_LT(calls, 600);
    }
}

TEST(ExtractRecordLines, DecodesByTheByteOrderMark)
{
    const std::string utf8 = "session id (name: Вася), hash: " + kHash + " ip: 1.2.3.4\r\n";
    const std::string record = "Вася " + kHash + " 1.2.3.4";
    EXPECT_EQ(Extract("\xEF\xBB\xBF" + utf8), std::vector<std::string>{record});
    EXPECT_EQ(Extract(Utf16(utf8, true)), std::vector<std::string>{record});
    EXPECT_EQ(Extract(Utf16(utf8, false)), std::vector<std::string>{record});
    EXPECT_EQ(Extract(Cp1251().encode(utf8)), std::vector<std::string>{record});
    // Without a mark, UTF-8 bytes are read as the code page.
    EXPECT_EQ(Extract(utf8), std::vector<std::string>{Cp1251().decode("Вася") + " " + kHash + " 1.2.3.4"});
    // Invalid UTF-8 after a mark becomes U+FFFD, as the decoder makes it.
    EXPECT_EQ(Extract("\xEF\xBB\xBFsession id (name: a\xFF"
                      "b), hash: f ip: 1.2.3.4"),
              std::vector<std::string>{"a\xEF\xBF\xBD"
                                       "b f 1.2.3.4"});
    // A code page whose ASCII bytes are not ASCII is decoded first.
    const auto ebcdic = CodePage::Get("ibm-037");
    EXPECT_EQ(Extract(ebcdic->encode("session id (name: Bob), hash: " + kHash + " ip: 1.2.3.4"), *ebcdic),
              std::vector<std::string>{"Bob " + kHash + " 1.2.3.4"});
}

TEST(ExtractRecordLines, BadInputEndsInSilenceOrTheFileError)
{
    const std::string line = "session id (name: a), hash: abc ip: 1.2.3.4\n";
    // The length is given because a plain "\0" literal would add nothing. The NUL ends the text,
    // so the record after it must not appear.
    EXPECT_EQ(Extract(line + std::string("\0", 1) + "session id (name: b), hash: abc ip: 1.2.3.4\n"),
              std::vector<std::string>{"a abc 1.2.3.4"});
    EXPECT_EQ(Extract(Utf16(line, true) + "x"), std::vector<std::string>{"a abc 1.2.3.4"}) << "odd length";
    std::mt19937 rng(3);
    std::string binary(1 << 20, '\0');
    // Values run from 1 to 255, leaving out the NUL that would end the text early.
    for (char& c : binary)
        c = static_cast<char>(rng() % 255 + 1);
    EXPECT_EQ(Extract(binary), ExtractLineByLine(binary));
    const std::string huge = "session id (name: " + std::string(100u << 20, 'x') + "), hash: abc ip: 1.2.3.4";
    EXPECT_EQ(Extract(huge).size(), 1u);
    // Builds 100,000 name openings that nothing closes. A search running to the end of the line
    // from each would read some 35 billion characters, so this also shows up as a very slow test
    // if matching turns quadratic.
    std::string repeats = "session id ";
    for (int i = 0; i < 100000; ++i)
        repeats += "(name: ";
    EXPECT_TRUE(Extract(repeats).empty());

    TempDir dir;
    RecordSet set(Ru());
    // Present before the failed reads, to show that they leave the set as it was.
    set.add("kept 0 1.1.1.1");
    EXPECT_THROW(ExtractRecordLines(dir.file("missing.log"), set, Cp1251()), FileOpenError);
    EXPECT_THROW(ExtractRecordLines(dir.path().string(), set, Cp1251()), FileOpenError);
    EXPECT_EQ(Contents(set), std::vector<std::string>{"kept 0 1.1.1.1"});
}

TEST(ExtractRecordLines, ReportsEveryFileLineButNoneOfAnEmptyFile)
{
    TempDir dir;
    std::string log;
    for (int i = 0; i < 250; ++i)
        log += "line " + std::to_string(i) + "\r\n";
    RecordSet set(Ru());
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    ExtractRecordLines(dir.write("a.log", log), set, Cp1251(),
                       [&](std::int64_t index, std::int64_t count) { calls.emplace_back(index, count); });
    ASSERT_FALSE(calls.empty());
    // The final CR LF does not start a 251st line, and the first call already knows the full
    // count.
    EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{0}, std::int64_t{250}));
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{249}, std::int64_t{250}));
    calls.clear();
    ExtractRecordLines(dir.write("empty.log", ""), set, Cp1251(),
                       [&](std::int64_t index, std::int64_t count) { calls.emplace_back(index, count); });
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(set.empty());
}

namespace {

// Gives the records of one read; the place where it stopped and the file size go to 'result' when
// that is not null.
std::vector<std::string> ExtractFile(const std::string& path, const LogReadOptions& options,
                                     LogReadResult* result = nullptr)
{
    RecordSet set(Ru());
    const LogReadResult r = ExtractRecordLines(path, set, Cp1251(), {}, options);
    if (result)
        *result = r;
    return Contents(set);
}

} // namespace

TEST(ExtractRecordLines, ReadsInPiecesWithoutCuttingALine)
{
    // Pieces far smaller than the lines and of sizes that fall inside CR LF
    // pairs, surrogate pairs, the mark, and lines longer than a piece, read
    // by one thread or several taking turns; the read also ends at the same
    // place, with the last line counted or not.
    TempDir dir;
    std::string log = GeneratedLog(21, 30000);
    // Longer than a piece of 64 or 1001 bytes, so this line must be put together from several
    // pieces.
    log += "session id (name: " + std::string(5000, 'w') + "), hash: " + kHash + " ip: 9.9.9.9\r\n";
    log += "session id (name: last), hash: " + kHash + " ip: 8.8.8.8";
    std::string withNul = log;
    withNul[withNul.find("hash", 20000) + 1] = '\0';
    std::string nulInLongLine = log;
    // Puts the end of the text 2500 bytes into the long name, after whole pieces that belong to
    // the same line.
    nulInLongLine[nulInLongLine.find(std::string(5000, 'w')) + 2500] = '\0';
    for (const std::string& bytes : {log, "\xEF\xBB\xBF" + log, Utf16(log, true), Utf16(log, false), withNul,
                                     nulInLongLine, log + "\r", std::string()}) {
        const std::string path = dir.write("a.log", bytes);
        const std::vector<std::string> expected = ExtractLineByLine(bytes);
        for (const bool skipLast : {false, true}) {
            LogReadOptions whole;
            whole.skipUnterminatedLastLine = skipLast;
            LogReadResult reference;
            const std::vector<std::string> wholeRecords = ExtractFile(path, whole, &reference);
            // ExtractLineByLine counts an unterminated last line, so it is a fair reference only
            // when that line is not skipped.
            if (!skipLast) {
                EXPECT_EQ(wholeRecords, expected) << bytes.size() << " bytes";
            }
            // 1001 is odd and can end inside a UTF-16 unit; 16 MiB holds any of these files whole.
            for (const std::size_t piece : {std::size_t{64}, std::size_t{1001}, std::size_t{16} << 20}) {
                for (const std::size_t threads : {1, 2, 3}) {
                    LogReadOptions options = whole;
                    options.pieceBytes = piece;
                    options.threads = threads;
                    LogReadResult read;
                    EXPECT_EQ(ExtractFile(path, options, &read), wholeRecords)
                        << bytes.size() << " bytes, pieces of " << piece << ", " << threads << " threads";
                    // Where a later read resumes must not depend on piece size or thread count.
                    EXPECT_EQ(read.resumeAt, reference.resumeAt)
                        << bytes.size() << " bytes, pieces of " << piece;
                }
            }
        }
    }
}

TEST(ExtractRecordLines, LeavesAnUnterminatedLastLineForALaterRead)
{
    // A server writing "…, ip: 10.9.8.71" is read while the last digit is
    // still missing: the line is not a record until its line end is there,
    // and a read that resumes where the last one stopped then takes it.
    TempDir dir;
    const std::string done = "session id (name: a), hash: " + kHash + " ip: 1.1.1.1\r\n";
    const std::string half = "session id (name: b), hash: " + kHash + " ip: 10.9.8.7";
    LogReadOptions partial;
    partial.skipUnterminatedLastLine = true;
    for (const std::size_t piece : {std::size_t{64}, std::size_t{16} << 20}) {
        partial.pieceBytes = piece;
        LogReadResult first;
        const std::string path = dir.write("a.log", done + half);
        EXPECT_EQ(ExtractFile(path, partial, &first), std::vector<std::string>{"a " + kHash + " 1.1.1.1"});
        EXPECT_TRUE(first.resumable);
        // The unfinished line starts right after the first one, so resumeAt is 74 while the size
        // is 147.
        EXPECT_EQ(first.resumeAt, done.size());
        EXPECT_EQ(first.size, done.size() + half.size());
        // By default (a finished log) the last line counts as it stands.
        EXPECT_EQ(ExtractFile(path, {}).size(), 2u);

        // The old bytes stay in place and only more follow, which is what makes the earlier offset
        // still valid.
        dir.write("a.log", done + half + "1\r\n" + half + "6\r");
        LogReadOptions resumed = partial;
        // Starting here leaves the record of "a" unread, so just the two finished lines of "b" are
        // expected.
        resumed.from = first.resumeAt;
        LogReadResult second;
        EXPECT_EQ(ExtractFile(path, resumed, &second),
                  (std::vector<std::string>{"b " + kHash + " 10.9.8.71", "b " + kHash + " 10.9.8.76"}));
        // A CR ends a line even if its LF may follow.
        EXPECT_EQ(second.resumeAt, second.size);
    }
    // A log decoded first cannot resume at a byte offset.
    LogReadResult utf16;
    EXPECT_EQ(ExtractFile(dir.write("u.log", Utf16(done + half, true)), partial, &utf16),
              std::vector<std::string>{"a " + kHash + " 1.1.1.1"});
    // Callers have to look at this flag before using resumeAt as the start of another read.
    EXPECT_FALSE(utf16.resumable);
}
