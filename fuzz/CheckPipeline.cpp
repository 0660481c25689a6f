#include "FuzzChecks.h"
#include "FuzzCommon.h"

#include "base/Errors.h"
#include "base/Utf.h"
#include "pipeline/Extraction.h"
#include "pipeline/Flatten.h"
#include "pipeline/Grouping.h"
#include "pipeline/Patterns.h"
#include "support/SortedUniqueList.h"

#include <optional>
#include <vector>

namespace hb::fuzz {

namespace {

// The patterns searched the way a backtracking engine searches them: every
// start position from the left, greedy quantifiers that give back one
// character at a time. Slow and plain, so that it can be trusted.

bool IsSpace(std::string_view s, std::size_t i)
{
    return i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f');
}

bool IsDigit(std::string_view s, std::size_t i)
{
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

bool IsHashChar(std::string_view s, std::size_t i)
{
    return IsDigit(s, i) || (i < s.size() && s[i] >= 'a' && s[i] <= 'z');
}

bool LiteralAt(std::string_view s, std::size_t i, std::string_view literal)
{
    return s.substr(i, literal.size()) == literal;
}

// Where "keyword(\s)?\:\s" can end when it starts at i: with the optional
// whitespace first, as the greedy "?" tries it.
std::vector<std::size_t> AfterKeyword(std::string_view s, std::size_t i, std::string_view keyword)
{
    std::vector<std::size_t> ends;
    if (!LiteralAt(s, i, keyword))
        return ends;
    const std::size_t k = i + keyword.size();
    for (const std::size_t colon : {IsSpace(s, k) ? k + 1 : std::string_view::npos, k})
        if (colon != std::string_view::npos && LiteralAt(s, colon, ":") && IsSpace(s, colon + 1))
            ends.push_back(colon + 2);
    return ends;
}

// \(name(\s)?\:\s([^\s]+)\)\,\s -> group 2
std::optional<std::string_view> ReferenceNick(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        for (const std::size_t j : AfterKeyword(s, i, "(name")) {
            std::size_t longest = j;
            while (longest < s.size() && !IsSpace(s, longest))
                ++longest;
            for (std::size_t e = longest; e > j; --e)
                if (LiteralAt(s, e, "),") && IsSpace(s, e + 2))
                    return s.substr(j, e - j);
        }
    return std::nullopt;
}

// hash(\s)?\:\s([a-z\d]+) -> group 2
std::optional<std::string_view> ReferenceHash(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        for (const std::size_t j : AfterKeyword(s, i, "hash")) {
            std::size_t e = j;
            while (IsHashChar(s, e))
                ++e;
            if (e > j)
                return s.substr(j, e - j);
        }
    return std::nullopt;
}

// \d{1,3}(\.\d{1,3}){3} from i, the groups from 'group' on: the end or npos.
std::size_t QuadFrom(std::string_view s, std::size_t i, int group)
{
    std::size_t run = 0;
    while (run < 3 && IsDigit(s, i + run))
        ++run;
    for (std::size_t take = run; take >= 1; --take) {
        if (group == 3)
            return i + take;
        if (LiteralAt(s, i + take, "."))
            if (const std::size_t end = QuadFrom(s, i + take + 1, group + 1); end != std::string_view::npos)
                return end;
    }
    return std::string_view::npos;
}

// ip\:\s(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}) -> group 1
std::optional<std::string_view> ReferenceIp(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (LiteralAt(s, i, "ip:") && IsSpace(s, i + 3))
            if (const std::size_t end = QuadFrom(s, i + 4, 0); end != std::string_view::npos)
                return s.substr(i + 4, end - (i + 4));
    return std::nullopt;
}

std::optional<std::string> ReferenceRecord(std::string_view line)
{
    if (line.find("session id") == std::string_view::npos &&
        line.find("session_id") == std::string_view::npos)
        return std::nullopt;
    const auto nick = ReferenceNick(line);
    const auto hash = nick ? ReferenceHash(line) : std::nullopt;
    const auto ip = hash ? ReferenceIp(line) : std::nullopt;
    if (!ip)
        return std::nullopt;
    return MakeRecordLine(*nick, *hash, *ip);
}

using utf::IsValidUtf8;

// A record as extraction makes them: a nick of non-whitespace characters, a
// run of lower-case letters and digits, a dotted quad; valid UTF-8.
std::string CheckRecordForm(std::string_view record)
{
    const std::string problem = "record \"" + Printable(record) + "\" ";
    if (!IsValidUtf8(record))
        return problem + "is not valid UTF-8";
    const std::size_t first = record.find(' ');
    const std::size_t second = first == record.npos ? record.npos : record.find(' ', first + 1);
    if (second == record.npos)
        return problem + "has fewer than three fields";
    const std::string_view nick = record.substr(0, first);
    const std::string_view hash = record.substr(first + 1, second - first - 1);
    const std::string_view ip = record.substr(second + 1);
    if (nick.empty())
        return problem + "has an empty nick";
    for (std::size_t i = 0; i < nick.size(); ++i)
        if (IsSpace(nick, i))
            return problem + "has whitespace in its nick";
    if (hash.empty())
        return problem + "has an empty hash";
    for (std::size_t i = 0; i < hash.size(); ++i)
        if (!IsHashChar(hash, i))
            return problem + "has a hash outside [a-z0-9]";
    if (QuadFrom(ip, 0, 0) != ip.size())
        return problem + "has an IP that is no dotted quad";
    return {};
}

// True when the record's hash is written as it stands: at most 32
// characters long. A longer one is cut, and the characters cut off may have
// ordered its record before another of a nick equal at the first level of
// the collation (e and é, say), and so decided the order of nicks or IPs.
bool HashWrittenWhole(std::string_view record)
{
    return SplitRecordLine(record).hash.size() <= 32;
}

std::string Describe(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out.append("\"").append(Printable(line)).append("\" ");
    return out;
}

// The rules of a database built from log records: levels 0 to 2 only, at
// least one nick under every hash and one IP under every nick, each hash once,
// no two nicks under one hash and no two IPs under one nick equal by the
// collator (letter case ignored).
std::string CheckDatabaseRules(const DatabaseTree& tree, const Collator& collator)
{
    SortedUniqueList hashes(collator);
    for (DatabaseTree::Index h = 0; h < tree.size(); h = tree.subtreeEnd(h)) {
        const std::string at = "hash line \"" + Printable(tree.text(h)) + "\" ";
        if (tree.level(h) != 0)
            return "entry " + std::to_string(h) + " is not a hash";
        if (!hashes.add(tree.text(h)))
            return at + "stands twice";
        if (!tree.hasChildren(h))
            return at + "has no nick";
        SortedUniqueList nicks(collator);
        for (DatabaseTree::Index n = tree.firstChild(h); n != DatabaseTree::npos; n = tree.nextSibling(n)) {
            if (!nicks.add(tree.text(n)))
                return at + "holds two nicks equal to \"" + Printable(tree.text(n)) + "\"";
            if (!tree.hasChildren(n))
                return at + "has nick \"" + Printable(tree.text(n)) + "\" without IPs";
            SortedUniqueList ips(collator);
            for (DatabaseTree::Index p = tree.firstChild(n); p != DatabaseTree::npos;
                 p = tree.nextSibling(p)) {
                if (tree.hasChildren(p))
                    return at + "has an entry below level 2";
                if (!ips.add(tree.text(p)))
                    return at + "has nick \"" + Printable(tree.text(n)) + "\" with IP \"" +
                           Printable(tree.text(p)) + "\" twice";
            }
        }
    }
    return {};
}

} // namespace

std::string CheckLogBytes(std::string_view bytes)
{
    const CodePage& codePage = TestCodePage();
    RecordSet records(TestCollator());
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    ExtractRecordLinesFromBytes(bytes, records, codePage, [&](std::int64_t index, std::int64_t count) {
        progress.emplace_back(index, count);
    });

    // The reference: decode whole, cut into lines, match each session line
    // plainly, keep the first of equal records.
    const std::string text = DecodeFileText(bytes, codePage).utf8;
    SortedUniqueList expected(*TestCollator());
    std::int64_t lines = 0;
    ForEachLine(text, [&](std::string_view line) {
        ++lines;
        const auto record = ReferenceRecord(line);
        if (record)
            expected.add(*record);
        if (RecordFromLine(line) != record.value_or(""))
            lines = -1'000'000'000; // reported below
    });
    if (lines < 0)
        return "RecordFromLine disagrees with the patterns on a line";

    if (records.size() != expected.size())
        return std::to_string(records.size()) + " records, expected " + std::to_string(expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i] != expected[i])
            return "record " + std::to_string(i) + " \"" + Printable(records[i]) + "\", expected \"" +
                   Printable(expected[i]) + "\"";
        if (std::string problem = CheckRecordForm(records[i]); !problem.empty())
            return problem;
        if (i > 0 && !records.collator().less(records[i - 1], records[i]))
            return "records " + std::to_string(i - 1) + " and " + std::to_string(i) + " out of order";
    }

