// The fault walk: for one archive of every format and method, the 1st, 2nd, ... Nth
// allocation, read, write, seek, close, open and create fails in turn, through open, every
// query, extraction with and without stored paths and the scan driver, until the run gets
// past the last operation of that kind. Every failure ends in a failure status or is
// recovered from; whatever reports success gives the same results and bytes as a run
// without failures; afterwards no handle is in use, no descriptor is open and no temporary
// or output file remains. Leaks show up under the sanitizer build's leak check and under
// memcheck.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/records.h"
#include "handles/handle_table.h"
#include "host/platform.h"
#include "support/arc_entries.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/lzw_streams.h"
#include "vldunarc.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The handles the process holds: on Windows the system's count of them (under wine the
// emulator's own descriptors come and go, so /proc/self/fd says nothing there).
int OpenDescriptors()
{
#ifdef _WIN32
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
#else
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
#endif
}

// Regular files under `dir`, by path relative to it, with their bytes; removes them all.
std::map<std::string, Bytes> TakeFiles(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = ReadFileBytes(it->path().string());
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    return files;
}

// What one pass over the archive saw: every call in order, with its status and, for a query
// that succeeded, the value it gave; the files each extraction left; what the scanner got.
struct Call {
    std::string label;   // "open", "archive 5", "entry 2 class 17", "extract 1 stored", ...
    int32_t infoClass;   // the query's class, -1 for a call that is no query
    int32_t status;
    Bytes result;        // a query's value: its reported length, then its bytes
};

struct Pass {
    std::vector<Call> calls;
    std::vector<std::map<std::string, Bytes>> outputs;  // one per extraction call, in order
    std::vector<int32_t> callbacks;
    std::map<uint32_t, Bytes> scanned;
};

struct ScanTally {
    Pass* pass;
};

