/*
 * Pins exact Russian message texts, whose nouns keep one form for the tested counts, even 1.
 */
#include "ProgramTexts.h"

#include <gtest/gtest.h>

using namespace hb;

TEST(ProgramTexts, CountsAndMergeResult)
{
    EXPECT_EQ(FilesProcessedText(1), "Обработано 1 файлов");
    EXPECT_EQ(HashesText(-2), "-2 хешей");
    EXPECT_EQ(NicksText(0), "0 ников");
    EXPECT_EQ(MergeResultText(2, 2), "Слияние успешно завершено. Теперь в базе 2 хешей и 2 ников.");
}
