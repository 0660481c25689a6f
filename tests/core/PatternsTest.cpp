// The hand-written matchers against a backtracking engine running the same
// patterns, translated to PCRE2 syntax with the dialect's classes spelled out.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pipeline/Patterns.h"
#include "support/Hash32Pattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using hb::MatchSpan;
using hb::PatternMatch;

// Runs one PCRE2 pattern and returns its result in the matchers' own PatternMatch form, so the two
// can be compared field by field. It owns both handles through raw pointers, so an object must not
// be copied: each copy would free them again.
class Pcre {
  public:
    explicit Pcre(const std::string& pattern)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // In UTF mode a negated class takes a whole character, not one byte, so subjects must be
        // valid UTF-8. Offsets are still counted in bytes, as the code unit is 8 bits wide.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_UTF,
                              &error, &offset, nullptr);
        EXPECT_NE(code_, nullptr) << pattern;
        // Sized from the pattern, so there is one offset pair for the whole match and one for each
        // group.
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pcre()
    {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }

    // A plain non-match gives a default PatternMatch. Any other error, such as a match limit
    // reached or malformed UTF-8, is reported as a test failure, so it cannot pass for agreement
    // on "no match".
    PatternMatch match(std::string_view subject) const
    {
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                   data_, nullptr);
        PatternMatch m;
        if (rc == PCRE2_ERROR_NOMATCH)
            return m;
        EXPECT_GT(rc, 0) << "PCRE2 failed on a subject of " << subject.size() << " bytes";
        if (rc <= 0)
            return m;
        const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
        const std::uint32_t pairs = pcre2_get_ovector_count(data_);
        // A span stays empty in two cases: the pattern has no such group, as with group 2 of
        // IpPattern, where pairs is 2, or the group took no part in the match, as with the
        // optional blank in "hash: ".
        auto span = [&](std::uint32_t k) {
            if (k >= pairs || v[2 * k] == PCRE2_UNSET)
                return MatchSpan{};
            return MatchSpan{v[2 * k], v[2 * k + 1]};
        };
        m.whole = span(0);
        m.group1 = span(1);
        m.group2 = span(2);
        return m;
    }

  private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// Spelled out because PCRE2's own \s also takes the vertical tab. Here that character, like a
// no-break space, counts as non-blank and may be part of a name.
const std::string S = "[ \\t\\n\\r\\f]";
const std::string NS = "[^ \\t\\n\\r\\f]";
const std::string D = "[0-9]";
// Each part is one to three digits with no range check and no boundary on either side. In
// "9999.1.1.1" the match therefore starts at the second digit and gives 999.1.1.1.
const std::string Quad = D + "{1,3}\\." + D + "{1,3}\\." + D + "{1,3}\\." + D + "{1,3}";

// Pairs a matcher with the pattern it has to equal. Groups are compared by number, so the brackets
// in pcre must follow the order in which the matcher fills group1 and group2.
struct PatternCase {
    const char* name;
    PatternMatch (*mine)(std::string_view);
    std::string pcre;
};

const std::vector<PatternCase>& Cases()
{
    // Built on the first call and kept. In NamePattern and HashPattern group 1 is the optional
    // blank before the colon and group 2 the text wanted. The other patterns have group 1 alone.
    static const std::vector<PatternCase> cases = {
        {"NamePattern", hb::MatchNamePattern, "\\(name(" + S + ")?\\:" + S + "(" + NS + "+)\\)\\," + S},
        {"HashPattern", hb::MatchHashPattern, "hash(" + S + ")?\\:" + S + "([a-z0-9]+)"},
        {"IpPattern", hb::MatchIpPattern, "ip\\:" + S + "(" + Quad + ")"},
        {"Hash32Pattern", hb::MatchHash32Pattern, "([a-z0-9]{32})"},
        {"LeadTokenPattern", hb::MatchLeadTokenPattern, "^(" + NS + "+)" + S},
        {"BareIpPattern", hb::MatchBareIpPattern, "(" + Quad + ")"},
    };
    return cases;
}

