// The CP/M forms read under the extended rules: LBR libraries and single squeezed,
// crunched and CrLZH files. Not read yet: nothing is recognised.
#include "formats/readers.h"

int32_t CpmReadDirectory(HandleSlot*) { return ERR_NO_ENTRIES; }
