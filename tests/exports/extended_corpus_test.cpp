// The archives made by real archivers, opened with the extended rules: every entry whose
// content the independent tools verified is listed with its path and method, and every one
// whose method the rules decode comes out with that content.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "host/platform.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "vldunarc.h"

namespace {

struct Expected {
    std::string archive, path, sha256, method;  // method: the archive's own name for it, or empty
};

std::vector<std::vector<std::string>> ReadTsv(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) c.push_back(cell);
        c.resize(8);
        rows.push_back(c);
    }
    return rows;
}

// Both tables of verified content; for the real archives the method is left to the
// archive's list of methods in the manifest.
std::vector<Expected> LoadExpected(std::map<std::string, std::string>* manifestMethods)
{
    std::vector<Expected> out;
    for (const auto& c : ReadTsv(FixturePath("real/expected.tsv"))) out.push_back({"real/" + c[0], c[1], c[3], ""});
    for (const auto& c : ReadTsv(FixturePath("gen/expected.tsv"))) out.push_back({"gen/" + c[0], c[1], c[3], c[4]});
    for (const auto& c : ReadTsv(FixturePath("real/manifest.tsv"))) (*manifestMethods)["real/" + c[0]] = c[7];
    return out;
}

// The names an archive may give the method an entry was listed with: LHA method ids, the
// ZIP method numbers of the generated table, the words of the real manifest.
std::set<std::string> MethodNames(int32_t code, uint32_t variant)
{
    switch (code) {
    case MC_LHA: return {"-lh" + std::to_string(variant) + "-"};
    case MC_LARC: return {variant == 0 ? "-lzs-" : "-lz" + std::to_string(variant) + "-"};
    case MC_STORED: return {"-lh0-", "-lhd-", "-lz4-", "0", "stored", "2"};
    case MC_DEFLATE:
        if (variant & MC_VARIANT_DEFLATE64) return {"9", "deflate64"};
        return {"8", "deflated"};
    case MC_IMPLODE: return {"6", "imploded"};
    case MC_SHRINK: return {"1", "shrunk"};
    case MC_REDUCE: return {std::to_string(variant + 2), "reduced"};
    case MC_CRUNCH: return {std::to_string(variant + 5), "crunched"};
    case MC_SQUASH: return {"9", "squashed"};
    case MC_SQUEEZE: return {"4", "squeezed"};
    case MC_PACK: return {"3", "packed"};
    case MC_CRUSH: return {"10", "crushed"};
    case MC_CPM_CRUNCH: return {"crunched v" + std::to_string(variant)};
    case MC_CRLZH: return {"CrLZH v" + std::to_string(variant)};
    // Not decoded yet and listed as unsupported: bzip2 (12), distill.
    case MC_UNSUPPORTED: return {"12", "distilled"};
    default: return {};
    }
}

bool MethodMatches(const Expected& x, const std::string& manifest, int32_t code, uint32_t variant)
{
    const std::set<std::string> names = MethodNames(code, variant);
    if (!x.method.empty()) return names.count(x.method) != 0;
    if (manifest.empty()) return true;  // the manifest names none: nothing to compare with
    for (const std::string& n : names)
        if (manifest.find(n) != std::string::npos) return true;
    return false;
}

// The methods that may still be refused: those listed as unsupported (bzip2, distill, and
// deflate64 until the ZIP reader lists it as a variant of Deflate), deflate64 and -lh6- and
// -lh7- until their decoders take the wider windows. Every other method must decode.
bool MayBeRefused(int32_t code, uint32_t variant)
{
    return code == MC_UNSUPPORTED || (code == MC_LHA && (variant == 6 || variant == 7)) ||
           (code == MC_DEFLATE && (variant & 0x40));
}

// Archives whose right answer for some entries is a failure (a bad CRC, an archive cut
// short); their listing is checked, their content is not.
const std::set<std::string> kFailureIsRight = {"real/arc/ur_badcrc.arc", "real/lzh/regr_truncated.lzh"};

