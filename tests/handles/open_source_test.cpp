// Opens from memory and from a caller's open file: the listing and outcomes of a path open,
// a record of their own, the path open's slots and limits, and the caller's file left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "handles/handle_table.h"
#include "host/platform.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "vldunarc.h"

namespace {

// A file the caller holds open for reading, as a scanner would: a descriptor, or a HANDLE.
class CallerFile {
public:
    explicit CallerFile(const std::string& path)
    {
#ifdef _WIN32
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        handle_ = h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
#else
        handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    }
    ~CallerFile() { Close(); }
    CallerFile(const CallerFile&) = delete;
    CallerFile& operator=(const CallerFile&) = delete;

    intptr_t Handle() const { return handle_; }
    bool Seek(int64_t to)
    {
#ifdef _WIN32
        LARGE_INTEGER at;
        at.QuadPart = to;
        return SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) != 0;
#else
        return ::lseek(static_cast<int>(handle_), to, SEEK_SET) == to;
#endif
    }
    // The file position, or -1 when the handle is no longer open.
    int64_t Position() const
    {
#ifdef _WIN32
        LARGE_INTEGER zero, at;
        zero.QuadPart = 0;
        return SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
#else
        return ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
#endif
    }
    void Close()
    {
        if (handle_ == -1) return;
#ifdef _WIN32
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
        ::close(static_cast<int>(handle_));
#endif
        handle_ = -1;
    }

private:
    intptr_t handle_ = -1;
};

#ifndef _WIN32
// How many descriptors the process has open: the same before and after an operation that
// leaks none. (The listing's own descriptor counts in both.)
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& d : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
#endif

enum class Via { Path, Memory, Descriptor };
const char* ViaName(Via v) { return v == Via::Path ? "path" : v == Via::Memory ? "memory" : "descriptor"; }

// One open of a file by the given way; the memory and the caller's file stay with the caller.
int32_t OpenVia(Via via, const std::string& path, const Bytes& bytes, const CallerFile* file, uint16_t flags,
                int32_t* handle)
{
    switch (via) {
    case Via::Path: return ArchiveOpen(path.c_str(), handle, flags, nullptr, 0, 0, 0);
    case Via::Memory:
    {
        static const uint8_t kNothing = 0;  // an empty vector may have no data pointer
        const void* data = bytes.empty() ? &kNothing : bytes.data();
        return ArchiveOpenMemory(data, static_cast<uint32_t>(bytes.size()), handle, flags, nullptr, 0);
    }
    case Via::Descriptor: return ArchiveOpenFd(file->Handle(), handle, flags, nullptr, 0);
    }
    return ERR_PARAM;
}

int32_t VLD_CALL HashBlock(const void* bytes, uint32_t count, uintptr_t user)
{
    reinterpret_cast<Sha256*>(user)->Update(bytes, count);
    return 0;
}

struct EntryOutcome {
    std::string record;  // the EntryInfo record's bytes
    int32_t read = 0;    // EntryRead's status
    std::string sha256;  // of the bytes it delivered
    uint32_t trailing = 0;
};

struct Outcome {
    int32_t open = 0;
    int32_t type = 0;
    uint16_t count = 0;
    std::string comment;
    std::vector<EntryOutcome> entries;
};

// Everything a caller sees of an open archive: type, count, comment, and for each entry its
// record, the result and bytes of a streaming read, and the trailing count after it.
Outcome Walk(int32_t open, int32_t handle, const char* password)
{
    Outcome o;
    o.open = open;
    if (open != 0) return o;
    uint16_t length = 0;
    EXPECT_EQ(ArchiveGetInfo(handle, ARCINFO_TYPE, &o.type, 4, &length), 0);
    EXPECT_EQ(ArchiveGetInfo(handle, ARCINFO_COUNT, &o.count, 2, &length), 0);
    char comment[4096] = "";
    ArchiveGetInfo(handle, ARCINFO_COMMENT, comment, sizeof comment, &length);
    o.comment = comment;
    for (uint16_t i = 0; i < o.count; ++i) {
        EntryOutcome e;
        uint8_t info[1024] = {};
        EXPECT_EQ(EntryGetInfo(handle, nullptr, i, ENTINFO_RECORD, info, sizeof info, &length), 0);
        uint16_t recordLength = 0;
        std::memcpy(&recordLength, info, 2);
        e.record.assign(reinterpret_cast<const char*>(info), std::min<size_t>(recordLength, sizeof info));
        Sha256 hash;
        e.read = EntryRead(handle, nullptr, i, password, HashBlock, reinterpret_cast<uintptr_t>(&hash));
        e.sha256 = hash.HexDigest();
        EntryGetInfo(handle, nullptr, i, ENTINFO_TRAILING, &e.trailing, 4, &length);
        o.entries.push_back(e);
    }
    return o;
}

