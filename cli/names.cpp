// Names and words for the library's numbers.
#include "names.h"

#include <cstring>

#include "vldunarc.h"

namespace {

struct StatusRow {
    int32_t value;
    const char* name;
    const char* meaning;
};

// Each status with what it means in plain words, as an error line shows it.
const StatusRow STATUS_ROWS[] = {
    {ERR_PARAM, "ERR_PARAM", "no such entry, or a bad argument"},
    {ERR_CRC, "ERR_CRC", "damaged data: the check value does not match, or the data is cut short"},
    {ERR_FORMAT, "ERR_FORMAT", "damaged archive: a header is inconsistent"},
    {ERR_MEMORY, "ERR_MEMORY", "out of memory, or too many entries"},
    {ERR_CANCELLED, "ERR_CANCELLED", "stopped before the end"},
    {ERR_SHARING, "ERR_SHARING", "the archive is already open for exclusive or write access"},
    {ERR_NO_SLOT, "ERR_NO_SLOT", "too many archives open at once (at most 10)"},
    {ERR_METHOD, "ERR_METHOD", "compression method not supported"},
    {ERR_PASSWORD_REQUIRED, "ERR_PASSWORD_REQUIRED", "encrypted, and no password was given (use -P)"},
    {ERR_STALLED, "ERR_STALLED", "damaged data: the decoder stopped making progress"},
    {ERR_NO_ENTRIES, "ERR_NO_ENTRIES", "not an archive this tool reads"},
    {ERR_BAD_PASSWORD, "ERR_BAD_PASSWORD", "wrong password"},
    {-1, "ERR_FILE", "a file could not be read or written"},
};

const StatusRow* StatusFind(int32_t status)
{
    for (const StatusRow& row : STATUS_ROWS)
        if (row.value == status)
            return &row;
    return nullptr;
}

}  // namespace

const char* StatusName(int32_t status)
{
    if (status == 0)
        return "ok";
    const StatusRow* row = StatusFind(status);
    return row ? row->name : "ERR_UNKNOWN";
}

std::string StatusMeaning(int32_t status)
{
    if (status == 0)
        return "ok";
    if (const StatusRow* row = StatusFind(status))
        return row->meaning;
    return "unknown status " + std::to_string(status);
}

std::string EntryProblem(int32_t status, const std::string& methodName, const std::string& archiveMethod)
{
    if (status == ERR_METHOD && !archiveMethod.empty())
        return archiveMethod + " is not read" +
               (methodName != "unsupported" && archiveMethod.find(methodName) == std::string::npos ? " (" + methodName + ")" : "");
    if (status == ERR_METHOD)
        return "compression method " + methodName + " not supported";
    return StatusMeaning(status);
}

const char* ScanResultName(int32_t result)
{
    switch (result) {
    case ZPF_NO_MEMORY: return "ZPF_NO_MEMORY";
    case ZPF_NOT_OPENED: return "ZPF_NOT_OPENED";
    case ZPF_NO_DIRECTORY: return "ZPF_NO_DIRECTORY";
    case ZPF_CLOSE_FAILED: return "ZPF_CLOSE_FAILED";
    case ZPF_OK: return "ZPF_OK";
    default: return "";
    }
}

const char* CallbackName(int32_t status)
{
    switch (status) {
    case SCAN_ENTRY: return "SCAN_ENTRY";
    case SCAN_EXTRACTED: return "SCAN_EXTRACTED";
    case SCAN_FAILED: return "SCAN_FAILED";
    case SCAN_END: return "SCAN_END";
    default: return "";
    }
}

const char* ArchiveTypeName(uint32_t type)
{
    switch (type) {
    case ARCTYPE_ARC: return "ARC";
    case ARCTYPE_PAK: return "PAK";
    case ARCTYPE_ZIP: return "ZIP";
    case ARCTYPE_LHA: return "LHA";
    case ARCTYPE_LBR: return "LBR";
    case ARCTYPE_SQUEEZED: return "SQUEEZED";
    case ARCTYPE_CRUNCHED: return "CRUNCHED";
    case ARCTYPE_CRLZH: return "CRLZH";
    case ARCTYPE_ARJ: return "ARJ";
    case ARCTYPE_ZOO: return "ZOO";
    default: return "?";
    }
}

// The library's name of a method; a code it does not know is shown by its number.
std::string MethodName(uint32_t archiveType, uint32_t methodCode, uint32_t methodVariant)
{
    const char* name = MethodGetName(static_cast<int32_t>(archiveType), static_cast<int32_t>(methodCode), methodVariant);
    if (!name || !*name || std::strcmp(name, "unknown") == 0) return "method-" + std::to_string(methodCode);
    return name;
}
