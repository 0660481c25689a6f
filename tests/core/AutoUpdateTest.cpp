/*
 * Pins down the rules of the periodic update: how a period in minutes becomes a timer interval,
 * when a tick runs, waits or does nothing, how totals add up, and how the list of watched files is
 * ordered and stored. The first tests pass values in and compare what comes back, mostly from
 * tables of cases. The fixture tests go through a real settings file in a temporary folder. There
 * a store through one IniFile is checked through another opened on the same path, so the result
 * has to have reached the disk.
 */
#include "pipeline/AutoUpdate.h"
#include "config/AutoUpdateList.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "store/SafeWrite.h"
#include "text/Collation.h"
#include "text/TextCodec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Zero and negative periods give 0. 35791 minutes make 2147460000 ms, still below INT_MAX
// (2147483647), while 35792 would make 2147520000, so from there on the result stays at INT_MAX.
// INT64_MAX is in the table because multiplying it by 60000 before applying the cap would itself
// overflow.
TEST(AutoUpdatePeriod, IntervalIsCappedAtTheTimersLimit)
{
    const struct {
        std::int64_t minutes;
        int ms;
    } cases[] = {
        {0, 0},
        {-3, 0},
        {1, 60000},
        {10, 600000},
        {35791, 35791 * 60000}, // the last period that fits
        {35792, INT_MAX},
        {INT64_MAX, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hb::AutoUpdateIntervalMs(c.minutes), c.ms) << c.minutes;
}

// The order of the conditions matters. A busy writer defers the tick only when everything else is
// ready; with an empty tree as well, there is nothing to defer and the answer is Nothing. A cycle
// that is still open also gives Nothing rather than Defer.
TEST(AutoUpdateTick, PreconditionsAndWaiting)
{
    // cycleRunning and writerRunning are left out here and in most cases, so they take their
    // defaults, which must mean "not running" for this state to give Run.
    const hb::AutoUpdateState ready{
        .switchedOn = true, .treeEntries = 3, .listedFiles = 1, .databasePathKnown = true};
    const struct {
        const char* name;
        hb::AutoUpdateState state;
        hb::TickAction action;
    } cases[] = {
        {"ready", ready, hb::TickAction::Run},
        {"switched off",
         {.switchedOn = false, .treeEntries = 3, .listedFiles = 1, .databasePathKnown = true},
         hb::TickAction::Nothing},
        {"empty tree",
         {.switchedOn = true, .treeEntries = 0, .listedFiles = 1, .databasePathKnown = true},
         hb::TickAction::Nothing},
        {"empty list",
         {.switchedOn = true, .treeEntries = 3, .listedFiles = 0, .databasePathKnown = true},
         hb::TickAction::Nothing},
        {"no database path",
         {.switchedOn = true, .treeEntries = 3, .listedFiles = 1, .databasePathKnown = false},
         hb::TickAction::Nothing},
        {"cycle still open",
         {.switchedOn = true,
          .treeEntries = 3,
          .listedFiles = 1,
          .databasePathKnown = true,
          .cycleRunning = true},
         hb::TickAction::Nothing},
        {"writer busy",
         {.switchedOn = true,
          .treeEntries = 3,
          .listedFiles = 1,
          .databasePathKnown = true,
          .writerRunning = true},
         hb::TickAction::Defer},
        {"writer busy, nothing due",
         {.switchedOn = true,
          .treeEntries = 0,
          .listedFiles = 1,
          .databasePathKnown = true,
          .writerRunning = true},
         hb::TickAction::Nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hb::AutoUpdateTickAction(c.state), c.action) << c.name;
}

TEST(AutoUpdateTotals, RunningTotalsOverCycles)
{
    // CycleDifference takes the hash and nick counts after the cycle, then the counts before it:
    // 13 - 10 = 3 hashes and 25 - 20 = 5 nicks.
    hb::AutoUpdateTotals totals;
    // First cycle: 3 hashes and 5 nicks added to an empty-handed tree.
    const auto first = hb::CycleDifference(13, 25, 10, 20);
    hb::AddToTotals(totals, first);
    EXPECT_EQ(first.hashes, 3);
    EXPECT_EQ(first.nicks, 5);
    EXPECT_EQ(totals.hashes, 3);
    EXPECT_EQ(totals.nicks, 5);
    // Entries without IPs vanish from a rewrite, so a cycle can take away.
    const auto second = hb::CycleDifference(12, 25, 13, 25);
    // 12 - 13 gives -1 hash and 25 - 25 gives 0 nicks, so the totals go from 3 and 5 to 2 and 5.
    hb::AddToTotals(totals, second);
    EXPECT_EQ(second.hashes, -1);
    EXPECT_EQ(second.nicks, 0);
    EXPECT_EQ(totals.hashes, 2);
    EXPECT_EQ(totals.nicks, 5);
    // Totals are signed 32-bit and wrap instead of overflowing.
    hb::AutoUpdateTotals high{INT32_MAX, 0};
    // INT32_MAX + 1 has to come out as INT32_MIN. Overflow in a plain signed addition is undefined
    // in C++, so AddToTotals cannot rely on one.
    hb::AddToTotals(high, {1, 0});
    EXPECT_EQ(high.hashes, INT32_MIN);
}

// Sorting and uniqueness both go by the collator, so paths that differ only in case count as one.
// The spelling met first stays: "/A.log" stands before "/a.log" in the input and survives, and an
// entry already listed wins over the variant being added.
TEST(AutoUpdateList, AddKeepsTheListSortedAndUnique)
{
    const hb::Collator collator("ru");
    using List = std::vector<std::string>;
    const struct {
        const char* name;
        List entries;
        // nullopt means that no file was selected; the entries are still sorted and freed of
        // repeats.
        std::optional<std::string> added;
        List expected;
    } cases[] = {
        {"empty, nothing selected", {}, std::nullopt, {}},
        {"first file", {}, "/logs/a.log", {"/logs/a.log"}},
        {"sorted in",
         {"/logs/a.log", "/logs/c.log"},
         "/logs/b.log",
         {"/logs/a.log", "/logs/b.log", "/logs/c.log"}},
        {"nothing selected still sorts and drops repeats",
         {"/z.log", "/A.log", "/a.log", "/b.log"},
         std::nullopt,
         {"/A.log", "/b.log", "/z.log"}},
        {"case variant of an entry is not added",
         {"/logs/Server.log"},
         "/logs/server.LOG",
         {"/logs/Server.log"}},
        {"present path", {"/b.log", "/a.log"}, "/a.log", {"/a.log", "/b.log"}},
        {"case ignored in the order", {"/b.log", "/C.log"}, "/a.log", {"/a.log", "/b.log", "/C.log"}},
        {"cyrillic by the locale",
         {"/логи/яблоко.log", "/логи/Арбуз.log"},
         "/логи/банан.log",
         {"/логи/Арбуз.log", "/логи/банан.log", "/логи/яблоко.log"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hb::AddToAutoUpdateList(c.entries, c.added, collator), c.expected) << c.name;
}

TEST(AutoUpdateList, SelectionAfterRemoval)
{
    // The arguments are the removed row and the number of entries left. With three left the rows
    // are 0 to 2, so row 1 stays selected, row 3 falls back to 2, and an empty list has no row to
    // select.
    EXPECT_EQ(hb::RowAfterRemoval(1, 3), 1u); // the next entry moved up
    EXPECT_EQ(hb::RowAfterRemoval(3, 3), 2u); // the last was removed
    EXPECT_EQ(hb::RowAfterRemoval(0, 0), std::nullopt);
}

TEST(AutoUpdateList, OfferedVolumes)
{
    // Neither column decides alone: squashfs is refused although its device is under /dev, and the
    // network shares are offered although theirs are not.
    const struct {
        const char* type;
        const char* device;
        bool offered;
    } cases[] = {
        {"ext4", "/dev/sda1", true},   {"vfat", "/dev/nvme0n1p1", true}, {"iso9660", "/dev/sr0", true},
        {"nfs4", "server:/srv", true}, {"cifs", "//nas/logs", true},     {"proc", "proc", false},
        {"tmpfs", "tmpfs", false},     {"sysfs", "sysfs", false},        {"squashfs", "/dev/loop3", false},
        {"overlay", "overlay", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hb::IsOfferedVolume(c.type, c.device), c.offered) << c.type << ' ' << c.device;
}

// Gives each test an empty folder of its own and the path of a settings file in it. The file
// itself is not created, so a test that skips writeFile starts without one.
class AutoUpdateSettings : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("hb_autoupdate_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same seed and test name may have left; a folder
        // that does not exist is no error here.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(folder_); }
    // Binary mode keeps CR LF as written on every platform, and the temporary stream closes at the
    // end of the statement, so the text is on disk before the test goes on.
    void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string readFile() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Opens a new IniFile at each call, so a check does not lean on the object that did the
    // storing.
    hb::IniFile ini() const { return hb::IniFile(path_, hb::CodePage::Get("windows-1251")); }

    fs::path folder_;
    std::string path_;
};

TEST_F(AutoUpdateSettings, ReadsKeysInIndexOrderAndCompactsOnStore)
{
    // The keys are out of order and in mixed case, file2 is present but empty, and file100 lies
    // past the last index that is read, 99.
    writeFile(
        "[baseset]\r\ntimeout=10\r\n[AutoUpdateFiles]\r\nFILE7=/logs/seven.log\r\nfile3=/logs/three.log\r\n"
        "file100=/logs/out_of_range.log\r\nfile2=\r\n");
    auto settings = ini();
    const std::vector<std::string> read = hb::ReadAutoUpdateFileList(settings);
    // Missing indices are skipped, but the empty file2 still yields an entry, so indices 2, 3 and
    // 7 give three strings.
    EXPECT_EQ(read, (std::vector<std::string>{"", "/logs/three.log", "/logs/seven.log"}));

    hb::StoreAutoUpdateFileList(settings, {"/logs/three.log", "/logs/seven.log"});
    auto reread = ini();
    EXPECT_EQ(hb::ReadAutoUpdateFileList(reread),
              (std::vector<std::string>{"/logs/three.log", "/logs/seven.log"}));
    EXPECT_EQ(reread.readString("autoupdatefiles", "file0", "?"), "/logs/three.log");
    EXPECT_EQ(reread.readString("autoupdatefiles", "file1", "?"), "/logs/seven.log");
    // Storing two entries must also remove the old file2, file3 and file7, or they would come back
    // at the next read.
    for (int i = 2; i < 100; ++i)
        EXPECT_FALSE(reread.valueExists("autoupdatefiles", hb::settings::AutoUpdateFileKey(i))) << i;
    // Other sections and the key past the range are left as they were.
    EXPECT_EQ(reread.readString("baseset", "timeout", ""), "10");
    EXPECT_EQ(reread.readString("autoupdatefiles", "file100", ""), "/logs/out_of_range.log");
}

TEST_F(AutoUpdateSettings, StoresAtMostOneHundredEntries)
{
    // Names run from 1000 to 1119, all of one width and already in order, so the expected result
    // is simply the first hundred, 1000 to 1099.
    std::vector<std::string> entries;
    for (int i = 0; i < 120; ++i)
        entries.push_back("/logs/" + std::to_string(1000 + i) + ".log");
    auto settings = ini();
    hb::StoreAutoUpdateFileList(settings, entries);
    const auto stored = hb::ReadAutoUpdateFileList(ini());
    EXPECT_EQ(stored, std::vector<std::string>(entries.begin(), entries.begin() + 100));
    EXPECT_FALSE(ini().valueExists("autoupdatefiles", "file100"));

    // An empty list must clear all hundred keys written above.
    hb::StoreAutoUpdateFileList(settings, {});
    EXPECT_TRUE(hb::ReadAutoUpdateFileList(ini()).empty());
}

TEST_F(AutoUpdateSettings, UnwritableFileStoresNothingAndReportsNothing)
{
    writeFile("[autoupdatefiles]\r\nfile0=/logs/old.log\r\n");
    const std::string before = readFile();
    hb::SafeWriteFaults faults;
    // Makes the write fail just before the new file would be renamed over the old one.
    faults.beforeRename = [] { return EACCES; };
    hb::SetSafeWriteFaultsForTesting(faults);
    auto settings = ini();
    EXPECT_NO_THROW(hb::StoreAutoUpdateFileList(settings, {"/logs/new.log", "/logs/other.log"}));
    // The fault stays set until replaced, so it is cleared before other tests write.
    // EXPECT_NO_THROW, unlike an ASSERT, lets the test reach this line even when the call throws.
    hb::SetSafeWriteFaultsForTesting({});
    EXPECT_EQ(readFile(), before);
}

} // namespace
