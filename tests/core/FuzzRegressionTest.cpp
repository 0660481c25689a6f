// Every input kept for a fuzz target (its seed corpus and each input that once
// broke a property or crashed) goes through the target's own check here, so
// that the ordinary test run, and its sanitizer build, guard against a return.
#include "FuzzChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
    const char* name;
    std::string (*check)(std::string_view);
};

void PrintTo(const FuzzTarget& target, std::ostream* out)
{
    *out << target.name;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FuzzInputs : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzInputs, KeepEveryProperty)
{
    const FuzzTarget& target = GetParam();
    const fs::path folders[] = {
        fs::path(HASHBASE_TEST_DATA) / "regressions" / target.name,
        fs::path(HASHBASE_TEST_DATA).parent_path().parent_path() / "fuzz" / "corpus" / target.name,
    };
    int inputs = 0;
    for (const fs::path& folder : folders) {
        if (!fs::is_directory(folder))
            continue;
        for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
            ++inputs;
            EXPECT_EQ(target.check(ReadBytes(file.path())), "") << file.path();
        }
    }
    EXPECT_GT(inputs, 0) << "no seed corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         testing::Values(FuzzTarget{"database", hb::fuzz::CheckDatabaseBytes},
                                         FuzzTarget{"ini", hb::fuzz::CheckIniBytes},
                                         FuzzTarget{"extraction", hb::fuzz::CheckLogBytes},
                                         FuzzTarget{"pipeline", hb::fuzz::CheckPipelineBytes},
                                         FuzzTarget{"incremental", hb::fuzz::CheckIncrementalBytes}),
                         [](const testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
