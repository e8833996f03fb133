// The vldunarc tool, run as a subprocess: on the sample archives, on archives made here with
// Info-ZIP zip, and on the shared fixture corpus.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string TOOL = VLD_BINARY_DIR "/vldunarc";
const std::string EXAMPLES = VLD_SOURCE_DIR "/examples";
const std::string EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ScratchDir {
public:
    ScratchDir()
    {
        char templ[] = "/tmp/vldunarc-cli-test-XXXXXX";
        path_ = mkdtemp(templ) ? templ : "";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ToolRun {
    int code = -1;    // exit code, or -1 when a signal ended the tool
    int signal = 0;
    std::string out, err;

    std::vector<json> Json() const
    {
        std::vector<json> objects;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            objects.push_back(json::parse(line));  // throws on a line that is not JSON
        return objects;
    }
};

struct Spawned {
    pid_t pid;
    FILE* out;
    FILE* err;
};

// Starts the tool with stdin from /dev/null, in a process group of its own.
Spawned SpawnTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& cwd)
{
    Spawned s{-1, std::tmpfile(), std::tmpfile()};
    std::vector<std::string> full = {TOOL};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout << std::flush;
    s.pid = fork();
    if (s.pid == 0) {
        setpgid(0, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fileno(s.out), 1);
        dup2(fileno(s.err), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return s;
}

ToolRun WaitTool(Spawned s)
{
    ToolRun r;
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    for (auto [file, text] : {std::pair{s.out, &r.out}, std::pair{s.err, &r.err}}) {
        std::rewind(file);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
            text->append(buf, n);
        std::fclose(file);
    }
    return r;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& cwd = "")
{
    return WaitTool(SpawnTool(args, env, cwd));
}

bool HaveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Sha256Of(const std::string& path)
{
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[65] = {};
    size_t n = p ? std::fread(buf, 1, 64, p) : 0;
    if (p)
        pclose(p);
    return std::string(buf, n);
}

// Runs zip in dir; false when it fails.
bool Zip(const std::string& dir, const std::string& args)
{
    return std::system(("cd '" + dir + "' && zip -q -X " + args + " >/dev/null").c_str()) == 0;
}

#define REQUIRE_COMMAND(name)                                                   \
    do {                                                                        \
        if (!HaveCommand(name))                                                 \
            GTEST_SKIP() << name " is not installed";                           \
    } while (0)

// The content of a sample entry: its file in examples/src.
std::string SampleSource(const std::string& entryPath)
{
    std::string base = fs::path(entryPath).filename().string();
    if (base == "evening.txt")
        return EXAMPLES + "/src/notes/evening.txt";
    return EXAMPLES + "/src/" + base;
}

const char* const SAMPLES[] = {"sample.zip", "sample.arc", "sample.lzh"};

}  // namespace

TEST(CliList, NamesEachMethodAsItsArchiveDoes)
{
    struct Row {
        const char* archive;
        const char* type;
        int index;
        const char* path;
        const char* methodName;
    };
    const Row ROWS[] = {
        {"sample.zip", "ZIP", 0, "readme.txt", "stored"},
        {"sample.zip", "ZIP", 1, "keeper.txt", "deflated"},
        {"sample.zip", "ZIP", 2, "notes/", "stored"},
        {"sample.zip", "ZIP", 3, "notes/evening.txt", "deflated"},
        {"sample.arc", "ARC", 1, "keeper.txt", "crunched"},
        {"sample.arc", "ARC", 2, "readme.txt", "stored"},
        {"sample.lzh", "LHA", 2, "notes/evening.txt", "-lh5-"},
    };
    for (const Row& row : ROWS) {
        SCOPED_TRACE(std::string(row.archive) + " #" + std::to_string(row.index));
        ToolRun r = RunTool({"list", "--json", EXAMPLES + "/" + row.archive});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<json> j = r.Json();
        ASSERT_GT(j.size(), static_cast<size_t>(row.index) + 1);
        EXPECT_EQ(j[0]["type"], row.type);
        const json& e = j[row.index + 1];
        EXPECT_EQ(e["index"], row.index);
        EXPECT_EQ(e["path"], row.path);
        EXPECT_EQ(e["methodName"], row.methodName);
        EXPECT_EQ(e["date"], "2024-05-01");
    }
    ToolRun text = RunTool({"list", EXAMPLES + "/sample.lzh"});
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("Type:    LHA"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("-lh5-"), std::string::npos);
    EXPECT_NE(text.out.find("notes/evening.txt"), std::string::npos);
}

TEST(CliTest, SampleArchivesHashToTheirSources)
{
    for (const char* sample : SAMPLES) {
        SCOPED_TRACE(sample);
        const std::string archive = EXAMPLES + "/" + sample;
        ToolRun r = RunTool({"test", "--json", archive});
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<json> j = r.Json();
        EXPECT_EQ(j.size(), std::string(sample) == "sample.zip" ? 4u : 3u);
        for (const json& e : j) {
            for (const char* key : {"archive", "index", "path", "method", "packedSize", "unpackedSize", "crc", "status"})
                EXPECT_TRUE(e.contains(key)) << key << " missing in " << e.dump();
            EXPECT_EQ(e["archive"], archive);
            EXPECT_EQ(e["status"], "ok") << e.dump();
            std::string path = e.value("path", "");
            // Info-ZIP's directory entry made on Unix carries no directory attribute: an empty file.
            std::string want = path == "notes/" ? EMPTY_SHA256 : Sha256Of(SampleSource(path));
            EXPECT_EQ(e.value("sha256", ""), want) << path;
        }
    }
}

TEST(CliTest, ExitCodesAndStatuses)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "plain.txt", "This is not an archive, only some text.\n");
    WriteText(s / "data.txt", std::string(300, 'x') + "\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 good.zip data.txt"));
    std::string bytes = ReadText(s / "good.zip");
    bytes[30 + 8 + 100] ^= 0x01;  // a byte of the stored data: local header, name "data.txt"
    std::ofstream(s / "bad.zip", std::ios::binary) << bytes;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    };
    const Case CASES[] = {
        {"good", {"test", s / "good.zip"}, 0},
        {"crc", {"test", s / "bad.zip"}, 1},
        {"not an archive", {"test", s / "plain.txt"}, 2},
        {"missing", {"test", s / "missing.zip"}, 2},
        {"worst of several", {"test", s / "good.zip", s / "bad.zip", s / "missing.zip"}, 2},
        {"no archive", {"test"}, 2},
        {"unknown command", {"frobnicate", s / "good.zip"}, 2},
        {"unknown option", {"list", "--frob", s / "good.zip"}, 2},
        {"list of a non-archive", {"list", s / "plain.txt"}, 2},
        {"extract from a non-archive", {"extract", "-d", s / "out", s / "plain.txt"}, 2},
        {"help", {"--help"}, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.code == 2 && c.args.size() > 1 && c.args[0] != "frobnicate") {
            EXPECT_FALSE(r.err.empty());
        }
    }

    std::vector<json> bad = RunTool({"test", "--json", s / "bad.zip"}).Json();
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["status"], "ERR_CRC");
    EXPECT_FALSE(bad[0].contains("sha256"));

    ToolRun notArchive = RunTool({"test", "--json", s / "plain.txt"});
    std::vector<json> j = notArchive.Json();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["archive"], s / "plain.txt");
    EXPECT_TRUE(j[0]["openStatus"].is_string()) << j[0].dump();
    EXPECT_FALSE(j[0].contains("index"));

    // A file the system cannot open: the file layer's -1, as a number, and the reason in words.
    ToolRun missing = RunTool({"test", "--json", s / "missing.zip"});
    j = missing.Json();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["openStatus"], -1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    ToolRun text = RunTool({"test", s / "bad.zip"});
    EXPECT_NE(text.out.find("data.txt: ERR_CRC ("), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("bad.zip: data.txt: ERR_CRC ("), std::string::npos) << text.err;
}

