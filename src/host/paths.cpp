// Path splitting and checking, stepping from character to character.
#include "host/paths.h"

#include <cstring>

#include "host/platform.h"

int32_t CharCount(const char* s)
{
    if (!s) return 0;
    int32_t n = 0;
    for (const char* p = s; *p; p = TextNext(p)) ++n;
    return n;
}

const char* CharFromEnd(const char* s, int32_t n)
{
    if (!s || n < 0) return nullptr;
    const int32_t count = CharCount(s);
    if (n > count) return nullptr;
    const char* p = s;
    for (int32_t i = 0; i < count - n; ++i) p = TextNext(p);
    return p;
}

bool PathAddBackslash(char* path, uint32_t size)
{
    if (!path || !*path) return true;
    const char* last = CharFromEnd(path, 1);
    if (last && *last == '\\' && TextNext(last) == last + 1) return true;
    const size_t len = std::strlen(path);
    if (len + 2 > size) return false;
    path[len] = '\\';
    path[len + 1] = '\0';
    return true;
}

void PathSplit(const char* path, char* dirOut, char* nameOut)
{
    char work[HOST_PATH_MAX];
    char name[HOST_PATH_MAX];
    size_t len = path ? std::strlen(path) : 0;
    if (len >= HOST_PATH_MAX) len = HOST_PATH_MAX - 1;
    if (len) std::memcpy(work, path, len);
    work[len] = '\0';
    NameReturnFile(work, name);
    NameStripFile(work);
    PathAddBackslash(work, sizeof work);

    bool dropName = name[0] != '\0' && std::strspn(name, ".") == std::strlen(name);
    if (work[0] == '\\' && work[1] == '\\') {
        // "\\server\share" names no file: the last component is the share.
        const char* server = TextFindChar(work + 2, '\\');
        if (!server) dropName = true;
        else if (!TextFindChar(server + 1, '\\') && !TextFindChar(server + 1, ':')) dropName = true;
    }
    if (dirOut) std::memcpy(dirOut, work, std::strlen(work) + 1);
    if (nameOut) {
        if (dropName) nameOut[0] = '\0';
        else std::memcpy(nameOut, name, std::strlen(name) + 1);
    }
}

int32_t PathCheckSyntax(const char* path)
{
    if (!path || !*path) return 0;
    const char* p = path;
    bool isPath = false;
    if ((p[0] == '*' && p[1] == '\\') || (p[0] == '\\' && p[1] == '\\')) {
        p += 2;
        isPath = true;
    } else if (TextIsLetter(p[0]) && p[1] == ':') {
        p += 2;
        if (*p == '\\') ++p;
        isPath = true;
    } else if (p[0] == '\\') {
        ++p;
        isPath = true;
    } else {
        isPath = TextFindChar(p, '\\') != nullptr;
    }
    if (!isPath) return 1;
    const char* last = nullptr;
    for (const char* q = p; *q; q = TextNext(q))
        if (*q == '\\' && TextNext(q) == q + 1) last = q;
    if (!last) return 1;
    if (last == p) return 0;
    for (const char* q = p; q < last; q = TextNext(q)) {
        if (TextNext(q) != q + 1) continue;
        if (std::strchr("*\"/:<>?|", *q)) return 0;
    }
    return 1;
}