void ExpectSameOutcome(const Outcome& want, const Outcome& got)
{
    EXPECT_EQ(got.open, want.open);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.comment, want.comment);
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t i = 0; i < want.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(got.entries[i].record, want.entries[i].record);
        EXPECT_EQ(got.entries[i].read, want.entries[i].read);
        EXPECT_EQ(got.entries[i].sha256, want.entries[i].sha256);
        EXPECT_EQ(got.entries[i].trailing, want.entries[i].trailing);
    }
}

TEST(OpenSource, EveryFixtureListsAndReadsAsByPath)
{
    VLD_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto& d : std::filesystem::recursive_directory_iterator(FixturesRoot()))
        if (d.is_regular_file()) files.push_back(d.path().generic_string());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    int opened = 0, entries = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes bytes = ReadFileBytes(path);
        const char* password = FixturePassword(path);
        for (const uint16_t flags : {ARCHIVE_OPEN_READ, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED}) {
            SCOPED_TRACE(flags);
            int32_t handle = 0;
            const int32_t open = OpenVia(Via::Path, path, bytes, nullptr, flags, &handle);
            const Outcome want = Walk(open, handle, password);
            if (open == 0) {
                EXPECT_EQ(ArchiveClose(handle), 0);
            }
            opened += open == 0;
            entries += want.count;
            for (const Via via : {Via::Memory, Via::Descriptor}) {
                SCOPED_TRACE(ViaName(via));
                CallerFile file(path);
                ASSERT_NE(file.Handle(), -1);
                const int64_t mark = static_cast<int64_t>(bytes.size() / 3);  // wherever the caller left it
                ASSERT_TRUE(file.Seek(mark));
                handle = 0;
                const int32_t st = OpenVia(via, path, bytes, &file, flags, &handle);
                ExpectSameOutcome(want, Walk(st, handle, password));
                if (st == 0) {
                    EXPECT_EQ(ArchiveClose(handle), 0);
                } else {
                    EXPECT_EQ(handle, 0);
                }
                EXPECT_EQ(file.Position(), mark);  // never moved, and still open after the close
            }
        }
    }
    EXPECT_EQ(g_handles.openCount, 0);
    EXPECT_GT(opened, 100);
    EXPECT_GT(entries, 600);
}

Bytes ZipOfCount(uint32_t n)
{
    ZipSpec s;
    for (uint32_t i = 0; i < n; ++i) s.entries.push_back(ZipEntry(std::to_string(i), {}));
    return BuildZip(s);
}

class OpenSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZipSpec layout;
        layout.entries.push_back(ZipEntry("a.txt", TextBytes("alpha")));
        layout.entries.push_back(ZipEntry("dir/b.txt", TextBytes("bravo bravo")));
        bytes_ = BuildZip(layout);
        path_ = dir_.Write("a.zip", bytes_);
    }
    void TearDown() override
    {
        EXPECT_EQ(g_handles.openCount, 0);
        EXPECT_EQ(g_handles.highWater, 0);
    }
    int32_t Open(Via via, uint16_t flags = ARCHIVE_OPEN_READ)
    {
        // The caller's file is open only for a descriptor open, and closed again at once.
        CallerFile file(via == Via::Descriptor ? path_ : std::string());
        int32_t h = -7;
        const int32_t st = OpenVia(via, path_, bytes_, &file, flags, &h);
        return st == 0 ? h : st;
    }
    const ArchiveRecord* RecordOf(int32_t handle) const { return g_handles.slots[handle - 1].archive; }

    TempDir dir_;
    Bytes bytes_;
    std::string path_;
};