TEST(CliTest, DosDirectoryEntryIsOkWithoutHash)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "tree/inner.txt", "inside\n");
    // -k: MS-DOS host, so the directory entry carries the directory attribute.
    ASSERT_TRUE(Zip(s.Path(), "-k -r tree.zip tree"));
    ToolRun r = RunTool({"test", "--json", s / "tree.zip"}, {{"TMPDIR", s.Path()}});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> j = r.Json();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["path"], "TREE/");
    EXPECT_EQ(j[0]["status"], "ok");
    EXPECT_FALSE(j[0].contains("sha256"));
    EXPECT_EQ(j[1]["path"], "TREE/INNER.TXT");
    EXPECT_EQ(j[1]["sha256"], Sha256Of(s / "tree/inner.txt"));
}

TEST(CliTest, EncryptedEntriesTakeAPasswordButNeverShowIt)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "secret.txt", "the treasure is under the third stone\n");
    ASSERT_TRUE(Zip(s.Path(), "-P hunter22 enc.zip secret.txt"));
    const std::string want = Sha256Of(s / "secret.txt");

    // stdin is not a terminal: no prompt, the entry just needs a password.
    ToolRun none = RunTool({"test", "--json", s / "enc.zip"});
    EXPECT_EQ(none.code, 1);
    ASSERT_EQ(none.Json().size(), 1u);
    EXPECT_EQ(none.Json()[0]["status"], "ERR_PASSWORD_REQUIRED");
    EXPECT_EQ(none.err.find("password:"), std::string::npos) << none.err;

    ToolRun good = RunTool({"test", "--json", "-P", "hunter22", s / "enc.zip"});
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.Json()[0].value("sha256", ""), want);
    EXPECT_EQ((good.out + good.err).find("hunter22"), std::string::npos);

    // A wrong password fails the check byte, or (one time in 256) the CRC.
    ToolRun wrong = RunTool({"test", "--json", "--password=wrong", s / "enc.zip"});
    EXPECT_EQ(wrong.code, 1);
    std::string st = wrong.Json()[0]["status"];
    EXPECT_TRUE(st == "ERR_BAD_PASSWORD" || st == "ERR_CRC") << st;

    ToolRun extracted = RunTool({"extract", "-P", "hunter22", "-d", s / "out", s / "enc.zip"});
    EXPECT_EQ(extracted.code, 0) << extracted.err;
    EXPECT_EQ(ReadText(s / "out/secret.txt"), ReadText(s / "secret.txt"));
}

