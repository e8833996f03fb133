// ZIP archives that hide a payload from a reader of one directory: each is opened without
// the extended rules (the plain outcome) and scanned by ZipProcessFile, which must offer
// every payload and extract it, or report the entry as failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/archive_io.h"
#include "base/records.h"
#include "formats/readers.h"
#include "handles/handle_table.h"
#include "host/memory.h"
#include "support/archive_builder.h"
#include "support/listing.h"
#include "vldunarc.h"

namespace {

// What a plain open lists: its status, each entry's path and name, and each extraction's status.
struct Plain {
    int32_t status;
    std::vector<std::string> names;
    std::vector<int32_t> extracts;
};

// One entry as the scan driver shows it: its path, and the bytes extracted (failed: reported
// as SCAN_FAILED after it was offered).
struct Shown {
    std::string path;
    std::string content;
    bool failed = false;
};

struct Case {
    const char* name;
    Bytes bytes;
    Plain plain;
    std::vector<Shown> scanned;
};

Plain OpenPlain(const std::string& path, const std::string& outDir)
{
    const Listing l = ListAndExtract(path, ARCHIVE_OPEN_READ, outDir);
    Plain o{l.status, {}, {}};
    for (const ListedEntry& e : l.entries) {
        o.names.push_back(e.name);
        o.extracts.push_back(e.extract);
    }
    return o;
}

struct Scan {
    std::vector<Shown> shown;
    bool pending = false;  // an entry offered and not yet answered by SCAN_EXTRACTED or SCAN_FAILED
    bool protocol = true;
};

int32_t VLD_CALL Record(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& s = *reinterpret_cast<Scan*>(user);
    if (status == SCAN_ENTRY) {
        if (s.pending) s.protocol = false;
        s.shown.push_back({info->entryPath, "", false});
        s.pending = true;
        return SCAN_EXTRACT;
    }
    if (status == SCAN_EXTRACTED || status == SCAN_FAILED) {
        if (!s.pending) {  // failed before it could be offered: listed as failed
            s.shown.push_back({info->entryPath ? info->entryPath : "", "", true});
            return SCAN_SKIP;
        }
        s.pending = false;
        if (status == SCAN_FAILED) {
            s.shown.back().failed = true;
        } else {
            std::ifstream f(info->filePath, std::ios::binary);
            s.shown.back().content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    return SCAN_SKIP;
}

std::string Describe(const std::vector<Shown>& v)
{
    std::string s;
    for (const Shown& e : v) s += "[" + e.path + (e.failed ? " FAILED" : " = " + e.content) + "] ";
    return s;
}

std::string Describe(const Plain& p)
{
    std::string s = "status " + std::to_string(p.status) + ":";
    for (size_t i = 0; i < p.names.size(); ++i)
        s += " " + p.names[i] + "=" + (i < p.extracts.size() ? std::to_string(p.extracts[i]) : "?");
    return s;
}

class ZipCompleteness : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (old) oldTmp_ = old;
        setenv("TMPDIR", scratch_.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string p = files_.Write("t.zip", c.bytes);
            EXPECT_EQ(Describe(OpenPlain(p, files_.Path())), Describe(c.plain));
            Scan s;
            ScanRequest req = {};
            req.archivePath = p.c_str();
            req.callback = Record;
            req.userData = reinterpret_cast<uintptr_t>(&s);
            EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
            EXPECT_TRUE(s.protocol);
            EXPECT_EQ(Describe(s.shown), Describe(c.scanned));
            EXPECT_TRUE(scratch_.List().empty());
        }
    }
    TempDir scratch_;  // the driver's temporary directory
    TempDir files_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

Bytes T(const std::string& s) { return TextBytes(s); }

// A deflate stream of one final stored block holding `data`.
Bytes DeflateStored(const Bytes& data)
{
    Bytes b = {1};
    PutLe(b, static_cast<uint32_t>(data.size()), 2);
    PutLe(b, static_cast<uint32_t>(~data.size() & 0xFFFF), 2);
    Append(b, data);
    return b;
}

// Appends four bytes that give `data` the CRC-32 `target`: each step's table entry is fixed
// by the top byte of the register it leads to, found from the end backwards.
void ForgeCrc(Bytes& data, uint32_t target)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint8_t byTop[256];
    for (uint32_t i = 0; i < 256; ++i) byTop[table[i] >> 24] = static_cast<uint8_t>(i);
    uint8_t index[4];
    uint32_t x = ~target;
    for (int k = 3; k >= 0; --k) {
        index[k] = byTop[x >> 24];
        x = (x ^ table[index[k]]) << 8;
    }
    uint32_t r = ~Crc32Of(data);
    for (uint8_t j : index) {
        data.push_back(static_cast<uint8_t>((r ^ j) & 0xFF));
        r = table[j] ^ (r >> 8);
    }
}

void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

constexpr size_t LOCAL_METHOD = 8;  // in the first local header, at the file's start
constexpr size_t LOCAL_FLAGS = 6;

TEST(ZipCompletenessSupport, ForgedCrcsHold)
{
    Bytes b = T("any bytes at all");
    ForgeCrc(b, 0x12345678);
    EXPECT_EQ(Crc32Of(b), 0x12345678u);
}

// Local and central headers that name another method or another encryption: whichever the
// reader trusts, another reader gives other bytes, so the entry fails everywhere.
TEST_F(ZipCompleteness, LocalHeadersThatDisagreeWithTheCentralOne)
{
    const Bytes decoy = T("harmless decoy text"), payload = T("PAYLOAD: what a streaming reader writes");
    std::vector<Case> cases;
    {
        // Central deflate: inflated, the data is the decoy. Local stored: the payload, which
        // follows the final deflate block; the CRC is forged so that both readings hold.
        Bytes data = DeflateStored(decoy);
        Append(data, payload);
        ForgeCrc(data, Crc32Of(decoy));
        ZipSpec z;
        z.entries.push_back(ZipEntry("x.txt", data, 8));
        z.entries.back().unpackedOverride = static_cast<int64_t>(decoy.size());
        z.entries.push_back(ZipEntry("ok.txt", T("fine")));
        Bytes b = BuildZip(z);
        Set16(b, LOCAL_METHOD, 0);
        cases.push_back({"CentralDeflateLocalStored", b, {0, {"x.txt", "ok.txt"}, {ERR_FORMAT, 0}},
                         {{"x.txt", "", true}, {"ok.txt", "fine"}}});
    }
    {
        // Central stored: the compressed bytes. Local deflate: the payload inflated.
        Bytes data = DeflateStored(payload);
        ForgeCrc(data, Crc32Of(payload));
        ZipSpec z;
        z.entries.push_back(ZipEntry("x.bin", data, 0));
        Bytes b = BuildZip(z);
        Set16(b, LOCAL_METHOD, 8);
        cases.push_back({"CentralStoredLocalDeflate", b, {0, {"x.bin"}, {ERR_FORMAT}}, {{"x.bin", "", true}}});
    }
    {
        ZipSpec z;
        z.entries.push_back(ZipEntry("enc.txt", T("not encrypted at all")));
        Bytes b = BuildZip(z);
        Set16(b, LOCAL_FLAGS, 1);  // the local header says encrypted
        cases.push_back({"LocalSaysEncrypted", b, {0, {"enc.txt"}, {ERR_FORMAT}}, {{"enc.txt", "", true}}});
    }
    {
        ZipSpec z;
        z.entries.push_back(ZipEntry("same.txt", T("the headers agree")));
        cases.push_back({"HeadersAgree", BuildZip(z), {0, {"same.txt"}, {0}}, {{"same.txt", "the headers agree"}}});
    }
    Check(cases);
}

// The end record is found behind a comment of any length, and the directory it names is
// read: the local headers need not be walkable.
TEST_F(ZipCompleteness, EndRecordsBehindCommentsOfAnyLength)
{
    std::vector<Case> cases;
    for (size_t length : {579u, 4000u, 65535u}) {
        ZipSpec z;
        z.prefix = T("PK junk no reader walks");  // absolute offsets: the walk from the start stops at once
        z.entries.push_back(ZipEntry("a.txt", T("alpha")));
        z.entries.push_back(ZipEntry("d/b.txt", T("beta")));
        z.comment = std::string(length, 'c');
        cases.push_back({"LongComment", BuildZip(z), {0, {"a.txt", "d\\b.txt"}, {0, 0}},
                         {{"a.txt", "alpha"}, {"d\\b.txt", "beta"}}});
    }
    Check(cases);
}

// A directory that leaves local entries out: the plain reading lists what the directory
// names, the scanner is shown every local entry too, after the directory's.
TEST_F(ZipCompleteness, LocalEntriesThatNoDirectoryNames)
{
    std::vector<Case> cases;
    const Bytes first = BuildZip({{ZipEntry("first.txt", T("first archive's payload"))}, "", {}});
    {
        ZipSpec z;
        z.entries.push_back(ZipEntry("decoy.txt", T("decoy")));
        z.entries.push_back(ZipEntry("hidden.txt", T("hidden payload")));
        z.entries.back().noCentral = true;
        z.entries.push_back(ZipEntry("last.txt", T("last")));
        cases.push_back({"DecoyDirectory", BuildZip(z), {0, {"decoy.txt", "last.txt"}, {0, 0}},
                         {{"decoy.txt", "decoy"}, {"last.txt", "last"}, {"hidden.txt", "hidden payload"}}});
    }
    {
        // The end record names the second directory, written after a whole first archive.
        ZipSpec z;
        z.prefix = first;
        z.entries.push_back(ZipEntry("decoy.txt", T("decoy")));
        cases.push_back({"EndRecordNamesADecoyDirectory", BuildZip(z), {0, {"decoy.txt"}, {0}},
                         {{"decoy.txt", "decoy"}, {"first.txt", "first archive's payload"}}});
    }
    {
        // Two archives one after the other, each with offsets from its own start: the plain
        // reading walks to the first one's directory, the peers read the second.
        Bytes b = first;
        Append(b, BuildZip({{ZipEntry("second.txt", T("second archive's payload"))}, "", {}}));
        cases.push_back({"TwoArchivesConcatenated", b, {0, {"first.txt"}, {0}},
                         {{"second.txt", "second archive's payload"}, {"first.txt", "first archive's payload"}}});
    }
    {
        // No directory at all: the local headers alone.
        Bytes b = BuildZip({{ZipEntry("a.txt", T("alpha")), ZipEntry("b.txt", T("beta"))}, "", {}});
        b.resize(2 * 30 + 10 + 9);  // two local headers with their names and data
        cases.push_back({"NoDirectory", b, {ERR_NO_ENTRIES, {}, {}}, {{"a.txt", "alpha"}, {"b.txt", "beta"}}});
    }
    {
        // A hidden entry whose sizes follow its data, in a data descriptor.
        ZipSpec z;
        z.entries.push_back(ZipEntry("hidden.txt", T("described payload")));
        z.entries.back().descriptor = true;
        z.entries.back().noCentral = true;
        z.entries.push_back(ZipEntry("decoy.txt", T("decoy")));
        Bytes b = BuildZip(z);
        cases.push_back({"HiddenWithADescriptor", b, {0, {"decoy.txt"}, {0}},
                         {{"decoy.txt", "decoy"}, {"hidden.txt", "described payload"}}});
        // Without the descriptor's signature nothing tells where its data ends: the entry is
        // offered and fails, and what follows is still read by its directory.
        const Bytes sig = {'P', 'K', 7, 8};
        b[std::search(b.begin(), b.end(), sig.begin(), sig.end()) - b.begin()] = 'X';
        cases.push_back({"HiddenWithoutAFindableDescriptor", b, {0, {"decoy.txt"}, {0}},
                         {{"decoy.txt", "decoy"}, {"hidden.txt", "", true}}});
    }
    {
        // A hidden local header cut short by the end of the file is no entry; a hidden
        // entry whose data is cut short is offered and fails.
        ZipSpec z;
        z.entries.push_back(ZipEntry("a.txt", T("alpha")));
        Bytes b = BuildZip(z);
        Bytes cut = b;
        Append(cut, BuildZip({{ZipEntry("cut.txt", T("cut short"))}, "", {}}));
        cut.resize(b.size() + 30 + 7 + 3);
        cases.push_back({"TrailingEntryCutShort", cut, {0, {"a.txt"}, {0}},
                         {{"a.txt", "alpha"}, {"cut.txt", "", true}}});
        Bytes header = b;
        Append(header, BuildZip({{ZipEntry("cut.txt", T("cut short"))}, "", {}}));
        header.resize(b.size() + 30 + 2);
        cases.push_back({"TrailingHeaderCutShort", header, {0, {"a.txt"}, {0}}, {{"a.txt", "alpha"}}});
    }
    Check(cases);
}

// Names the entry cannot hold: the plain reading refuses the archive, the scanner is shown
// the entry under a replacement name, and the rest of the archive.
TEST_F(ZipCompleteness, NamesTheEntryCannotHold)
{
    std::string deep;
    for (int i = 0; i < 131; ++i) deep += "d/";
    deep += "file.txt";  // 270 bytes, 132 levels
    ASSERT_EQ(deep.size(), 270u);
    std::string kept = deep.substr(deep.size() - 259);
    for (char& c : kept)
        if (c == '/') c = '\\';
    const struct {
        const char* name;
        std::string stored;
        std::string shown;
    } names[] = {
        {"Empty", "", "ENTRY0001"},
        {"NulFirst", std::string("\0evil.exe", 9), "ENTRY0001"},
        {"Long260", std::string(260, 'n'), std::string(259, 'n')},
        {"Long65535", std::string(65534, 'n') + "x", std::string(258, 'n') + "x"},
        {"DeepPath270", deep, kept},
    };
    std::vector<Case> cases;
    for (const auto& n : names) {
        ZipSpec z;
        z.entries.push_back(ZipEntry(n.stored, T("payload under an odd name")));
        z.entries.push_back(ZipEntry("good.txt", T("good")));
        cases.push_back({n.name, BuildZip(z), {ERR_NO_ENTRIES, {}, {}},
                         {{n.shown, "payload under an odd name"}, {"good.txt", "good"}}});
    }
    // A name of 259 bytes fits, in both readings.
    ZipSpec fits;
    fits.entries.push_back(ZipEntry(std::string(259, 'f'), T("fits")));
    cases.push_back({"Fits259", BuildZip(fits), {0, {std::string(259, 'f')}, {0}}, {{std::string(259, 'f'), "fits"}}});
    Check(cases);
}

std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Archives written by zip: every entry unzip lists is shown with the bytes unzip gives, and
// so is every entry of an archive in front that unzip passes over (a streamed one, whose
// sizes follow the data in descriptors).
TEST_F(ZipCompleteness, ArchivesZipWroteShowWhatUnzipShowsAndMore)
{
    if (CommandOutput("command -v zip && command -v unzip").find("unzip") == std::string::npos) GTEST_SKIP() << "zip or unzip is not installed";
    const std::string d = files_.Path();
    std::string big;
    for (int i = 0; i < 3000; ++i) big += std::to_string(i * 7919 % 1000) + "\n";
    files_.Write("one.txt", T("first payload\n"));
    files_.Write("two.txt", T("second payload\n"));
    files_.Write("big.txt", T(big));
    files_.Write("note.txt", T(std::string(3000, 'c')));
    ASSERT_EQ(std::system(("cd '" + d + "' && zip -q -X a.zip one.txt && zip -q -X - big.txt two.txt | cat > s.zip && "
                           "cat s.zip a.zip > sa.zip && zip -q -X -z c.zip one.txt two.txt < note.txt")
                              .c_str()),
              0);
    const struct {
        const char* archive;
        std::vector<std::string> shown;  // in the driver's order
    } archives[] = {
        {"c.zip", {"one.txt", "two.txt"}},
        {"sa.zip", {"one.txt", "big.txt", "two.txt"}},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.archive);
        const std::string path = d + "/" + a.archive;
        Scan s;
        ScanRequest req = {};
        req.archivePath = path.c_str();
        req.callback = Record;
        req.userData = reinterpret_cast<uintptr_t>(&s);
        EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
        std::vector<Shown> want;
        for (const std::string& name : a.shown) want.push_back({name, CommandOutput("cat '" + d + "/" + name + "'")});
        EXPECT_EQ(Describe(s.shown), Describe(want));
        // Every entry unzip lists is among them, with unzip's bytes.
        const std::string listed = CommandOutput("unzip -Z1 '" + path + "' 2>/dev/null");
        for (size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string name = listed.substr(at, end - at);
            const std::string bytes = CommandOutput("unzip -p '" + path + "' '" + name + "' 2>/dev/null");
            const bool found = std::any_of(s.shown.begin(), s.shown.end(),
                                           [&](const Shown& e) { return e.path == name && e.content == bytes; });
            EXPECT_TRUE(found) << name;
        }
    }
}