TEST_F(OpenSourceTest, HeldSourcesGetRecordsOfTheirOwn)
{
    const int32_t p1 = Open(Via::Path), m1 = Open(Via::Memory), f1 = Open(Via::Descriptor), m2 = Open(Via::Memory),
                  p2 = Open(Via::Path);
    for (int32_t h : {p1, m1, f1, m2, p2}) ASSERT_GT(h, 0);
    EXPECT_EQ(RecordOf(p2), RecordOf(p1));  // paths still share
    EXPECT_EQ(RecordOf(p1)->handleCount, 2);
    const ArchiveRecord* held[] = {RecordOf(m1), RecordOf(f1), RecordOf(m2)};
    for (const ArchiveRecord* a : held) {
        EXPECT_NE(a, RecordOf(p1));
        EXPECT_EQ(a->handleCount, 1);
        EXPECT_EQ(a->archivePath[0], '\0');
    }
    EXPECT_NE(held[0], held[2]);  // one buffer opened twice: two records
    int32_t out = 5;
    EXPECT_EQ(ArchiveOpen("", &out, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), -1);  // no path finds a held record
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ArchiveClose(p1), 0);
    EXPECT_EQ(ArchiveClose(p2), 0);
    // Sharing rules are between opens of a path: held sources neither refuse nor are refused.
    // (On Windows the system's own sharing rules still hold between a write open, whose
    // sharing mode denies other opens, and the descriptor's reopened handle.)
#ifdef _WIN32
    EXPECT_EQ(ArchiveClose(f1), 0);
#endif
    const int32_t w = Open(Via::Path, ARCHIVE_OPEN_WRITE);
    ASSERT_GT(w, 0);
    const int32_t m3 = Open(Via::Memory);
    ASSERT_GT(m3, 0);
#ifndef _WIN32
    const int32_t f2 = Open(Via::Descriptor);
    ASSERT_GT(f2, 0);
    EXPECT_EQ(ArchiveClose(f2), 0);
    EXPECT_EQ(ArchiveClose(f1), 0);
#endif
    for (int32_t h : {w, m1, m2, m3}) EXPECT_EQ(ArchiveClose(h), 0);
}

TEST_F(OpenSourceTest, SlotsAndTheEntryLimitAreThoseOfThePathOpen)
{
    std::vector<int32_t> handles;
    for (int i = 0; i < 10; ++i) handles.push_back(Open(i % 2 ? Via::Memory : Via::Descriptor));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(handles[i], i + 1);
#ifndef _WIN32
    const int before = OpenDescriptors();
#endif
    for (const Via via : {Via::Path, Via::Memory, Via::Descriptor}) {
        SCOPED_TRACE(ViaName(via));
        CallerFile file(path_);
        int32_t out = 5;
        EXPECT_EQ(OpenVia(via, path_, bytes_, &file, ARCHIVE_OPEN_READ, &out), ERR_NO_SLOT);
        EXPECT_EQ(out, 0);
    }
#ifndef _WIN32
    EXPECT_EQ(OpenDescriptors(), before);
#endif
    EXPECT_EQ(ArchiveClose(handles[3]), 0);
    EXPECT_EQ(Open(Via::Memory), 4);
    for (int32_t h : handles) EXPECT_EQ(ArchiveClose(h), 0);

    for (const uint32_t n : {15996u, 15997u}) {
        SCOPED_TRACE(n);
        const Bytes big = ZipOfCount(n);
        const std::string p = dir_.Write("big.zip", big);
        int32_t h = 0;
        const int32_t byPath = ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
        if (byPath == 0) ArchiveClose(h);
        EXPECT_EQ(byPath == 0, n == 15996);
        for (const Via via : {Via::Memory, Via::Descriptor}) {
            SCOPED_TRACE(ViaName(via));
            CallerFile file(p);
            const int32_t st = OpenVia(via, p, big, &file, ARCHIVE_OPEN_READ, &h);
            EXPECT_EQ(st, byPath);
            if (st != 0) continue;
            uint16_t count = 0, length = 0;
            EXPECT_EQ(ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &length), 0);
            EXPECT_EQ(count, n);
            EXPECT_EQ(ArchiveClose(h), 0);
        }
    }
}