TEST(CliTest, PasswordPromptOnATerminalDoesNotEcho)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "secret.txt", "prompted\n");
    ASSERT_TRUE(Zip(s.Path(), "-P hunter22 enc.zip secret.txt"));
    int master = -1;
    std::string archive = s / "enc.zip";
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TOOL.c_str(), TOOL.c_str(), "test", archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    auto readSome = [&](int timeoutMs) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(master, &fds);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (select(master + 1, &fds, nullptr, nullptr, &tv) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        screen.append(buf, static_cast<size_t>(n));
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find("password:") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        readSome(200);
    ASSERT_NE(screen.find("password:"), std::string::npos) << screen;
    ASSERT_EQ(write(master, "hunter22\n", 9), 9);
    while (readSome(2000)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("secret.txt: ok"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("hunter22"), std::string::npos) << screen;
}

TEST(CliTempFiles, NothingIsLeftInTheTemporaryDirectory)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "src/a.txt", std::string(5000, 'a'));
    ASSERT_TRUE(Zip(s / "src", "-0 ../plain.zip a.txt"));
    ASSERT_TRUE(Zip(s / "src", "-P pw ../enc.zip a.txt"));
    std::string bytes = ReadText(s / "plain.zip");
    bytes[30 + 5 + 2000] ^= 0x20;
    std::ofstream(s / "bad.zip", std::ios::binary) << bytes;
    fs::create_directory(s / "tmp");
    const std::map<std::string, std::string> env = {{"TMPDIR", s / "tmp"}};

    const std::vector<std::vector<std::string>> RUNS = {
        {"test", s / "plain.zip", s / "bad.zip", s / "enc.zip", EXAMPLES + "/sample.zip"},
        {"test", "--json", "-P", "pw", s / "enc.zip", s / "bad.zip"},
        {"scan", s / "plain.zip", s / "bad.zip", s / "enc.zip", EXAMPLES + "/sample.lzh"},
        {"scan", "--exec", "false", s / "plain.zip"},
        {"scan", s / "missing.zip"},
    };
    for (const auto& args : RUNS) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ToolRun r = RunTool(args, env);
        EXPECT_NE(r.code, -1) << r.err;
        EXPECT_TRUE(Listing(s / "tmp").empty());
    }
}

