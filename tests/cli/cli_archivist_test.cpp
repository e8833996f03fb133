// What an archivist reaches for: entry names and wildcards, standard output, damaged output
// kept, a folder per archive, versions and help on every command, and the metadata that old
// archives carry (ZIP extra-field times, directory dates, CP/M attribute bits, the archive's
// own method numbers, entries without a check value).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tool_run.h"
#include "vldunarc.h"

namespace {

const std::string SAMPLE_ZIP = EXAMPLES + "/sample.zip";

// An ARC archive of stored (method 2) entries, as ARC 5 writes them.
std::string StoredArc(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    for (const auto& [name, data] : entries) {
        out += '\x1a';
        out += '\x02';
        std::string n = name.substr(0, 12);
        n.resize(13, '\0');
        out += n;
        PutLe(out, static_cast<uint32_t>(data.size()), 4);
        PutLe(out, 0x58A1, 2);  // 2024-05-01
        PutLe(out, 0x6000, 2);  // 12:00
        PutLe(out, Crc16(data), 2);
        PutLe(out, static_cast<uint32_t>(data.size()), 4);  // the length once unpacked
        out += data;
    }
    return out + std::string("\x1a\x00", 2);
}

time_t MtimeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

}  // namespace

TEST(CliExtract, EntryNamesAfterTheArchiveAndWildcards)
{
    ScratchDir s;
    ToolRun named = RunTool({"extract", "-d", s / "a", SAMPLE_ZIP, "readme.txt"});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(Listing(s / "a"), std::vector<std::string>{"readme.txt"});
    ToolRun wild = RunTool({"extract", "-d", s / "b", "-e", "NOTES/*", SAMPLE_ZIP});
    EXPECT_EQ(wild.code, 0) << wild.err;
    EXPECT_EQ(Listing(s / "b"), (std::vector<std::string>{"notes", "notes/evening.txt"}));
    ToolRun except = RunTool({"extract", "-d", s / "c", "-x", "*.txt", "-x", "notes/", SAMPLE_ZIP});
    EXPECT_EQ(except.code, 0) << except.err;
    EXPECT_TRUE(Listing(s / "c").empty());
    ToolRun missing = RunTool({"extract", "-d", s / "d", SAMPLE_ZIP, "nothing.txt"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("nothing.txt: no such entry"), std::string::npos) << missing.err;
}

TEST(CliExtract, StdoutHoldsTheEntriesBytesAlone)
{
    ToolRun r = RunTool({"extract", "-p", SAMPLE_ZIP});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, ReadText(SampleSource("readme.txt")) + ReadText(SampleSource("keeper.txt")) +
                         ReadText(SampleSource("evening.txt")));
    EXPECT_EQ(r.err, "");
    ToolRun one = RunTool({"extract", "--stdout", SAMPLE_ZIP, "keeper.txt"});
    EXPECT_EQ(one.out, ReadText(SampleSource("keeper.txt")));
    EXPECT_EQ(RunTool({"extract", "-p", "--json", SAMPLE_ZIP}).code, 2);
}

TEST(CliExtract, KeepsADamagedEntrysOutputWhenAsked)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "data.txt", std::string(300, 'x') + "\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 good.zip data.txt"));
    std::string bytes = ReadText(s / "good.zip");
    bytes[30 + 8 + 100] ^= 0x01;
    WriteText(s / "bad.zip", bytes);
    ToolRun plain = RunTool({"extract", "-d", s / "plain", s / "bad.zip"});
    EXPECT_EQ(plain.code, 3);
    EXPECT_TRUE(Listing(s / "plain").empty());
    ToolRun kept = RunTool({"extract", "--json", "--keep-damaged", "-d", s / "kept", s / "bad.zip"});
    EXPECT_EQ(kept.code, 3);
    ASSERT_EQ(Entries(kept).size(), 1u);
    EXPECT_EQ(Entries(kept)[0]["status"], "ERR_CRC");
    EXPECT_TRUE(Entries(kept)[0]["damaged"].get<bool>());
    EXPECT_EQ(ReadText(s / "kept/data.txt").size(), 301u);
    EXPECT_NE(kept.err.find("kept as"), std::string::npos) << kept.err;
}

