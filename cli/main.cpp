// vldunarc: list, test, extract and scan archives through the library's C API.
#include <malloc.h>
#include <cerrno>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <algorithm>
#include <vector>

#include <CLI/CLI.hpp>

#include "batch.h"
#include "cleanup.h"
#include "commands.h"
#include "scanners.h"
#include "secret.h"
#include "text.h"
#include "vldunarc.h"

namespace {

const char* EXIT_CODES_TEXT =
    "Exit codes (every command): 0 all entries ok (and, for scan --exec, every command said clean);\n"
    "1 a find (a command given to --exec exited with 1); 2 a usage error, an archive that could\n"
    "not be opened, or a command that failed otherwise; 3 some entry could not be extracted or\n"
    "verified. When several apply, 1 wins, then 2, then 3.";

const char* STRICT_HELP =
    "Read only the formats, header levels and methods a scanner's driver reads (without it: also LHA "
    "levels 2 and 3, -lh1-, -lh6-, -lh7-, LArc, deflate64, archives behind any program or junk, ...)";
const char* SCAN_STRICT_HELP =
    "The driver always reads by the scanner's rules; without --strict, archives and entries that only the "
    "extended rules read are reported as NOT_SCANNED (exit 3) and nested archives are opened by them. "
    "--strict leaves both out";

// Moves a password given with -P into a wiped-on-drop buffer and overwrites every other copy.
bool TakePassword(CLI::Option* option, std::string& value, Secret* out)
{
    bool ok = true;
    if (!option)
        return ok;  // a command that was not given
    if (option->count() > 0) {
        ok = out->Assign(value.data(), value.size());
        if (!ok)
            ErrorLine("the password is too long");
    }
    SecretWipeString(value);
    for (const std::string& result : option->results())
        SecretWipeString(const_cast<std::string&>(result));
    return ok;
}

void AddCommon(CLI::App* cmd, CommonOptions& o, bool jobs, const std::string& strictHelp = STRICT_HELP)
{
    cmd->add_flag("--json", o.json, "One JSON object per line (schema: vldunarc(1), README)");
    cmd->add_flag("-q,--quiet", o.quiet, "Print only problems and finds, no per-entry lines or summary");
    cmd->add_flag("--strict", o.strict, strictHelp);
    cmd->add_option("-r,--tree", o.trees, "Walk DIR and take every file in it that opens as an archive")
        ->type_name("DIR")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (jobs) {
        const unsigned cores = CoresAvailable();
        cmd->add_option("-j,--jobs", o.jobs,
                        "Worker processes for a batch (default: the number of cores, " + std::to_string(cores) +
                            "); output is the same as with -j 1")
            ->type_name("N")
            ->check(CLI::Range(1u, 256u));
    }
    cmd->add_option("archives", o.archives, "The archives")->type_name("ARCHIVE");
}

// "4G", "512M", "100000": a byte count.
bool ParseBytes(const std::string& text, uint64_t* out)
{
    if (text.empty())
        return false;
    size_t pos = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &pos);
    } catch (...) {
        return false;
    }
    std::string unit = text.substr(pos);
    unsigned shift = unit.empty() ? 0 : unit == "K" || unit == "k" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : unit == "T" ? 40 : 99;
    if (shift == 99 || (shift && v > (~0ull >> shift)))
        return false;
    *out = v << shift;
    return true;
}

void AddLimits(CLI::App* cmd, bool& recursive, WalkLimits& limits, std::string& bytes)
{
    cmd->add_flag("--recursive", recursive,
                  "Walk every entry that is an archive itself, within the limits below; a limit reached "
                  "is reported for the entry (exit 3)");
    cmd->add_option("--max-depth", limits.depth, "Levels of archives inside archives")->capture_default_str();
    cmd->add_option("--max-bytes", bytes, "Bytes extracted from one top-level file, all levels together (K, M, G)")
        ->default_str("4G");
    cmd->add_option("--max-entries", limits.entries, "Entries read from one archive")->capture_default_str();
    cmd->add_option("--max-ratio", limits.ratio, "Bytes extracted per byte of the top-level file")
        ->capture_default_str();
}

// `extract a.zip readme.txt docs/*`: after the first archive, an argument that names no file
// here is an entry name, as unzip takes them (-e says it when a file of that name exists).
void SplitEntryNames(ExtractOptions* extract)
{
    std::vector<std::string> archives;
    for (const std::string& a : extract->common.archives) {
        struct stat st;
        if (!archives.empty() && stat(a.c_str(), &st) != 0 && errno == ENOENT)
            extract->entries.push_back(a);
        else
            archives.push_back(a);
    }
    extract->common.archives = archives;
}

