#pragma once

// The exit statuses of hashbase-cli, for every command alike.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;    // the work could not be done (an error, a refusal)
inline constexpr int kUsageError = 2; // the command line is wrong
