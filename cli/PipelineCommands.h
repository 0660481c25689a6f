#pragma once

#include "TextEnvironment.h"

#include <string>
#include <vector>

// The commands of hashbase-cli that run the record pipeline. Each returns the
// exit status; hb::Error escapes to the caller, which reports it.
int CreateCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env);
// update [--complete-lines] DB LOG...
int UpdateCommand(std::vector<std::string> args, const hb::TextEnvironment& env);
int MergeCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env);
int RecordsCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env);
