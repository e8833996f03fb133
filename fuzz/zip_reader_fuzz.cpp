// Fuzzes the ZIP directory reader on its own: the input is the archive file.
#include "formats/readers.h"
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzreader::ReadDirectoryOnce(data, size, ZipReadDirectory);
    return 0;
}
