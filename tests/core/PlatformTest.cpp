/*
 * Checks the platform layer against real files in a temporary folder: what SafeWriteFile writes
 * must come back from ReadWholeFile byte for byte, and Stat must see it. Paths travel as UTF-8
 * strings; FsPath turns them into std::filesystem paths and Utf8Path turns them back. The last
 * test takes one database through lock, write, Stat and rewrite at a great depth, using folder
 * helpers that exist once for Windows and once for other systems.
 */
#include "base/Platform.h"
#include "TempDir.h"
#include "store/DatabaseLock.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <fstream>
#include <vector>

using namespace hb;

TEST(Platform, FilesKeepTheirBytesAndUtf8NamesWork)
{
    // Binary always: LF stays LF, 0x1A does not end reading, CR LF stays.
    TempDir dir;
    // The literal is split because \x1A followed directly by c would be read as one longer hex
    // escape. The explicit length 9 keeps the NUL, the ninth byte, where a plain C string would
    // stop before it.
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
    // Without the flush the text could still sit in the stream's buffer, and the read would find
    // less.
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
    // Here the parent folder is missing too, which Windows reports with a different error code;
    // both count as plain absence with error 0.
    EXPECT_EQ(platform::Stat(folder + "/missing/deeper.txt").error, 0);

    const std::string file = folder + "/a.txt";
    SafeWriteFile(file, "one");
    const platform::FileInfo before = platform::Stat(file);
    EXPECT_EQ(before.kind, platform::FileKind::Regular);
    EXPECT_EQ(before.stamp.size, 3u);
    SafeWriteFile(file, "three");
    const platform::FileInfo after = platform::Stat(file);
    EXPECT_EQ(after.stamp.size, 5u);
    // The two texts differ in length, 3 and 5 bytes, so the check need not rely on the clock
    // having moved between the writes.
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

// Folders and names in folders of any depth. On Windows through the
// system's "\\?\" form: the standard library's folder functions stop at 260
// characters there.
#ifdef _WIN32
std::wstring LongForm(const std::string& path)
{
    // Windows does not normalize a path after this prefix, so it must already be absolute and use
    // backslashes: C:/t/a becomes \\?\C:\t\a.
    return L"\\\\?\\" + std::filesystem::absolute(platform::FsPath(path)).make_preferred().wstring();
}

void MakeFolder(const std::string& path)
{
    // A failed ASSERT_TRUE returns from this helper only; the calling test goes on.
    ASSERT_TRUE(::CreateDirectoryW(LongForm(path).c_str(), nullptr)) << ::GetLastError();
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((LongForm(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(platform::Utf8Path(std::filesystem::path(name)));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes the files directly inside, then the folder itself. RemoveDirectoryW takes only an empty
// folder, so subfolders must be removed first.
void RemoveFolder(const std::string& folder)
{
    for (const std::string& name : NamesIn(folder))
        ::DeleteFileW(LongForm(folder + "/" + name).c_str());
    ::RemoveDirectoryW(LongForm(folder).c_str());
}
#else
void MakeFolder(const std::string& path)
{
    ASSERT_TRUE(std::filesystem::create_directory(path));
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveFolder(const std::string& folder)
{
    std::filesystem::remove_all(folder);
}
#endif

// A database deeper than Windows' old limit of 260 characters: written,
// locked, looked at, read back and written over. The temporary file and the
// lock file add to the length.
TEST(Platform, APathOfThreeHundredCharactersWorksForEveryStep)
{
    TempDir dir;
    std::vector<std::string> folders{platform::Utf8Path(dir.path())};
    // Sizes are UTF-8 bytes: each level adds 62, namely the slash, 50 letters, the hyphen and 10
    // for the five Cyrillic letters. A start of 40 grows to 102, 164, 226 and 288. The file name
    // adds at least 26 with its slash, so 280 already gives 306.
    while (folders.back().size() < 280) {
        folders.push_back(folders.back() + "/" + std::string(50, 'f') + "-папка");
        MakeFolder(folders.back());
    }
    const std::string& folder = folders.back();
    const std::string db = folder + "/база данных.txt";
    ASSERT_GT(db.size(), 300u);

    {
        // The lock lives until the end of this block, so the second attempt meets a held lock even
        // within one process.
        const DatabaseLock lock = DatabaseLock::Acquire(db);
        SafeWriteFile(db, "old");
        EXPECT_FALSE(DatabaseLock::TryAcquire(db).has_value());
    }
    EXPECT_EQ(platform::Stat(db).kind, platform::FileKind::Regular);
    EXPECT_EQ(platform::Stat(platform::CanonicalPath(db)).stamp, platform::Stat(db).stamp);
    SafeWriteFile(db, "new");
    EXPECT_EQ(ReadWholeFile(db), "new");
    EXPECT_EQ(platform::Stat(db).stamp.size, 3u);

    // Nothing but the database (and, on Windows, its lock file) is left.
#ifdef _WIN32
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"база данных.txt", "база данных.txt.lock"}));
#else
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"база данных.txt"});
#endif
    // Goes from the deepest folder up, as RemoveFolder needs on Windows, and stops before the
    // first entry, the TempDir's own folder.
    for (auto it = folders.rbegin(); it != folders.rend() - 1; ++it)
        RemoveFolder(*it);
}
