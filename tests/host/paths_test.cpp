// Path operations step by characters: under code page 932 a trail byte 0x5C is no separator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/paths.h"
#include "host/platform.h"
#include "vldunarc.h"

namespace {

// U+8868 in code page 932 is the pair 0x95 0x5C: its trail byte is a backslash.
const std::string kHyo = "\x95\x5C";

// Each test runs under code page 932, and TearDown sets 0 again so that the setting doesn't carry
// over into tests outside this fixture.
class CodePage932 : public ::testing::Test {
protected:
    void SetUp() override { HostSetCodePage(932); }
    void TearDown() override { HostSetCodePage(0); }
};

// Returns the directory part and hands the file name back through `name`, which must not be null.
std::string Split(const std::string& path, std::string* name)
{
    char dir[HOST_PATH_MAX], file[HOST_PATH_MAX];
    PathSplit(path.c_str(), dir, file);
    *name = file;
    return dir;
}

TEST_F(CodePage932, SplittingAndBackslashesSkipTrailBytes)
{
    std::string name;
    // The bytes 0x5C stand at offsets 3 and 5; only the first is a separator, so the cut comes
    // after "dir\".
    EXPECT_EQ(Split("dir\\" + kHyo + ".txt", &name), "dir\\");
    EXPECT_EQ(name, kHyo + ".txt");
    // Here the pair's trail byte and a real separator are neighbours: 95 5C 5C.
    EXPECT_EQ(Split(kHyo + "\\a.txt", &name), kHyo + "\\");
    char path[HOST_PATH_MAX];
    std::strcpy(path, ("dir" + kHyo).c_str());
    const char* last = CharFromEnd(path, 1);
    EXPECT_EQ(last, path + 3);  // the lead byte
    // The last byte is already 0x5C, but as half of a character, so a separator must still be
    // added.
    ASSERT_TRUE(PathAddBackslash(path));
    EXPECT_EQ(std::string(path), "dir" + kHyo + "\\");
    EXPECT_EQ(CharCount(path), 5);
    EXPECT_EQ(IsCompressedExtension(("a." + kHyo + "zip").c_str()), 0);  // the pair takes 2 of 3 bytes
    EXPECT_EQ(IsCompressedExtension((kHyo + ".lzh").c_str()), 1);
    EXPECT_EQ(PathCheckSyntax((kHyo + "\\x").c_str()), 1);
}

// Directory and name don't always add up to the path: "d\.." loses its dots, and a bare share name
// is dropped.
TEST(PathSplit, DotNamesAndSharesNameNoFile)
{
    const struct {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"a.txt", "", "a.txt"},       {"d\\e\\f.txt", "d\\e\\", "f.txt"}, {".", "", ""},
        {"d\\..", "d\\", ""},         {"\\\\server\\share", "\\\\server\\", ""},
        {"\\\\server\\share\\f", "\\\\server\\share\\", "f"},             {"dir\\", "dir\\", ""},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(Split(c.path, &name), c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

// A wildcard is refused in a directory part but passes in the last one, as "a?b\c" and "a\b?c"
// show.
TEST(PathCheckSyntax, DirectoryPartsAreChecked)
{
    const struct {
        const char* path;
        int32_t ok;
    } cases[] = {{"plain", 1}, {"C:", 1}, {"C:\\\\x", 0}, {"a?b\\c", 0}, {"a\\b?c", 1}, {"\\\\srv\\x", 1},
                 {"", 0},      {"a\\b", 1}, {"ab:c\\d", 0}, {"\\", 1}};
    for (const auto& c : cases) EXPECT_EQ(PathCheckSyntax(c.path) != 0, c.ok != 0) << c.path;
}

TEST(NameAppendFile, RefusesWhatDoesNotFit)
{
    char dir[HOST_PATH_MAX] = "/tmp";
    EXPECT_EQ(NameAppendFile(dir, "x.txt"), 0);
    EXPECT_STREQ(dir, "/tmp\\x.txt");
    std::strcpy(dir, "/tmp/");
    // 5 + 254 gives 259 characters before the terminator; one more is refused and leaves `dir` as
    // it was.
    EXPECT_EQ(NameAppendFile(dir, std::string(254, 'n').c_str()), 0);
    std::strcpy(dir, "/tmp/");
    EXPECT_NE(NameAppendFile(dir, std::string(255, 'n').c_str()), 0);
    EXPECT_STREQ(dir, "/tmp/");
}

}  // namespace