TEST(CliTempFiles, InterruptedScanRemovesItsFiles)
{
    ScratchDir s;
    fs::create_directory(s / "tmp");
    Spawned p = SpawnTool({"scan", "--exec", "test -f {} && sleep 20", EXAMPLES + "/sample.zip"}, {{"TMPDIR", s / "tmp"}}, "");
    // Wait until the command runs on the first extracted entry.
    bool running = false;
    for (int i = 0; i < 200 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (const std::string& name : Listing(s / "tmp"))
            running = running || name.find("/VLD") != std::string::npos;
    }
    EXPECT_TRUE(running);
    kill(-p.pid, SIGINT);  // the whole group, as Ctrl-C on a terminal
    ToolRun r = WaitTool(p);
    EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
    EXPECT_TRUE(Listing(s / "tmp").empty());
}

TEST(CliScan, ReportsEveryCallbackAndTheResultLast)
{
    ToolRun r = RunTool({"scan", "--json", EXAMPLES + "/sample.arc"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> j = r.Json();
    ASSERT_EQ(j.size(), 3u * 2 + 2);
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(j[i]["callback"], "SCAN_ENTRY");
        EXPECT_EQ(j[i]["answer"], 1);
        EXPECT_EQ(j[i + 1]["callback"], "SCAN_EXTRACTED");
        EXPECT_EQ(j[i + 1]["index"], j[i]["index"]);
        EXPECT_EQ(j[i + 1]["sha256"], Sha256Of(SampleSource(j[i]["name"])));
    }
    EXPECT_EQ(j[1]["name"], "evening.txt");
    EXPECT_EQ(j[1]["method"], 2);  // crunched
    EXPECT_EQ(j[6]["callback"], "SCAN_END");
    EXPECT_EQ(j[7]["result"], "ZPF_OK");

    ScratchDir s;
    WriteText(s / "plain.txt", "not an archive\n");
    ToolRun bad = RunTool({"scan", "--json", s / "plain.txt"});
    EXPECT_EQ(bad.code, 2);
    j = bad.Json();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["callback"], "SCAN_END");
    EXPECT_EQ(j[1]["result"], "ZPF_NOT_OPENED");
}

