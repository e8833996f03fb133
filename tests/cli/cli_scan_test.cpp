// vldunarc scan with its scanners: a real clamd started here on a private socket with our own
// signature, YARA rules of our own, commands with a time limit; what scan says and counts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include "tool_run.h"

namespace {

// A test that needs a tool the project installs (scripts/setup-deps.sh) fails under CI, where
// its absence is a broken set-up, and is skipped elsewhere.
#define REQUIRE_OR_FAIL_IN_CI(present, what)                                                  \
    do {                                                                                      \
        if (!(present)) {                                                                     \
            const char* ci = std::getenv("CI");                                               \
            if (ci && std::string(ci) == "true")                                              \
                FAIL() << what << " is missing; scripts/setup-deps.sh installs it";           \
            GTEST_SKIP() << what << " is missing; scripts/setup-deps.sh installs it";         \
        }                                                                                     \
    } while (0)

std::string ClamdBinary()
{
    for (const char* p : {"/usr/sbin/clamd", "/usr/bin/clamd", "/usr/local/sbin/clamd"})
        if (access(p, X_OK) == 0)
            return p;
    return HaveCommand("clamd") ? "clamd" : "";
}

bool ToolHasYara()
{
    return RunTool({"scan", "--help"}).out.find("built without libyara") == std::string::npos;
}

// One NUL-ended command to a Unix socket and its reply; empty when nothing answers.
std::string SocketAsk(const std::string& path, const std::string& command)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        send(fd, command.c_str(), command.size() + 1, MSG_NOSIGNAL) > 0) {
        char c;
        while (recv(fd, &c, 1, 0) == 1 && c != '\0')
            reply.push_back(c);
    }
    close(fd);
    return reply;
}