// Entries whose path the library's own rules give otherwise than the tool that verified them.
const std::map<std::string, std::string> kOwnPath = {
    // A directory extended header without its closing separator still names a directory.
    {"real/lzh/amiga122_level1.lzh:subdir/subdir2hello.txt", "subdir/subdir2/hello.txt"},
    {"real/lzh/amiga122_level2.lzh:subdir/subdir2hello.txt", "subdir/subdir2/hello.txt"},
    // Names are taken as stored; that tool lowers the case of names from some systems.
    {"real/lzh/os2lha208_h3_lh5.lzh:gpl-2", "GPL-2"},
    // CP/M names carry attribute flags in bit 7 of their characters, which are no part of
    // the name here.
    {"real/cpm/lbr_dsklabl1.lbr:DSKLABL1.\xc3\x84OC", "DSKLABL1.DOC"},
    {"real/cpm/lbr_jthlib16.lbr:JTHLIB16.HL\xc3\x90", "JTHLIB16.HLP"},
    // A parent directory is kept as stored; extraction decides what is safe.
    {"real/dos/ur_high_per.zoo:__Parent__/license", "../license"},
    {"real/dos/ur_store.zoo:__Parent__/license", "../license"},
};

// Library members packed with CrLZH, which the verifying tool gives as they are stored and
// the library decodes in place: listed by their original name, with the content that tool
// gives when run on the stored member itself.
struct DecodedHere {
    std::string path, sha256;
};
const std::map<std::string, DecodedHere> kDecodedHere = {
    {"real/cpm/lbr_jthlib16.lbr:JTHSRC16.LYR",
     {"JTHSRC16.LBR", "54fde971f969b3f5f31482d0d8b81451a55c215f30f4d05fc9954524c27331a7"}},
};

// Archives the extended rules still do not list, and why.
const std::map<std::string, std::string> kNotListed = {};

struct Listed {
    uint16_t index;
    int32_t code;
    uint32_t variant;
    bool directory;
};

// The verified table writes the backslash of a \xNN escape as a separator, like every other.
std::string Canon(std::string s)
{
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\\' && s[i + 1] == 'x') s[i] = '/';
    return s;
}

std::map<std::string, Listed> ListArchive(int32_t handle)
{
    std::map<std::string, Listed> listed;
    uint16_t count = 0, length = 0;
    if (ArchiveGetInfo(handle, ARCINFO_COUNT, &count, 2, &length) != 0) return listed;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t info[1024];
        if (EntryGetInfo(handle, nullptr, i, ENTINFO_RECORD, info, sizeof info, &length) != 0) continue;
        EntryInfo e;
        std::memcpy(&e, info, sizeof e);
        const std::string full = std::string(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, path)) + e.name;
        std::string shown;  // separators as `/`, bytes outside ASCII as \xNN
        for (unsigned char c : full) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            if (c == '\\') shown += '/';
            else if (c >= 0x80) shown += esc;
            else shown += static_cast<char>(c);
        }
        listed[Canon(shown)] = {i, static_cast<int32_t>(e.methodCode), e.methodVariant, (e.attributes & 0x10) != 0};
    }
    return listed;
}

