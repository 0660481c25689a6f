#pragma once

#include "config/TextEnvironment.h"
#include "store/DatabaseLock.h"

#include <string>
#include <vector>

// The commands of hashbase-cli that run the record pipeline. Each returns the
// exit status; hb::Error escapes to the caller, which reports it. The commands
// that write a database hold its lock (DatabaseLock.h) from the first read to
// the replacement, waiting for another writer as lockWait says.
int CreateCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                  const hb::LockWait& lockWait);
// update [--complete-lines] DB LOG...
int UpdateCommand(std::vector<std::string> args, const hb::TextEnvironment& env,
                  const hb::LockWait& lockWait);
int MergeCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                 const hb::LockWait& lockWait);
int RecordsCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env);
