// A whole file read once, for a stream scanner and the hash of its record.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "files.h"
#include "scanners.h"
#include "sha256.h"

bool FileFeed(const std::string& path, StreamScanner* scanner, Sha256Stream* hash, uint64_t* size, std::string* error)
{
    int fd = FileOpenRegular(path, error);
    if (fd < 0)
        return false;
    static thread_local char buf[1 << 16];
    bool ok = true;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = strerror(errno);
            ok = false;
        }
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
        if (scanner)
            scanner->Write(buf, static_cast<size_t>(n));
        if (hash)
            hash->Update(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (size)
        *size = total;
    return ok;
}