// clamd on a socket of its own, with examples/marker.hdb as its only database: nothing is
// downloaded and the daemon ends with the test.
class Clamd {
public:
    Clamd(const ScratchDir& s, const std::string& streamMax) : socket_(s / "clamd.sock")
    {
        fs::create_directories(s / "clamd-db");
        fs::copy_file(EXAMPLES + "/marker.hdb", s / "clamd-db/marker.hdb");
        WriteText(s / "clamd.conf", "LocalSocket " + socket_ + "\nDatabaseDirectory " + (s / "clamd-db") +
                                        "\nForeground yes\nLogFile " + (s / "clamd.log") + "\nTemporaryDirectory " +
                                        s.Path() + "\nStreamMaxLength " + streamMax + "\n");
        const std::string binary = ClamdBinary(), conf = s / "clamd.conf";
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp(binary.c_str(), binary.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Loading one signature takes a moment; the engine answers PING once it is ready.
        for (int i = 0; i < 600 && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ready_ = SocketAsk(socket_, "zPING") == "PONG";
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                break;
        }
    }
    ~Clamd()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    const std::string& Socket() const { return socket_; }

private:
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::vector<json> Records(const ToolRun& r, const std::string& kind)
{
    std::vector<json> out;
    for (const json& j : r.Json())
        if (j.value("record", "") == kind)
            out.push_back(j);
    return out;
}

// Every summary adds up: each entry is ok, unchecked or failed by exactly one status.
void ExpectSummaryAddsUp(const json& summary)
{
    uint64_t failed = 0;
    for (const auto& [name, n] : summary["failed"].items())
        failed += n.get<uint64_t>();
    EXPECT_EQ(summary["entries"].get<uint64_t>(), summary["ok"].get<uint64_t>() + summary["unchecked"].get<uint64_t>() + failed)
        << summary.dump();
}

const std::string NESTED = EXAMPLES + "/nested.zip";
const std::string MARKER_SIGNATURE = "Vldunarc.Example.Marker.UNOFFICIAL";

}  // namespace

TEST(CliClamd, FindsTheNestedMarkerThroughARealClamd)
{
    REQUIRE_OR_FAIL_IN_CI(!ClamdBinary().empty(), "clamd (Debian clamav-daemon)");
    ScratchDir s;
    Clamd clamd(s, "1M");
    ASSERT_TRUE(clamd.Ready()) << ReadText(s / "clamd.log");

    ToolRun flat = RunTool({"scan", "--clamd", clamd.Socket(), NESTED});
    EXPECT_EQ(flat.code, 0) << flat.out << flat.err;
    ToolRun deep = RunTool({"scan", "--json", "--recursive", "--clamd", clamd.Socket(), NESTED});
    EXPECT_EQ(deep.code, 1) << deep.out << deep.err;
    std::vector<json> e = Entries(deep);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[3]["chain"], json({NESTED, "MIDDLE.LZH", "INNER.ARC", "MARKER.TXT"}));
    EXPECT_EQ(e[3]["exec"]["scanner"], "clamd");
    EXPECT_EQ(e[3]["exec"]["verdict"], "found");
    EXPECT_EQ(e[3]["exec"]["names"], json({MARKER_SIGNATURE}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(e[i]["exec"]["verdict"], "clean") << e[i].dump();
    std::vector<json> whole = Records(deep, "file");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["exec"]["verdict"], "clean");
    json summary = deep.Json().back();
    EXPECT_EQ(summary["finds"], 1);
    EXPECT_EQ(summary["findArchives"], 1);
    ExpectSummaryAddsUp(summary);

    // Text names the archive with the find, even without the heading of -q.
    ToolRun quiet = RunTool({"scan", "-q", "--recursive", "--clamd", clamd.Socket(), NESTED});
    EXPECT_EQ(quiet.out, NESTED + " > MIDDLE.LZH > INNER.ARC > MARKER.TXT: ok  FOUND " + MARKER_SIGNATURE + "\n");

    // Workers each keep one connection; the output is that of one process.
    std::vector<std::string> many = {NESTED, EXAMPLES + "/sample.zip", NESTED, EXAMPLES + "/sample.lzh", NESTED};
    auto run = [&](const char* jobs) {
        std::vector<std::string> args = {"scan", "--recursive", "--clamd", clamd.Socket(), "-j", jobs};
        args.insert(args.end(), many.begin(), many.end());
        return RunTool(args);
    };
    ToolRun one = run("1"), three = run("3");
    EXPECT_EQ(one.code, 1);
    EXPECT_EQ(WithoutTiming(one.out), WithoutTiming(three.out));
    EXPECT_NE(one.out.find("3 finds in 3 files"), std::string::npos) << one.out;

    // An entry above clamd's StreamMaxLength is reported, never clean.
    REQUIRE_COMMAND("zip");
    WriteText(s / "big/BIG.DAT", std::string(3 << 20, 'x'));
    ASSERT_TRUE(Zip(s / "big", "../big.zip BIG.DAT"));
    ToolRun big = RunTool({"scan", "--json", "--clamd", clamd.Socket(), s / "big.zip"});
    EXPECT_EQ(big.code, 2) << big.out << big.err;
    ASSERT_EQ(Entries(big).size(), 1u);
    EXPECT_EQ(Entries(big)[0]["status"], "SCAN_ERROR");
    EXPECT_EQ(Entries(big)[0]["exec"]["verdict"], "error");
    EXPECT_NE(big.err.find("BIG.DAT: the entry is larger than clamd's StreamMaxLength"), std::string::npos) << big.err;
    // The connection survives the refusal: the next archive is scanned as usual.
    ToolRun after = RunTool({"scan", "-j", "1", "--recursive", "--clamd", clamd.Socket(), s / "big.zip", NESTED});
    EXPECT_EQ(after.code, 1) << after.err;
    EXPECT_NE(after.out.find("MARKER.TXT: ok  FOUND"), std::string::npos) << after.out;
}

TEST(CliClamd, ASilentDaemonTimesOutAsAnError)
{
    ScratchDir s;
    const std::string path = s / "silent.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Takes every byte and never answers.
    std::thread sink([listener] {
        int c = accept(listener, nullptr, nullptr);
        char buf[65536];
        while (c >= 0 && recv(c, buf, sizeof buf, 0) > 0) {
        }
        if (c >= 0)
            close(c);
    });
    const auto start = std::chrono::steady_clock::now();
    ToolRun r = RunTool({"scan", "--json", "--entries-only", "--scan-timeout", "1", "--clamd", path,
                         EXAMPLES + "/sample.arc"});
    const auto took = std::chrono::steady_clock::now() - start;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    sink.join();
    EXPECT_EQ(r.code, 2) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0]["status"], "SCAN_ERROR");
    EXPECT_NE(e[0]["error"].get<std::string>().find("no verdict within 1 s"), std::string::npos) << e[0].dump();
    for (const json& j : e)
        EXPECT_NE(j["exec"]["verdict"], "clean");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(CliScanTimeout, ACommandPastItIsAnErrorNeverClean)
{
    ScratchDir s;
    const auto start = std::chrono::steady_clock::now();
    ToolRun r = RunTool({"scan", "--json", "--scan-timeout", "1", "--exec", "sleep 30 # {}", EXAMPLES + "/sample.arc"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(r.code, 2);
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 3u);
    for (const json& j : e) {
        EXPECT_EQ(j["status"], "SCAN_ERROR");
        EXPECT_EQ(j["exec"]["verdict"], "error");
    }
    EXPECT_NE(r.err.find("the command gave no verdict within 1 s (--scan-timeout)"), std::string::npos) << r.err;
    ASSERT_EQ(Records(r, "file").size(), 1u);
    EXPECT_EQ(Records(r, "file")[0]["exec"]["verdict"], "error");
    ExpectSummaryAddsUp(r.Json().back());
}

TEST(CliYara, FindsTheNestedMarkerInMemory)
{
    REQUIRE_OR_FAIL_IN_CI(ToolHasYara(), "libyara (Debian libyara-dev) at build time");
    const std::string rules = EXAMPLES + "/marker.yar";
    ToolRun flat = RunTool({"scan", "--yara", rules, NESTED});
    EXPECT_EQ(flat.code, 0) << flat.out << flat.err;
    ToolRun deep = RunTool({"scan", "--json", "--recursive", "--yara", rules, NESTED, EXAMPLES + "/sample.zip"});
    EXPECT_EQ(deep.code, 1) << deep.err;
    std::vector<json> found;
    for (const json& e : Entries(deep))
        if (e["exec"]["verdict"] == "found")
            found.push_back(e);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["chain"], json({NESTED, "MIDDLE.LZH", "INNER.ARC", "MARKER.TXT"}));
    EXPECT_EQ(found[0]["exec"]["scanner"], "yara");
    EXPECT_EQ(found[0]["exec"]["names"], json({"Vldunarc_Example_Marker"}));
    ExpectSummaryAddsUp(deep.Json().back());
    ToolRun text = RunTool({"scan", "--recursive", "--yara", rules, NESTED});
    EXPECT_NE(text.out.find("  MIDDLE.LZH > INNER.ARC > MARKER.TXT: ok  FOUND Vldunarc_Example_Marker"), std::string::npos)
        << text.out;

    ScratchDir s;
    WriteText(s / "bad.yar", "rule broken { condition: nonsense }\n");
    ToolRun bad = RunTool({"scan", "--yara", s / "bad.yar", NESTED});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("the YARA rules do not compile"), std::string::npos) << bad.err;
}

