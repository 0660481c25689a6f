// hashbase-cli: the database core for scripts. Global options come before the
// command; each command is one entry of the table below.
#include "ExitCodes.h"
#include "LinkCommands.h"
#include "PipelineCommands.h"
#include "ProgramTexts.h"
#include "base/Errors.h"
#include "base/LargeBuffer.h"
#include "base/Platform.h"
#include "config/Settings.h"
#include "config/TextEnvironment.h"
#include "store/Database.h"
#include "store/DatabaseLock.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The values as typed, where an unset one means that the option was not given. If an option is
// repeated, the last value wins.
struct GlobalOptions {
    std::optional<std::string> codePage;
    std::optional<std::string> locale;
    std::optional<std::string> lockWait;
};

// settings.ini lives beside the executable, as for the windowed program.
std::string SettingsPath()
{
    return hb::platform::Utf8Path(hb::platform::FsPath(hb::platform::ExecutableFolder()) /
                                  hb::settings::kFileName);
}

// What every command gets: its arguments and the text environment, loaded
// only when the command asks for it (a usage error needs no settings).
class Context {
  public:
    Context(GlobalOptions options, std::vector<std::string> args)
        : options_(std::move(options)), args_(std::move(args))
    {
    }

    const std::vector<std::string>& args() const { return args_; }
    std::string settingsPath() const { return SettingsPath(); }
    const hb::LockWait& lockWait() const { return lockWait_; }
    void setLockWait(hb::LockWait wait) { lockWait_ = std::move(wait); }

    // The first call loads the environment and later calls return the same object, so the
    // reference is good as long as the Context lives. The call happens inside a command's run, so
    // a failed load is reported by the handlers in main.
    const hb::TextEnvironment& environment()
    {
        if (!environment_)
            environment_ = hb::TextEnvironment::Load(SettingsPath(), options_.codePage, options_.locale);
        return *environment_;
    }

  private:
    GlobalOptions options_;
    std::vector<std::string> args_;
    std::optional<hb::TextEnvironment> environment_;
    hb::LockWait lockWait_;
};

int CountCommand(Context& context)
{
    hb::DatabaseTree tree;
    // The table entry demands exactly one argument, so args()[0] exists.
    hb::ReadDatabaseFile(tree, context.args()[0], *context.environment().codePage);
    const hb::DatabaseCounts counts = hb::CountDatabase(tree);
    std::cout << hb::DatabaseSummary(counts.hashes, counts.nicks) << '\n';
    return kSuccess;
}

// The largest size_t: no argument count can exceed it, so the upper check in main does not
// trigger.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

// The limits count the words after the command's name, its own options included; main checks them
// before run is called, so a command may index up to its minimum without a test. The string views
// point to literals, which live as long as the program.
struct Command {
    std::string_view name;
    std::string_view arguments;
    std::size_t minArguments;
    std::size_t maxArguments;
    std::string_view summary;
    std::function<int(Context&)> run;
};

