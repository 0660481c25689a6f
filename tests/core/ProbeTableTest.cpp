#include "base/ProbeTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace hb;

namespace {

struct HashCase {
    const char* name;
    std::function<std::uint64_t(const std::string&)> hash;
};

} // namespace

// Texts numbered in the order first met, as the core's tables keep them;
// colliding hashes make the probes run long, wrap around the end of the
// slots and meet equal prints of different texts.
TEST(ProbeTable, NumbersEachTextOnceWhateverTheHashesCollide)
{
    const std::vector<HashCase> cases = {
        {"spread", [](const std::string& s) { return std::hash<std::string>{}(s); }},
        {"one hash for all", [](const std::string&) { return std::uint64_t{0x1234567800000007}; }},
        {"one slot, other prints",
         [](const std::string& s) { return (std::uint64_t{s.size()} << 32) | std::uint64_t{63}; }},
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i)
        texts.push_back(std::string(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i / 7)));
    for (const HashCase& c : cases) {
        ProbeTable<> table(64);
        std::vector<std::string> kept;
        auto number = [&](const std::string& s) {
            const auto next = static_cast<std::uint32_t>(kept.size());
            const std::uint32_t found =
                table.findOrAdd(c.hash(s), next, [&](std::uint32_t n) { return kept[n] == s; });
            if (found != ProbeTable<>::kMissing)
                return found;
            kept.push_back(s);
            return next;
        };
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(number(texts[i]), i) << c.name;
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(number(texts[i]), i) << c.name << ": a repeat keeps its number";
        EXPECT_EQ(kept.size(), texts.size()) << c.name;

        // Grown and filled again, as the tables grow.
        table.reset(128);
        for (std::uint32_t n = 0; n < kept.size(); ++n)
            table.add(c.hash(kept[n]), n);
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(table.find(c.hash(texts[i]), [&](std::uint32_t n) { return kept[n] == texts[i]; }), i)
                << c.name;
        EXPECT_EQ(table.find(c.hash("absent"), [&](std::uint32_t n) { return kept[n] == "absent"; }),
                  ProbeTable<>::kMissing)
            << c.name;
    }
}
