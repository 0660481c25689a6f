#include "platform/Platform.h"
#include "SafeWrite.h"
#include "TempDir.h"
#include "TextCodec.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace hb;

TEST(Platform, FilesKeepTheirBytesAndUtf8NamesWork)
{
    // Binary always: LF stays LF, 0x1A does not end reading, CR LF stays.
    TempDir dir;
    const std::string bytes = std::string("a\nb\x1A"
                                          "c\r\nd\0e",
                                          9) +
                              "\xC2\xE0\xF1\xFF";
    const std::string utf8Path = platform::Utf8Path(dir.path()) + "/журнал ё.log";
    SafeWriteFile(utf8Path, bytes);
    EXPECT_EQ(ReadWholeFile(utf8Path), bytes);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / platform::FsPath("журнал ё.log")));

    SafeWriteFile(utf8Path, "new"); // over an existing file
    EXPECT_EQ(ReadWholeFile(utf8Path), "new");
}

TEST(Platform, ALogHeldOpenForWritingCanBeRead)
{
    TempDir dir;
    const std::string path = platform::Utf8Path(dir.path()) + "/server.log";
    std::ofstream server(platform::FsPath(path), std::ios::binary);
    server << "first line\r\n" << std::flush;
    EXPECT_EQ(ReadWholeFile(path), "first line\r\n"); // read while the server writes
    server << "second line\r\n" << std::flush;
    EXPECT_EQ(ReadWholeFile(path), "first line\r\nsecond line\r\n");
    server.close();
    SafeWriteFile(path, "replaced");
    EXPECT_EQ(ReadWholeFile(path), "replaced");
}

TEST(Platform, StatTellsKindsAndChanges)
{
    TempDir dir;
    const std::string folder = platform::Utf8Path(dir.path());
    EXPECT_EQ(platform::Stat(folder).kind, platform::FileKind::Directory);
    const platform::FileInfo missing = platform::Stat(folder + "/missing.txt");
    EXPECT_EQ(missing.kind, platform::FileKind::Missing);
    EXPECT_EQ(missing.error, 0);
    EXPECT_EQ(platform::Stat(folder + "/missing/deeper.txt").error, 0);

    const std::string file = folder + "/a.txt";
    SafeWriteFile(file, "one");
    const platform::FileInfo before = platform::Stat(file);
    EXPECT_EQ(before.kind, platform::FileKind::Regular);
    EXPECT_EQ(before.stamp.size, 3u);
    SafeWriteFile(file, "three");
    const platform::FileInfo after = platform::Stat(file);
    EXPECT_EQ(after.stamp.size, 5u);
    EXPECT_FALSE(before.stamp == after.stamp);
}

TEST(Platform, PathsSplitAtTheSystemsSeparators)
{
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/a/b.txt", "/a"},
        {"b.txt", "."},
        {"/b.txt", "/"},
#ifdef _WIN32
        {"C:\\logs\\b.txt", "C:\\logs"},
        {"C:\\b.txt", "C:\\"},
        {"C:/logs\\sub/b.txt", "C:/logs\\sub"},
#else
        {"a\\b.txt", "."}, // a backslash is part of a POSIX file name
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

TEST(Platform, ExecutableFolderHoldsTheRunningProgram)
{
    const std::filesystem::path folder = platform::FsPath(platform::ExecutableFolder());
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists(folder / "core_tests.exe")) << platform::ExecutableFolder();
#else
    EXPECT_TRUE(std::filesystem::exists(folder / "core_tests")) << platform::ExecutableFolder();
#endif
}