const std::vector<Command>& Commands()
{
    // Built on the first call and shared from then on, so the iterator that main finds stays
    // valid. Both the lookup and the help text read this list, so a new command needs just an
    // entry here. The 6 of "links" is DB, TEXT and two options, each with its value as a separate
    // word.
    static const std::vector<Command> commands = {
        {"count", "DB", 1, 1, "read database DB and print its counts of hashes and nicks", CountCommand},
        {"create", "DB LOG...", 2, kAny,
         "create database DB from the logs, in the order given; refuses an existing DB",
         [](Context& c) { return CreateCommand(c.args(), c.environment(), c.lockWait()); }},
        {"update", "[--complete-lines] DB LOG...", 2, kAny,
         "add the records of the logs to the existing database DB, keeping its own; with --complete-lines, a "
         "log's last line counts only with its line end (for scheduled runs over logs that are still being "
         "written)",
         [](Context& c) { return UpdateCommand(c.args(), c.environment(), c.lockWait()); }},
        {"merge", "OUT DB1 DB2", 3, 3, "join databases DB1 and DB2 into OUT, replacing OUT if it exists",
         [](Context& c) { return MergeCommand(c.args(), c.environment(), c.lockWait()); }},
        {"records", "LOG...", 1, kAny,
         "print the records (nick hash IP) of the logs in set order, one a line, in UTF-8",
         [](Context& c) { return RecordsCommand(c.args(), c.environment()); }},
        {"links", "DB TEXT [--hops N] [--shared-limit K]", 2, 6,
         "print the hashes linked to hash, nick or IP TEXT through shared IPs and nicks within N hops (1-5, "
         "default 2), nearest first, tab-separated: distance, hash, nicks, IPs, chain; an IP or nick of more "
         "than K hashes is not followed (default: [links] sharedlimit of settings.ini, else 10); those not "
         "followed are named on standard error",
         [](Context& c) { return LinksCommand(c.args(), c.environment(), c.settingsPath()); }},
        {"range", "DB RANGE", 2, 2,
         "print nick, hash and IP of every IP of DB in RANGE (10.20., 10.20.*.* or 10.20.0.0/16)",
         [](Context& c) { return RangeCommand(c.args(), c.environment()); }},
    };
    return commands;
}

// A command's synopsis, then its summary in a column of its own, wrapped to
// the terminal's usual 79 columns; a long synopsis has a line to itself.
void PrintCommand(std::ostream& out, const Command& command)
{
    constexpr std::size_t kColumn = 21, kWidth = 79;
    std::string line = "  " + std::string(command.name) + " " + std::string(command.arguments);
    // The 2 keeps at least two spaces before the summary. "  merge OUT DB1 DB2" has 19 characters
    // and just fits in the 21; the longer synopses of update and links are printed at once, and
    // the summary starts on a fresh line.
    if (line.size() + 2 > kColumn) {
        out << line << '\n';
        line.clear();
    }
    line.resize(kColumn, ' ');
    // Tells whether the current line holds a word of the summary yet. A line is broken only after
    // a word, so one too long for the width is still printed and leaves no blank line before it.
    bool words = false;
    std::istringstream summary{std::string(command.summary)};
    for (std::string word; summary >> word;) {
        if (words && line.size() + 1 + word.size() > kWidth) {
            out << line << '\n';
            line.assign(kColumn, ' ');
            words = false;
        }
        if (words)
            line += ' ';
        line += word;
        words = true;
    }
    // The loop writes a line when the next word does not fit, so the last one is still unwritten
    // here.
    out << line << '\n';
}

// The stream is a parameter because --help prints to standard output, while a usage error prints
// the same text to standard error.
void PrintUsage(std::ostream& out)
{
    out << "Usage: hashbase-cli [--codepage NAME] [--locale NAME] [--lock-wait SECONDS] COMMAND [ARGUMENTS]\n"
           "\n"
           "Options:\n"
           "  --codepage NAME  8-bit code page for files without a byte-order mark (windows-1251,\n"
           "                   koi8-r, ibm866...; default: [locale] codepage of settings.ini,\n"
           "                   else the system's ANSI code page on Windows, windows-1251 elsewhere)\n"
           "  --locale NAME    locale of the case-insensitive comparison of nicks\n"
           "                   (default: [locale] collation of settings.ini, else the user's locale\n"
           "                   on Windows, LC_ALL/LC_COLLATE/LANG elsewhere)\n"
           "  --lock-wait SECONDS\n"
           "                   how long create, update and merge wait for another program that\n"
           "                   is writing the same database before they give up (default: "
        << hb::LockWait::kDefaultLimit.count()
        << ")\n"
           "  --help           show this text\n"
           "  --version        show the program's version\n"
           "\n"
           "Settings are read from "
        << SettingsPath()
        << " (section [locale]; the folder of this executable, as for the windowed program).\n"
           "\n"
           "Commands:\n";
    for (const Command& command : Commands())
        PrintCommand(out, command);
}

int UsageError(const std::string& message)
{
    std::cerr << "hashbase-cli: " << message << "\n\n";
    PrintUsage(std::cerr);
    return kUsageError;
}

} // namespace

