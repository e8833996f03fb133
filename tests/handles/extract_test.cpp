// Extraction: output paths kept inside the destination, CRC checks, attributes, and no
// file left behind on failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

namespace fs = std::filesystem;

// Extracts entries from small built archives, and from encrypted fixtures, into a destination
// directory, then compares both the returned status and what is really on disk. The fixture keeps
// the archive and the output in separate directories, so a listing of the output shows just what
// extraction left there. A typical test fills a layout, opens it, extracts by index, inspects the
// files and closes the handle. Failures matter as much as successes: a refused entry must give its
// own status and leave no output file.
std::string Slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class ExtractTest : public ::testing::Test {
protected:
    // The caller owns the returned handle and must close it. EXPECT is used because gtest's ASSERT
    // macros work only in functions returning void; after a failed open the test runs on with
    // whatever handle the open left.
    int32_t OpenSpec(const ZipSpec& layout)
    {
        const std::string p = src_.Write("x.zip", BuildZip(layout));
        int32_t h = 0;
        EXPECT_EQ(ArchiveOpen(p.c_str(), &h, 1, nullptr, 0, 0, 0), 0);
        return h;
    }
    TempDir src_, out_;
};

TEST_F(ExtractTest, StoredPathsStayInsideTheDestination)
{
    // The refused names climb out of the destination: in ok/../../esc.txt the first .. returns to
    // it and the second leaves it. A backslash counts as a separator too.
    const struct {
        const char* stored;
        const char* expect;  // relative to the destination; null: refused with ERR_PARAM
    } cases[] = {
        {"data/a.txt", "data/a.txt"},
        {"/abs/b.txt", "abs/b.txt"},          // an absolute path is taken relative
        {"c:/drive/c.txt", "drive/c.txt"},    // so is a drive letter
        {"../up.txt", nullptr},
        {"ok/../../esc.txt", nullptr},
        {"..\\win.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ZipSpec layout;
        layout.entries.push_back(ZipEntry(c.stored, TextBytes("payload")));
        const int32_t h = OpenSpec(layout);
        // The 1 makes the stored directories part of the output path, so data/a.txt lands in data
        // below the destination.
        const int32_t st = EntryExtract(h, nullptr, 0, out_.Path().c_str(), nullptr, 1, nullptr);
        if (c.expect) {
            EXPECT_EQ(st, -1) << "parent directories are not made for files";
            // Once the parent exists, the same call on the same handle succeeds, so the first
            // failure does no harm to the handle.
            fs::create_directories(fs::path(out_.Path()) / fs::path(c.expect).parent_path());
            EXPECT_EQ(EntryExtract(h, nullptr, 0, out_.Path().c_str(), nullptr, 1, nullptr), 0);
            EXPECT_EQ(Slurp(out_.Path() + "/" + c.expect), "payload");
        } else {
            EXPECT_EQ(st, ERR_PARAM);
        }
        EXPECT_EQ(ArchiveClose(h), 0);
        // Removes the destination itself as well, so it has to be made again. Directories made for
        // one case cannot help the next.
        fs::remove_all(out_.Path());
        fs::create_directories(out_.Path());
    }
    // This is where ../up.txt would have landed. It lies outside the directory cleared after each
    // case, so a stray file would still be here.
    EXPECT_FALSE(fs::exists(fs::path(out_.Path()).parent_path() / "up.txt"));
}

TEST_F(ExtractTest, DirectoryEntriesMakeTheirPathAndNothingElse)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("tree/sub/", {}));
    // 0x10 is the DOS directory attribute. The name also ends in a slash, so this test does not
    // tell which of the two decides.
    layout.entries.back().externalAttributes = 0x10;
    const int32_t h = OpenSpec(layout);
    // Both levels are created by the call, whereas a file entry with a missing parent fails with
    // -1.
    EXPECT_EQ(EntryExtract(h, nullptr, 0, out_.Path().c_str(), nullptr, 1, nullptr), 0);
    EXPECT_TRUE(fs::is_directory(out_.Path() + "/tree/sub"));
    EXPECT_EQ(ArchiveClose(h), 0);
}