std::string Describe(const MatchSpan& s)
{
    if (!s.matched())
        return "none";
    // Written as a half-open range: "[3,7)" covers bytes 3 to 6.
    return std::string("[")
        .append(std::to_string(s.begin))
        .append(",")
        .append(std::to_string(s.end))
        .append(")");
}

std::string Describe(const PatternMatch& m)
{
    return Describe(m.whole) + " g1 " + Describe(m.group1) + " g2 " + Describe(m.group2);
}

bool Same(const MatchSpan& a, const MatchSpan& b)
{
    // Two unmatched spans are equal whatever their begin and end hold. Offsets are compared only
    // when both matched.
    return a.matched() == b.matched() && (!a.matched() || (a.begin == b.begin && a.end == b.end));
}

bool Same(const PatternMatch& a, const PatternMatch& b)
{
    // Groups are compared too, so a matcher that finds the right stretch but captures the wrong
    // part still fails.
    return Same(a.whole, b.whole) && Same(a.group1, b.group1) && Same(a.group2, b.group2);
}

// Counts failures instead of stopping, and reports the first few subjects.
void ExpectAgreement(const std::vector<std::string>& subjects)
{
    for (const PatternCase& c : Cases()) {
        // Compiled once per pattern and used for all subjects, which keeps runs over tens of
        // thousands of lines affordable.
        Pcre pcre(c.pcre);
        int failures = 0;
        for (const std::string& subject : subjects) {
            const PatternMatch expected = pcre.match(subject);
            const PatternMatch actual = c.mine(subject);
            // The count rises only when the results differ, because && stops at an equal pair.
            // Every difference is counted, but just the first five are printed.
            if (!Same(expected, actual) && ++failures <= 5) {
                ADD_FAILURE() << c.name << " on \""
                              << (subject.size() > 200 ? subject.substr(0, 200) + "..." : subject)
                              << "\": engine " << Describe(expected) << ", matcher " << Describe(actual);
            }
        }
        EXPECT_EQ(failures, 0) << c.name;
    }
}

// Random lines over an alphabet dense in the patterns' own characters.
std::vector<std::string> RandomSubjects(unsigned seed, int count)
{
    // Whole words and near misses such as "(name :" make matches and late failures common, which
    // single random letters would not. Each non-ASCII piece is a complete UTF-8 character, so a
    // joined line stays valid for the engine. Blank and dot are listed twice to come up more
    // often.
    static const std::vector<std::string> pieces = {"(",
                                                    ")",
                                                    ",",
                                                    ":",
                                                    " ",
                                                    " ",
                                                    "\t",
                                                    "\f",
                                                    "\v",
                                                    "\n",
                                                    "\r",
                                                    "\xC2\xA0",
                                                    "\xE2\x80\x83",
                                                    "name",
                                                    "(name",
                                                    "(name:",
                                                    "(name :",
                                                    "hash",
                                                    "hash:",
                                                    "hash :",
                                                    "ip",
                                                    "ip:",
                                                    "ip: ",
                                                    "),",
                                                    "), ",
                                                    "session id",
                                                    "0",
                                                    "1",
                                                    "2",
                                                    "9",
                                                    "12",
                                                    "123",
                                                    "1234",
                                                    ".",
                                                    ".",
                                                    "..",
                                                    "a",
                                                    "z",
                                                    "Z",
                                                    "x9",
                                                    "ab",
                                                    "\xD0\xB6",
                                                    "\xD0\x96",
                                                    "\xD1\x91",
                                                    "Bob",
                                                    "_",
                                                    "=",
                                                    "0123456789abcdef",
                                                    "0123456789ABCDEF",
                                                    "fedcba98765432",
                                                    "1.2.3.4",
                                                    "10.20.30.400",
                                                    "9999.1.1.1"};
    // A fixed seed makes a failure repeatable with the same standard library. The distributions
    // may draw differently in another one.
    std::mt19937 rng(seed);
    // Counts pieces, not bytes. Zero is included, so empty lines are tried as well.
    std::uniform_int_distribution<int> length(0, 30);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::vector<std::string> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string s;
        // The length is drawn once, when the loop starts.
        for (int k = length(rng); k > 0; --k)
            s += pieces[piece(rng)];
        out.push_back(std::move(s));
    }
    return out;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

