/*
 * Supplies what the checks share: a code page and a collator, trees and line lists turned into
 * strings that compare directly, escaped text for messages, files on disk, and the search for a
 * record that grouping lost. The code page, the collator and the scratch folder are function-local
 * statics, built on the first call and reused by later ones. A scratch folder that cannot be made
 * or a file that cannot be written aborts the process instead of coming back as a broken property.
 */
#include "FuzzCommon.h"
#include "FuzzChecks.h"

#include "config/TextEnvironment.h"
#include "pipeline/Patterns.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#ifdef _WIN32
#include "base/Platform.h"

#include <random>
#else
#include <unistd.h>
#endif

namespace hb::fuzz {

const CodePage& TestCodePage()
{
    // The pointer returned here is a temporary; the static behind it keeps the object alive, so
    // the reference stays valid.
    return *TestCodePagePtr();
}

std::shared_ptr<const CodePage> TestCodePagePtr()
{
    static const std::shared_ptr<const CodePage> codePage = CodePage::Get(kDefaultCodePage);
    return codePage;
}

std::shared_ptr<const Collator> TestCollator()
{
    static const std::shared_ptr<const Collator> collator = std::make_shared<Collator>("ru");
    return collator;
}

LineList TreeLines(const DatabaseTree& tree)
{
    LineList lines;
    std::string line;
    for (DatabaseTree::Index i = 0; i < tree.size(); ++i) {
        // One tab per level, so text x at level 2 becomes two tabs and x; assign also drops the
        // previous line.
        line.assign(tree.level(i), '\t');
        line.append(tree.text(i));
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LineStrings(const LineList& lines)
{
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines[i]);
    return out;
}

std::string Printable(std::string_view s)
{
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal \x41 in the input cannot be mistaken for an
        // escaped byte. Non-ASCII text shows byte by byte.
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out.push_back(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
            out += buffer;
        }
    }
    return out;
}

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
#ifdef _WIN32
        std::random_device seed;
        std::mt19937_64 random(seed() ^ hb::platform::ProcessId());
        // A name already taken leaves path empty and draws another number; the 101st failure
        // aborts.
        for (int attempt = 0; path.empty(); ++attempt) {
            const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                                 ("hashbase-fuzz-" + std::to_string(random() % 1000000000));
            std::error_code error;
            if (std::filesystem::create_directory(folder, error))
                path = hb::platform::Utf8Path(folder);
            else if (attempt == 100) {
                std::perror("create_directory");
                std::abort();
            }
        }
#else
        std::string base = "/tmp";
        if (::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/hashbase-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
#endif
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::string& ScratchFolder()
{
    static const Scratch scratch;
    return scratch.path;
}

std::string WriteScratchFile(std::string_view name, std::string_view bytes)
{
    const std::string path = ScratchFolder() + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the test below.
    out.close();
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

std::string ReadScratchFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MissingRecord(const RecordSet& records, const LineList& lines)
{
    const Collator& collator = records.collator();
    // Each hash line's nick lines, each with its IP lines, by line index.
    std::map<std::string, std::size_t, std::less<>> hashAt;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].starts_with('\t'))
            hashAt.emplace(std::string(lines[i]), i);
    for (std::size_t r = 0; r < records.size(); ++r) {
        const RecordFields f = records.fields(r);
        std::size_t run = 0, hashBegin = std::string_view::npos;
        for (std::size_t k = 0; k < f.hash.size() && hashBegin == std::string_view::npos; ++k) {
            const char c = f.hash[k];
            run = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? run + 1 : 0;
            // Finds the leftmost 32 characters in a row from a-z and 0-9. With two capitals in
            // front, the run reaches 32 at k = 33 and begins at 2; of 40 fitting characters the
            // first 32 count.
            if (run == 32)
                hashBegin = k - 31;
        }
        const std::string_view nick = f.nick.substr(0, f.nick.find_first_of(" \t\n\r\f"));
        const PatternMatch ip = MatchBareIpPattern(f.ip);
        // Records lacking one of the three parts are not looked for. This must precede the substr
        // below, which throws when hashBegin is npos.
        if (hashBegin == std::string_view::npos || nick.empty() || !ip)
            continue;
        const std::string_view hash = f.hash.substr(hashBegin, 32);
        const std::string_view address = ip.group1.in(f.ip);
        bool found = false;
        if (const auto h = hashAt.find(hash); h != hashAt.end()) {
            bool underNick = false;
            // The walk stops at the next hash line, so a match under another hash does not count.
            // Each nick line resets underNick for the IP lines after it. Nick and IP compare by
            // the collator, the hash byte for byte.
            for (std::size_t i = h->second + 1; i < lines.size() && lines[i].starts_with('\t') && !found;
                 ++i) {
                const std::string_view line = lines[i];
                if (!line.starts_with("\t\t"))
                    underNick = collator.equal(line.substr(1), nick);
                else
                    found = underNick && collator.equal(line.substr(2), address);
            }
        }
        if (!found)
            return "record \"" + Printable(records[r]) + "\" stands nowhere in the database";
    }
    return {};
}

} // namespace hb::fuzz