int32_t VLD_CALL ScanAnswer(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user)
{
    Pass* pass = reinterpret_cast<ScanTally*>(user)->pass;
    pass->callbacks.push_back(status);
    pass->callbacks.push_back(static_cast<int32_t>(index));
    if (status == SCAN_EXTRACTED && info && info->filePath) pass->scanned[index] = ReadFileBytes(info->filePath);
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

const int32_t ARCHIVE_CLASSES[] = {ARCINFO_TYPE,    ARCINFO_COUNT, ARCINFO_UNPACKED_TOTAL, ARCINFO_PACKED_TOTAL,
                                   ARCINFO_COMMENT, ARCINFO_ZERO,  ARCINFO_EXTRA};
const int32_t ENTRY_CLASSES[] = {ENTINFO_UNPACKED_SIZE, ENTINFO_PACKED_SIZE, ENTINFO_COMMENT,     ENTINFO_NAME,
                                 ENTINFO_PATH,          ENTINFO_TIME_DATE,   ENTINFO_METHOD,      ENTINFO_ENCRYPTED,
                                 ENTINFO_INDEX,         ENTINFO_EXTRA,       ENTINFO_HEADER_DISK, ENTINFO_DATA_DISK,
                                 ENTINFO_DATA_OFFSET,   ENTINFO_RECORD};

// A query's value as the caller sees it: the length it reports (ENTINFO_RECORD reports 0
// and gives its length in the record), then that many bytes of the buffer.
Bytes QueryValue(int32_t infoClass, const uint8_t* buf, uint16_t len)
{
    if (infoClass == ENTINFO_RECORD) len = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
    Bytes v = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
    v.insert(v.end(), buf, buf + std::min<uint16_t>(len, 2048));
    return v;
}

// Open, every query of the archive and of each entry (by index, then the first by name),
// extraction of each entry without and with its stored path, close; then the scan driver.
Pass RunAll(const std::string& archive, const char* password, const std::string& out)
{
    Pass p;
    uint8_t buf[2048];
    // The status is taken before the length is read: the call fills it.
    auto query = [&](std::string label, int32_t infoClass, auto&& call) {
        std::memset(buf, 0xA5, sizeof buf);
        uint16_t len = 0;
        const int32_t st = call(&len);
        p.calls.push_back({std::move(label), infoClass, st, st == 0 ? QueryValue(infoClass, buf, len) : Bytes()});
    };
    int32_t h = 0;
    const int32_t opened = ArchiveOpen(archive.c_str(), &h, 1, nullptr, 0, 0, 0);
    p.calls.push_back({"open", -1, opened, {}});
    if (opened == 0) {
        for (int32_t c : ARCHIVE_CLASSES)
            query("archive class " + std::to_string(c), c,
                  [&](uint16_t* len) { return ArchiveGetInfo(h, c, buf, sizeof buf, len); });
        uint16_t count = 0, len = 0;
        ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
        for (uint16_t i = 0; i < count; ++i)
            for (int32_t c : ENTRY_CLASSES)
                query("entry " + std::to_string(i) + " class " + std::to_string(c), c,
                      [&](uint16_t* l) { return EntryGetInfo(h, nullptr, i, c, buf, sizeof buf, l); });
        if (count > 0) {
            // By its full name: the directory part, then the name.
            char dir[HOST_PATH_MAX * 2] = {}, name[HOST_PATH_MAX * 2] = {};
            if (EntryGetInfo(h, nullptr, 0, ENTINFO_PATH, dir, sizeof dir - 1, &len) == 0 &&
                EntryGetInfo(h, nullptr, 0, ENTINFO_NAME, name, sizeof name - 1, &len) == 0) {
                const std::string full = std::string(dir) + name;
                query("entry by name", ENTINFO_RECORD, [&](uint16_t* l) {
                    return EntryGetInfo(h, full.c_str(), 0, ENTINFO_RECORD, buf, sizeof buf, l);
                });
            }
        }
        for (uint16_t i = 0; i < count; ++i)
            for (int32_t stored = 0; stored <= 1; ++stored) {
                // The caller makes the stored directories, as the tool does.
                char dir[HOST_PATH_MAX * 2] = {};
                if (stored && EntryGetInfo(h, nullptr, i, ENTINFO_PATH, dir, sizeof dir - 1, &len) == 0) {
                    std::string rel(dir);
                    for (char& c : rel) c = c == '\\' ? '/' : c;
                    std::error_code ec;
                    fs::create_directories(out + "/" + rel, ec);
                }
                const int32_t st = EntryExtract(h, nullptr, i, out.c_str(), stored ? nullptr : "entry.out", stored, password);
                p.calls.push_back({"extract " + std::to_string(i) + (stored ? " stored" : " plain"), -1, st, {}});
                p.outputs.push_back(TakeFiles(out));
            }
        p.calls.push_back({"close", -1, ArchiveClose(h), {}});
    }
    ScanTally tally{&p};
    ScanRequest req = {};
    req.archivePath = archive.c_str();
    req.callback = ScanAnswer;
    req.userData = reinterpret_cast<uintptr_t>(&tally);
    p.calls.push_back({"scan", -1, ZipProcessFile(&req), {}});
    return p;
}

// Where an entry's data starts is known once its local header has been checked (ZIP; the
// other formats know it from the directory): before that the data offset and disk read 0.
// A run in which a failure kept a check from happening, or in which the reader had to walk
// the local headers, may therefore show 0 or the checked value there, and nothing else.
bool SameValue(const Call& got, const Call& want)
{
    if (got.result == want.result) return true;
    if (got.result.size() != want.result.size()) return false;
    auto zeroOrSame = [&](size_t from, size_t to) {
        bool zero = true;
        for (size_t i = from; i < to; ++i) zero = zero && got.result[i] == 0;
        return zero || std::equal(got.result.begin() + from, got.result.begin() + to, want.result.begin() + from);
    };
    const size_t at = 2;  // after the reported length
    switch (got.infoClass) {
    case ENTINFO_DATA_OFFSET:
    case ENTINFO_DATA_DISK: return zeroOrSame(at, got.result.size());
    case ENTINFO_RECORD: {
        const size_t disk = at + offsetof(EntryInfo, dataDisk), end = at + offsetof(EntryInfo, path);
        return std::equal(got.result.begin(), got.result.begin() + disk, want.result.begin()) &&
               zeroOrSame(disk, disk + 2) && zeroOrSame(disk + 2, end) &&
               std::equal(got.result.begin() + end, got.result.end(), want.result.begin() + end);
    }
    default: return false;
    }
}

struct Archive {
    std::string name;
    std::string fixture;  // under the corpus; empty for an archive built here
    const char* password;
};

// One-entry ARC archive around an entry's compressed bytes.
Bytes ArcWrap(int method, const std::string& name, const Bytes& packed, uint16_t crc, uint32_t unpacked)
{
    Bytes b = {0x1A, static_cast<uint8_t>(method)};
    for (size_t i = 0; i < 13; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    PutLe(b, static_cast<uint32_t>(packed.size()), 4);
    PutLe(b, 0x5821, 2);
    PutLe(b, 0x6000, 2);
    PutLe(b, crc, 2);
    PutLe(b, unpacked, 4);
    b.insert(b.end(), packed.begin(), packed.end());
    b.push_back(0x1A);
    b.push_back(0);
    return b;
}

Bytes Text(size_t n)
{
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) {
        const std::string w = "entry " + std::to_string(i % 97) + " holds text, ";
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

// The smallest entry of `method` among the corpus's ARC archives, as a one-entry archive.
Bytes ArcOfMethod(int method)
{
    ArcEntryData best;
    bool found = false;
    for (const char* rel : {"real/arc/sc_squeezed.arc", "real/arc/sc_crunched.arc", "real/arc/sc_squashed.arc",
                            "real/arc/cpm_method2.arc", "real/arc/cpm_method3.arc", "real/arc/cpm_method9.arc",
                            "real/arc/ur_crunch.arc", "real/arc/wc_tptutor1_m6.arc"}) {
        const std::string path = FixturePath(rel);
        if (path.empty()) continue;
        for (const ArcEntryData& e : ArcEntriesRead(ReadFileBytes(path)))
            if (e.method == method && e.data.size() >= 64 && (!found || e.data.size() < best.data.size())) {
                best = e;
                found = true;
            }
    }
    if (!found) return {};
    return ArcWrap(method, best.name, best.data, best.crc, best.unpackedSize);
}

// Old crunch (methods 5 to 7) has no fixture of its own: built from the format's rules.
Bytes ArcOldCrunch(int method)
{
    const Bytes content = Text(3000);
    const bool rle = method >= 6, newHash = method == 7;
    return ArcWrap(method, "OLD.TXT", OldCrunchPack(OldCrunchCodes(rle ? Rle90Encode(content) : content, newHash)),
                   Crc16Of(content), static_cast<uint32_t>(content.size()));
}

Bytes Built(const std::string& name)
{
    if (name == "ArcStored") return ArcOfMethod(2);
    if (name == "ArcPacked") return ArcOfMethod(3);
    if (name == "ArcSqueezed") return ArcOfMethod(4);
    if (name == "ArcCrunched5") return ArcOldCrunch(5);
    if (name == "ArcCrunched6") return ArcOfMethod(6);
    if (name == "ArcCrunched7") return ArcOldCrunch(7);
    if (name == "ArcCrunched8") return ArcOfMethod(8);
    if (name == "ArcSquashed") return ArcOfMethod(9);
    return {};
}

const Archive ARCHIVES[] = {
    {"ZipStoredComments", "real/zip/sc_entry_comment.zip", nullptr},
    {"ZipShrunk", "real/zip/cc_shrunk.zip", nullptr},
    {"ZipReduced1", "real/zip/sc_reduce1.zip", nullptr},
    {"ZipReduced4", "real/zip/oz_reduce.zip", nullptr},
    {"ZipImploded", "real/zip/oz_implode.zip", nullptr},
    {"ZipImploded8k3Trees", "real/zip/zip2_implode.zip", nullptr},
    {"ZipDeflatedComments", "gen/zip/comment.zip", nullptr},
    {"ZipDeflatedEncrypted", "real/zip/la_trad_enc.zip", "12345678"},
    {"ZipStoredEncrypted", "real/zip/sc_zipcrypto_stored.zip", "test"},
    {"ZipBehindDosProgram", "gen/zip/sfx.exe", nullptr},
    {"ArcStored", "", nullptr},
    {"ArcPacked", "", nullptr},
    {"ArcSqueezed", "", nullptr},
    {"ArcCrunched5", "", nullptr},
    {"ArcCrunched6", "", nullptr},
    {"ArcCrunched7", "", nullptr},
    {"ArcCrunched8", "", nullptr},
    {"ArcSquashed", "", nullptr},
    {"ArcBehindDosProgram", "gen/arc/sfx-crunch.exe", nullptr},
    {"PakCrushed", "real/pak/ur_crushed.pak", nullptr},
    {"LhaLevel0Stored", "real/lzh/lharc113_subdir.lzh", nullptr},
    {"LhaLevel1Stored", "real/lzh/lha213_subdir.lzh", nullptr},
    {"LhaLevel1Lh5", "real/lzh/lha255e_lh5.lzh", nullptr},
    {"LhaLh4", "real/lzh/amiga122_lh4.lzh", nullptr},
    {"LhaLevel0Lh5BehindDosProgram", "real/sfx/lha213_sfx.exe", nullptr},
};

struct FaultKind {
    HostFault kind;
    const char* name;
};
const FaultKind KINDS[] = {{HostFault::Alloc, "Alloc"},  {HostFault::Read, "Read"},   {HostFault::Write, "Write"},
                           {HostFault::Seek, "Seek"},    {HostFault::Close, "Close"}, {HostFault::Open, "Open"},
                           {HostFault::Create, "Create"}};

// Points TMPDIR at a directory for the life of the object.
class TmpDirSetting {
public:
    explicit TmpDirSetting(const std::string& dir)
    {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (old) saved_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirSetting()
    {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string saved_;
};

void PrintTo(const Archive& a, std::ostream* os) { *os << a.name; }
void PrintTo(const FaultKind& k, std::ostream* os) { *os << k.name; }

class FaultWalk : public ::testing::TestWithParam<std::tuple<Archive, FaultKind>> {};

TEST_P(FaultWalk, EveryFailurePointEndsCleanly)
{
    const Archive& a = std::get<0>(GetParam());
    const HostFault kind = std::get<1>(GetParam()).kind;
    TempDir src, tmp, out;
    std::string path;
    if (a.fixture.empty()) {
        VLD_REQUIRE_FIXTURES();
        const Bytes built = Built(a.name);
        ASSERT_FALSE(built.empty());
        path = src.Write("built.arc", built);
    } else {
        path = FixturePath(a.fixture);
        if (path.empty()) GTEST_SKIP() << "fixture corpus not found: set VLDUNARC_FIXTURES";
    }
    const TmpDirSetting tmpSetting(tmp.Path());

    const int fds = OpenDescriptors();
    const Pass good = RunAll(path, a.password, out.Path());
    // The archive itself is good: it opens, every call succeeds, every query gives a value,
    // and the scan succeeds.
    ASSERT_EQ(good.calls.front().status, 0);
    ASSERT_EQ(good.calls.back().status, ZPF_OK);
    size_t extractions = 0;
    for (const Call& c : good.calls) {
        SCOPED_TRACE(c.label);
        if (c.label.rfind("extract", 0) == 0) ++extractions;
        if (c.label == "scan") continue;
        ASSERT_EQ(c.status, 0);
        if (c.infoClass >= 0) {
            ASSERT_GE(c.result.size(), 2u);  // at least the reported length
        }
    }
    ASSERT_GT(good.calls.size(), 3u);
    ASSERT_EQ(extractions, good.outputs.size());
    if (!a.password) {
        ASSERT_FALSE(good.scanned.empty());  // the scanner has no password to give
    }

    int nth = 1, recovered = 0;
    for (; nth < 20000; ++nth) {
        SCOPED_TRACE(nth);
        HostFaultAt(kind, nth);
        const Pass p = RunAll(path, a.password, out.Path());
        const bool reached = !HostFaultPending(kind);
        HostFaultClear();

        bool failed = p.callbacks != good.callbacks || p.scanned.size() != good.scanned.size() ||
                      p.calls.size() != good.calls.size();
        size_t extraction = 0;
        for (size_t i = 0; i < p.calls.size() && i < good.calls.size(); ++i) {
            const Call &got = p.calls[i], &want = good.calls[i];
            SCOPED_TRACE(got.label);
            if (got.label != want.label) {  // an open or a count that failed: a shorter run
                failed = true;
                break;
            }
            if (got.status != want.status) failed = true;
            // What reports success gives what the good run gave.
            if (got.status == 0 && got.infoClass >= 0 && !SameValue(got, want)) {
                ADD_FAILURE() << "query value differs";
                failed = true;
            }
            if (got.label.rfind("extract", 0) == 0) {
                // Every extraction leaves either its whole file or none at all.
                if (got.status == 0)
                    EXPECT_EQ(p.outputs[extraction], good.outputs[extraction]);
                else
                    EXPECT_TRUE(p.outputs[extraction].empty()) << "failed with " << got.status;
                ++extraction;
            }
        }
        for (const auto& [index, bytes] : p.scanned) {
            ASSERT_TRUE(good.scanned.count(index));
            EXPECT_EQ(bytes, good.scanned.at(index)) << "scanned entry " << index;
        }
        EXPECT_EQ(g_handles.openCount, 0);
        EXPECT_EQ(g_handles.highWater, 0);
        EXPECT_EQ(OpenDescriptors(), fds);
        EXPECT_TRUE(tmp.List().empty());
        EXPECT_TRUE(TakeFiles(out.Path()).empty());
        if (!reached) break;  // the failure point lies past everything the run does
        // A failure that changes nothing was recovered from (the ZIP reader walks the local
        // headers when the central directory cannot be read): the checks above hold for it.
        if (!failed) ++recovered;
        if (HasFailure()) break;
    }
    EXPECT_GT(nth, 1);
    if (recovered) std::printf("%d of %d failure points recovered from without a trace\n", recovered, nth - 1);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FaultWalk,
                         ::testing::Combine(::testing::ValuesIn(ARCHIVES), ::testing::ValuesIn(KINDS)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
