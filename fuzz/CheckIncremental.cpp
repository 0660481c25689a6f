#include "FuzzChecks.h"
#include "FuzzCommon.h"

#include "base/Errors.h"
#include "pipeline/Flatten.h"
#include "pipeline/Grouping.h"
#include "pipeline/IncrementalGrouping.h"
#include "pipeline/Pipeline.h"

#include <array>
#include <vector>

namespace hb::fuzz {

namespace {

// Pieces of nicks: letters that are case variants or equal to the collator
// (ё and е are not in ru, é and e + U+0301 are everywhere), characters it
// ignores (U+00AD) or weighs as a space (U+00A0), expansions (ß, ﬀ, ǅ),
// digits and full stops; now and then (the last few) whitespace, a dotted
// quad or a hash, which make a record's text disagree with its fields.
constexpr std::array<std::string_view, 32> kNickPieces = {"a",
                                                          "b",
                                                          "z",
                                                          "A",
                                                          "B",
                                                          "0",
                                                          "1",
                                                          "9",
                                                          ".",
                                                          "_",
                                                          "-",
                                                          "ё",
                                                          "Ё",
                                                          "е",
                                                          "ж",
                                                          "Ж",
                                                          "ab",
                                                          "\xC2\xA0",
                                                          "\xC2\xAD",
                                                          "\xC3\xA9",
                                                          "e\xCC\x81",
                                                          "\xC7\x85",
                                                          "\xC3\x9F",
                                                          "ss",
                                                          "\xEF\xAC\x80",
                                                          "ff",
                                                          "x",
                                                          "Ab",
                                                          " ",
                                                          "\t",
                                                          "1.2.3.4",
                                                          "0123456789abcdef0123456789abcdef"};
constexpr std::size_t kPlainNickPieces = 28;

std::string NickFrom(InputTail& in)
{
    std::string nick;
    for (int pieces = 1 + in.byte() % 4; pieces > 0; --pieces) {
        const std::uint8_t b = in.byte();
        nick.append(kNickPieces[b < 252 ? b % kPlainNickPieces : b % kNickPieces.size()]);
    }
    return nick;
}

std::string HashFrom(InputTail& in, const std::vector<std::string>& pool)
{
    const std::uint8_t b = in.byte();
    if (b < 248 || pool.empty()) {
        // Mostly one of a few hashes, so that groups are shared and touched.
        std::string h(32, 'a');
        const std::uint8_t v = b % 16;
        h[31] = "0123456789abcdef"[v];
        h[0] = "abc"[v % 3];
        return h;
    }
    switch (b % 4) {
    case 0:
        return pool[b % pool.size()].substr(0, 31); // too short: no group
    case 1:
        return pool[b % pool.size()] + "7"; // too long: cut to 32
    case 2:
        return "ABCDEF" + pool[b % pool.size()].substr(6);
    default:
        return pool[b % pool.size()];
    }
}

std::string IpFrom(InputTail& in)
{
    static constexpr std::array<std::string_view, 12> kIps = {
        "10.0.0.10", "10.0.0.2", "1.2.3.4", "1.2.3.40", "9.9.9.9",    "1.23.4.5",
        "1.2.34.5",  "0.0.0.0",  "n/a",     "1.2.3",    "1234.5.6.7", "10.0.0.2 x"};
    const std::uint8_t b = in.byte();
    return std::string(kIps[b % (b < 250 ? 8 : kIps.size())]);
}

struct Record {
    std::string nick, hash, ip;
};

std::vector<Record> RecordsFrom(InputTail& in, std::size_t count, const std::vector<std::string>& pool)
{
    std::vector<Record> records;
    for (std::size_t i = 0; i < count; ++i) {
        std::string nick = NickFrom(in);
        std::string hash = HashFrom(in, pool);
        records.push_back(Record{std::move(nick), std::move(hash), IpFrom(in)});
    }
    return records;
}

// One edit of a database as a person might make it, or none.
void EditLines(InputTail& in, std::vector<std::string>& lines)
{
    const std::uint8_t what = in.byte();
    if (lines.empty() || what < 128)
        return;
    const std::size_t at = in.byte() % lines.size();
    switch (what % 6) {
    case 0:
        if (at + 1 < lines.size())
            std::swap(lines[at], lines[at + 1]);
        break;
    case 1:
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    case 2:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]);
        break;
    case 3:
        for (char& c : lines[at])
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        break;
    case 4:
        lines[at] += ' ';
        break;
    default:
        // One level below the line: a nick under a hash, an IP under a
        // nick, an entry under an IP.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     std::string(lines[at].find_first_not_of('\t') + 1, '\t') + "9.9.9.9");
        break;
    }
}

