// The tool's commands. Each returns the process exit code: 0 all well, 1 an entry failed,
// 2 an archive could not be opened (or another failure of the run itself).
#pragma once
#include <string>
#include <vector>

#include "secret.h"

struct ListOptions {
    bool json = false;
    std::string archive;
};

struct TestOptions {
    bool json = false;
    const Secret* password = nullptr;  // set when -P was given
    std::vector<std::string> archives;
};

struct ExtractOptions {
    std::string dir = ".";
    bool paths = false;
    bool overwrite = false;
    const Secret* password = nullptr;
    std::string archive;
    std::vector<std::string> entries;  // full paths, '/' or '\'; empty: every entry
};

struct ScanOptions {
    bool json = false;
    bool hasExec = false;
    std::string exec;  // "{}" stands for the temporary file
    std::vector<std::string> archives;
};

int RunList(const ListOptions& options);
int RunTest(const TestOptions& options);
int RunExtract(const ExtractOptions& options);
int RunScan(const ScanOptions& options);

// The worst of the exit codes seen so far.
class ExitCode {
public:
    void Raise(int code) { if (code > code_) code_ = code; }
    int Value() const { return code_; }

private:
    int code_ = 0;
};