TEST_F(ExtractTest, ChecksAndAttributes)
{
    // The extraction calls below use the position in this list, 0 for ro.txt to 6 for locked.bin;
    // inserting an entry shifts the later numbers.
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("ro.txt", TextBytes("read only")));
    layout.entries.back().externalAttributes = 0x21;  // read-only, archive
    layout.entries.push_back(ZipEntry("bad.txt", TextBytes("damaged")));
    layout.entries.back().crcOverride = 0xDEADBEEF;
    layout.entries.push_back(ZipEntry("empty.txt", {}));
    layout.entries.push_back(ZipEntry("claims.txt", {}));
    layout.entries.back().crcOverride = 0x12345678;  // a CRC for data that is not there
    layout.entries.push_back(ZipEntry("huge.bin", TextBytes("tiny")));
    layout.entries.push_back(ZipEntry("method.bin", TextBytes("zz"), 97));
    // Flag bit 0 marks the entry as encrypted. The data is plain text, which does not matter
    // because no password is given and the entry is refused for that.
    layout.entries.push_back(ZipEntry("locked.bin", TextBytes("secret"), 0, 1));
    const int32_t h = OpenSpec(layout);
    const char* dir = out_.Path().c_str();
    EXPECT_EQ(EntryExtract(h, nullptr, 0, dir, nullptr, 0, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat((out_.Path() + "/ro.txt").c_str(), &st), 0);
    // Bit 0x01 of the 0x21 set above has become a missing owner write permission.
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    EXPECT_EQ(EntryExtract(h, nullptr, 1, dir, nullptr, 0, nullptr), ERR_CRC);
    EXPECT_EQ(EntryExtract(h, nullptr, 2, dir, nullptr, 0, nullptr), 0);
    EXPECT_EQ(fs::file_size(out_.Path() + "/empty.txt"), 0u);
    // The CRC-32 of no bytes is 0, so the stored value cannot match; an entry without data is
    // still checked.
    EXPECT_EQ(EntryExtract(h, nullptr, 3, dir, nullptr, 0, nullptr), ERR_CRC);
    EXPECT_EQ(EntryExtract(h, nullptr, 5, dir, nullptr, 0, nullptr), ERR_METHOD);
    EXPECT_EQ(EntryExtract(h, nullptr, 6, dir, nullptr, 0, nullptr), ERR_PASSWORD_REQUIRED);
    // Seven entries end at index 6, so 7 is the first index out of range.
    EXPECT_EQ(EntryExtract(h, nullptr, 7, dir, nullptr, 0, nullptr), ERR_PARAM);
    // Index 0 is valid, but a given name takes precedence and this one matches nothing.
    EXPECT_EQ(EntryExtract(h, "nothere", 0, dir, nullptr, 0, nullptr), ERR_PARAM);
    chmod((out_.Path() + "/ro.txt").c_str(), 0600);
    std::vector<std::string> left = out_.List();
    // Directory listings come in no fixed order, so they are sorted before the comparison.
    std::sort(left.begin(), left.end());
    // bad.txt and claims.txt failed their CRC check and must be gone; method.bin and locked.bin
    // must never appear.
    EXPECT_EQ(left, (std::vector<std::string>{"empty.txt", "ro.txt"}));
    EXPECT_EQ(ArchiveClose(h), 0);
}

#ifndef _WIN32  // Windows: the read-only, directory and device cases of the platform tests
TEST_F(ExtractTest, APlantedLinkIsNotFollowed)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("victim.txt", TextBytes("overwrite?")));
    const int32_t h = OpenSpec(layout);
    const std::string target = src_.Write("target.txt", TextBytes("keep me"));
    // The link sits exactly where the entry would be written, so opening the output by following
    // it would overwrite a file outside the destination.
    ASSERT_EQ(symlink(target.c_str(), (out_.Path() + "/victim.txt").c_str()), 0);
    EXPECT_EQ(EntryExtract(h, nullptr, 0, out_.Path().c_str(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(Slurp(target), "keep me");
    EXPECT_EQ(ArchiveClose(h), 0);
}
#endif

TEST_F(ExtractTest, TooLongOutputPathsAreRefused)
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry(std::string(200, 'n'), TextBytes("x")));
    const int32_t h = OpenSpec(layout);
    // The name and this directory each fit a usual 255-byte component limit, but with two
    // separators they add 302 characters to the base path. The directory is never created, yet the
    // status is ERR_PARAM and not -1: the length is refused before the file system gets a say.
    const std::string longDir = out_.Path() + "/" + std::string(100, 'd');
    EXPECT_EQ(EntryExtract(h, nullptr, 0, longDir.c_str(), nullptr, 0, nullptr), ERR_PARAM);
    EXPECT_EQ(ArchiveClose(h), 0);
}

TEST_F(ExtractTest, EncryptedEntriesNeedTheRightPassword)
{
    VLD_REQUIRE_FIXTURES();
    for (const char* rel : {"real/zip/sc_zipcrypto_stored.zip", "gen/zip/encrypted.zip", "gen/zip/encrypted-7z.zip"}) {
        SCOPED_TRACE(rel);
        const std::string p = FixturePath(rel);
        if (p.empty()) continue;
        // Fixtures with sc_ in their path use one password, the others use another.
        const char* right = std::string(rel).find("sc_") != std::string::npos ? "test" : "secret";
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h, 1, nullptr, 0, 0, 0), 0);
        uint8_t encrypted = 0;
        uint16_t len = 0;
        ASSERT_EQ(EntryGetInfo(h, nullptr, 0, ENTINFO_ENCRYPTED, &encrypted, 1, &len), 0);
        EXPECT_EQ(encrypted, 1);
        const char* dir = out_.Path().c_str();
        EXPECT_EQ(EntryExtract(h, nullptr, 0, dir, "e.out", 0, nullptr), ERR_PASSWORD_REQUIRED);
        const int32_t wrong = EntryExtract(h, nullptr, 0, dir, "e.out", 0, "not-the-password");
        // The encryption header offers one byte to test a password against, so a wrong one can
        // pass by chance; the CRC then catches it.
        EXPECT_TRUE(wrong == ERR_BAD_PASSWORD || wrong == ERR_CRC) << wrong;  // 1 in 256 pass the check byte
        EXPECT_TRUE(out_.List().empty());
        const int32_t ok = EntryExtract(h, nullptr, 0, dir, "e.out", 0, right);
        EXPECT_TRUE(ok == 0 || ok == ERR_METHOD) << ok;  // deflated ones need the inflate codec
        EXPECT_EQ(ArchiveClose(h), 0);
        // The next archive reuses this directory and expects it to be empty after its failed
        // attempts. Removing a file that does not exist is no error, which covers the ERR_METHOD
        // case.
        fs::remove(out_.Path() + "/e.out");
    }
}

}  // namespace