int main(int argc, char* argv[])
{
    hb::ReturnLargeBlocksWhenFreed();
    std::vector<std::string> args = hb::platform::ProgramArguments(argc, argv);
    // The first entry is the program's own name; the test covers a list without even that.
    if (!args.empty())
        args.erase(args.begin());
    GlobalOptions options;
    std::size_t next = 0;
    // The loop ends at the first word without leading dashes, the command. Options after it are
    // left for the command, as with "links DB TEXT --hops 3".
    for (; next < args.size() && args[next].starts_with("--"); ++next) {
        const std::string& arg = args[next];
        // Takes effect at once: the words after it are not looked at, so "--help nonsense" still
        // shows the help and succeeds.
        if (arg == "--help") {
            PrintUsage(std::cout);
            return kSuccess;
        }
        if (arg == "--version") {
            std::cout << "hashbase-cli " HASHBASE_VERSION "\n";
            return kSuccess;
        }
        std::optional<std::string>* target = nullptr;
        // A view into the word inside args, which is not changed while the loop runs.
        std::string_view name = arg;
        std::optional<std::string> inlineValue;
        // "--locale=C" splits into "--locale" and "C". The two flags above are compared as whole
        // words, so "--help=x" ends as an unknown option.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = std::string_view(arg).substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        if (name == "--codepage")
            target = &options.codePage;
        else if (name == "--locale")
            target = &options.locale;
        else if (name == "--lock-wait")
            target = &options.lockWait;
        else
            return UsageError("unknown option " + arg);
        // Tests whether a value was attached, not whether it has text: "--locale=" sets an empty
        // value and does not take the next word.
        if (inlineValue) {
            *target = *inlineValue;
        } else {
            // The next word is taken as the value whatever it looks like, even with leading
            // dashes, and the index moves past it so that it is not read as an option or command.
            if (next + 1 >= args.size())
                return UsageError("option " + arg + " needs a value");
            *target = args[++next];
        }
    }
    if (next >= args.size())
        return UsageError("no command given");

    const std::string& name = args[next];
    const auto& commands = Commands();
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    if (command == commands.end())
        return UsageError("unknown command " + name);
    std::vector<std::string> commandArgs(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end());
    // Checked before the Context exists, so a wrong count is reported without loading the settings
    // or opening a database.
    if (commandArgs.size() < command->minArguments || commandArgs.size() > command->maxArguments)
        return UsageError("usage: " + std::string(command->name) + " " + std::string(command->arguments));

    hb::LockWait lockWait;
    if (options.lockWait) {
        const std::string& text = *options.lockWait;
        // -1 stands for "not a valid number" and fails the range test below, so text that stod
        // rejects with an exception needs no separate message.
        double seconds = -1;
        try {
            std::size_t used = 0;
            seconds = std::stod(text, &used);
            // stod stops at the first character that does not fit: "5s" gives 5 with one character
            // used of two, and is refused here.
            if (used != text.size())
                seconds = -1;
        } catch (const std::exception&) {
        }
        // Written as a negation so that "nan", which stod accepts, is refused too: each comparison
        // with it is false.
        if (!(seconds >= 0 && seconds <= 1e6))
            return UsageError("--lock-wait needs a number of seconds from 0 to 1000000, not " + text);
        // The seconds may have a fraction: 1.5 becomes 1500 ms, and anything below a millisecond
        // is dropped. Without the option, lockWait keeps the limit it was built with.
        lockWait.limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    Context context(std::move(options), std::move(commandArgs));
    context.setLockWait(std::move(lockWait));
    // By the time a handler runs, the command's locals are destroyed, so its lock object and
    // progress line are gone before the message is printed. An hb::Error is shown as it stands,
    // other exceptions with the program's name in front; both give status 1, while 2 is left for
    // mistakes in the command line.
    try {
        return command->run(context);
    } catch (const hb::Error& e) {
        std::cerr << e.what() << '\n';
        return kFailure;
    } catch (const std::exception& e) {
        std::cerr << "hashbase-cli: " << e.what() << '\n';
        return kFailure;
    }
}