// Where the archive ends, for a search of what follows it: past the end record and its
// comment, or past the last entry the walk reached.
TEST(ZipArchiveEnd, IsJustPastTheArchivesLastByte)
{
    TempDir dir;
    ZipSpec z;
    z.entries.push_back(ZipEntry("a.txt", T("alpha")));
    z.comment = "a comment";
    const Bytes archive = BuildZip(z);
    Bytes trailed = archive;
    Append(trailed, Bytes(100, 0x33));  // no end record in it
    Bytes truncated = BuildZip({{ZipEntry("a.txt", T("alpha")), ZipEntry("b.txt", T("beta"))}, "", {}});
    truncated.resize(2 * 30 + 10 + 9);
    Append(truncated, Bytes(5, 0x33));
    const struct {
        const char* name;
        Bytes bytes;
        uint16_t flags;
        uint32_t end;
    } cases[] = {
        {"Plain", archive, ARCHIVE_OPEN_READ, static_cast<uint32_t>(archive.size())},
        {"Extended", archive, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, static_cast<uint32_t>(archive.size())},
        {"TrailingBytes", trailed, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, static_cast<uint32_t>(archive.size())},
        {"LocalHeadersOnly", truncated, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, 2 * 30 + 10 + 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.Write("t.zip", c.bytes);
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h, c.flags, nullptr, 0, 0, 0), 0);
        EXPECT_EQ(g_handles.slots[h - 1].archive->archiveEnd, c.end);
        EXPECT_EQ(ArchiveClose(h), 0);
    }
}


