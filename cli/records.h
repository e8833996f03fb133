// The tool's JSON records, one object per line: every record the commands write is shaped
// here, so that each field has one name and one type wherever it appears.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive.h"

// Where an archive sits: the top-level file as named, then the path of every entry it was
// extracted from.
using Chain = std::vector<std::string>;
std::string ChainText(const Chain& chain);  // "a.zip > B.LZH > C.ARC"

// The fields every entry record carries.
nlohmann::json EntryJson(const Chain& chain, const EntryFacts& facts);

// Writes fields as one record of this kind ("archive", "entry", ...).
void RecordWrite(const char* kind, nlohmann::json fields);

void RecordArchiveOpened(const Chain& chain, uint32_t type, uint16_t count, const std::string& commentText);
void RecordArchiveFailed(const Chain& chain, const std::string& file, int32_t status, const std::string& error);
// An entry, with its outcome and what the command adds (extra).
void RecordEntry(const Chain& chain, const EntryFacts& facts, const std::string& status, int32_t statusCode,
                 const std::string* error, const nlohmann::json& extra);
// list: an entry as listed, with the share saved.
void RecordEntryListed(const Chain& chain, const EntryFacts& facts, double ratio);
// A nested archive that a limit kept from being walked.
void RecordLimit(const Chain& nestedChain, const std::string& error);
// scan: the driver's result for one archive walked.
void RecordResult(const Chain& chain, int32_t result);
// The last record of a run; summary holds the counts.
void RecordSummary(nlohmann::json summary, double seconds, int exitCode);