TEST(CliScan, ExecGetsTheTemporaryFileAndItsStatusCounts)
{
    ScratchDir s;
    const std::string archive = EXAMPLES + "/sample.lzh";
    ToolRun copy = RunTool({"scan", "--json", "--exec", "cat {} >> '" + (s / "all.txt") + "'", archive});
    EXPECT_EQ(copy.code, 0) << copy.err;
    std::string want;
    for (const char* name : {"readme.txt", "keeper.txt", "evening.txt"})
        want += ReadText(SampleSource(name));
    EXPECT_EQ(ReadText(s / "all.txt"), want);
    for (const json& e : copy.Json()) {
        if (e.value("callback", "") == "SCAN_EXTRACTED") {
            EXPECT_EQ(e["execExit"], 0);
        }
    }

    ToolRun found = RunTool({"scan", "--json", "--exec", "exit 3", archive});
    EXPECT_EQ(found.code, 1);
    EXPECT_EQ(found.Json()[1]["execExit"], 3);
    EXPECT_EQ(found.Json().back()["result"], "ZPF_OK");

    // The temporary file's path holds shell syntax here; it must reach the command as one
    // argument and never be run.
    const std::string hostile = s / "t;touch INJECTED;$(touch INJECTED2)'\"";
    fs::create_directory(hostile);
    ToolRun safe = RunTool({"scan", "--exec", "test -f {} && test -s {}", EXAMPLES + "/sample.arc"},
                           {{"TMPDIR", hostile}}, s.Path());
    EXPECT_EQ(safe.code, 0) << safe.out << safe.err;
    EXPECT_FALSE(fs::exists(s / "INJECTED"));
    EXPECT_FALSE(fs::exists(s / "INJECTED2"));
    EXPECT_TRUE(Listing(hostile).empty());
}

TEST(CliExtract, NeverOverwritesWithoutBeingAsked)
{
    ScratchDir s;
    const std::string archive = EXAMPLES + "/sample.zip";
    WriteText(s / "out/readme.txt", "keep me\n");
    ToolRun refused = RunTool({"extract", "-d", s / "out", archive, "readme.txt"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadText(s / "out/readme.txt"), "keep me\n");

    // --overwrite replaces a symbolic link itself, never the file it points to.
    WriteText(s / "outside.txt", "outside\n");
    fs::create_symlink(s / "outside.txt", s / "out/keeper.txt");
    ToolRun replaced = RunTool({"extract", "--overwrite", "-d", s / "out", archive, "readme.txt", "keeper.txt"});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadText(s / "out/readme.txt"), ReadText(SampleSource("readme.txt")));
    EXPECT_FALSE(fs::is_symlink(s / "out/keeper.txt"));
    EXPECT_EQ(ReadText(s / "out/keeper.txt"), ReadText(SampleSource("keeper.txt")));
    EXPECT_EQ(ReadText(s / "outside.txt"), "outside\n");
    EXPECT_EQ(Listing(s / "out"), (std::vector<std::string>{"keeper.txt", "readme.txt"}));
}

