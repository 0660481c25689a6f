// Search over a generated database of three million lines: FindTreeNode for a
// text that only the last entry holds, against a plain loop over the same
// tree comparing every text as it stands. Prints each form's time and its
// ratio to that loop, measured in the same run (best of several rounds).
//
//   build/bench_search [lines] [text of the last entry]
//
// The last entry is an IP under the last nick; give a nick-like text with
// letters (say ПоследнийИгрок_Zz) to measure folding on letters as well.

#include "base/LargeBuffer.h"
#include "query/Search.h"
#include "store/Database.h"
#include "text/Collation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace {

// Nicks are mostly Latin, about one in six Cyrillic, as on a Russian server.
hb::DatabaseTree Generate(std::size_t lines, const std::string& lastText)
{
    std::mt19937 random(7);
    const char* const latin[] = {"Player", "sniper", "Ghost", "killer", "Wolf", "noob", "Stalker", "Hunter"};
    const char* const cyrillic[] = {"Вася", "снайпер", "Призрак", "волк", "Сталкер", "охотник"};
    hb::DatabaseTree tree;
    tree.reserve(lines, lines * 16);
    char buffer[64];
    std::size_t made = 0;
    while (made + 1 < lines) {
        for (int k = 0; k < 32; ++k)
            buffer[k] = "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
        const auto hash = tree.append(hb::DatabaseTree::npos, std::string_view(buffer, 32));
        ++made;
        const int nicks = 1 + static_cast<int>(random() % 3);
        for (int n = 0; n < nicks && made + 1 < lines; ++n) {
            std::string nick = random() % 6 == 0 ? cyrillic[random() % 6] : latin[random() % 8];
            nick += std::to_string(random() % 10000);
            const auto nickEntry = tree.append(hash, nick);
            ++made;
            const int ips = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < ips && made + 1 < lines; ++i) {
                std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u",
                              static_cast<unsigned>(10 + random() % 200),
                              static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256),
                              static_cast<unsigned>(random() % 256));
                tree.append(nickEntry, buffer);
                ++made;
            }
        }
    }
    // The last line: an IP under the last nick, text found nowhere else.
    hb::DatabaseTree::Index nick = static_cast<hb::DatabaseTree::Index>(tree.size() - 1);
    while (tree.level(nick) != 1)
        nick = tree.level(nick) > 1 ? tree.parent(nick) : nick + 1;
    tree.append(nick, lastText);
    return tree;
}

double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    hb::ReturnLargeBlocksWhenFreed();
    const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3'000'000;
    const std::string last = argc > 2 ? argv[2] : "203.0.113.254";
    const hb::DatabaseTree tree = Generate(lines, last);
    const hb::Collator collator("ru");
    const auto expected = static_cast<hb::DatabaseTree::Index>(tree.size() - 1);
    std::printf("entries: %zu\n", tree.size());

    struct Form {
        const char* name;
        bool caseSensitive, wholeWord;
        double best = 1e9;
        bool right = true;
    };
    Form forms[] = {
        {"FindTreeNode, case ignored, inside text", false, false},
        {"FindTreeNode, case ignored, whole text", false, true},
        {"FindTreeNode, case kept, inside text", true, false},
        {"FindTreeNode, case kept, whole text", true, true},
    };
    // Ignoring case, the query is typed in another case than the entry holds.
    const std::string upperQuery = collator.toUpper(last);

    // Rounds interleave the loop and every form, so that load from elsewhere
    // on the machine hits them alike; each keeps its best round.
    volatile hb::DatabaseTree::Index sink = 0;
    double baseline = 1e9;
    for (int round = 0; round < 9; ++round) {
        baseline = std::min(baseline, Seconds([&] {
                                hb::DatabaseTree::Index found = hb::DatabaseTree::npos;
                                const auto size = static_cast<hb::DatabaseTree::Index>(tree.size());
                                for (hb::DatabaseTree::Index i = 0; i < size; ++i)
                                    if (tree.text(i).find(last) != std::string_view::npos) {
                                        found = i;
                                        break;
                                    }
                                sink = found;
                            }));
        for (Form& form : forms) {
            const std::string& query = form.caseSensitive ? last : upperQuery;
            form.best = std::min(form.best, Seconds([&] {
                                     const auto found = hb::FindTreeNode(tree, 0, query, form.caseSensitive,
                                                                         form.wholeWord, collator);
                                     form.right = form.right && found == expected;
                                     sink = found;
                                 }));
        }
    }
    std::printf("%-44s %8.1f ms\n", "plain loop, text as it stands", baseline * 1e3);
    for (const Form& form : forms)
        std::printf("%-44s %8.1f ms  ratio %.2f%s\n", form.name, form.best * 1e3, form.best / baseline,
                    form.right ? "" : "  WRONG RESULT");
    (void)sink;
    return 0;
}
