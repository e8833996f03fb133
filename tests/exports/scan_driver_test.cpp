// The scan driver's callback sequences, through the exported entry point.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

struct Call {
    int32_t status;
    uint32_t index;
    std::string path;
    uint16_t method;
    uint32_t crc, packed, unpacked;
    uint16_t attributes;
    uint32_t dataOffsetLow;
    std::string content;  // the temporary file's bytes, read during SCAN_EXTRACTED
    bool readOnly = false;
    int dirMode = -1;   // permission bits of the directory filePath names a file in
    int fileMode = -1;  // permission bits of the temporary file, during SCAN_EXTRACTED
    std::string entryPath;
    int32_t entryStatus = 0;
    uint32_t trailing = 0;
};

// The directory part of a path with '/' separators.
std::string DirOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

struct Recorder {
    std::vector<Call> calls;
    std::vector<int32_t> answers;  // answer i goes to call i; then 1 for SCAN_ENTRY, 0 otherwise
};

int32_t VLD_CALL Record(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user)
{
    auto* r = reinterpret_cast<Recorder*>(user);
    Call c{status, index, "", 0, 0, 0, 0, 0, 0, "", false, -1, -1, "", 0, 0};
    if (info) {
        c.path = info->filePath;
#ifdef _WIN32
        for (char& ch : c.path)  // the system's separator on Windows; the tests name paths with '/'
            if (ch == '\\') ch = '/';
#endif
        c.method = info->methodCode;
        c.crc = info->crc;
        c.packed = info->packedSize;
        c.unpacked = info->unpackedSize;
        c.attributes = info->attributes;
        c.dataOffsetLow = info->dataOffsetLow;
        c.entryPath = info->entryPath ? info->entryPath : "(null)";
        c.entryStatus = info->entryStatus;
        c.trailing = info->trailingBytes;
        if (status == SCAN_EXTRACTED) {
            std::ifstream f(info->filePath, std::ios::binary);
            c.content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            struct stat st;
            c.readOnly = stat(info->filePath, &st) == 0 && !(st.st_mode & S_IWUSR);
            c.fileMode = stat(info->filePath, &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
        }
        struct stat dir;
        if (stat(DirOf(c.path).c_str(), &dir) == 0 && S_ISDIR(dir.st_mode)) c.dirMode = static_cast<int>(dir.st_mode & 0777);
    }
    const size_t i = r->calls.size();
    r->calls.push_back(c);
    if (i < r->answers.size()) return r->answers[i];
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

class ScanDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", scratch_.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    int32_t Scan(const std::string& path, Recorder& r)
    {
        ScanRequest req = {};
        req.archivePath = path.c_str();
        req.callback = Record;
        req.userData = reinterpret_cast<uintptr_t>(&r);
        return ZipProcessFile(&req);
    }
    std::string Archive(const ZipSpec& layout) { return files_.Write("a.zip", BuildZip(layout)); }
    TempDir scratch_;  // the temporary directory the driver uses
    TempDir files_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

Bytes Text(const std::string& s) { return TextBytes(s); }

TEST_F(ScanDriver, StoredEntriesAreOfferedExtractedAndTheTemporaryFileRemoved)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("one.txt", Text("first entry")));
    layout.entries.back().externalAttributes = 0x01;
    layout.entries.push_back(ZipEntry("dir/", {}));
    layout.entries.back().externalAttributes = 0x10;
    layout.entries.push_back(ZipEntry("dir/two.txt", Text("second")));
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    ASSERT_EQ(r.calls.size(), 5u);
    // Every path lies in one directory of the call's own inside the temporary directory.
    const std::string own = DirOf(r.calls[0].path);
    EXPECT_EQ(DirOf(own), scratch_.Path());
    EXPECT_EQ(own.rfind(scratch_.Path() + "/vld", 0), 0u) << own;
    EXPECT_EQ(r.calls[0].status, SCAN_ENTRY);
    EXPECT_EQ(r.calls[0].path, own + "/one.txt");
    EXPECT_EQ(r.calls[1].status, SCAN_EXTRACTED);
    EXPECT_EQ(r.calls[1].content, "first entry");
    EXPECT_FALSE(r.calls[1].readOnly);  // the temporary file is made normal again
    EXPECT_EQ(r.calls[1].path.rfind(own + "/VLD", 0), 0u) << r.calls[1].path;
    EXPECT_EQ(DirOf(r.calls[3].path), own);
#ifndef _WIN32
    for (const Call& c : r.calls) {
        if (c.status == SCAN_END) continue;
        EXPECT_EQ(c.dirMode, 0700) << c.path;
    }
    EXPECT_EQ(r.calls[1].fileMode, 0600);
    EXPECT_EQ(r.calls[3].fileMode, 0600);
#endif
    EXPECT_EQ(r.calls[1].attributes, 0x01);
    EXPECT_EQ(r.calls[1].dataOffsetLow, 0u);
    EXPECT_EQ(r.calls[2].index, 2u);  // the directory entry is skipped silently
    EXPECT_EQ(r.calls[3].content, "second");
    EXPECT_EQ(r.calls[4].status, SCAN_END);
    EXPECT_TRUE(scratch_.List().empty());
}