// The command the arguments give (the first one that is no option) and, after "help", the
// command asked about.
std::vector<std::string> WantedCommands(int argc, char** argv)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc && names.size() < 2; ++i) {
        const std::string a = argv[i];
        if (a.empty() || a[0] == '-')
            continue;
        names.push_back(a);
        if (a != "help")
            break;
    }
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    CleanupInstallSignalHandlers();
    // Each entry's decoder takes its window and tables and gives them back: the heap keeps
    // that memory for the next entry instead of returning it to the system every time.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    CLI::App app{"vldunarc: list, test, extract and scan ZIP, ARC, PAK and LHA archives"};
    app.set_version_flag("--version", std::string("vldunarc ") + VLDUNARC_VERSION_STRING + " (library " +
                                          std::to_string(LibraryGetVersion()) + ")");
    app.require_subcommand(1);
    app.footer(EXIT_CODES_TEXT);

    // Only the command given gets its options (and, for help, the command asked about): the
    // others are named for the command list alone, so that a start builds no more than it uses.
    const std::string version = std::string("vldunarc ") + VLDUNARC_VERSION_STRING + " (library " +
                                std::to_string(LibraryGetVersion()) + ")";
    const std::vector<std::string> wanted = WantedCommands(argc, argv);
    const char* const kCommands[] = {"list", "l", "test", "t", "extract", "x", "scan", "s"};
    // A command given by name is the only one made; help, no command or an unknown one gets
    // them all (their names and descriptions), for the command list and its messages.
    const bool one = !wanted.empty() && std::find(std::begin(kCommands), std::end(kCommands), wanted[0]) != std::end(kCommands);
    auto add = [&](const char* name, const char* alias, const char* description) -> std::pair<CLI::App*, bool> {
        const bool full = std::find(wanted.begin(), wanted.end(), name) != wanted.end() ||
                          std::find(wanted.begin(), wanted.end(), alias) != wanted.end();
        if (one && !full)
            return {nullptr, false};
        CLI::App* cmd = app.add_subcommand(name, description);
        cmd->alias(alias);
        if (full) {
            cmd->footer(EXIT_CODES_TEXT);
            cmd->set_version_flag("--version", version);
        }
        return {cmd, full};
    };
    const auto given = [](const CLI::App* cmd) { return cmd && cmd->parsed(); };

    ListOptions list;
    auto [listCmd, listFull] = add("list", "l", "Show each archive's type and comment and its entries");
    if (listFull)
        AddCommon(listCmd, list.common, true);

    TestOptions test;
    std::string testPassword, testBytes = "4G";
    CLI::Option* testPw = nullptr;
    auto [testCmd, testFull] = add("test", "t", "Read and verify every entry, without writing it anywhere");
    if (testFull) {
        AddCommon(testCmd, test.common, true);
        testPw = testCmd->add_option("-P,--password", testPassword,
                                     "Password for encrypted entries (else asked on the terminal)");
        AddLimits(testCmd, test.recursive, test.limits, testBytes);
    }

    ExtractOptions extract;
    std::string extractPassword;
    CLI::Option* extractPw = nullptr;
    bool pathsIgnored = false;
    auto [extractCmd, extractFull] = add("extract", "x", "Extract entries into a directory, keeping their paths");
    if (extractFull) {
        AddCommon(extractCmd, extract.common, false);
        extractCmd->add_option("-d,--dir", extract.dir, "Destination directory (default: the current one)");
        extractCmd->add_flag("--flat", extract.flat, "Put every file straight into the destination, without directories");
        extractCmd->add_flag("--paths", pathsIgnored, "Keep the stored directories (the default)");
        CLI::Option* overwrite = extractCmd->add_flag("--overwrite", extract.overwrite, "Replace existing files");
        extractCmd->add_flag("-n,--no-clobber", extract.noClobber,
                             "Skip an entry whose file exists (default: write it under a numbered name)")
            ->excludes(overwrite);
        extractCmd->add_option("-e,--entry", extract.entries,
                               "Extract only this entry, by full path or wildcard (*, ?, [...]; repeatable). Entry "
                               "names may also follow the archive: an argument after it that names no file here")
            ->type_name("PATH")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        extractCmd->add_option("-x,--exclude", extract.excludes, "Leave out the entries this path or wildcard matches (repeatable)")
            ->type_name("PATH")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        extractCmd->add_flag("-p,--stdout", extract.toStdout,
                             "Write the entries' bytes to standard output, one after another; "
                             "nothing is written to disk, problems go to stderr");
        extractCmd->add_flag("--keep-damaged", extract.keepDamaged,
                             "Keep what a damaged entry decoded under its name (reported as failed all the same)");
        extractPw = extractCmd->add_option("-P,--password", extractPassword,
                                           "Password for encrypted entries (else asked on the terminal)");
    }

    ScanOptions scan;
    std::string scanBytes = "4G";
    CLI::Option* execOpt = nullptr;
    auto [scanCmd, scanFull] = add("scan", "s", "Run the scan driver as a scanner does and report every entry");
    if (scanFull) {
        AddCommon(scanCmd, scan.common, true, SCAN_STRICT_HELP);
        execOpt = scanCmd->add_option(
            "--exec", scan.exec,
            "Run CMD through /bin/sh on each extracted entry and on each top-level file; {} stands for its file "
            "(appended when absent). Exit 0 means clean, 1 a find, anything else a failed command. The command "
            "gets VLDUNARC_CHAIN and VLDUNARC_ENTRY in its environment")
            ->type_name("CMD");
        CLI::Option* clamdOpt = scanCmd->add_option(
            "--clamd", scan.clamd,
            "Stream each entry and each top-level file to a running clamd (its INSTREAM command, one connection "
            "per worker): a Unix socket path, or HOST:PORT. An entry over clamd's StreamMaxLength is an error, "
            "never clean")
            ->type_name("SOCKET")
            ->excludes(execOpt);
        scanCmd->add_option("--yara", scan.yara,
                            YaraAvailable()
                                ? "Scan each entry and each top-level file in memory with the YARA rules in RULES "
                                  "(compiled once; entries above 512 MiB are an error, never clean)"
                                : "Not available: this vldunarc was built without libyara (Debian: libyara-dev)")
            ->type_name("RULES")
            ->excludes(execOpt)
            ->excludes(clamdOpt);
        scanCmd->add_option("--scan-timeout", scan.scanTimeout,
                            "Seconds a scanner may take on one entry (--exec, --clamd, --yara); past it the entry "
                            "is an error, never clean. 0: no limit")
            ->type_name("SECONDS")
            ->capture_default_str();
        scanCmd->add_flag("--entries-only", scan.entriesOnly,
                          "Hand the scanner only the entries, not each top-level file whole as well");
        AddLimits(scanCmd, scan.recursive, scan.limits, scanBytes);
    }

    std::vector<std::string> helpTopic;
    CLI::App* helpCmd = nullptr;
    if (!one) {
        helpCmd = app.add_subcommand("help", "Show the help of vldunarc or of one command");
        helpCmd->add_option("command", helpTopic, "The command")->type_name("COMMAND");
    }

    Secret password;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        SecretWipeArgv(argc, argv);
        SecretWipeString(testPassword);
        SecretWipeString(extractPassword);
        std::string what = e.what();
        if (what.rfind("A subcommand is required", 0) == 0)
            what = "no command given (list, test, extract or scan)";
        else if (what.rfind("The following argument was not expected: ", 0) == 0)
            what = "unknown argument " + what.substr(41);
        ErrorLine(what);
        std::cerr << "Try 'vldunarc --help'.\n";
        return EXIT_TROUBLE;
    }
    SecretWipeArgv(argc, argv);
    bool passwordOk = TakePassword(testPw, testPassword, &password) &&
                      TakePassword(extractPw, extractPassword, &password);
    if (!passwordOk)
        return EXIT_TROUBLE;

    if (given(helpCmd)) {
        if (helpTopic.empty()) {
            std::cout << app.help();
            return EXIT_OK;
        }
        for (CLI::App* cmd : {listCmd, testCmd, extractCmd, scanCmd})
            if (cmd->check_name(helpTopic[0])) {
                std::cout << cmd->help();
                return EXIT_OK;
            }
        ErrorLine("no such command: " + helpTopic[0] + " (list, test, extract, scan)");
        return EXIT_TROUBLE;
    }

    CommonOptions* common = given(listCmd) ? &list.common : given(testCmd) ? &test.common : given(extractCmd) ? &extract.common : &scan.common;
    if (common->archives.empty() && common->trees.empty()) {
        ErrorLine("no archive given");
        std::cerr << "Try 'vldunarc --help'.\n";
        return EXIT_TROUBLE;
    }
    if ((given(testCmd) && !ParseBytes(testBytes, &test.limits.bytes)) || (given(scanCmd) && !ParseBytes(scanBytes, &scan.limits.bytes))) {
        ErrorLine("--max-bytes takes a number of bytes, optionally with K, M, G or T");
        return EXIT_TROUBLE;
    }

    if (given(listCmd))
        return RunList(list);
    if (given(testCmd)) {
        test.password = password.IsSet() ? &password : nullptr;
        return RunTest(test);
    }
    if (given(extractCmd)) {
        if (extract.toStdout && extract.common.json) {
            ErrorLine("-p writes the entries to standard output: it does not go with --json");
            return EXIT_TROUBLE;
        }
        SplitEntryNames(&extract);
        extract.password = password.IsSet() ? &password : nullptr;
        return RunExtract(extract);
    }
    scan.hasExec = execOpt && execOpt->count() > 0;
    return RunScan(scan);
}
