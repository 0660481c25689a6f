/*
 * Checks how bytes become UTF-8 text and back. Code pages are tested first, alone, then as the
 * fallback of the file decoder, which chooses the encoding by the mark at the start and is run
 * both on whole input and byte by byte. The remaining tests cover cutting text into lines, reading
 * files with the exact error messages, and collecting short reads into one buffer.
 */
#include "text/TextCodec.h"
#include "TempDir.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace hb;

namespace {

// Dereferences the pointer that Get hands out; the first test compares addresses to check that a
// later Get yields the same object.
const CodePage& Cp1251()
{
    return *CodePage::Get("windows-1251");
}

using namespace std::string_literals;

} // namespace

TEST(CodePage, Windows1251RoundTripsCyrillicAndSubstitutesTheRest)
{
    const CodePage& cp = Cp1251();
    // The first six bytes are the letters of Привет, A8 and B8 are Ё and ё, and 88 is the euro
    // sign.
    EXPECT_EQ(cp.decode("\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \x88"), "Привет Ёё €");
    EXPECT_EQ(cp.encode("Привет Ёё €"), "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \x88");
    EXPECT_TRUE(cp.canEncode("Привет, world"));

    // Characters outside the code page, and broken UTF-8, become '?' one for one.
    EXPECT_EQ(cp.encode("a日本b😀c"), "a??b?c");
    // FF can never occur in UTF-8, so it counts as one broken character and gives one question
    // mark.
    EXPECT_EQ(cp.encode("x\xFFy"), "x?y");
    EXPECT_FALSE(cp.canEncode("日"));

    // Every byte decodes to something that encodes back to it, or to '?'.
    for (int b = 1; b < 256; ++b) {
        // Built with a count of one, so that the byte is taken as it is, also above 127 where char
        // may be negative.
        const std::string byte(1, static_cast<char>(b));
        const std::string back = cp.encode(cp.decode(byte));
        EXPECT_TRUE(back == byte || back == "?") << b;
    }
    EXPECT_EQ(CodePage::Get("windows-1251").get(), &cp) << "converters are built once per name";
}

TEST(CodePage, RefusesUnknownAndMultiByteCodePagesWithTheSameWordsEverywhere)
{
    // Turns the outcome into a string. If Get accepts the name, the result is "no error", which
    // then fails the comparison and shows which name got through.
    const auto messageOf = [](const std::string& name) -> std::string {
        try {
            CodePage::Get(name);
        } catch (const Error& e) {
            return e.what();
        }
        return "no error";
    };
    for (const std::string name : {"no-such-code-page", "windows-99999"})
        EXPECT_EQ(messageOf(name), "Unknown code page \"" + name + "\"");
    // The spellings differ in case and hyphens, and the message must quote the name just as the
    // caller wrote it.
    for (const std::string name :
         {"UTF-8", "utf8", "utf-16", "UTF-16LE", "utf-16be", "utf-32", "shift_jis", "gbk", "big5", "euc-kr"})
        EXPECT_EQ(messageOf(name), "Code page \"" + name + "\" is not an 8-bit code page");
    EXPECT_EQ(CodePage::Get("ISO-8859-1")->decode("caf\xE9"), "café");
}

struct DecodeCase {
    const char* name;
    // A std::string and not a char pointer, because some cases contain zero bytes. Their literals
    // need the s suffix, or the text would be cut at the first zero.
    std::string bytes;
    std::string utf8;
    TextEncoding encoding;
};

class DecodeFileTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFileTextTest, DecodesWholeAndByteByByte)
{
    const DecodeCase& c = GetParam();
    const DecodedText whole = DecodeFileText(c.bytes, Cp1251());
    EXPECT_EQ(whole.utf8, c.utf8);
    EXPECT_EQ(whole.encoding, c.encoding);