TEST_F(ScanDriver, AnswersDecideTheWalk)
{
    ZipSpec layout;
    for (const char* n : {"a", "b", "c"}) layout.entries.push_back(ZipEntry(n, Text(n)));
    struct Case {
        const char* name;
        std::vector<int32_t> answers;
        std::vector<int32_t> statuses;
    } cases[] = {
        {"StopAtOnce", {SCAN_STOP}, {SCAN_ENTRY, SCAN_END}},
        {"OtherAnswerStops", {5}, {SCAN_ENTRY, SCAN_END}},
        {"SkipAll", {0, 0, 0}, {SCAN_ENTRY, SCAN_ENTRY, SCAN_ENTRY, SCAN_END}},
        {"OtherAnswerAfterExtractGoesOn", {1, 5, 0, 0}, {SCAN_ENTRY, SCAN_EXTRACTED, SCAN_ENTRY, SCAN_ENTRY, SCAN_END}},
        {"StopAfterExtract", {1, -1}, {SCAN_ENTRY, SCAN_EXTRACTED, SCAN_END}},
    };
    const std::string path = Archive(layout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.answers = c.answers;
        EXPECT_EQ(Scan(path, r), ZPF_OK);
        std::vector<int32_t> got;
        for (const Call& call : r.calls) got.push_back(call.status);
        EXPECT_EQ(got, c.statuses);
        EXPECT_TRUE(scratch_.List().empty());
    }
}

TEST_F(ScanDriver, FailedEntriesAreReportedAndTheWalkGoesOn)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("bad.txt", Text("damaged")));
    layout.entries.back().crcOverride = 0x1234;
    layout.entries.push_back(ZipEntry("secret.txt", Text("xxxxxxxxxxxxxxxx"), 0, 1));  // encrypted: no password
    layout.entries.push_back(ZipEntry("odd.bin", Text("zz"), 99));                      // unknown method
    layout.entries.push_back(ZipEntry("good.txt", Text("fine")));
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    std::vector<int32_t> got;
    for (const Call& call : r.calls) got.push_back(call.status);
    EXPECT_EQ(got, (std::vector<int32_t>{SCAN_ENTRY, SCAN_FAILED, SCAN_ENTRY, SCAN_FAILED, SCAN_ENTRY, SCAN_FAILED,
                                         SCAN_ENTRY, SCAN_EXTRACTED, SCAN_END}));
    EXPECT_EQ(r.calls[7].content, "fine");
    EXPECT_TRUE(scratch_.List().empty());
    // Each failure says its cause, each entry its stored path.
    EXPECT_EQ(r.calls[1].entryStatus, ERR_CRC);
    EXPECT_EQ(r.calls[3].entryStatus, ERR_PASSWORD_REQUIRED);
    EXPECT_EQ(r.calls[5].entryStatus, ERR_METHOD);
    EXPECT_EQ(r.calls[7].entryStatus, 0);
    EXPECT_EQ(r.calls[0].entryPath, "bad.txt");
    EXPECT_EQ(r.calls[6].entryPath, "good.txt");
}

