// The method names of listings, from the one method table codec selection reads, so that
// a caller needs no table of its own.
#include "decode/decode.h"
#include "vldunarc.h"

extern "C" VLD_API const char* VLD_CALL MethodGetName(int32_t archiveType, int32_t methodCode, uint32_t methodVariant)
{
    // A variant beyond the table's 16 bits falls in the open-ended rows ("-lh?-").
    const auto variant = static_cast<uint16_t>(methodVariant > 0xFFFF ? 0xFFFF : methodVariant);
    return MethodName(archiveType, methodCode, variant);
}
