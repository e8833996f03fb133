// The platform layer over POSIX: the host library's file services and stand-ins for the
// Win32 calls, with the system's signatures. `\` in a path becomes `/` where it reaches the
// system.
#ifndef _WIN32
#include "host/platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "host/host_lock.h"

namespace {

// What the layer knows of each open file: its position, so that asking for it or seeking
// to where the file already is costs no system call, and for files it created, a write
// buffer that gathers the 8 KB blocks of an extraction into larger writes.
constexpr int kTrackedFiles = 1024;
// Below the allocator's mapping threshold, so that the buffer of one extraction is reused by
// the next instead of being mapped and unmapped for each.
constexpr uint32_t kWriteBuffer = 64 * 1024;

struct OpenFile {
    bool known;      // pos is the file's position
    bool buffered;   // writes are gathered in buf
    bool failed;     // a gathered write failed: reported by the next write or the close
    int64_t pos;     // position as the caller sees it, gathered bytes included
    uint8_t* buf;
    uint32_t fill;   // gathered bytes, which belong just before pos
};
OpenFile g_files[kTrackedFiles];

OpenFile* Tracked(int32_t handle) { return handle >= 0 && handle < kTrackedFiles ? &g_files[handle] : nullptr; }

// Every use of the table holds the Files lock: one archive file may be read through
// handles on several threads, and a closed descriptor's slot is soon another file's.
void Track(int32_t handle, bool buffered)
{
    HostLockGuard lock(HostLockId::Files);
    if (OpenFile* f = Tracked(handle)) *f = OpenFile{true, buffered, false, 0, nullptr, 0};
}

bool WriteAll(int32_t handle, const uint8_t* p, size_t count)
{
    size_t put = 0;
    while (put < count) {
        const ssize_t n = ::write(handle, p + put, count - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

// Writes out what is gathered; false when that fails (the failure is kept).
bool Flush(OpenFile* f, int32_t handle)
{
    if (!f || f->fill == 0) return !(f && f->failed);
    if (!WriteAll(handle, f->buf, f->fill)) f->failed = true;
    f->fill = 0;
    return !f->failed;
}

// The path as the system wants it: separators turned into `/`, stepping over characters
// so that a trail byte equal to `\` is left alone.
bool OsPath(const char* path, std::string& out)
{
    out.clear();
    if (!path || !*path) return false;
    for (const char* p = path; *p;) {
        const char* next = TextNext(p);
        for (; p < next; ++p) out.push_back(*p == '\\' && next == p + 1 ? '/' : *p);
    }
    return out.size() < 4096;
}

}  // namespace

bool TextIsLeadByte(uint8_t b)
{
    if (HostGetCodePage() == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return false;
}

const char* TextNext(const char* p)
{
    if (!p || !*p) return p;
    const auto b = static_cast<uint8_t>(*p);
    if (b >= 0x80 && TextIsLeadByte(b) && p[1] != '\0') return p + 2;  // no lead byte is ASCII
    return p + 1;
}

const char* TextPrev(const char* start, const char* p)
{
    if (!start || !p || p <= start) return start;
    const char* prev = start;
    for (const char* q = start; q < p && *q;) {
        prev = q;
        q = TextNext(q);
    }
    return prev;
}

char* TextLower(char* s)
{
    for (char* p = s; p && *p;) {
        char* next = const_cast<char*>(TextNext(p));
        if (next == p + 1 && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        p = next;
    }
    return s;
}

bool TextIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int TextCompareNoCase(const char* a, const char* b)
{
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    for (;; ++a, ++b) {
        const int ca = fold(static_cast<unsigned char>(*a));
        const int cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

int32_t FileOpen(const char* path, int32_t mode)
{
    std::string os;
    if (HostFaultHit(HostFault::Open) || !OsPath(path, os)) return -1;
    // Opened without waiting, so that a FIFO or a device fails the type test at once
    // instead of blocking the open; then back to ordinary blocking reads.
    const int flags = ((mode & 3) == OPEN_READWRITE ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::open(os.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    const int fl = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    if (mode & OPEN_SHARE_EXCLUSIVE) {
        struct flock lk = {};
        lk.l_type = (mode & 3) == OPEN_READWRITE ? F_WRLCK : F_RDLCK;
        lk.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lk) != 0) {
            ::close(fd);
            return -1;
        }
    }
    Track(fd, false);
    return fd;
}

int32_t FileCreate(const char* path, int32_t attributes)
{
    const mode_t mode = (attributes & FILE_CREATE_PRIVATE) ? 0600 : 0666;
    std::string os;
    if (HostFaultHit(HostFault::Create) || !OsPath(path, os)) return -1;
    // Always a new file: O_EXCL fails on anything already at the path, a symbolic link
    // included, so no link is followed and no file is written through another name.
    constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(os.c_str(), kNew, mode);
    if (fd < 0 && errno == EEXIST) {
        // An existing plain file is replaced: its name is removed and a new file made there
        // with the old permissions, which leaves any other name of the old file untouched.
        // Whatever takes the name in between makes the exclusive create fail.
        struct stat st;
        if (lstat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return -1;
        if (::unlink(os.c_str()) != 0) return -1;
        fd = ::open(os.c_str(), kNew, st.st_mode & 0777);
    }
    if (fd < 0) return -1;  // an exclusive create makes a new regular file or fails
    Track(fd, true);
    return fd;
}

int32_t FileOpenToRewrite(const char* path, int32_t attributes, int32_t* size)
{
    std::string os;
    if (HostFaultHit(HostFault::Open) || !size || !OsPath(path, os)) return -1;
    static const uid_t self = ::geteuid();
    // Read and write: a FIFO at the name opens at once, and fails the type test.
    const int fd = ::open(os.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == self &&
            st.st_size <= INT32_MAX) {
            Track(fd, true);
            *size = static_cast<int32_t>(st.st_size);
            return fd;
        }
        ::close(fd);
    }
    // Anything else at the name goes (a link itself, never what it points to), as the name is
    // the caller's own; a directory stays and makes the create fail.
    struct stat st;
    if (lstat(os.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(os.c_str());
    *size = 0;
    return FileCreate(path, attributes);
}

int32_t FileSetEnd(int32_t handle, int32_t size)
{
    if (HostFaultHit(HostFault::Write) || size < 0) return -1;
    HostLockGuard lock(HostLockId::Files);
    if (!Flush(Tracked(handle), handle)) return -1;  // gathered bytes would lengthen it again
    return ::ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : -1;
}

int32_t FileDuplicateForRead(intptr_t callerHandle, int32_t* size)
{
    if (HostFaultHit(HostFault::Open) || !size || callerHandle < 0 || callerHandle > INT32_MAX) return -1;
    const int caller = static_cast<int>(callerHandle);
    const int access = fcntl(caller, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_WRONLY) return -1;
#ifdef O_PATH
    if (access & O_PATH) return -1;  // a descriptor that names a file but cannot read it
#endif
    // The duplicate shares the caller's file position, so it is read only with pread: the
    // caller's position never moves, and the caller may close its own descriptor at once.
    const int fd = fcntl(caller, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) {
        ::close(fd);
        return -1;
    }
    *size = static_cast<int32_t>(st.st_size);
    return fd;
}

int32_t FileReadAt(int32_t handle, int64_t offset, void* buffer, uint16_t count)
{
    size_t got = 0;
    while (got < count) {
        const auto at = static_cast<off_t>(offset + static_cast<int64_t>(got));
        const ssize_t n = ::pread(handle, static_cast<char*>(buffer) + got, count - got, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(got);
}

int32_t FileCloseDuplicate(int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

int32_t FileDelete(const char* path)
{
    std::string os;
    if (!OsPath(path, os)) return -1;
    return ::unlink(os.c_str()) == 0 ? 0 : -1;
}

int32_t FileSetAttr(const char* path, uint16_t attributes)
{
    std::string os;
    if (!OsPath(path, os)) return 65535;
    // The file is opened without following a link and without waiting on a FIFO; what it
    // is and its new mode are then read and set through that one descriptor, so that no
    // name swapped in between a check and the change is ever changed.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(os.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(os.c_str(), O_WRONLY | kFlags);  // a file we may not read
    if (fd < 0) return 65535;
    const int32_t result = FileSetAttrHandle(fd, attributes);
    ::close(fd);
    return result;
}

int32_t FileSetAttrHandle(int32_t handle, uint16_t attributes)
{
    struct stat st;
    if (fstat(handle, &st) != 0) return 65535;
    if (S_ISDIR(st.st_mode)) return 0;
    if (!S_ISREG(st.st_mode)) return 65535;
    // Read-only is the one DOS bit a POSIX file can keep: no write permission. A file open
    // for writing stays writable through its descriptor.
    mode_t mode = st.st_mode & 07777;
    if (attributes & 0x01) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    return fchmod(handle, mode) == 0 ? 0 : 65535;
}

int32_t DosTimeToFileTime(uint16_t dosDate, uint16_t dosTime, HostFileTime* out)
{
    if (!out) return 0;
    struct tm tm = {};
    tm.tm_year = 80 + (dosDate >> 9);
    tm.tm_mon = ((dosDate >> 5) & 15) - 1;
    tm.tm_mday = dosDate & 31;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 63;
    tm.tm_sec = (dosTime & 31) * 2;
    tm.tm_isdst = -1;
    // DOS times are local time. The zone's rules are looked up once per hour of a date (the
    // C library reads the zone file again on every conversion): the seconds within an hour
    // never cross a change of the zone's offset, which happens on the hour.
    struct HourCache {
        uint32_t key = 0xFFFFFFFF;
        time_t start = -1;
    };
    thread_local HourCache cache;
    const uint32_t key = (static_cast<uint32_t>(dosDate) << 5) | (dosTime >> 11);
    if (cache.key != key) {
        struct tm hour = tm;
        hour.tm_min = hour.tm_sec = 0;
        cache.start = mktime(&hour);
        cache.key = key;
    }
    const time_t t = cache.start == -1 ? -1 : cache.start + tm.tm_min * 60 + tm.tm_sec;
    const uint64_t ft = (static_cast<uint64_t>(t == -1 ? 0 : t) + 11644473600ull) * 10000000ull;
    out->low = static_cast<uint32_t>(ft);
    out->high = static_cast<uint32_t>(ft >> 32);
    return 1;
}

int32_t LocalTimeToUnix(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                        int64_t* out)
{
    if (!out) return -1;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the zone's own rule for that date
    const time_t t = mktime(&tm);
    // Choice: the last second of 1969 is taken as mktime's failure; no DOS date comes near it.
    if (t == static_cast<time_t>(-1)) return -1;
    *out = static_cast<int64_t>(t);
    return 0;
}

int32_t FileSetTime(int32_t handle, int32_t kind, const HostFileTime* time)
{
    if (!time) return -1;
    // A POSIX file has no creation time, and one call sets both access and change times:
    // only the write time (kind 6) does anything.
    if (kind != 6) return kind == 0 || kind == 4 ? 0 : -1;
    const uint64_t ft = (static_cast<uint64_t>(time->high) << 32) | time->low;
    const int64_t secs = static_cast<int64_t>(ft / 10000000ull) - 11644473600ll;
    {
        HostLockGuard lock(HostLockId::Files);
        if (!Flush(Tracked(handle), handle)) return -1;  // a later write would change the time again
    }
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(secs);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return futimens(handle, ts) == 0 ? 0 : -1;
}

int32_t DirMakePath(const char* path)
{
    std::string os;
    if (!OsPath(path, os)) return -1;
    while (os.size() > 1 && os.back() == '/') os.pop_back();
    for (size_t i = 1; i <= os.size(); ++i) {
        if (i < os.size() && os[i] != '/') continue;
        const std::string part = os.substr(0, i);
        struct stat st;
        if (lstat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return -1;  // a file or a link in the way
            continue;
        }
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int32_t DirMakePrivate(const char* parent, char* out)
{
    if (HostFaultHit(HostFault::Create) || !parent || !*parent || !out) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 64 bits from the system's random source: a name nobody can guess and plant first.
        uint8_t r[8];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
        char name[24];
        std::snprintf(name, sizeof name, "vld%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5],
                      r[6], r[7]);
        char dir[HOST_PATH_MAX];
        const size_t plen = std::strlen(parent);
        if (plen >= HOST_PATH_MAX) return -1;
        std::memcpy(dir, parent, plen + 1);
        std::string os;
        if (NameAppendFile(dir, name) != 0 || !OsPath(dir, os)) return -1;
        if (::mkdir(os.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // mkdir made it, so it is ours; the mode is set exactly, whatever the umask took.
        const int fd = ::open(os.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchmod(fd, 0700) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            ::rmdir(os.c_str());
            return -1;
        }
        std::memcpy(out, dir, std::strlen(dir) + 1);
        return 0;
    }
    return -1;
}

int32_t DirRemove(const char* path)
{
    std::string os;
    if (!OsPath(path, os)) return -1;
    return ::rmdir(os.c_str()) == 0 ? 0 : -1;  // a link is no directory to rmdir
}

int32_t FileRead(int32_t handle, void* buffer, uint16_t count)
{
    HostLockGuard lock(HostLockId::Files);
    OpenFile* f = Tracked(handle);
    if (!Flush(f, handle)) return -1;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(handle, static_cast<char*>(buffer) + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (f) f->known = false;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (f) f->pos += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

int32_t FileWrite(int32_t handle, const void* buffer, uint16_t count)
{
    HostLockGuard lock(HostLockId::Files);
    OpenFile* f = Tracked(handle);
    const auto* p = reinterpret_cast<const uint8_t*>(buffer);
    static_assert(kWriteBuffer > 0xFFFF, "one write always fits the buffer");
    if (f && f->buffered) {
        if (f->failed) return -1;
        if (!f->buf) f->buf = static_cast<uint8_t*>(std::malloc(kWriteBuffer));
        if (f->buf) {
            if (f->fill + count > kWriteBuffer && !Flush(f, handle)) return -1;
            std::memcpy(f->buf + f->fill, p, count);
            f->fill += count;
            f->pos += count;
            return count;
        }
    }
    if (!Flush(f, handle)) return -1;
    if (!WriteAll(handle, p, count)) {
        if (f) f->known = false;
        return -1;
    }
    if (f) f->pos += count;
    return count;
}

int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin)
{
    HostLockGuard lock(HostLockId::Files);
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    OpenFile* f = Tracked(handle);
    if (f && f->known && whence != SEEK_END) {
        const int64_t target = whence == SEEK_SET ? offset : f->pos + offset;
        if (target == f->pos) return target <= INT32_MAX && target >= 0 ? static_cast<int32_t>(target) : -1;
    }
    if (!Flush(f, handle)) return -1;
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (f) {
        f->known = r >= 0;
        f->pos = r;
    }
    if (r < 0 || r > INT32_MAX) return -1;  // offsets are 32-bit
    return static_cast<int32_t>(r);
}

int32_t FileClose(int32_t handle)
{
    HostLockGuard lock(HostLockId::Files);
    OpenFile* f = Tracked(handle);
    const bool flushed = Flush(f, handle);
    if (f) {
        std::free(f->buf);
        *f = OpenFile{};
    }
    const int r = ::close(handle);
    return (r == 0 && flushed) ? 0 : -1;
}

uint32_t TempDirGet(uint32_t size, char* buffer)
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env) ? env : "/tmp";
    if (dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
    if (dir.size() + 1 > size) return static_cast<uint32_t>(dir.size() + 1);  // room needed
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<uint32_t>(dir.size());
}

uint32_t TempFileMake(const char* dir, const char* prefix, uint32_t unique, char* out)
{
    if (!dir || !out) return 0;
    std::string base = dir;
    if (!base.empty() && !NameIsSeparator(base.back())) base.push_back('\\');
    for (int i = 0; i < 3 && prefix && prefix[i]; ++i) base.push_back(prefix[i]);
    static std::mt19937 rng(static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr)));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint32_t n = unique & 0xFFFF;
        if (!unique) {
            HostLockGuard lock(HostLockId::Files);  // one generator for every thread
            n = (rng() % 0xFFFF) + 1;
        }
        char tail[16];
        std::snprintf(tail, sizeof tail, "%04X.TMP", n);
        const std::string name = base + tail;
        if (name.size() >= HOST_PATH_MAX) return 0;
        if (unique) {  // the caller's number: the name is formed, nothing is created
            std::memcpy(out, name.c_str(), name.size() + 1);
            return n;
        }
        std::string os;
        if (!OsPath(name.c_str(), os)) return 0;
        const int fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(out, name.c_str(), name.size() + 1);
            return n;
        }
        if (errno != EEXIST) return 0;
    }
    return 0;
}

#endif  // !_WIN32