TEST(CliScan, ScannersSeeTheTopLevelFilesAndLooseFiles)
{
    ScratchDir s;
    WriteText(s / "tree/loose.doc", "a loose document with SECRET-SIGNATURE in it\n");
    fs::copy_file(EXAMPLES + "/sample.zip", s / "tree/sample.zip");
    const std::string finder = "if grep -q SECRET-SIGNATURE {}; then echo hit; exit 1; fi";
    ToolRun r = RunTool({"scan", "--json", "-r", s / "tree", "--exec", finder});
    EXPECT_EQ(r.code, 1) << r.err;
    std::vector<json> files = Records(r, "file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["archive"], s / "tree/loose.doc");
    EXPECT_EQ(files[0]["exec"]["verdict"], "found");
    EXPECT_EQ(files[1]["exec"]["verdict"], "clean");
    json summary = r.Json().back();
    EXPECT_EQ(summary["wholeFiles"], 2);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["finds"], 1);
    ToolRun only = RunTool({"scan", "--entries-only", "-r", s / "tree", "--exec", finder});
    EXPECT_EQ(only.code, 0) << only.err;
}

TEST(CliScan, NamesTheArchiveAndTheCauseOfAFailure)
{
    ScratchDir s;
    // The command's words name the entry by its chain, not by a temporary file.
    ToolRun quiet = RunTool({"scan", "-q", "--recursive", "--exec", "echo \"$1: hit\"; exit 1 # {}", NESTED});
    EXPECT_EQ(quiet.code, 1);
    EXPECT_NE(quiet.out.find(NESTED + " > README.TXT: ok  FOUND\n    | " + NESTED + " > README.TXT: hit"),
              std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("/exec/"), std::string::npos) << quiet.out;

    REQUIRE_COMMAND("zip");
    WriteText(s / "secret.txt", "under the third stone\n");
    ASSERT_TRUE(Zip(s.Path(), "-P pw enc.zip secret.txt"));
    ToolRun enc = RunTool({"scan", "--json", s / "enc.zip"});
    EXPECT_EQ(enc.code, 3);
    ASSERT_EQ(Entries(enc).size(), 1u);
    EXPECT_EQ(Entries(enc)[0]["status"], "ERR_PASSWORD_REQUIRED");
    EXPECT_NE(enc.err.find("secret.txt: encrypted, and no password was given"), std::string::npos) << enc.err;
}

