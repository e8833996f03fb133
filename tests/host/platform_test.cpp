// The platform layer's file services as the library uses them: creation that never writes
// through what is planted at a path, directory creation, the temporary name, and files used
// from many threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/file_record.h"
#include "host/platform.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"

#ifndef _WIN32
#include <unistd.h>
#endif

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
#endif
    // An existing plain file is emptied and written.
    const int32_t h = FileCreate(target.c_str(), 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(_lwrite(h, "new", 3), 3u);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(Slurp(target), "new");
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
    ASSERT_NE(GetTempFileNameA(dir.Path().c_str(), "VLD", 0, name), 0u);
    ASSERT_NE(GetTempFileNameA(dir.Path().c_str(), "VLD", 0, again), 0u);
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
                if (FileRecordCreate(path.c_str(), 0, &out, 0, 0) != 0) {
                    ++bad[t];
                    continue;
                }
                for (int k = 0; k < 5; ++k)
                    if (FileRecordWrite(out, block.data(), static_cast<uint16_t>(block.size()), 0, 0) != 3000) ++bad[t];
                if (FileRecordClose(out, 0, 0, 0) != 0) ++bad[t];
                FileRecord* in = nullptr;
                if (FileRecordOpen(path.c_str(), OPEN_READ, &in, 0, 0) != 0) {
                    ++bad[t];
                    continue;
                }
                if (in->size != 15000 || FileRecordSeek(in, 6000, 0, 0, 0) != 6000) ++bad[t];
                std::vector<uint8_t> back(3000);
                if (FileRecordRead(in, back.data(), 3000, 0, 0) != 3000 || back != block) ++bad[t];
                if (FileRecordTell(in) != 9000) ++bad[t];
                FileRecordClose(in, 0, 0, 0);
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
    EXPECT_EQ(lstrcmpiA("C:\\Scan\\FILE.ZIP", "c:\\scan\\file.zip"), 0);
    EXPECT_NE(lstrcmpiA("C:\\scan\\a.zip", "C:\\scan\\b.zip"), 0);
    EXPECT_LT(lstrcmpiA("a", "B"), 0);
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
    ASSERT_EQ(FileRecordCreate(path.c_str(), 0, &r, 0, 0), 0);
    ASSERT_EQ(FileRecordWrite(r, "0123456789", 10, 0, 0), 10);
    ASSERT_EQ(FileRecordSeek(r, 4, 0, 0, 0), 4);
    EXPECT_EQ(FileRecordWrite(r, "", 0, 0, 0), 0);
    EXPECT_EQ(r->size, 10);
    EXPECT_EQ(FileRecordClose(r, 0, 0, 0), 0);
    EXPECT_EQ(Slurp(path), "0123456789");
}

}  // namespace
