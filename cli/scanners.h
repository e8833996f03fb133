// The scanners `scan` hands each entry to: a command run on the entry's file (--exec), a
// running clamd fed the entry's bytes over its socket (--clamd), and YARA rules applied to the
// bytes in memory (--yara). Every one gives the same verdict record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Verdict {
    std::string verdict = "error";     // "clean", "found" or "error"
    int exitCode = -1;                 // the command's; clamd and YARA: 0 clean, 1 found, 2 error
    int signal = 0;                    // the signal that ended the command
    std::string output;                // what the scanner said
    std::vector<std::string> names;    // signatures or rules that matched
    std::string error;                 // why there is no verdict, in words

    nlohmann::json ToJson(const char* scanner) const;
};

// What a command learns about the file it scans.
struct ScanSubject {
    std::string path;       // the file
    std::string chainText;  // VLDUNARC_CHAIN
    std::string entry;      // VLDUNARC_ENTRY ("" for a top-level file)
};

// A scanner fed an entry's bytes as they are decoded, without a file.
class Sha256Stream;

class StreamScanner {
public:
    virtual ~StreamScanner() = default;
    virtual void Begin() = 0;
    virtual void Write(const void* bytes, size_t count) = 0;
    virtual Verdict End() = 0;
};

// --exec: CMD through /bin/sh with the file as "$1" ("{}" in CMD), at most timeout seconds.
class ExecScanner {
public:
    ExecScanner(std::string command, unsigned timeoutSeconds, std::optional<std::string> userTmpdir);
    Verdict Run(const ScanSubject& subject) const;

private:
    std::string script_;
    unsigned timeout_;
    std::optional<std::string> userTmpdir_;
};

// --clamd: a Unix socket path (anything with a '/') or HOST:PORT. One connection per process,
// kept open for its entries (clamd's IDSESSION); a verdict waits at most timeout seconds.
std::unique_ptr<StreamScanner> ClamdScannerMake(const std::string& address, unsigned timeoutSeconds);

// --yara: the rules file, compiled once by YaraScannerMake (before any worker starts); each
// entry is held in memory whole and scanned at its end. Null with the reason in *error.
std::unique_ptr<StreamScanner> YaraScannerMake(const std::string& rulesPath, unsigned timeoutSeconds,
                                               std::string* error);
bool YaraAvailable();  // false when the tool was built without libyara

// Feeds a whole file to a stream scanner; false when it cannot be read (reason in *error).
// Reads the file at path once, feeding each of scanner and hash that is not null; *size (when
// not null) gets the bytes read. False with the reason in *error when it cannot be read.
bool FileFeed(const std::string& path, StreamScanner* scanner, Sha256Stream* hash, uint64_t* size, std::string* error);
