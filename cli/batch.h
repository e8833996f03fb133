// Running one command over many archives: the list from the arguments and from -r trees,
// worker processes for -j, output in archive order, a progress line and the summary.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"

// What a batch counts; added up over archives and workers.
struct Summary {
    uint64_t archives = 0;     // archives opened
    uint64_t notOpened = 0;    // named archives that could not be opened
    uint64_t skipped = 0;      // files under -r that are no archive
    uint64_t programs = 0;     // of the skipped and not opened: DOS programs holding no archive
    uint64_t notWalked = 0;    // nested archives a limit kept from being walked
    uint64_t entries = 0;      // = ok + unchecked + the failed ones, always
    uint64_t ok = 0;
    uint64_t unchecked = 0;    // read whole, but only their size could be checked
    uint64_t finds = 0;        // entries (and whole files) a scanner found something in
    uint64_t findArchives = 0; // top-level files with at least one find
    uint64_t wholeFiles = 0;   // scan: top-level files handed to the scanner whole
    uint64_t bytes = 0;        // bytes of the entries read or written whole
    std::map<std::string, uint64_t> failed;  // by status name

    void Failed(const std::string& status) { ++failed[status]; }
    void Add(const Summary& other);
    nlohmann::json ToJson() const;
    static Summary FromJson(const nlohmann::json& j);
};

struct BatchItem {
    std::string path;
    bool fromTree = false;     // found under -r: a file that is no archive is skipped quietly
    std::string tree;          // the -r DIR it was found under
};

// Handles one archive, writing through output.h, and returns its exit code.
using ArchiveFunction = std::function<int(const BatchItem& item, Summary& summary)>;

// Runs fn over every archive, in worker processes when -j allows and parallel is set, and
// prints the summary. Returns the exit code of the whole run. A worker calls workerExit
// before it ends, to remove what the command made in that process.
// The processors this process may run on (its affinity mask, as taskset leaves it): the
// default number of workers.
unsigned CoresAvailable();

int RunBatch(const CommonOptions& options, bool parallel, const ArchiveFunction& fn,
             const std::function<void()>& workerExit);