// A ZIP archive read as the second archive of a file, after an ARC archive's entries: the
// reader adds its own entries after them, keeps the first archive's comment, and when it
// fails drops only what it attached.
TEST(ZipSecondArchive, LeavesTheFirstArchivesEntriesAndComment)
{
    TempDir dir;
    Bytes arc = ArcEntry(2, "FIRST.TXT", T("the ARC archive's entry"));
    Append(arc, {0x1A, 0});
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "good");
        ZipSpec z;
        z.prefix = arc;
        z.entries.push_back(ZipEntry("second.txt", T("the ZIP archive's entry")));
        z.comment = "the ZIP archive's comment";
        Bytes b = BuildZip(z);
        if (damaged) b.resize(arc.size() + 30 + 10 + 10);  // no directory, the local entry's data cut short
        const std::string p = dir.Write("two.bin", b);
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0);  // the ARC archive alone
        HandleSlot* slot = &g_handles.slots[h - 1];
        ArchiveRecord* a = slot->archive;
        a->extended = 1;  // the rules under which further archives are read
        ASSERT_EQ(a->entryCount, 1);
        EntryRecord* first = a->entries[0];
        StringFree(a->comment);
        a->comment = static_cast<char*>(MemBlockAlloc(6));
        std::memcpy(a->comment, "first", 6);
        a->partFirst = a->entryCount;
        a->archiveStart = static_cast<uint32_t>(arc.size());
        ASSERT_EQ(SeekTo(a->file, static_cast<int32_t>(arc.size()), 0), static_cast<int32_t>(arc.size()));
        const int32_t st = ZipReadDirectory(slot);
        for (uint16_t i = 1; i < a->entryCount; ++i) a->entries[i]->archiveType = ARCTYPE_ZIP;  // as detection stamps them
        EXPECT_EQ(a->entries[0], first);
        EXPECT_STREQ(a->comment, "first");
        if (damaged) {
            EXPECT_EQ(st, 0);  // the local header alone, its data cut short
            ASSERT_EQ(a->entryCount, 2);
            EXPECT_STREQ(a->entries[1]->name, "second.txt");
            EXPECT_EQ(EntryExtract(h, nullptr, 1, dir.Path().c_str(), "x.out", 0, nullptr), ERR_CRC);
        } else {
            EXPECT_EQ(st, 0);
            ASSERT_EQ(a->entryCount, 2);
            EXPECT_STREQ(a->entries[1]->name, "second.txt");
            EXPECT_EQ(a->archiveEnd, static_cast<uint32_t>(b.size()));
            EXPECT_EQ(EntryExtract(h, nullptr, 1, dir.Path().c_str(), "x.out", 0, nullptr), 0);
        }
        EXPECT_EQ(ArchiveClose(h), 0);
    }
    // A ZIP reader that fails keeps the entries before its own.
    Bytes b = arc;
    Append(b, T("PK\x03\x04 and nothing a reader can use, twenty-two bytes or more"));
    const std::string p = dir.Write("bad.bin", b);
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
    HandleSlot* slot = &g_handles.slots[h - 1];
    ArchiveRecord* a = slot->archive;
    ASSERT_EQ(a->entryCount, 1);
    a->partFirst = 1;
    a->archiveStart = static_cast<uint32_t>(arc.size());
    ASSERT_EQ(SeekTo(a->file, static_cast<int32_t>(arc.size()), 0), static_cast<int32_t>(arc.size()));
    EXPECT_NE(ZipReadDirectory(slot), 0);
    EXPECT_EQ(a->entryCount, 1);
    EXPECT_STREQ(a->entries[0]->name, "FIRST.TXT");
    EXPECT_EQ(ArchiveClose(h), 0);
}

}  // namespace