TEST(ExtendedCorpus, VerifiedEntriesAreListedAndDecodedWhereTheirMethodIs)
{
    VLD_REQUIRE_FIXTURES();
    std::map<std::string, std::string> manifest;
    const std::vector<Expected> all = LoadExpected(&manifest);
    ASSERT_FALSE(all.empty());
    std::map<std::string, std::vector<const Expected*>> byArchive;
    std::vector<std::string> order;
    for (const Expected& x : all) {
        if (!byArchive.count(x.archive)) order.push_back(x.archive);
        byArchive[x.archive].push_back(&x);
    }
    TempDir out;
    int listedCount = 0, decoded = 0;
    std::map<std::string, int> undecodable;  // method as listed -> entries skipped
    for (const std::string& archive : order) {
        SCOPED_TRACE(archive);
        if (kNotListed.count(archive)) continue;
        const std::string path = FixturePath(archive);
        if (path.empty()) continue;
        int32_t handle = 0;
        const int32_t open =
            ArchiveOpen(path.c_str(), &handle, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0);
        EXPECT_EQ(open, 0);
        if (open != 0) continue;
        const std::map<std::string, Listed> listed = ListArchive(handle);
        for (const Expected* x : byArchive[archive]) {
            SCOPED_TRACE(x->path);
            const auto own = kOwnPath.find(archive + ":" + x->path);
            const auto here = kDecodedHere.find(archive + ":" + x->path);
            const std::string sha = here != kDecodedHere.end() ? here->second.sha256 : x->sha256;
            auto it = listed.find(here != kDecodedHere.end() ? here->second.path
                                  : own != kOwnPath.end()    ? own->second
                                                             : x->path);
            if (it == listed.end()) {
                std::string names;
                for (const auto& [name, l] : listed) names += " " + name;
                ADD_FAILURE() << archive << ": " << x->path << " not listed; listed:" << names;
                continue;
            }
            const Listed& l = it->second;
            ++listedCount;
            EXPECT_TRUE(MethodMatches(*x, manifest[archive], l.code, l.variant))
                << archive << ": " << x->path << " listed with method " << l.code << "/" << l.variant;
            if (l.directory || x->path.back() == '/' || kFailureIsRight.count(archive)) continue;
            const int32_t st = EntryExtract(handle, nullptr, l.index, out.Path().c_str(), "entry.out", 0,
                                            FixturePassword(archive));
            if (st == ERR_METHOD && MayBeRefused(l.code, l.variant)) {
                ++undecodable[std::to_string(l.code) + "/" + std::to_string(l.variant)];
                continue;
            }
            EXPECT_EQ(st, 0) << archive << ": " << x->path;
            if (st == 0) {
                EXPECT_EQ(Sha256OfFile(out.Path() + "/entry.out"), sha) << archive << ": " << x->path;
                ++decoded;
            }
            FileSetAttr((out.Path() + "/entry.out").c_str(), 0);  // Windows deletes no read-only file
            std::remove((out.Path() + "/entry.out").c_str());
        }
        EXPECT_EQ(ArchiveClose(handle), 0);
    }
    for (const auto& [method, n] : undecodable)
        std::cout << "[ skipped  ] " << n << " entries of method " << method << ": refused\n";
    std::cout << "[ listed   ] " << listedCount << " verified entries, " << decoded << " decoded\n";
    EXPECT_GT(listedCount, 400);
    EXPECT_TRUE(out.List().empty());
}

// The damaged and encrypted samples whose right answer is a failure: listed, and each entry
// refused with its status.
TEST(ExtendedCorpus, DamagedAndGarbledDosSamplesFail)
{
    VLD_REQUIRE_FIXTURES();
    const struct {
        const char* archive;
        const char* path;
        int32_t status;
    } cases[] = {
        {"real/dos/ur_wrongcrc32.arj", "LICENSE", ERR_CRC},
        {"real/dos/ur_wrongcrc16.zoo", "../license", ERR_CRC},
        {"real/dos/ur_license_crypted.arj", "LICENSE", ERR_PASSWORD_REQUIRED},
    };
    TempDir out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string path = FixturePath(c.archive);
        ASSERT_FALSE(path.empty());
        int32_t handle = 0;
        ASSERT_EQ(ArchiveOpen(path.c_str(), &handle, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
        const std::map<std::string, Listed> listed = ListArchive(handle);
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_EQ(listed.begin()->first, c.path);
        EXPECT_EQ(EntryExtract(handle, nullptr, 0, out.Path().c_str(), "entry.out", 0, nullptr), c.status);
        EXPECT_EQ(ArchiveClose(handle), 0);
    }
    EXPECT_TRUE(out.List().empty());
}

}  // namespace
