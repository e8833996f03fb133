// The library's version, for callers that load it at run time.
#include "vldunarc.h"

extern "C" VLD_API int32_t VLD_CALL LibraryGetVersion(void)
{
    return VLDUNARC_VERSION;
}
