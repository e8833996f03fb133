// The DOS archives read under the extended rules beside ZIP, ARC and LHA: ARJ and ZOO. Not
// read yet: nothing is recognised.
#include "formats/readers.h"

int32_t DosOtherReadDirectory(HandleSlot*) { return ERR_NO_ENTRIES; }
