// Fuzzes the ARJ and ZOO directory readers on their own: the input is the archive file.
#include "formats/readers.h"
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzreader::ReadDirectoryOnce(data, size, DosOtherReadDirectory);
    return 0;
}
