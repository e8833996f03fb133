// The tool's commands and their options. Exit codes, the same for every command:
//   0 every entry ok (and, for scan --exec, every command said clean)
//   1 a find: a command given to scan --exec exited with 1
//   2 a usage error, an archive that could not be opened, or a command that failed otherwise
//   3 some entry could not be extracted or verified (content left unread)
// When several apply, 1 wins, then 2, then 3.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "secret.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FIND = 1;
constexpr int EXIT_TROUBLE = 2;
constexpr int EXIT_UNREAD = 3;

// The exit code that wins among those seen so far.
class ExitCode {
public:
    void Raise(int code)
    {
        if (Rank(code) > Rank(code_))
            code_ = code;
    }
    int Value() const { return code_; }

private:
    static int Rank(int code) { return code == EXIT_FIND ? 3 : code == EXIT_TROUBLE ? 2 : code == EXIT_UNREAD ? 1 : 0; }
    int code_ = EXIT_OK;
};

// What a recursive walk may spend on one top-level file.
struct WalkLimits {
    unsigned depth = 8;                     // archives inside archives, the top level being 0
    uint64_t bytes = uint64_t(4) << 30;     // bytes extracted at all depths together
    unsigned entries = 10000;               // entries of one archive
    unsigned ratio = 250;                   // bytes extracted per byte of the top-level file
};

struct CommonOptions {
    bool json = false;
    bool quiet = false;
    bool strict = false;                    // only the formats and methods a scanner reads
    unsigned jobs = 0;                      // 0: the number of cores
    std::vector<std::string> archives;
    std::vector<std::string> trees;         // -r DIR
};

struct ListOptions {
    CommonOptions common;
};

struct TestOptions {
    CommonOptions common;
    const Secret* password = nullptr;       // set when -P was given
    bool recursive = false;
    WalkLimits limits;
};

struct ExtractOptions {
    CommonOptions common;
    std::string dir = ".";
    bool flat = false;
    bool overwrite = false;
    bool noClobber = false;
    const Secret* password = nullptr;
    std::vector<std::string> entries;       // full paths or wildcards, '/' or '\'; empty: every entry
    std::vector<std::string> excludes;      // -x: full paths or wildcards left out
    bool toStdout = false;                  // -p: the entries' bytes to stdout, nothing written
    bool keepDamaged = false;               // keep what a failed entry decoded, under its name
    bool oneFolderEach = false;             // many archives: each into DIR/<its name>/
};

struct ScanOptions {
    CommonOptions common;
    bool hasExec = false;
    std::string exec;                       // "{}" stands for the extracted file
    std::string clamd;                      // clamd's socket path or HOST:PORT; empty: none
    std::string yara;                       // a YARA rules file; empty: none
    unsigned scanTimeout = 0;               // seconds per entry for a scanner; 0: no limit
    bool entriesOnly = false;               // do not hand the top-level files to the scanner whole
    bool recursive = false;
    WalkLimits limits;
};

int RunList(const ListOptions& options);
int RunTest(const TestOptions& options);
int RunExtract(const ExtractOptions& options);
int RunScan(const ScanOptions& options);
