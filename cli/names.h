// Names and words for the library's numbers: statuses, scan results, archive types, methods.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// "ok" for 0, "ERR_CRC" for a library status, "ERR_FILE" for the file layer's -1 and
// "ERR_UNKNOWN" for anything else: always a name, so that JSON carries one type per field.
const char* StatusName(int32_t status);
// What the status means, in plain words; every value gets a text.
std::string StatusMeaning(int32_t status);
// The cause of an entry's failure in words: for ERR_METHOD the method as the archive numbers it
// ("ZIP method 12 (bzip2) is not read"), else by the library's name.
std::string EntryProblem(int32_t status, const std::string& methodName, const std::string& archiveMethod = "");

const char* ScanResultName(int32_t result);    // "ZPF_OK", or "" when unknown
const char* CallbackName(int32_t status);       // "SCAN_ENTRY", or "" when unknown
const char* ArchiveTypeName(uint32_t type);     // "ZIP", or "?" when unknown

// The method as the archive's own format names it: "deflated", "crunched", "-lh5-".
std::string MethodName(uint32_t archiveType, uint32_t methodCode, uint32_t methodVariant);