// Bytes a codec gives past an entry's declared size are not hidden from the scanner: the
// temporary file holds them after the declared ones, and the callback counts them.
TEST_F(ScanDriver, BytesPastTheDeclaredSizeReachTheScanner)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("dir/empty.exe", Text("sixteen bytes!!!")));
    layout.entries.back().unpackedOverride = 0;
    layout.entries.back().crcOverride = 0;
    layout.entries.push_back(ZipEntry("short.txt", Text("declared as four")));
    layout.entries.back().unpackedOverride = 4;
    layout.entries.back().crcOverride = Crc32Of(Text("decl"));
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[0].entryPath, "dir\\empty.exe");
    EXPECT_EQ(r.calls[1].status, SCAN_EXTRACTED);
    EXPECT_EQ(r.calls[1].content, "sixteen bytes!!!");
    EXPECT_EQ(r.calls[1].trailing, 16u);
    EXPECT_EQ(r.calls[3].status, SCAN_EXTRACTED);
    EXPECT_EQ(r.calls[3].content, "declared as four");
    EXPECT_EQ(r.calls[3].trailing, 12u);
}

TEST_F(ScanDriver, NotAnArchiveGivesOnlyTheEndCallback)
{
    Recorder r;
    EXPECT_EQ(Scan(files_.Write("x.txt", Text("just some text, not an archive")), r), ZPF_NOT_OPENED);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].status, SCAN_END);
    Recorder missing;
    EXPECT_EQ(Scan(files_.Path() + "/absent.zip", missing), ZPF_NOT_OPENED);
    EXPECT_EQ(missing.calls.size(), 1u);
    EXPECT_TRUE(scratch_.List().empty());
}

TEST_F(ScanDriver, EmptyAndDirectoryOnlyArchivesMakeNoEntryCallbacks)
{
    ZipSpec empty;
    Recorder r;
    EXPECT_EQ(Scan(Archive(empty), r), ZPF_OK);
    EXPECT_EQ(r.calls.size(), 1u);
    ZipSpec dirs;
    dirs.entries.push_back(ZipEntry("d/", {}));
    dirs.entries.back().externalAttributes = 0x10;
    Recorder r2;
    EXPECT_EQ(Scan(Archive(dirs), r2), ZPF_OK);
    EXPECT_EQ(r2.calls.size(), 1u);
    // A directory stored without the directory bit is offered like a file.
    ZipSpec unix;
    unix.entries.push_back(ZipEntry("d/", {}));
    unix.entries.back().externalAttributes = 0x41ED0010;
    unix.entries.back().hostSystem = 3;
    Recorder r3;
    EXPECT_EQ(Scan(Archive(unix), r3), ZPF_OK);
    EXPECT_EQ(r3.calls.size(), 3u);
    EXPECT_TRUE(scratch_.List().empty());
}

TEST(ScanDriverLimits, TemporaryDirectoryTooLongIsNotOpened)
{
    TempDir files;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", ("/tmp/" + std::string(300, 'x')).c_str(), 1);
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("a", Bytes{'a'}));
    const std::string path = files.Write("a.zip", BuildZip(layout));
    Recorder r;
    ScanRequest req = {};
    req.archivePath = path.c_str();
    req.callback = Record;
    req.userData = reinterpret_cast<uintptr_t>(&r);
    EXPECT_EQ(ZipProcessFile(&req), ZPF_NOT_OPENED);
    EXPECT_EQ(r.calls.size(), 1u);
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(Exports, InitAndCleanupReturnOk)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZipCleanup(), ZPF_OK);
        EXPECT_EQ(ZipInit(), ZPF_OK);
    }
}

TEST(IsCompressedExtension, TellsArchiveNames)
{
    const struct {
        const char* name;
        int32_t want;
    } cases[] = {{"A.ZIP", 1}, {"a.Lha", 1}, {"a.zipx", 1}, {"c:\\dir.lzh\\file", 1}, {"x.lzh", 1},
                 {"a.zi", 0},  {"a.ip", 0},  {"a.", 0},      {"archive", 0},           {"a.arc", 0},
                 {"a.h l", 0}, {"a.zip lzh", 1}, {"a. zip", 0}};
    for (const auto& c : cases) EXPECT_EQ(IsCompressedExtension(c.name), c.want) << c.name;
}

}  // namespace

namespace {

// The scanner sees what an extractor would give a user: a "directory" that holds data is a file.
TEST_F(ScanDriver, DirectoryMarkWithDataIsOfferedAsAFile)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("evil.exe", Text("MZ payload")));
    layout.entries.back().externalAttributes = 0x10;
    layout.entries.push_back(ZipEntry("empty/", {}));
    layout.entries.back().externalAttributes = 0x10;
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].status, SCAN_ENTRY);
    EXPECT_EQ(r.calls[0].attributes, 0x10);
    EXPECT_EQ(r.calls[1].status, SCAN_EXTRACTED);
    EXPECT_EQ(r.calls[1].content, "MZ payload");
    EXPECT_EQ(r.calls[2].status, SCAN_END);
}

