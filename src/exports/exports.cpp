// The exported entry points besides the scan driver, and the archive-extension test.
#include <cstring>

#include "host/platform.h"
#include "vldunarc.h"

extern "C" VLD_API int32_t VLD_CALL ZipInit(void) { return ZPF_OK; }

extern "C" VLD_API int32_t VLD_CALL ZipCleanup(void) { return ZPF_OK; }

extern "C" VLD_API int32_t VLD_CALL IsCompressedExtension(const char* name)
{
    static const char kList[] = "zip lzh lha";
    if (!name) return 0;
    const char* dot = TextFindLastChar(name, '.');
    if (!dot) return 0;
    char ext[4] = {0, 0, 0, 0};
    int held = 0;
    for (const char* p = TextNext(dot); *p;) {
        if (TextIsLeadByte(static_cast<uint8_t>(*p)) && p[1]) {
            if (held >= 2) break;
            ext[held++] = p[0];
            ext[held++] = p[1];
            p += 2;
        } else {
            if (held >= 3) break;
            ext[held++] = *p++;
        }
    }
    ext[held] = '\0';
    if (held == 0) return 0;
    TextLower(ext);
    for (const char* hit = std::strstr(kList, ext); hit; hit = std::strstr(hit + 1, ext)) {
        const bool startsWord = hit == kList || *TextPrev(kList, hit) == ' ';
        const char after = hit[std::strlen(ext)];
        if (startsWord && (after == ' ' || after == '\0')) return 1;
    }
    return 0;
}
