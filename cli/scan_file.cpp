// A whole file fed to a stream scanner.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "files.h"
#include "scanners.h"

bool StreamScanFile(StreamScanner& scanner, const std::string& path, std::string* error)
{
    int fd = FileOpenRegular(path, error);
    if (fd < 0)
        return false;
    static char buf[1 << 16];
    bool ok = true;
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
        scanner.Write(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}