TEST(Patterns, AgreeWithBacktrackingEngineOnRandomLines)
{
    // Two seeds of 60000 lines against six patterns make 720000 comparisons.
    ExpectAgreement(RandomSubjects(20240601, 60000));
    ExpectAgreement(RandomSubjects(7, 60000));
}

TEST(Patterns, AgreeOnLinesThatForceBacktracking)
{
    const std::string h32 = "0123456789abcdef0123456789abcdef";
    // In "(name: a),b), c" the name is "a),b", since a bracket and comma end it only with a blank
    // after them; "(name: a),b)," has no such blank and does not match at all. In "(name: )), y"
    // the name is a single bracket. The line with 31 a's, a B and 33 b's misses a 32-character run
    // by one before the B, so the match is [32,64).
    ExpectAgreement({
        "session id 17 (name: Player_1), hash: " + h32 + ", ip: 10.20.30.40:80",
        "(name : Bob), hash : abc ip: 1.2.3.4",
        "(name:Bob), hash:abc ip:1.2.3.4",
        "(name:  Bob), hash:  abc ip:  1.2.3.4",
        "(name: Bob),hash (name: Ann), x",
        "(name: a),b), c",
        "(name: a),b),",
        "(name: ), x (name: )), y",
        "(name: Bob Smith), x",
        "(username: x), y",
        "hash: 12AB hash: AB12 hash: 77",
        "userhash: abc clientip: 1.2.3.4",
        "ip: 10.20.30.4000 ip: 1234.1.1.1",
        "ip: 1234.1.1.1 ip: 1.2.3",
        "x1234.5.6.7890",
        "1.2.3.4.5.6.7.8",
        "...1..2.3.4",
        Repeat("a", 31) + "B" + Repeat("b", 33),
        Repeat("0", 100),
        " leading space",
        "\tnick tab",
        "noblank",
        "nick\xC2\xA0with-nbsp " + h32,
        "\xD0\x96\xD0\xB6\xD1\x8F (name: \xD0\x96\xD0\xB6), hash: " + h32 + " ip: 5.6.7.8",
        "(name\v: v), hash\v: ab",
    });
}

TEST(Patterns, StayLinearOnHugeRepeats)
{
    // Each of these would take hours with a quadratic or exponential search.
    const std::vector<std::string> huge = {
        Repeat("(name: ", 100000), Repeat("(name: x)", 100000) + "),",
        Repeat("1.2", 100000),     Repeat("1.", 100000) + "ip: " + Repeat("9", 100000),
        Repeat("hash: ", 100000),  Repeat("ip: 1.", 100000),
        Repeat("a", 200000),       Repeat("session ", 100000),
    };
    ExpectAgreement(huge);
    // The last subject repeats "session " and so keeps starting the marker without completing it.
    // It must stay last in the list for this check.
    EXPECT_FALSE(hb::IsSessionLine(huge.back()));
}

TEST(Patterns, SessionMarkerIsExactAndCaseSensitive)
{
    // The marker is "session", one blank or underscore, then "id". "sessionsession_id" needs the
    // search to start again inside text it has already tried, and "session i" ends before the
    // marker is complete.
    struct Case {
        const char* line;
        bool session;
    } cases[] = {
        {"x session id 5", true},    {"session_id=5", true},
        {"Session ID 5", false},     {"session  id 5", false},
        {"sessionid", false},        {"session i", false},
        {"sessionsession_id", true}, {"", false},
        {"session-id", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hb::IsSessionLine(c.line), c.session) << c.line;
}

} // namespace