TEST_F(OpenSourceTest, BadArgumentsAndSourcesThatAreNoArchive)
{
    int32_t out = 5;
    EXPECT_EQ(ArchiveOpenMemory(nullptr, 4, &out, ARCHIVE_OPEN_READ, nullptr, 0), ERR_PARAM);
    EXPECT_EQ(ArchiveOpenMemory(bytes_.data(), 4, nullptr, ARCHIVE_OPEN_READ, nullptr, 0), ERR_PARAM);
    EXPECT_EQ(ArchiveOpenFd(-1, &out, ARCHIVE_OPEN_READ, nullptr, 0), ERR_PARAM);
    CallerFile file(path_);
    EXPECT_EQ(ArchiveOpenFd(file.Handle(), nullptr, ARCHIVE_OPEN_READ, nullptr, 0), ERR_PARAM);
    for (const uint16_t flags : {ARCHIVE_OPEN_WRITE, ARCHIVE_OPEN_EXCLUSIVE, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_WRITE}) {
        EXPECT_EQ(ArchiveOpenMemory(bytes_.data(), 4, &out, flags, nullptr, 0), ERR_PARAM);
        EXPECT_EQ(ArchiveOpenFd(file.Handle(), &out, flags, nullptr, 0), ERR_PARAM);
    }
    EXPECT_EQ(out, 5);  // the handle out is not touched by an argument check

    // 2 GiB or more fail as a file that long does, before a byte is read.
    for (const uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ArchiveOpenMemory(bytes_.data(), size, &out, ARCHIVE_OPEN_READ, nullptr, 0), -1);
        EXPECT_EQ(out, 0);
    }

    // No bytes, bytes that are no archive, an archive cut short: what the path open gives.
    const Bytes cases[] = {{}, TextBytes("Plainly not an archive at all"), Bytes(bytes_.begin(), bytes_.begin() + 40)};
    for (const Bytes& b : cases) {
        SCOPED_TRACE(b.size());
        const std::string p = dir_.Write("junk.bin", b);
        CallerFile junk(p);
        int32_t h = 0;
        const int32_t byPath = OpenVia(Via::Path, p, b, &junk, ARCHIVE_OPEN_READ, &h);
        const Outcome want = Walk(byPath, h, nullptr);
        if (byPath == 0) ArchiveClose(h);
        for (const Via via : {Via::Memory, Via::Descriptor}) {
            SCOPED_TRACE(ViaName(via));
            h = 5;
            const int32_t st = OpenVia(via, p, b, &junk, ARCHIVE_OPEN_READ, &h);
            ExpectSameOutcome(want, Walk(st, h, nullptr));
            if (st == 0) {
                ArchiveClose(h);
            } else {
                EXPECT_EQ(h, 0);
            }
        }
    }

#ifndef _WIN32
    // Only an ordinary file open for reading: a directory, a pipe, a write-only or closed
    // descriptor fail as the file layer does, and leave no descriptor behind.
    const int before = OpenDescriptors();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], bytes_.data(), 64), 64);
    const int directory = ::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const int writeOnly = ::open(path_.c_str(), O_WRONLY);
    const int closed = ::dup(0);
    ::close(closed);
    for (const int fd : {directory, pipeEnds[0], writeOnly, closed}) {
        out = 5;
        EXPECT_EQ(ArchiveOpenFd(fd, &out, ARCHIVE_OPEN_READ, nullptr, 0), -1) << fd;
        EXPECT_EQ(out, 0);
    }
    for (const int fd : {directory, pipeEnds[0], pipeEnds[1], writeOnly}) ::close(fd);
    EXPECT_EQ(OpenDescriptors(), before);
#endif
}

