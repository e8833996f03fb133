// The words for every status, so that a caller can report a failure without a table of its own.
#include "vldunarc.h"

extern "C" VLD_API const char* VLD_CALL StatusGetText(int32_t status)
{
    switch (status) {
    case 0: return "success";
    case -1: return "a file could not be opened, read or written";
    case ERR_PARAM: return "invalid argument: a bad handle, no such entry, or a buffer too small";
    case ERR_CRC: return "damaged data: the check value does not match, or the data is cut short";
    case ERR_FORMAT: return "damaged archive: a header is inconsistent or cut short";
    case ERR_MEMORY: return "out of memory, or more entries than an archive may hold";
    case ERR_CANCELLED: return "stopped by the caller's callback";
    case ERR_SHARING: return "the archive is already open for exclusive or write access";
    case ERR_NO_SLOT: return "too many archives open at once (at most 10)";
    case ERR_METHOD: return "compression method not supported";
    case ERR_PASSWORD_REQUIRED: return "the entry is encrypted and no password was given";
    case ERR_STALLED: return "damaged data: the decoder stopped making progress";
    case ERR_NO_ENTRIES: return "not an archive this library reads";
    case ERR_BAD_PASSWORD: return "wrong password";
    default: return "unknown status";
    }
}
