// The platform layer's file services as the library uses them: creation that never writes
// through what is planted at a path, directory creation, the temporary name, and files used
// from many threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/file_record.h"
#include "host/platform.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <chrono>
#include <future>

namespace {

std::string Slurp(const std::string& path)
{
    const Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

TEST(FileCreate, RefusesWhatIsPlantedAtThePath)
{
    TempDir dir;
    const std::string target = dir.Write("target.txt", TextBytes("keep me"));
    const std::string sub = dir.Path() + "/sub";
    ASSERT_EQ(DirMakePath(sub.c_str()), 0);
    EXPECT_EQ(FileCreate(sub.c_str(), 0), -1);  // a directory
#ifdef _WIN32
    // A device name is no file to write; a read-only file is not overwritten.
    EXPECT_EQ(FileCreate("NUL", 0), -1);
    EXPECT_EQ(FileOpen("NUL", OPEN_READ), -1);
    ASSERT_NE(FileSetAttr(target.c_str(), 0x01), 65535);
    EXPECT_EQ(FileCreate(target.c_str(), 0), -1);
    EXPECT_EQ(Slurp(target), "keep me");
    FileSetAttr(target.c_str(), 0);
#else
    // A link is never followed, to a file or to a device.
    const std::string link = dir.Path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(FileCreate(link.c_str(), 0), -1);
    EXPECT_EQ(Slurp(target), "keep me");
    EXPECT_EQ(FileCreate("/dev/null", 0), -1);
    EXPECT_EQ(FileOpen("/dev/null", OPEN_READ), -1);
    // A file without write permission is not replaced, whoever runs the test.
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    EXPECT_EQ(FileCreate(target.c_str(), 0), -1);
    EXPECT_EQ(Slurp(target), "keep me");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
#endif
    // An existing plain file is emptied and written.
    const int32_t h = FileCreate(target.c_str(), 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(FileWrite(h, "new", 3), 3u);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(Slurp(target), "new");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept
#endif
}

// A hard link planted at the path shares its file with another name: creation makes a new
// file under the path and leaves the other name's bytes alone.
TEST(FileCreate, NeverWritesThroughAHardLink)
{
    TempDir dir;
    const std::string other = dir.Write("other.txt", TextBytes("keep me"));
    const std::string path = dir.Path() + "/out.txt";
#ifdef _WIN32
    ASSERT_TRUE(CreateHardLinkA(path.c_str(), other.c_str(), nullptr));
#else
    ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
#endif
    const int32_t h = FileCreate(path.c_str(), 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(FileWrite(h, "new", 3), 3u);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(Slurp(path), "new");
    EXPECT_EQ(Slurp(other), "keep me");
}

// A pipe opened for reading would wait for a writer: the open fails at once instead, and
// setting attributes through one does not wait either.
TEST(FileOpen, APipeFailsWithoutWaiting)
{
#ifdef _WIN32
    const std::string pipe = "\\\\.\\pipe\\vldunarc-open-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
#else
    TempDir dir;
    const std::string pipe = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
#endif
    auto tried = std::async(std::launch::async, [&] {
        return std::make_pair(FileOpen(pipe.c_str(), OPEN_READ), FileSetAttr(pipe.c_str(), 0x01));
    });
    if (tried.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits on the pipe";
#ifndef _WIN32
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open go on
        tried.wait();
        if (writer >= 0) close(writer);
#endif
    }
    const auto [handle, attr] = tried.get();
    EXPECT_EQ(handle, -1);
    if (handle != -1) FileClose(handle);
    EXPECT_EQ(attr, 65535);
#ifdef _WIN32
    CloseHandle(server);
#endif
}

bool ReadOnly(const std::string& path)
{
#ifdef _WIN32
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
#endif
}

// Attributes are read and set through the file itself: a link at the path is refused and
// what it points at keeps its attributes.
TEST(FileSetAttr, ChangesTheFileItselfAndNeverALinksTarget)
{
    TempDir dir;
    const std::string file = dir.Write("f.txt", TextBytes("x"));
    ASSERT_NE(FileSetAttr(file.c_str(), 0x01), 65535);
    EXPECT_TRUE(ReadOnly(file));
    ASSERT_NE(FileSetAttr(file.c_str(), 0), 65535);
    EXPECT_FALSE(ReadOnly(file));
    EXPECT_EQ(FileSetAttr(dir.Path().c_str(), 0x01), 0);  // a directory keeps what it has
    EXPECT_FALSE(ReadOnly(dir.Path()));
    EXPECT_EQ(FileSetAttr((dir.Path() + "/missing").c_str(), 0), 65535);
#ifndef _WIN32
    const std::string link = dir.Path() + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(FileSetAttr(link.c_str(), 0x01), 65535);
    EXPECT_FALSE(ReadOnly(file));
    // A file this user may write but not read is changed all the same.
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_NE(FileSetAttr(file.c_str(), 0x01), 65535);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0u);
#endif
}

// Through an open handle the attributes reach that file, whatever has since been put at its
// name, and the handle still writes.
TEST(FileSetAttr, ThroughTheHandleReachesTheOpenFile)
{
    TempDir dir;
    const std::string path = dir.Path() + "/out.txt";
    const int32_t h = FileCreate(path.c_str(), 0);
    ASSERT_NE(h, -1);
#ifndef _WIN32
    const std::string moved = dir.Path() + "/moved.txt";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    dir.Write("out.txt", TextBytes("impostor"));
#endif
    EXPECT_NE(FileSetAttrHandle(h, 0x01), 65535);
    EXPECT_EQ(FileWrite(h, "data", 4), 4u);
    EXPECT_EQ(FileClose(h), 0);
#ifndef _WIN32
    EXPECT_TRUE(ReadOnly(moved));
    EXPECT_EQ(Slurp(moved), "data");
    EXPECT_FALSE(ReadOnly(path));
    EXPECT_EQ(Slurp(path), "impostor");
#else
    EXPECT_TRUE(ReadOnly(path));
    EXPECT_EQ(Slurp(path), "data");
    FileSetAttr(path.c_str(), 0);
#endif
}

// Directories of a caller's own: new each time, for this user alone, removable only as
// directories.
TEST(DirMakePrivate, MakesANewDirectoryForThisUserAlone)
{
    TempDir parent;
    char made[HOST_PATH_MAX], a[HOST_PATH_MAX], b[HOST_PATH_MAX];
    ASSERT_EQ(DirMakePrivate((parent.Path() + "/").c_str(), made), 0);
    NameForCaller(made, b);
    ASSERT_EQ(DirMakePrivate(parent.Path().c_str(), made), 0);
    NameForCaller(made, a);  // the path with the system's separators
    EXPECT_STRNE(a, b);
    char leaf[HOST_PATH_MAX];
    NameReturnFile(made, leaf);
    NameStripFile(made);
    EXPECT_EQ(std::string(made), parent.Path());
    EXPECT_EQ(std::strlen(leaf), 19u) << leaf;  // "vld" and 16 random hexadecimal digits
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link to a directory is not removed as one, and its target stays.
    const std::string link = parent.Path() + "/link";
    ASSERT_EQ(symlink(b, link.c_str()), 0);
    EXPECT_NE(DirRemove(link.c_str()), 0);
    EXPECT_EQ(FileDelete(link.c_str()), 0);
#else
    // An access list of one entry, for this user, inherited by nothing from above. Wine
    // keeps no access list of a directory (it reports one of its own), so there the check
    // is reported as not made.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
        std::printf("[   NOTE   ] under wine: the private directory's access list is not checked\n");
    } else {
        alignas(8) uint8_t sd[1024];
        DWORD need = 0;
        ASSERT_TRUE(GetFileSecurityA(a, DACL_SECURITY_INFORMATION, sd, sizeof sd, &need));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
        BOOL present = FALSE, defaulted = FALSE;
        ACL* acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
        ASSERT_TRUE(present && acl);
        EXPECT_EQ(acl->AceCount, 1);
    }
#endif
    const std::string inside = std::string(a) + "/f";
    const int32_t h = FileCreate(inside.c_str(), 0);
    ASSERT_NE(h, -1);
    FileClose(h);
    EXPECT_NE(DirRemove(a), 0);  // not empty
    EXPECT_EQ(FileDelete(inside.c_str()), 0);
    EXPECT_EQ(DirRemove(a), 0);
    EXPECT_EQ(DirRemove(b), 0);
    EXPECT_TRUE(parent.List().empty());
    EXPECT_NE(DirMakePrivate((parent.Path() + "/absent").c_str(), a), 0);
}

TEST(DirMakePath, MakesParentsAndStopsAtAFile)
{
    TempDir dir;
    const std::string deep = dir.Path() + "\\a\\b/c\\";  // both separators, a trailing one
    ASSERT_EQ(DirMakePath(deep.c_str()), 0);
    EXPECT_EQ(DirMakePath(deep.c_str()), 0);  // already there
    const std::string file = dir.Write("a/b/f", TextBytes("x"));
    EXPECT_NE(DirMakePath((file + "/d").c_str()), 0);
    EXPECT_NE(FileSetAttr((dir.Path() + "/missing").c_str(), 0), 0);
}

TEST(TempFileName, MakesANewEmptyFileWithThePrefix)
{
    TempDir dir;
    char name[HOST_PATH_MAX], again[HOST_PATH_MAX];
    ASSERT_NE(TempFileMake(dir.Path().c_str(), "VLD", 0, name), 0u);
    ASSERT_NE(TempFileMake(dir.Path().c_str(), "VLD", 0, again), 0u);
    EXPECT_STRNE(name, again);
    char base[HOST_PATH_MAX];
    NameReturnFile(name, base);
    EXPECT_EQ(std::string(base).rfind("VLD", 0), 0u) << base;
    EXPECT_TRUE(Slurp(name).empty());
    EXPECT_EQ(FileDelete(name), 0);
    EXPECT_EQ(FileDelete(again), 0);
    EXPECT_NE(FileDelete(again), 0);
}

// Threads each write, reread and close their own files through the adapters: the layer's
// shared state must keep every file's bytes and position its own.
TEST(FileRecord, FilesOnManyThreadsKeepTheirOwnBytes)
{
    TempDir dir;
    constexpr int kThreads = 8, kRounds = 20;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> block(3000);
            for (int round = 0; round < kRounds; ++round) {
                const std::string path = dir.Path() + "/t" + std::to_string(t) + "_" + std::to_string(round);
                for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(t * 31 + round + i);
                FileRecord* out = nullptr;
                if (FileRecordCreate(path.c_str(), 0, &out) != 0) {
                    ++bad[t];
                    continue;
                }
                for (int k = 0; k < 5; ++k)
                    if (FileRecordWrite(out, block.data(), static_cast<uint16_t>(block.size())) != 3000) ++bad[t];
                if (FileRecordClose(out) != 0) ++bad[t];
                FileRecord* in = nullptr;
                if (FileRecordOpen(path.c_str(), OPEN_READ, &in) != 0) {
                    ++bad[t];
                    continue;
                }
                if (in->size != 15000 || FileRecordSeek(in, 6000, 0) != 6000) ++bad[t];
                std::vector<uint8_t> back(3000);
                if (FileRecordRead(in, back.data(), 3000) != 3000 || back != block) ++bad[t];
                if (FileRecordTell(in) != 9000) ++bad[t];
                FileRecordClose(in);
                FileDelete(path.c_str());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace

namespace {

// Drive-letter and UNC paths with `\`, as a scanner on Windows hands them over.
TEST(Names, DriveAndSharePathsSplitAndJoin)
{
    struct Case {
        const char* path;
        const char* dir;   // NameStripFile
        const char* file;  // NameReturnFile
    };
    const Case cases[] = {
        {"C:\\scan\\in\\file.zip", "C:\\scan\\in", "file.zip"},
        {"C:\\file.zip", "C:\\", "file.zip"},
        {"\\\\server\\share\\dir\\a.lzh", "\\\\server\\share\\dir", "a.lzh"},
        {"\\\\server\\share\\a.lzh", "\\\\server\\share", "a.lzh"},
        {"\\top.arc", "\\", "top.arc"},
        {"C:/mixed\\sep/x.zip", "C:/mixed\\sep", "x.zip"},
        {"plain.zip", "", "plain.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char dir[HOST_PATH_MAX], file[HOST_PATH_MAX];
        std::strcpy(dir, c.path);
        NameStripFile(dir);
        EXPECT_STREQ(dir, c.dir);
        NameReturnFile(c.path, file);
        EXPECT_STREQ(file, c.file);
        if (*c.dir) {
            ASSERT_EQ(NameAppendFile(dir, file), 0);
            // One separator between, or the root's own.
            char joined[HOST_PATH_MAX];
            std::strcpy(joined, c.dir);
            const size_t n = std::strlen(joined);
            if (!NameIsSeparator(joined[n - 1])) std::strcat(joined, "\\");
            std::strcat(joined, c.file);
            EXPECT_STREQ(dir, joined);
        }
    }
}

TEST(Names, ArchivePathsCompareWithoutCase)
{
    EXPECT_EQ(TextCompareNoCase("C:\\Scan\\FILE.ZIP", "c:\\scan\\file.zip"), 0);
    EXPECT_NE(TextCompareNoCase("C:\\scan\\a.zip", "C:\\scan\\b.zip"), 0);
    EXPECT_LT(TextCompareNoCase("a", "B"), 0);
}

}  // namespace

namespace {

// The 16-bit-compatible write call cuts a file at the current position when asked to write
// no bytes; the adapter never lets an empty block do that.
TEST(FileRecord, AnEmptyWriteLeavesTheFileWhole)
{
    TempDir dir;
    const std::string path = dir.Path() + "/f.bin";
    FileRecord* r = nullptr;
    ASSERT_EQ(FileRecordCreate(path.c_str(), 0, &r), 0);
    ASSERT_EQ(FileRecordWrite(r, "0123456789", 10), 10);
    ASSERT_EQ(FileRecordSeek(r, 4, 0), 4);
    EXPECT_EQ(FileRecordWrite(r, "", 0), 0);
    EXPECT_EQ(r->size, 10);
    EXPECT_EQ(FileRecordClose(r), 0);
    EXPECT_EQ(Slurp(path), "0123456789");
}

}  // namespace