TEST_F(OpenSourceTest, ACallersFileIsNeitherMovedNorClosed)
{
    // Read through while the caller's position sits elsewhere; the close leaves the caller's
    // file open where it was.
    CallerFile kept(path_);
    ASSERT_TRUE(kept.Seek(17));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpenFd(kept.Handle(), &h, ARCHIVE_OPEN_READ, nullptr, 0), 0);
    const Outcome viaKept = Walk(0, h, nullptr);
    EXPECT_EQ(kept.Position(), 17);
    EXPECT_EQ(ArchiveClose(h), 0);
    EXPECT_EQ(kept.Position(), 17);
    ASSERT_EQ(viaKept.count, 2);
    EXPECT_EQ(viaKept.entries[1].read, 0);
    EXPECT_EQ(viaKept.entries[1].sha256, Sha256Hex("bravo bravo", 11));

    // The caller may close its own at once: the library reads through its duplicate.
    CallerFile dropped(path_);
    ASSERT_EQ(ArchiveOpenFd(dropped.Handle(), &h, ARCHIVE_OPEN_READ, nullptr, 0), 0);
    dropped.Close();
    ExpectSameOutcome(viaKept, Walk(0, h, nullptr));
    EXPECT_EQ(ArchiveClose(h), 0);
}

TEST_F(OpenSourceTest, FileLayerFailuresGiveThePathOpensOutcome)
{
    // The nth allocation, read, seek or open failing gives the status the path open gets from
    // the same failure (whose file record takes two more seeks to learn the size), and
    // leaves no handle, record or descriptor behind.
    struct Fault {
        HostFault kind;
        const char* name;
        int pathExtra;
    };
    const Fault faults[] = {{HostFault::Alloc, "alloc", 0}, {HostFault::Read, "read", 0}, {HostFault::Seek, "seek", 2},
                            {HostFault::Open, "open", 0}};
    for (const Fault& f : faults) {
        for (int nth = 1; nth <= 6; ++nth) {
            int32_t h = 0;
            HostFaultAt(f.kind, nth + f.pathExtra);
            const int32_t byPath = ArchiveOpen(path_.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
            HostFaultClear();
            if (byPath == 0) ArchiveClose(h);
            for (const Via via : {Via::Memory, Via::Descriptor}) {
                if (via == Via::Memory && f.kind == HostFault::Open) continue;  // memory opens no file
                SCOPED_TRACE(std::string(ViaName(via)) + " " + f.name + " " + std::to_string(nth));
#ifndef _WIN32
                const int before = OpenDescriptors();
#endif
                {
                    CallerFile file(path_);
                    h = 5;
                    HostFaultAt(f.kind, nth);
                    const int32_t st = OpenVia(via, path_, bytes_, &file, ARCHIVE_OPEN_READ, &h);
                    HostFaultClear();
                    EXPECT_EQ(st, byPath);
                    if (st == 0) {
                        EXPECT_EQ(ArchiveClose(h), 0);
                    } else {
                        EXPECT_EQ(h, 0);
                    }
                    EXPECT_EQ(g_handles.openCount, 0);
                }
#ifndef _WIN32
                EXPECT_EQ(OpenDescriptors(), before);
#endif
            }
        }
    }
    // A failed close still releases the handle and frees the record.
    for (const Via via : {Via::Memory, Via::Descriptor}) {
        const int32_t h = Open(via);
        ASSERT_GT(h, 0);
        HostFaultAt(HostFault::Close, 1);
        EXPECT_EQ(ArchiveClose(h), -1);
        HostFaultClear();
        EXPECT_EQ(ArchiveClose(h), ERR_PARAM);
    }
}

// In the Threads suite, which the thread sanitizer runs.
TEST(Threads, MemoryAndDescriptorOpensReadSideBySide)
{
    // Four threads read one buffer and one file at once, each through records of its own.
    TempDir dir;
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("dir/b.txt", TextBytes("bravo bravo")));
    const Bytes bytes = BuildZip(layout);
    const std::string path = dir.Write("a.zip", bytes);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                for (const Via via : {Via::Memory, Via::Descriptor}) {
                    CallerFile file(path);
                    int32_t h = 0;
                    if (OpenVia(via, path, bytes, &file, ARCHIVE_OPEN_READ, &h) != 0) {
                        ++wrong;
                        continue;
                    }
                    Sha256 hash;
                    if (EntryRead(h, "DIR\\B.TXT", 0, nullptr, HashBlock, reinterpret_cast<uintptr_t>(&hash)) != 0 ||
                        hash.HexDigest() != Sha256Hex("bravo bravo", 11))
                        ++wrong;
                    if (ArchiveClose(h) != 0) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_handles.openCount, 0);
}

}  // namespace