    // Fed one byte at a time, the decoder must give the same text.
    TextDecoder decoder(Cp1251());
    std::string pieces;
    // Single bytes split marks, multi-byte characters and surrogate pairs between calls, so the
    // decoder has to carry its state from one feed to the next.
    for (char byte : c.bytes)
        decoder.feed(std::string_view(&byte, 1), pieces);
    // Must follow the last feed: only now is it known that a sequence stays incomplete. In
    // Utf8Invalid the final C3 waits for a second byte and becomes U+FFFD here.
    decoder.finish(pieces);
    EXPECT_EQ(pieces, c.utf8);
    EXPECT_EQ(decoder.encoding(), c.encoding);
}

// Without a mark the bytes are read in the code page; the mark itself never appears in the text,
// and a zero character ends it. In Utf8Invalid, FF gives one U+FFFD, E0 80 gives two because 80
// may not follow E0, and the cut C3 gives one. In Utf16Pair, 3D D8 00 DE are the units D83D and
// DE00, which together make one emoji. Utf16OddLength leaves half a unit, which also becomes
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFileTextTest,
    ::testing::Values(DecodeCase{"Empty", "", "", TextEncoding::CodePage},
                      DecodeCase{"ShortCodePage", "\xCF", "П", TextEncoding::CodePage},
                      DecodeCase{"CodePage", "\xCF\xF0\xE8\r\nab", "При\r\nab", TextEncoding::CodePage},
                      DecodeCase{"CodePageNulEnds", "ab\0cd"s, "ab", TextEncoding::CodePage},
                      DecodeCase{"Utf8Mark", "\xEF\xBB\xBFП\xD1\x80и", "При", TextEncoding::Utf8},
                      DecodeCase{"Utf8MarkOnly", "\xEF\xBB\xBF", "", TextEncoding::Utf8},
                      DecodeCase{"Utf8Invalid",
                                 "\xEF\xBB\xBF"
                                 "a\xFF"
                                 "b\xE0\x80"
                                 "c\xC3",
                                 "a\uFFFDb\uFFFD\uFFFDc\uFFFD", TextEncoding::Utf8},
                      DecodeCase{"Utf8SurrogateEncoded", "\xEF\xBB\xBF\xED\xA0\x80x", "\uFFFD\uFFFD\uFFFDx",
                                 TextEncoding::Utf8},
                      DecodeCase{"Utf8FourBytes", "\xEF\xBB\xBF\xF0\x9F\x98\x80", "😀", TextEncoding::Utf8},
                      DecodeCase{"Utf8NulEnds",
                                 "\xEF\xBB\xBF"
                                 "ab\0cd"s,
                                 "ab", TextEncoding::Utf8},
                      DecodeCase{"Utf16LE", "\xFF\xFE\x1F\x04\x40\x04\n\0"s, "Пр\n", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16BE", "\xFE\xFF\x04\x1F\x04\x40"s, "Пр", TextEncoding::Utf16BE},
                      DecodeCase{"Utf16MarkOnly", "\xFF\xFE", "", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16Pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "😀", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16OddLength",
                                 "\xFF\xFE"
                                 "a\0b"s,
                                 "a\uFFFD", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16LoneHighAtEnd",
                                 "\xFF\xFE"
                                 "a\0\x3D\xD8"s,
                                 "a\uFFFD", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16LoneHighThenChar",
                                 "\xFF\xFE\x3D\xD8"
                                 "a\0"s,
                                 "\uFFFDa", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16LoneLow",
                                 "\xFF\xFE\x00\xDE"
                                 "a\0"s,
                                 "\uFFFDa", TextEncoding::Utf16LE},
                      DecodeCase{"Utf16NulEnds",
                                 "\xFF\xFE"
                                 "a\0\0\0b\0"s,
                                 "a", TextEncoding::Utf16LE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitLines, BreaksAtCrLfCrOrLfWithoutATrailingEmptyLine)
{
    using Lines = std::vector<std::string_view>;
    // Empty text has no lines at all, while a lone line break ends one empty line.
    EXPECT_EQ(SplitLines(""), Lines{});
    EXPECT_EQ(SplitLines("\n"), Lines{""});
    EXPECT_EQ(SplitLines("a\r\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitLines("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitLines("a\rb\nc"), (Lines{"a", "b", "c"}));
    // LF, LF, CR and CR are four separate breaks, which leaves three empty lines between a and b.
    EXPECT_EQ(SplitLines("a\n\n\r\rb"), (Lines{"a", "", "", "", "b"}));
    // Only CR followed by LF counts as one break. In this order they are two, so an empty line
    // stands between them.
    EXPECT_EQ(SplitLines("a\n\r"), (Lines{"a", ""}));
    EXPECT_EQ(SplitLines(" x \t\n"), (Lines{" x \t"}));
}

TEST(ReadWholeFile, ReadsBytesAndReportsWhyItCannot)
{
    TempDir dir;
    // Holds a zero byte, CR LF and FF, which a read in text mode or through a C string could
    // change or cut.
    const std::string bytes = "a\0b\r\n\xFF"s;
    EXPECT_EQ(ReadWholeFile(dir.write("f.txt", bytes)), bytes);
    EXPECT_EQ(ReadWholeFile(dir.write("empty.txt", "")), "");

    // Catches FileOpenError only, so an exception of another type escapes and fails the test.
    auto messageOf = [](const std::string& path) {
        try {
            ReadWholeFile(path);
        } catch (const FileOpenError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string missing = dir.file("missing.txt");
    EXPECT_EQ(messageOf(missing),
              "Cannot open file \"" + missing + "\". " + testing_platform::MissingFileReason());
    EXPECT_EQ(messageOf(dir.path().string()),
              "Cannot open file \"" + dir.path().string() + "\". " + testing_platform::IsFolderReason());

#ifdef _WIN32
    // A device is refused like a FIFO.
    EXPECT_EQ(messageOf("NUL"), std::string("Cannot open file \"NUL\". ") + hb::kNotRegularFileReason);
#else
    const std::string fifo = dir.file("fifo");
    // Stops the test on failure, since without the pipe the next check would pass merely because
    // the file is missing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(messageOf(fifo), "no error") << "a pipe must be refused, not waited on";
#endif

    // Root can read a file whatever its mode, so there the refusal could not be provoked.
    if (!testing_platform::PermissionsDoNotBind()) {
        const std::string locked = dir.write("locked.txt", "x");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(messageOf(locked),
                  "Cannot open file \"" + locked + "\". " + testing_platform::AccessDeniedReason());
    }
}

// A pipe or a signal may hand over fewer bytes than asked long before the end.
TEST(ReadFull, GathersShortReadsUntilTheBufferIsFullOrTheReaderEnds)
{
    // A reader that gives at most piece bytes per call and counts the calls, returning 0 once its
    // bytes are used up.
    struct Pieces {
        std::string bytes;
        std::size_t piece; // the most one read hands over
        std::size_t at = 0;
        int calls = 0;
        std::size_t read(char* out, std::size_t n)
        {
            ++calls;
            const std::size_t k = std::min({n, piece, bytes.size() - at});
            std::copy_n(bytes.data() + at, k, out);
            at += k;
            return k;
        }
    };
    // With pieces of 2, asking for 5 of abcdefg takes 2 + 2 + 1 bytes in three calls. For abc it
    // takes 2 + 1 and a third call that returns 0.
    const struct {
        std::string bytes;
        std::size_t piece, asked;
        std::string expected;
        int calls;
    } cases[] = {
        {"abcdefg", 2, 5, "abcde", 3}, // full after three short reads, never asks past n
        {"abc", 2, 5, "abc", 3},       // the reader ends first: what it had, after its 0
        {"abcdefg", 100, 7, "abcdefg", 1},
        {"abc", 1, 0, "", 0}, // nothing asked, nothing read
    };
    for (const auto& c : cases) {
        Pieces reader{c.bytes, c.piece};
        // One byte longer than asked; the last # must survive, which shows that nothing was
        // written beyond the limit.
        std::string buffer(c.asked + 1, '#');
        const std::size_t got = ReadFull(reader, buffer.data(), c.asked);
        EXPECT_EQ(buffer.substr(0, got), c.expected) << c.bytes << " / " << c.piece;
        EXPECT_EQ(buffer[c.asked], '#') << "wrote past the bytes asked for";
        EXPECT_EQ(reader.calls, c.calls) << c.bytes << " / " << c.piece;
    }
}
