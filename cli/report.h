// Reporting archives and entries the same way in every command: one JSON object per record,
// or a text line on stdout for what went well and one line on stderr for each problem.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive.h"
#include "batch.h"
#include "records.h"

// Statuses of the tool's own, beside the library's names and "ok".
constexpr const char* STATUS_LIMIT = "LIMIT";          // a walk limit kept the entry unread
constexpr const char* STATUS_REFUSED = "REFUSED";      // extract: the path is unsafe
constexpr const char* STATUS_SKIPPED = "SKIPPED";      // extract -n: the file exists
constexpr const char* STATUS_WRITE = "WRITE_ERROR";    // extract: the output could not be made
constexpr const char* STATUS_UNCHECKED = "unchecked";   // read whole; only the size had a check
constexpr const char* STATUS_SCAN_FAILED = "SCAN_FAILED";  // scan: the driver reported a failure
constexpr const char* STATUS_NOT_SCANNED = "NOT_SCANNED";  // scan: the driver never offered the entry
constexpr const char* STATUS_SCAN_ERROR = "SCAN_ERROR";    // scan: read whole, but the scanner gave no verdict

struct EntryOutcome {
    std::string status = "ok";   // "ok", "unchecked", a library status name, or one of the tool's above
    int32_t statusCode = 0;      // the library's number; 0 for the tool's own statuses
    std::string error;           // the problem in words, when not ok
    int exitCode = EXIT_OK;      // what it adds to the exit code
    bool counted = true;         // counts as an entry in the summary
};

// Records the outcome in the summary, prints the entry (text: only when ok and not quiet,
// with textTail after the path) and its problem on stderr. extra is merged into the JSON.
int ReportEntry(const CommonOptions& options, Summary& summary, const Chain& chain, const EntryFacts& facts,
                const EntryOutcome& outcome, const nlohmann::json& extra, const std::string& textTail);

// An outcome from a library status.
EntryOutcome LibraryOutcome(int32_t status, const EntryFacts& facts);

// An archive (top-level or nested) that did not open: the record, the error line, the code.
// note, when given, says why in place of the library's status.
int ReportOpenFailure(const CommonOptions& options, Summary& summary, const Chain& chain,
                      const std::string& file, int32_t status, const std::string& note = "");

// A file that did not open for a command: a file of a -r tree (or a nested one) that is no
// archive is counted as skipped when skipNonArchive is set (exit 0); anything else is reported
// as ReportOpenFailure does.
int ReportNotOpened(const CommonOptions& options, Summary& summary, const Chain& chain, const std::string& file,
                    int32_t status, bool skipNonArchive, const std::string& note = "");

// The archive record at the start of each archive.
void ReportArchive(const CommonOptions& options, const Chain& chain, uint32_t type, uint16_t count,
                   const std::string& comment, bool showText);
