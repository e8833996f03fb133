// The portable half of the host library: names, memory, character search, the code-page
// setting and the fault seam. Both platform layers use it; it makes no system call of its
// own beyond the C heap and the character calls of platform.h.
#include <cstdlib>
#include <cstring>

#include "host/platform.h"

namespace {

uint32_t g_codePage = 0;
int g_faultCountdown[static_cast<int>(HostFault::Count)] = {};

}  // namespace

void HostFaultAt(HostFault kind, int nth) { g_faultCountdown[static_cast<int>(kind)] = nth; }

void HostFaultClear()
{
    for (int& c : g_faultCountdown) c = 0;
}

bool HostFaultHit(HostFault kind)
{
    int& c = g_faultCountdown[static_cast<int>(kind)];
    return c > 0 && --c == 0;
}

bool HostFaultPending(HostFault kind) { return g_faultCountdown[static_cast<int>(kind)] > 0; }

void HostSetCodePage(uint32_t codePage) { g_codePage = codePage; }
uint32_t HostGetCodePage() { return g_codePage; }

bool NameIsSeparator(char c) { return c == '\\' || c == '/'; }

void NameForCaller(const char* path, char* out)
{
#ifdef _WIN32
    const char sep = '\\';
#else
    const char sep = '/';
#endif
    size_t n = 0;
    for (const char* p = path; p && *p && n + 2 < HOST_PATH_MAX;) {
        const char* next = TextNext(p);
        if (next == p + 1 && NameIsSeparator(*p)) out[n++] = sep;
        else
            while (p < next) out[n++] = *p++;
        p = next;
    }
    out[n] = '\0';
}

int32_t NameValidatePath(const char* name)
{
    if (!name || !*name) return 0;
    size_t len = 0;
    for (const char* p = name; *p; ++p, ++len) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return 0;
    }
    return len <= 259 ? 1 : 0;
}

void NameReturnFile(const char* path, char* out)
{
    const char* last = path;
    for (const char* p = path; p && *p; p = TextNext(p))
        if (NameIsSeparator(*p)) last = p + 1;
    size_t n = last ? std::strlen(last) : 0;
    if (n >= HOST_PATH_MAX) n = HOST_PATH_MAX - 1;
    if (n) std::memcpy(out, last, n);
    out[n] = '\0';
}

void NameStripFile(char* path)
{
    if (!path) return;
    char* last = nullptr;
    for (char* p = path; *p; p = const_cast<char*>(TextNext(p)))
        if (NameIsSeparator(*p)) last = p;
    if (!last) {
        path[0] = '\0';
        return;
    }
    // Keep the separator of a root ("\x", "C:\x") so that the directory stays a root.
    if (last == path || (last == path + 2 && path[1] == ':')) last[1] = '\0';
    else *last = '\0';
}

int32_t NameAppendFile(char* dir, const char* name)
{
    if (!dir || !name) return -1;
    const size_t dlen = std::strlen(dir);
    const bool sep = dlen > 0 && !NameIsSeparator(*TextPrev(dir, dir + dlen));
    const size_t nlen = std::strlen(name);
    if (dlen + (sep ? 1 : 0) + nlen >= HOST_PATH_MAX) return -1;
    size_t at = dlen;
    if (sep) dir[at++] = '\\';
    std::memcpy(dir + at, name, nlen + 1);
    return 0;
}

void* MemAlloc(uint32_t flags, uint32_t size)
{
    if (HostFaultHit(HostFault::Alloc)) return nullptr;
    if (!(flags & MEM_ZEROINIT)) return std::malloc(size ? size : 1);
    return std::calloc(1, size ? size : 1);
}

void MemFree(void* block) { std::free(block); }

const char* TextFindChar(const char* s, char c)
{
    for (const char* p = s; p && *p; p = TextNext(p))
        if (*p == c) return p;
    return nullptr;
}

const char* TextFindLastChar(const char* s, char c)
{
    const char* hit = nullptr;
    for (const char* p = s; p && *p; p = TextNext(p))
        if (*p == c) hit = p;
    return hit;
}
