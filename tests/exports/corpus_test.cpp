// The archives made by real archivers: every open status, entry status and content hash
// must be the one the outcomes table gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "vldunarc.h"

namespace {

// One line of the outcomes table, kept as text so that values are compared as the table spells
// them. An empty `index` marks a row that describes no entry.
struct Row {
    std::string archive, open, index, path, method, variant, status, sha256;
};

// Returns no rows when the table is absent, which the test then reports as a failure.
std::vector<Row> LoadOutcomes()
{
    std::vector<Row> rows;
    const std::string p = FixturePath("outcomes.tsv");
    if (p.empty()) return rows;
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) c.push_back(cell);
        // Reading cells with getline yields none for an empty cell at the end of a line, so a
        // short row is padded before its cells are used by position.
        c.resize(10);
        rows.push_back({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
    }
    return rows;
}

// Entry statuses are compared by these names, so failures outside the list all count as the same
// outcome. Open statuses are compared as numbers instead.
const char* StatusName(int32_t st)
{
    switch (st) {
    case 0: return "ok";
    case ERR_PARAM: return "ERR_PARAM";
    case ERR_CRC: return "ERR_CRC";
    case ERR_FORMAT: return "ERR_FORMAT";
    case ERR_MEMORY: return "ERR_MEMORY";
    case ERR_CANCELLED: return "ERR_CANCELLED";
    case ERR_SHARING: return "ERR_SHARING";
    case ERR_NO_SLOT: return "ERR_NO_SLOT";
    case ERR_METHOD: return "ERR_METHOD";
    case ERR_PASSWORD_REQUIRED: return "ERR_PASSWORD_REQUIRED";
    case ERR_STALLED: return "ERR_STALLED";
    case ERR_NO_ENTRIES: return "ERR_NO_ENTRIES";
    case ERR_BAD_PASSWORD: return "ERR_BAD_PASSWORD";
    default: return "file-layer failure";
    }
}

TEST(Corpus, EveryArchiveAndEntryGivesItsOutcome)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<Row> rows = LoadOutcomes();
    ASSERT_FALSE(rows.empty());
    // Holds pointers into `rows`, which must not change while the map is in use. The map sorts its
    // keys, so `order` keeps the archives in table order.
    std::map<std::string, std::vector<const Row*>> byArchive;
    std::vector<std::string> order;
    for (const Row& r : rows) {
        if (!byArchive.count(r.archive)) order.push_back(r.archive);
        byArchive[r.archive].push_back(&r);
    }
    TempDir out;
    int entries = 0;
    for (const std::string& archive : order) {
        SCOPED_TRACE(archive);
        const std::string path = FixturePath(archive);
        if (path.empty()) continue;
        int32_t handle = 0;
        const int32_t open = ArchiveOpen(path.c_str(), &handle, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
        // The open status is taken from the archive's first row.
        EXPECT_EQ(std::to_string(open), byArchive[archive][0]->open);
        // A refused archive has no handle to close, and a refusal that matches the table is a
        // pass.
        if (open != 0) continue;
        uint16_t count = 0, length = 0;
        ASSERT_EQ(ArchiveGetInfo(handle, ARCINFO_COUNT, &count, 2, &length), 0);
        std::vector<const Row*> expected;
        for (const Row* r : byArchive[archive])
            if (!r->index.empty()) expected.push_back(r);
        EXPECT_EQ(count, expected.size());
        for (const Row* r : expected) {
            const auto index = static_cast<uint16_t>(std::stoi(r->index));
            SCOPED_TRACE(r->path);
            uint8_t info[1024];
            ASSERT_EQ(EntryGetInfo(handle, nullptr, index, ENTINFO_RECORD, info, sizeof info, &length), 0);
            EntryInfo e;
            std::memcpy(&e, info, sizeof e);
            // The path is read from the buffer and not from the copy `e`, which holds only `sizeof
            // e` of the up to 1024 bytes the call may fill.
            std::string full = std::string(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, path)) + e.name;
            std::string shown;  // separators as `/`, bytes outside ASCII as \xNN
            // Must be unsigned: a negative char would miss the 0x80 test and print as more than
            // two hex digits. The byte 0xE9 becomes the four characters \xe9.
            for (unsigned char c : full) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                if (c == '\\') shown += '/';
                else if (c >= 0x80) shown += esc;
                else shown += static_cast<char>(c);
            }
            EXPECT_EQ(shown, r->path);
            EXPECT_EQ(std::to_string(e.methodCode), r->method);
            EXPECT_EQ(std::to_string(e.methodVariant), r->variant);
            if (e.attributes & 0x10) continue;  // a directory: nothing to extract
            // Each entry goes to the same file name, so the file is removed below before the next
            // one; otherwise a hash could be taken from an earlier entry's output.
            const int32_t st = EntryExtract(handle, nullptr, index, out.Path().c_str(), "entry.out", 0, FixturePassword(archive));
            EXPECT_EQ(StatusName(st), r->status);
            if (st == 0 && !r->sha256.empty()) {
                EXPECT_EQ(Sha256OfFile(out.Path() + "/entry.out"), r->sha256);
            }
            FileSetAttr((out.Path() + "/entry.out").c_str(), 0);  // Windows deletes no read-only file
            std::remove((out.Path() + "/entry.out").c_str());
            ++entries;
        }
        EXPECT_EQ(ArchiveClose(handle), 0);
    }
    // Archives whose file is not found are skipped without a failure, so this lower bound catches
    // a run that tested too little.
    EXPECT_GT(entries, 300);
    // Only entry.out is removed above, so a file written under another name would show up here.
    EXPECT_TRUE(out.List().empty());
}

}  // namespace