// Many central headers pointing at one stored stream: the data is handed over once.
TEST_F(ScanDriver, SharedDataIsExtractedOnlyForItsOwner)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("owner.bin", Bytes(4096, 'A')));
    for (int i = 1; i < 15996; ++i) {
        ZipEntrySpec copy = layout.entries[0];
        copy.name = "copy" + std::to_string(i);
        copy.noLocal = true;
        copy.offsetOverride = 0;
        layout.entries.push_back(copy);
    }
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    int extracted = 0, failed = 0;
    for (const Call& c : r.calls) {
        extracted += c.status == SCAN_EXTRACTED;
        failed += c.status == SCAN_FAILED;
    }
    EXPECT_EQ(extracted, 1);
    EXPECT_EQ(failed, 15995);
    EXPECT_EQ(r.calls[1].content, std::string(4096, 'A'));
    EXPECT_TRUE(scratch_.List().empty());
}

}  // namespace

namespace {

// Each call has a directory of its own, made anew and removed before the call returns,
// whether its last entry failed or was extracted, and none when it cannot be made.
TEST_F(ScanDriver, EachCallHasAFreshDirectoryThatGoesWithIt)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("good.txt", Text("good")));
    layout.entries.push_back(ZipEntry("bad.txt", Text("damaged")));
    layout.entries.back().crcOverride = 0x1234;
    const std::string path = Archive(layout);
    std::set<std::string> dirs;
    for (int i = 0; i < 3; ++i) {
        Recorder r;
        EXPECT_EQ(Scan(path, r), ZPF_OK);
        ASSERT_EQ(r.calls.size(), 5u);
        EXPECT_EQ(r.calls[3].status, SCAN_FAILED);
        dirs.insert(DirOf(r.calls[0].path));
        EXPECT_TRUE(scratch_.List().empty());
    }
    EXPECT_EQ(dirs.size(), 3u);

    setenv("TMPDIR", (scratch_.Path() + "/absent").c_str(), 1);
    Recorder r;
    EXPECT_EQ(Scan(path, r), ZPF_NOT_OPENED);
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(scratch_.List().empty());
}

// Another user of the shared temporary directory may hold every name the temporary file
// could take there, as files, hard links or symbolic links to a file of the scanner's,
// and change them between entries: the scan works all the same and touches none of them.
TEST_F(ScanDriver, NamesPlantedInTheSharedDirectoryAreNeitherUsedNorTouched)
{
    const std::string victim = files_.Write("victim.txt", Text("keep me"));
#ifndef _WIN32
    struct stat before;
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    const unsigned victimMode = before.st_mode & 0777;
#endif
#ifdef _WIN32
    // Each file made costs milliseconds under wine: the first 2047 names there, every name
    // on Linux. Which names are taken does not matter, as none of them is where the scan looks.
    constexpr uint32_t kPlanted = 0x7FF;
#else
    constexpr uint32_t kPlanted = 0xFFFF;
#endif
    std::vector<std::string> plain;
    uint32_t links = 0;
    for (uint32_t n = 1; n <= kPlanted; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "VLD%04X.TMP", static_cast<unsigned>(n));
        const std::string at = scratch_.Path() + "/" + name;
        if (n % 3 == 1) {
#ifdef _WIN32
            ASSERT_TRUE(CreateHardLinkA(at.c_str(), victim.c_str(), nullptr)) << at;
#else
            ASSERT_EQ(link(victim.c_str(), at.c_str()), 0) << at;
#endif
            ++links;
            continue;
        }
#ifndef _WIN32
        if (n % 3 == 2) {
            ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0) << at;
            continue;
        }