TEST(CliExtract, StoredPathsAndEntrySelection)
{
    ScratchDir s;
    ToolRun flat = RunTool({"extract", "-d", s / "flat", EXAMPLES + "/sample.zip"});
    EXPECT_EQ(flat.code, 0) << flat.err;
    EXPECT_EQ(Listing(s / "flat"), (std::vector<std::string>{"evening.txt", "keeper.txt", "readme.txt"}));
    EXPECT_EQ(ReadText(s / "flat/evening.txt"), ReadText(SampleSource("evening.txt")));

    ToolRun kept = RunTool({"extract", "--paths", "-d", s / "kept", EXAMPLES + "/sample.lzh", "NOTES\\evening.txt"});
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(Listing(s / "kept"), (std::vector<std::string>{"notes", "notes/evening.txt"}));

    ToolRun relative = RunTool({"extract", "--paths", EXAMPLES + "/sample.zip", "notes/evening.txt"}, {}, s.Path());
    EXPECT_EQ(relative.code, 0) << relative.err;
    EXPECT_TRUE(fs::is_regular_file(s / "notes/evening.txt"));

    ToolRun unknown = RunTool({"extract", "-d", s / "none", EXAMPLES + "/sample.zip", "nothing.txt"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("nothing.txt: no such entry"), std::string::npos) << unknown.err;
}

TEST(CliExtract, StoredPathsStayInsideTheDestination)
{
    VLD_REQUIRE_FIXTURES();
    ScratchDir s;
    ToolRun dotdot = RunTool({"extract", "--paths", "-d", s / "a/out", FixturePath("real/lzh/regr_dotdot.lzh")});
    EXPECT_EQ(dotdot.code, 1);
    EXPECT_EQ(Listing(s / "a"), std::vector<std::string>{"out"});

    ToolRun abs = RunTool({"extract", "--paths", "-d", s / "b", FixturePath("real/lzh/regr_abspath.lzh")});
    EXPECT_EQ(abs.code, 0) << abs.err;
    EXPECT_TRUE(fs::is_regular_file(s / "b/tmp/absolute_path.txt"));
}

// Every archive of the corpus: what `test --json` reports against the outcomes the library
// must give.
TEST(CliFixtures, TestJsonMatchesTheOutcomes)
{
    VLD_REQUIRE_FIXTURES();
    const std::map<std::string, std::string> PASSWORDS = {
        {"la_trad_enc.zip", "12345678"}, {"sc_pkware_enc.zip", "12345678"},
        {"sc_zipcrypto_stored.zip", "test"}, {"encrypted.zip", "secret"},
        {"encrypted-descriptor.zip", "secret"}, {"encrypted-7z.zip", "secret"},
    };
    std::ifstream tsv(FixturesRoot() + "/outcomes.tsv");
    ASSERT_TRUE(tsv) << "outcomes.tsv missing";
    std::map<std::string, std::vector<std::vector<std::string>>> rows;
    std::vector<std::string> order;
    std::string line;
    std::getline(tsv, line);  // archive open index path methodCode variant status sha256 reason type
    while (std::getline(tsv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');)
            f.push_back(cell);
        f.resize(10);
        if (!rows.count(f[0]))
            order.push_back(f[0]);
        rows[f[0]].push_back(f);
    }
    std::vector<std::string> mismatches;
    size_t checked = 0;
    for (const std::string& rel : order) {
        std::string path = FixturePath(rel);
        if (path.empty())
            continue;
        std::vector<std::string> args = {"test", "--json"};
        if (auto pw = PASSWORDS.find(fs::path(rel).filename().string()); pw != PASSWORDS.end())
            args.insert(args.end(), {"-P", pw->second});
        args.push_back(path);
        ToolRun r = RunTool(args);
        std::vector<json> j = r.Json();
        const auto& first = rows[rel][0];
        if (first[1] != "0") {
            ++checked;
            if (r.code != 2 || j.size() != 1 || !j[0].contains("openStatus"))
                mismatches.push_back(rel + ": expected open failure " + first[1]);
            continue;
        }
        std::map<int, json> byIndex;
        for (const json& e : j)
            if (e.contains("index"))
                byIndex[e["index"].get<int>()] = e;
        for (const auto& row : rows[rel]) {
            if (row[2].empty())
                continue;
            ++checked;
            const json& e = byIndex[std::stoi(row[2])];
            std::string what = rel + "#" + row[2] + " " + row[3] + ": ";
            if (e.is_null())
                mismatches.push_back(what + "no output");
            else if (e["status"] != row[6])
                mismatches.push_back(what + "status " + e["status"].dump() + ", expected " + row[6]);
            else if (e["path"] != row[3])
                mismatches.push_back(what + "path " + e["path"].dump());
            else if (std::to_string(e["method"].get<int>()) != row[4])
                mismatches.push_back(what + "method " + e["method"].dump());
            else if (row[6] == "ok" && !row[7].empty() && e.value("sha256", "") != row[7])
                mismatches.push_back(what + "sha256 differs");
        }
    }
    EXPECT_GT(checked, 0u);
    std::string report;
    for (size_t i = 0; i < mismatches.size() && i < 40; ++i)
        report += mismatches[i] + "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << checked << " differ:\n" << report;
}