TEST(CliExtract, OneFolderPerArchiveOfATree)
{
    ScratchDir s;
    for (const char* d : {"tree/a", "tree/b"})
        fs::create_directories(s / d);
    fs::copy_file(SAMPLE_ZIP, s / "tree/a/disk.zip");
    fs::copy_file(EXAMPLES + "/sample.lzh", s / "tree/b/disk.lzh");
    fs::copy_file(EXAMPLES + "/sample.arc", s / "tree/b/disk.arc");
    ToolRun r = RunTool({"extract", "-r", s / "tree", "-d", s / "out"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* f : {"a/disk/readme.txt", "b/disk/readme.txt", "b/disk-1/readme.txt", "a/disk/notes/evening.txt"})
        EXPECT_TRUE(fs::is_regular_file(s / (std::string("out/") + f))) << f;
    // No archive's names were taken by another's: nothing was numbered.
    EXPECT_EQ(r.out.find(" exists)"), std::string::npos) << r.out;
}

TEST(CliCommands, VersionOnEveryCommandAndAHelpCommand)
{
    for (const char* command : {"list", "test", "extract", "scan"}) {
        ToolRun r = RunTool({command, "--version"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("vldunarc ") + VLDUNARC_VERSION_STRING, 0), 0u) << r.out;
    }
    ToolRun help = RunTool({"help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("extract"), std::string::npos);
    ToolRun scan = RunTool({"help", "scan"});
    EXPECT_EQ(scan.code, 0);
    EXPECT_NE(scan.out.find("--clamd"), std::string::npos) << scan.out;
    EXPECT_EQ(RunTool({"help", "frobnicate"}).code, 2);
}

TEST(CliMetadata, ZipExtraFieldTimesAndDirectoryDates)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "src/DOCS/NOTE.TXT", "dated\n");
    // Info-ZIP's zip, made in UTC, stores the extended timestamp (0x5455) and the Unix field.
    ASSERT_EQ(std::system(("cd '" + (s / "src") + "' && TZ=UTC touch -d '2001-02-03 04:05:06' DOCS/NOTE.TXT && " +
                           "TZ=UTC touch -d '1999-12-31 23:59:58' DOCS && TZ=UTC zip -q -r ../dated.zip DOCS")
                              .c_str()),
              0);
    const time_t fileTime = 981173106, dirTime = 946684798;
    // Extracted nine hours east: the DOS time alone would be off by the zone's offset.
    ToolRun r = RunTool({"extract", "--json", "-d", s / "out", s / "dated.zip"}, {{"TZ", "Asia/Tokyo"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(MtimeOf(s / "out/DOCS/NOTE.TXT"), fileTime);
    EXPECT_EQ(MtimeOf(s / "out/DOCS"), dirTime);
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1]["mtime"], fileTime);
}

TEST(CliMetadata, CpmAttributeBitsAreNotPartOfTheName)
{
    ScratchDir s;
    // PACK.DOC with the high bit on C (CP/M's "archived" bit), beside a code page 437 name.
    WriteText(s / "cpm.arc", StoredArc({{"PACK.DO\xC3", "cp/m text\r\n"}, {"\x82T\xC9.TXT", "dos text\r\n"}}));
    ToolRun r = RunTool({"test", "--json", s / "cpm.arc"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]["path"], "PACK.DOC");
    EXPECT_EQ(e[0]["nameBytes"], "5041434b2e444fc3");
    EXPECT_EQ(e[1]["path"], "\xc3\xa9TI.TXT");  // é (0x82) stays, the bit on I goes
    ToolRun x = RunTool({"extract", "-d", s / "out", s / "cpm.arc"});
    EXPECT_EQ(x.code, 0) << x.err;
    EXPECT_EQ(ReadText(s / "out/PACK.DOC"), "cp/m text\r\n");
}

TEST(CliMethods, KeepTheArchivesOwnNumber)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "data.txt", "some data\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 stored.zip data.txt"));
    std::string bytes = ReadText(s / "stored.zip");
    // Method 12 (bzip2) in the local header (offset 8) and the central one (offset 10).
    bytes[8] = 12;
    bytes[bytes.find("PK\x01\x02") + 10] = 12;
    WriteText(s / "bzip2.zip", bytes);
    ToolRun r = RunTool({"test", "--json", s / "bzip2.zip"});
    EXPECT_EQ(r.code, 3);
    ASSERT_EQ(Entries(r).size(), 1u);
    EXPECT_EQ(Entries(r)[0]["status"], "ERR_METHOD");
    EXPECT_EQ(Entries(r)[0]["archiveMethod"], "ZIP method 12 (bzip2)");
    EXPECT_NE(r.err.find("data.txt: ZIP method 12 (bzip2) is not read"), std::string::npos) << r.err;
    ToolRun scan = RunTool({"scan", s / "bzip2.zip"});
    EXPECT_NE(scan.err.find("ZIP method 12 (bzip2) is not read"), std::string::npos) << scan.err;
    EXPECT_EQ(scan.err.find("unsupported not supported"), std::string::npos) << scan.err;
}

TEST(CliExtract, EntriesWithoutACheckValueAreUncheckedAsInTest)
{
    ScratchDir s;
    WriteText(s / "short.lzh", Level0Lzh("SHORT.TXT", "no check value\n", false));
    ToolRun r = RunTool({"extract", "--json", "-d", s / "out", s / "short.lzh"});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Entries(r).size(), 1u);
    EXPECT_EQ(Entries(r)[0]["status"], "unchecked");
    EXPECT_EQ(ReadText(s / "out/SHORT.TXT"), "no check value\n");
    EXPECT_EQ(r.Json().back()["unchecked"], 1);
    // No trailing bytes here: the field appears only when the library reports some.
    EXPECT_FALSE(Entries(r)[0].contains("trailing"));
}
