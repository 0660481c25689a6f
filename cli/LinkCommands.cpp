/*
 * Answers two kinds of query on a database file: which hashes are linked to a given entry, and
 * which IPs lie in an address range. Both commands check their arguments first, so that a mistake
 * in the command line costs no database read, then load the whole file into a tree. The link
 * search builds two indexes over that tree and walks outwards from the start entry, while the
 * range query climbs from each matching IP to its nick and hash. Results go to standard output as
 * tab-separated lines and remarks to standard error, so a script can parse the output as it is.
 */
#include "LinkCommands.h"

#include "ExitCodes.h"
#include "config/IniFile.h"
#include "query/AddressRange.h"
#include "query/CrossReference.h"
#include "query/Links.h"
#include "store/Database.h"

#include <charconv>
#include <iostream>
#include <optional>

namespace {

int Usage(const std::string& message)
{
    std::cerr << "hashbase-cli: " << message << "\nusage: links DB TEXT [--hops N] [--shared-limit K]\n";
    return kUsageError;
}

// The whole text must be a decimal number within the bounds, both inclusive. from_chars stops at
// the first character that does not fit, so "3x" fails on the end pointer; empty text, a leading
// space or a leading '+' fail with an error code.
std::optional<long long> Number(const std::string& text, long long low, long long high)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string Joined(const std::vector<std::string_view>& texts)
{
    std::string out;
    for (const std::string_view text : texts) {
        if (!out.empty())
            out += ',';
        out += text;
    }
    return out;
}

} // namespace

int LinksCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                 const std::string& settingsPath)
{
    std::vector<std::string> positional;
    int hops = 2;
    std::optional<long long> sharedLimit;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because the option's name is cut out of it below.
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // "--hops=3" splits into the name "--hops" and the value "3". An argument without the
        // leading dashes keeps its '=', so a nick such as "a=b" can still be searched for.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (arg == "--hops" || arg == "--shared-limit") {
            // Checked before the index moves on, so that args[++i] stays inside the list.
            if (!inlineValue && i + 1 >= args.size())
                return Usage("option " + arg + " needs a value");
            const std::string value = inlineValue ? *inlineValue : args[++i];
            if (arg == "--hops") {
                const auto n = Number(value, 1, 5);
                if (!n)
                    return Usage("--hops takes a number from 1 to 5, not " + value);
                hops = int(*n);
            } else {
                sharedLimit = Number(value, 1, 1'000'000'000);
                if (!sharedLimit)
                    return Usage("--shared-limit takes a number from 1, not " + value);
            }
        } else if (arg.starts_with("--")) {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // main's limits count raw words, options included: "links DB --hops=3" passes there with two
    // words and is caught here.
    if (positional.size() != 2)
        return Usage("links needs DB and TEXT");

    // The settings supply the filter, and the command line then overrides the shared limit alone.
    // The optional keeps "not given" apart from any number.
    hb::LinkFilter filter = hb::ReadLinkFilter(hb::IniFile(settingsPath, env.codePage));
    if (sharedLimit)
        filter.sharedLimit = *sharedLimit;

    hb::DatabaseTree tree;
    hb::ReadDatabaseFile(tree, positional[0], *env.codePage);
    const std::string& text = positional[1];
    const hb::CrossReferenceIndex crossReference(tree);
    const hb::LinkIndex index(tree, crossReference, env.collator);
    const hb::DatabaseTree::Index entry = hb::LinkStartEntry(index, text);
    // A text that matches nothing is a failure of the search, not of the command line, hence the
    // status 1 and not 2.
    if (entry == hb::DatabaseTree::npos) {
        std::cerr << "hashbase-cli: no hash, nick or IP \"" << text << "\" in " << positional[0] << '\n';
        return kFailure;
    }

    const hb::LinkResult result = hb::Links(index, entry, hops, filter);
    // The chain is looked up by the row's position r in the result, while nicks and IPs are looked
    // up by the row's tree entry; the two indexes must not be swapped.
    for (std::size_t r = 0; r < result.hashes.size(); ++r) {
        const hb::LinkedHash& row = result.hashes[r];
        std::cout << row.distance << '\t' << tree.text(row.entry) << '\t'
                  << Joined(hb::LinkedNicks(index, row.entry)) << '\t'
                  << Joined(hb::LinkedIps(index, row.entry)) << '\t' << hb::LinkChainText(index, result, r)
                  << '\n';
    }
    // Every key, not the window's first few: a script may want them all.
    for (const std::string& sentence : hb::SkippedKeysSentences(result.skipped, result.skipped.size()))
        std::cerr << "hashbase-cli: " << sentence << '\n';
    // A search cut short still ends in success: the rows already printed hold, and the remark
    // tells that there may be more.
    if (result.truncated)
        std::cerr << "hashbase-cli: the search stopped at " << result.hashes.size()
                  << " hashes; the nearest are listed\n";
    return kSuccess;
}

int RangeCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env)
{
    // The range first: a text that is no range needs no database read, and
    // it is a mistake in the command line.
    std::optional<hb::AddressRange> range;
    try {
        // Both elements exist because main's table demands exactly two arguments for this command.
        range = hb::AddressRange::Parse(args[1]);
    } catch (const hb::AddressRangeError& error) {
        std::cerr << "hashbase-cli: " << error.what() << '\n';
        return kUsageError;
    }
    hb::DatabaseTree tree;
    hb::ReadDatabaseFile(tree, args[0], *env.codePage);
    for (const hb::DatabaseTree::Index ip : hb::RangeRows(tree, *range)) {
        // The tree nests hash, nick, IP, so the IP's parent is the nick and the nick's parent is
        // the hash.
        const hb::DatabaseTree::Index nick = tree.parent(ip);
        std::cout << tree.text(nick) << '\t' << tree.text(tree.parent(nick)) << '\t' << tree.text(ip) << '\n';
    }
    return kSuccess;
}