#endif
        plain.push_back(scratch_.Write(name, Text("planted")));
    }
    ZipSpec layout;  // failed entries first: the old design freed the name after them
    layout.entries.push_back(ZipEntry("bad1.txt", Text("damaged")));
    layout.entries.back().crcOverride = 0x1234;
    layout.entries.push_back(ZipEntry("one.txt", Text("the payload")));
    layout.entries.push_back(ZipEntry("bad2.txt", Text("damaged")));
    layout.entries.back().crcOverride = 0x1234;
    layout.entries.push_back(ZipEntry("two.txt", Text("second")));
    Recorder r;
    EXPECT_EQ(Scan(Archive(layout), r), ZPF_OK);
    std::vector<int32_t> got;
    for (const Call& call : r.calls) got.push_back(call.status);
    EXPECT_EQ(got, (std::vector<int32_t>{SCAN_ENTRY, SCAN_FAILED, SCAN_ENTRY, SCAN_EXTRACTED, SCAN_ENTRY, SCAN_FAILED,
                                         SCAN_ENTRY, SCAN_EXTRACTED, SCAN_END}));
    EXPECT_EQ(r.calls[3].content, "the payload");
    EXPECT_EQ(r.calls[7].content, "second");

    EXPECT_EQ(scratch_.List().size(), kPlanted);  // the planted names and nothing else
    EXPECT_EQ(ReadFileBytes(victim), Text("keep me"));
    int changed = 0;
    for (const std::string& p : plain) changed += std::filesystem::file_size(p) != 7;
    EXPECT_EQ(changed, 0);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, victimMode);
    EXPECT_EQ(st.st_nlink, 1u + links);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch_.Path() + "/VLD0002.TMP"));
#else
    static_cast<void>(links);  // wine reports no link counts: the victim's bytes above tell
#endif
}

// The temporary file is written over for each entry. Whatever the scanner does to it in its
// callback (removes it, links another name to it, puts a symbolic link at its name), the next
// entry gets a file of its own holding exactly its bytes, and nothing outside is written.
struct Tamper {
    std::string victim;   // a file outside the call's directory
    std::string linked;   // where the hard link of the second entry's file goes
    std::vector<std::string> seen;
    int step = 0;
};

int32_t VLD_CALL TamperScan(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& t = *reinterpret_cast<Tamper*>(user);
    if (status == SCAN_ENTRY) return SCAN_EXTRACT;
    if (status != SCAN_EXTRACTED) return SCAN_SKIP;
    std::ifstream f(info->filePath, std::ios::binary);
    t.seen.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    f.close();
    const std::string at = info->filePath;
    switch (t.step++) {
    case 0: std::filesystem::remove(at); break;
#ifdef _WIN32
    case 1: CreateHardLinkA(t.linked.c_str(), at.c_str(), nullptr); break;
#else
    case 1: static_cast<void>(link(at.c_str(), t.linked.c_str())); break;
    case 2: std::filesystem::remove(at); static_cast<void>(symlink(t.victim.c_str(), at.c_str())); break;
#endif
    default: break;
    }
    return SCAN_SKIP;
}

TEST_F(ScanDriver, TheScannersChangesToTheTemporaryFileNeverLeakIntoTheNextEntry)
{
    Tamper t;
    t.victim = files_.Write("victim.txt", Text("keep me"));
    t.linked = files_.Path() + "/linked.txt";
    ZipSpec layout;
    const std::vector<std::string> texts = {"a long first entry", "second entry", "third", "the fourth and longest entry",
                                            "5"};
    for (size_t i = 0; i < texts.size(); ++i)
        layout.entries.push_back(ZipEntry("e" + std::to_string(i) + ".txt", Text(texts[i])));
    ScanRequest req = {};
    const std::string archive = Archive(layout);
    req.archivePath = archive.c_str();
    req.callback = TamperScan;
    req.userData = reinterpret_cast<uintptr_t>(&t);
    EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
    EXPECT_EQ(t.seen, texts);
    EXPECT_EQ(ReadFileBytes(t.victim), Text("keep me"));
    EXPECT_EQ(ReadFileBytes(t.linked), Text("second entry"));  // the other name keeps its bytes
}

// An archive path that names a pipe fails at once instead of waiting for a writer.
TEST_F(ScanDriver, APipeAsArchiveFailsAtOnce)
{
#ifdef _WIN32
    const std::string pipe = "\\\\.\\pipe\\vldunarc-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
#else
    const std::string pipe = files_.Path() + "/pipe.zip";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
#endif
    auto scan = std::async(std::launch::async, [&] {
        Recorder r;
        const int32_t result = Scan(pipe, r);
        return std::make_pair(result, r.calls.size());
    });
    if (scan.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the scan waits on the pipe";
#ifndef _WIN32
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open go on
        scan.wait();
        if (writer >= 0) close(writer);
#endif
    }
    const auto [result, calls] = scan.get();
    EXPECT_EQ(result, ZPF_NOT_OPENED);
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(scratch_.List().empty());
#ifdef _WIN32
    CloseHandle(server);
#endif
}

}  // namespace
