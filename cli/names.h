// Names and words for the library's numbers: statuses, scan results, archive types, methods.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// "ERR_CRC" for a library status, "" for one the library does not define (the file layer's -1).
const char* StatusName(int32_t status);
// What the status means, in words; every value gets a text.
std::string StatusMeaning(int32_t status);
// "ERR_CRC (the entry's data failed its check)", or "-1 (file operation failed)".
std::string StatusText(int32_t status);
// The name as a JSON string, or the bare number for a status without a name.
nlohmann::json StatusJson(int32_t status);

const char* ScanResultName(int32_t result);    // "ZPF_OK", or "" when unknown
const char* CallbackName(int32_t status);       // "SCAN_ENTRY", or "" when unknown
const char* ArchiveTypeName(uint32_t type);     // "ZIP", or "?" when unknown

// The method as the archive's own format names it: "deflated", "crunched", "-lh5-".
std::string MethodName(uint32_t archiveType, uint32_t methodCode, uint32_t methodVariant);