    // Read in small pieces, the log gives the same records; leaving out an
    // unterminated last line gives those of the bytes up to where the read
    // stopped (unless a NUL ended the text, which ends a line wherever it is).
    LogReadOptions small;
    small.pieceBytes = 64 + bytes.size() % 61;
    small.threads = 1 + bytes.size() % 3;
    RecordSet inPieces(TestCollator());
    ExtractRecordLinesFromBytes(bytes, inPieces, codePage, {}, small);
    if (inPieces.size() != records.size())
        return "read in pieces of " + std::to_string(small.pieceBytes) + ": " +
               std::to_string(inPieces.size()) + " records, expected " + std::to_string(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (inPieces[i] != records[i])
            return "read in pieces: record " + std::to_string(i) + " differs";
    small.skipUnterminatedLastLine = true;
    RecordSet complete(TestCollator());
    const LogReadResult read = ExtractRecordLinesFromBytes(bytes, complete, codePage, {}, small);
    if (read.resumable && bytes.find('\0') == std::string_view::npos) {
        RecordSet prefix(TestCollator());
        ExtractRecordLinesFromBytes(bytes.substr(0, static_cast<std::size_t>(read.resumeAt)), prefix,
                                    codePage);
        bool same = prefix.size() == complete.size();
        for (std::size_t i = 0; same && i < prefix.size(); ++i)
            same = prefix[i] == complete[i];
        if (!same)
            return "the complete lines up to " + std::to_string(read.resumeAt) + " give other records";
    }

    // Progress: never for a file without lines; otherwise line indices that
    // never go back and end at the last line.
    if (lines == 0)
        return progress.empty() ? std::string() : "progress reported for a file without lines";
    if (progress.empty() || progress.back() != std::make_pair(lines - 1, lines))
        return "progress does not end at line " + std::to_string(lines - 1) + " of " + std::to_string(lines);
    for (std::size_t i = 0; i < progress.size(); ++i)
        if (progress[i].second != lines || progress[i].first < 0 ||
            (i > 0 && progress[i].first < progress[i - 1].first))
            return "progress goes wrong at call " + std::to_string(i);
    return {};
}

std::string CheckPipelineBytes(std::string_view bytes)
{
    const CodePage& codePage = TestCodePage();
    const Collator& collator = *TestCollator();
    RecordSet records(TestCollator());
    ExtractRecordLinesFromBytes(bytes, records, codePage);
    const GroupResult grouped = GroupRecords(records);
    if (std::string missing = MissingRecord(records, grouped.lines); !missing.empty())
        return missing;

    // The counts are those of the lines.
    std::int32_t hashLines = 0, nickLines = 0;
    for (std::size_t i = 0; i < grouped.lines.size(); ++i) {
        hashLines += !grouped.lines[i].starts_with('\t');
        nickLines += grouped.lines[i].starts_with('\t') && !grouped.lines[i].starts_with("\t\t");
    }
    if (hashLines != grouped.hashLineCount || nickLines != grouped.nickLineCount)
        return "grouping counts " + std::to_string(grouped.hashLineCount) + "/" +
               std::to_string(grouped.nickLineCount) + " for " + std::to_string(hashLines) + "/" +
               std::to_string(nickLines) + " lines";

    // Written and read back: the lines as the code page holds them. In
    // memory, for speed: the database target checks that the file reader
    // reads what this does, and the core tests that the file writer writes
    // these bytes.
    DatabaseTree tree;
    try {
        tree = ParseDatabaseText(DecodeFileText(EncodeDatabaseLines(grouped.lines, codePage), codePage).utf8);
    } catch (const Error& e) {
        return std::string("the written database does not read back: ") + e.what();
    }
    const std::vector<std::string> written = LineStrings(grouped.lines);
    std::vector<std::string> expected;
    bool encodable = true;
    for (const std::string& line : written) {
        encodable = encodable && codePage.canEncode(line);
        expected.push_back(codePage.decode(codePage.encode(line)));
    }
    const std::vector<std::string> readBack = LineStrings(TreeLines(tree));
    if (readBack != expected)
        return "wrote " + Describe(written) + "read back " + Describe(readBack);

    // The rules hold for what grouping wrote, and for the file unless the
    // code page turned characters it cannot hold into its substitute, which
    // can make two nicks equal.
    std::string joined;
    for (const std::string& line : written)
        joined.append(line).append("\n");
    if (std::string problem = CheckDatabaseRules(ParseDatabaseText(joined), collator); !problem.empty())
        return "grouped lines: " + problem;
    if (!encodable)
        return {};
    if (std::string problem = CheckDatabaseRules(tree, collator); !problem.empty())
        return "database read back: " + problem;

    // Flattened and grouped again, the database comes back line for line
    // when every hash was written whole.
    bool hashesWhole = true;
    for (std::size_t i = 0; i < records.size(); ++i)
        hashesWhole = hashesWhole && HashWrittenWhole(records[i]);
    RecordSet flattened(TestCollator());
    const FlattenCounts counts = FlattenDatabase(tree, flattened);
    if (counts.hashNodeCount != grouped.hashLineCount || counts.nickNodeCount != grouped.nickLineCount)
        return "flattening counted " + std::to_string(counts.hashNodeCount) + "/" +
               std::to_string(counts.nickNodeCount) + " entries";
    const LineList regroupedLines = GroupRecords(flattened).lines;
    const std::vector<std::string> regrouped = LineStrings(regroupedLines);
    std::string joinedAgain;
    for (const std::string& line : regrouped)
        joinedAgain.append(line).append("\n");
    if (std::string problem = CheckDatabaseRules(ParseDatabaseText(joinedAgain), collator); !problem.empty())
        return "regrouped lines: " + problem;
    if (hashesWhole && regrouped != written)
        return "grouped " + Describe(written) + "regrouped after flattening " + Describe(regrouped);

    // An update of the database with the log it was made from writes it again.
    RecordSet updated(TestCollator());
    FlattenDatabase(tree, updated);
    for (std::size_t i = 0; i < records.size(); ++i)
        updated.add(records.fields(i));
    const std::vector<std::string> updatedLines = LineStrings(GroupRecords(updated).lines);
    if (hashesWhole && updatedLines != written)
        return "grouped " + Describe(written) + "updated with the same log " + Describe(updatedLines);
    return {};
}

} // namespace hb::fuzz