TEST(CliSummary, AddsUpPerArchiveAndPerEntry)
{
    ScratchDir s;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint64_t notWalked;
    };
    const Case CASES[] = {
        {"test, depth limit", {"test", "--json", "--recursive", "--max-depth", "1", NESTED}, 1},
        {"scan, depth limit", {"scan", "--json", "--recursive", "--max-depth", "1", NESTED}, 1},
        {"scan, failing command", {"scan", "--json", "--exec", "exit 2", NESTED, EXAMPLES + "/sample.arc"}, 0},
        {"scan, finds", {"scan", "--json", "--recursive", "--exec", "exit 1", NESTED}, 0},
        {"test, entry limit", {"test", "--json", "--recursive", "--max-entries", "1", NESTED}, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun r = RunTool(c.args);
        json summary = r.Json().back();
        ExpectSummaryAddsUp(summary);
        EXPECT_EQ(summary["notWalked"], c.notWalked);
        EXPECT_FALSE(summary["failed"].contains("LIMIT") && c.notWalked) << summary.dump();
        EXPECT_EQ(Records(r, "limit").size(), c.notWalked);
    }
    ToolRun failing = RunTool({"scan", "--exec", "exit 2", EXAMPLES + "/sample.arc"});
    EXPECT_NE(failing.out.find("3 entries: 0 ok, 3 failed (SCAN_ERROR 3)"), std::string::npos) << failing.out;
    ToolRun depth = RunTool({"test", "--recursive", "--max-depth", "1", NESTED});
    EXPECT_NE(depth.out.find("3 entries: 3 ok, 0 failed; 1 nested archive not walked (LIMIT)"), std::string::npos)
        << depth.out;
}

TEST(CliScan, OffersAreComparedByIndexPathAndSize)
{
    REQUIRE_COMMAND("zip");
    // Two ZIP archives one after the other, with one name: the driver offers the entry of
    // each, and the two with the same name are told apart by their sizes, not taken for one.
    ScratchDir s;
    WriteText(s / "one/a.txt", "short\n");
    WriteText(s / "two/a.txt", "a much longer payload, in the second archive\n");
    ASSERT_TRUE(Zip(s / "one", "../one.zip a.txt"));
    ASSERT_TRUE(Zip(s / "two", "../two.zip a.txt"));
    WriteText(s / "both.zip", ReadText(s / "one.zip") + ReadText(s / "two.zip"));
    ToolRun r = RunTool({"scan", "--json", s / "both.zip"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 2u);
    std::multiset<int> sizes;
    for (const json& x : e) {
        EXPECT_EQ(x["status"], "ok") << x.dump();
        sizes.insert(x["unpackedSize"].get<int>());
    }
    EXPECT_EQ(sizes, (std::multiset<int>{6, 45}));
    EXPECT_EQ(RunTool({"scan", "--strict", s / "both.zip"}).code, 0);
}

TEST(CliRecursive, TriesEveryEntryAsAnArchive)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "in/INNER.TXT", "found inside\n");
    ASSERT_TRUE(Zip(s / "in", "../inner.zip INNER.TXT"));
    // A nested ZIP with a byte in front: no quick look at its first bytes passes it, the
    // library's detection (extended rules) reads it.
    WriteText(s / "mid/JUNK.BIN", "X" + ReadText(s / "inner.zip"));
    ASSERT_TRUE(Zip(s / "mid", "../outer.zip JUNK.BIN"));
    ToolRun r = RunTool({"test", "--json", "--recursive", s / "outer.zip"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1]["chain"], json({s / "outer.zip", "JUNK.BIN", "INNER.TXT"}));
}
