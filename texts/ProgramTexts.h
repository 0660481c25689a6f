#pragma once

// The texts the windows and hashbase-cli both show, worded once.

#include <string>

namespace hb {

// "Обработано N файлов"
inline std::string FilesProcessedText(long long files)
{
    return "Обработано " + std::to_string(files) + " файлов";
}

// "N хешей"
inline std::string HashesText(long long hashes)
{
    return std::to_string(hashes) + " хешей";
}

// "N ников"
inline std::string NicksText(long long nicks)
{
    return std::to_string(nicks) + " ников";
}

// "Слияние успешно завершено. Теперь в базе N хешей и M ников."
inline std::string MergeResultText(long long hashLines, long long nickLines)
{
    return "Слияние успешно завершено. Теперь в базе " + std::to_string(hashLines) + " хешей и " +
           std::to_string(nickLines) + " ников.";
}

// "В базе содержится N хешей и M ников"
inline std::string DatabaseSummary(long long hashes, long long nicks)
{
    return "В базе содержится " + std::to_string(hashes) + " хешей и " + std::to_string(nicks) + " ников";
}

// The refusals of the create and update commands.
inline constexpr const char* kDatabaseExistsText =
    "Указанный файл уже существует. Выбери другое имя файла для создания новой базы";
inline constexpr const char* kDatabaseMissingText =
    "База с указанным именем файла не существует. Обновление невозможно, т.к. нечего обновлять";

// The windows' notice after a write where the file system could not lock
// files and a lock file, created for the write, kept other writers out.
inline std::string LockFileNoticeText(const std::string& lockPath)
{
    return "Файловая система не поддерживает блокировку файлов: на время записи её заменил файл \"" +
           lockPath + "\"";
}

} // namespace hb
