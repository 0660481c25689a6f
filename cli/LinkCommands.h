#pragma once

#include "config/TextEnvironment.h"

#include <string>
#include <vector>

// The commands of hashbase-cli that follow links between accounts and list
// address ranges. Each returns the exit status; hb::Error escapes to the
// caller, which reports it.
int LinksCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                 const std::string& settingsPath);
int RangeCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env);