std::string Joined(const std::vector<std::string>& lines, std::string_view end)
{
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append(end);
    return text;
}

std::vector<std::string> Strings(const LineList& lines)
{
    return LineStrings(lines);
}

// A tree with entries but no IP entry: the writers refuse to replace a
// database like that (it yields no record), so no update or refresh runs.
bool HoldsNoRecord(const DatabaseTree& tree)
{
    for (DatabaseTree::Index i = 0; i < tree.size(); ++i)
        if (tree.level(i) == 2)
            return false;
    return !tree.empty();
}

std::shared_ptr<const Collator> CollatorFor(std::uint8_t b)
{
    static const std::array<std::shared_ptr<const Collator>, 3> collators = {
        std::make_shared<const Collator>("ru"), std::make_shared<const Collator>("en"),
        std::make_shared<const Collator>("root")};
    return collators[b % collators.size()];
}

} // namespace

std::string CheckIncrementalBytes(std::string_view bytes)
{
    InputTail in(bytes);
    const std::shared_ptr<const Collator> collator = CollatorFor(in.byte());
    const std::size_t oldCount = in.byte() % 64;
    const std::size_t newCount = in.byte() % 24;
    std::vector<std::string> pool;
    for (std::string_view s = in.string(); s.size() >= 32; s.remove_prefix(32)) {
        std::string h(s.substr(0, 32));
        for (char& c : h)
            c = "0123456789abcdefghijklmnopqrstuvwxyz"[static_cast<unsigned char>(c) % 36];
        pool.push_back(h);
    }

    // The old database as grouping writes it, maybe edited by hand.
    RecordSet oldSet(collator);
    const std::vector<Record> oldRecords = RecordsFrom(in, oldCount, pool);
    for (const Record& r : oldRecords)
        oldSet.add(r.nick, r.hash, r.ip);
    std::vector<std::string> oldLines = Strings(GroupRecords(oldSet).lines);
    DatabaseTree old = ParseDatabaseText(Joined(oldLines, "\n"));
    std::vector<std::string> edited = oldLines;
    EditLines(in, edited);
    bool asWritten = edited == oldLines;
    try {
        old = ParseDatabaseText(Joined(edited, "\n"));
        oldLines.swap(edited);
    } catch (const InvalidLevelError&) {
        // An edit that the reader refuses: the database as written.
        asWritten = true;
    }
    const std::vector<Record> fresh = RecordsFrom(in, newCount, pool);
    // Whether every record of the old database and the new ones has its
    // fields as extraction gives them, its hash no longer than 32 characters
    // and its nick one the code page holds: then the database written by an
    // update is what the next update regroups to the same lines (a longer
    // hash is cut, and the characters cut off may have decided an order; the
    // code page's substitutes may join or reorder nicks).
    auto plain = [](const Record& r) {
        return r.hash.size() <= 32 && r.nick.find_first_of(" \t") == std::string::npos &&
               TestCodePage().canEncode(r.nick);
    };
    bool settles = asWritten;
    for (const Record& r : oldRecords)
        settles = settles && plain(r);
    for (const Record& r : fresh)
        settles = settles && plain(r);

    // In memory: the old tree flattened, the new records after, all grouped,
    // against the old groups copied where the incremental grouping applies.
    RecordSet all(collator), freshSet(collator);
    FlattenDatabase(old, all);
    for (const Record& r : fresh) {
        all.add(r.nick, r.hash, r.ip);
        freshSet.add(r.nick, r.hash, r.ip);
    }
    const GroupResult full = GroupRecords(all);
    if (std::string missing = MissingRecord(all, full.lines); !missing.empty())
        return missing;
    if (const std::optional<IncrementalGrouping> incremental =
            IncrementalGrouping::Make(old, freshSet, collator, 1 + in.byte() % 32)) {
        std::vector<std::string> lines;
        IncrementalGrouping::Cursor cursor = incremental->lines();
        for (std::string_view line; cursor.next(line);)
            lines.emplace_back(line);
        if (lines != Strings(full.lines))
            return "incremental lines differ: " + Printable(Joined(lines, "|")) + " for " +
                   Printable(Joined(Strings(full.lines), "|"));
        if (incremental->hashLineCount() != full.hashLineCount ||
            incremental->nickLineCount() != full.nickLineCount || incremental->recordCount() != all.size())
            return "incremental counts differ";
    }

    // Grouped where the tree keeps the records, when that applies: the same.
    if (const std::optional<TreeGroupResult> fromTree = GroupTreeRecords({&old}, freshSet)) {
        if (Strings(fromTree->grouped.lines) != Strings(full.lines))
            return "lines grouped from the tree differ: " +
                   Printable(Joined(Strings(fromTree->grouped.lines), "|")) + " for " +
                   Printable(Joined(Strings(full.lines), "|"));
        if (fromTree->grouped.hashLineCount != full.hashLineCount ||
            fromTree->grouped.nickLineCount != full.nickLineCount || fromTree->recordCount != all.size())
            return "counts grouped from the tree differ";
    }

    // The same through the files, for one input in four (it is the slow
    // part): update of a database with a log of the new records, both ways,
    // byte for byte.
    if (in.byte() >= 64 || HoldsNoRecord(old))
        return {};
    TextEnvironment env;
    env.codePage = TestCodePagePtr();
    env.collator = collator;
    std::vector<std::string> sessions;
    for (const Record& r : fresh)
        sessions.push_back("session id 1 (name: " + r.nick + "), hash: " + r.hash + ", ip: " + r.ip);
    const std::string database = "\xEF\xBB\xBF" + Joined(oldLines, "\r\n");
    const std::string log = WriteScratchFile("incremental.log", "\xEF\xBB\xBF" + Joined(sessions, "\n"));
    const std::string a = WriteScratchFile("incremental-a.txt", database);
    const std::string b = WriteScratchFile("incremental-b.txt", database);
    const PipelineResult ra = UpdateDatabase(a, {log}, env);
    const PipelineResult rb = UpdateDatabase(b, {log}, env, {}, LastLine::Counts, Regrouping::Everything);
    if (ReadScratchFile(a) != ReadScratchFile(b))
        return "update files differ: " + Printable(ReadScratchFile(a)) + " for " +
               Printable(ReadScratchFile(b));
    if (ra.hashLineCount != rb.hashLineCount || ra.nickLineCount != rb.nickLineCount ||
        ra.hashNodeCount != rb.hashNodeCount || ra.nickNodeCount != rb.nickNodeCount ||
        ra.recordCount != rb.recordCount)
        return "update counts differ";
    if (!settles)
        return {};

    // The same update again writes the same bytes.
    const std::string once = ReadScratchFile(a);
    UpdateDatabase(a, {log}, env);
    if (ReadScratchFile(a) != once)
        return "a second update with the same log wrote " + Printable(ReadScratchFile(a)) + " for " +
               Printable(once);

    // A refresh that reads only what was appended to the log writes what one
    // that reads the whole log writes: the log is first read up to a line.
    const std::size_t cut = sessions.empty() ? 0 : in.byte() % (sessions.size() + 1);
    const std::vector<std::string> head(sessions.begin(),
                                        sessions.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::vector<std::string> tail(sessions.begin() + static_cast<std::ptrdiff_t>(cut), sessions.end());
    const std::string growing = WriteScratchFile("growing.log", "\xEF\xBB\xBF" + Joined(head, "\n"));
    const std::string byMarks = WriteScratchFile("refresh-marks.txt", database);
    LogMarks marks;
    RefreshDatabase(byMarks, old, {growing}, env, {.marks = &marks});
    DatabaseTree shown;
    ReadDatabaseFile(shown, byMarks, *env.codePage);
    if (HoldsNoRecord(shown))
        return {};
    const std::string byWhole = WriteScratchFile("refresh-whole.txt", ReadScratchFile(byMarks));
    WriteScratchFile("growing.log", "\xEF\xBB\xBF" + Joined(head, "\n") + Joined(tail, "\n"));
    RefreshDatabase(byMarks, shown, {growing}, env, {.marks = &marks});
    RefreshDatabase(byWhole, shown, {growing}, env);
    if (ReadScratchFile(byMarks) != ReadScratchFile(byWhole))
        return "a refresh of the appended lines wrote " + Printable(ReadScratchFile(byMarks)) +
               ", of the whole log " + Printable(ReadScratchFile(byWhole));
    return {};
}

} // namespace hb::fuzz
