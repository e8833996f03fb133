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
#include "vldunarc.h"

#include "tool_run.h"

TEST(CliList, NamesEachMethodAsItsArchiveDoes)
{
    struct Row {
        const char* archive;
        const char* type;
        int index;
        const char* path;
        const char* method;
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
        EXPECT_EQ(j.front()["type"], row.type);
        std::vector<json> e = Entries(r);
        ASSERT_GT(e.size(), static_cast<size_t>(row.index));
        EXPECT_EQ(e[row.index]["index"], row.index);
        EXPECT_EQ(e[row.index]["path"], row.path);
        EXPECT_EQ(e[row.index]["method"], row.method);
        EXPECT_EQ(e[row.index]["date"], "2024-05-01");
    }
    // Info-ZIP's directory entry made on Unix is shown as the directory it is.
    EXPECT_TRUE(Entries(RunTool({"list", "--json", EXAMPLES + "/sample.zip"}))[2]["directory"]);
    ToolRun text = RunTool({"list", EXAMPLES + "/sample.zip"});
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("Type:    ZIP"), std::string::npos) << text.out;
    // 709 of 1344 bytes: 47.247% saved, shown rounded down.
    EXPECT_NE(text.out.find("deflated"), std::string::npos);
    EXPECT_NE(text.out.find(" 47.2%"), std::string::npos) << text.out;
}

TEST(CliTest, SampleArchivesHashToTheirSources)
{
    // Testing writes nothing to disk: it works where no temporary directory can be made.
    const std::map<std::string, std::string> noTemp = {{"TMPDIR", "/nonexistent/vldunarc-no-such-dir"}};
    for (const char* sample : SAMPLES) {
        SCOPED_TRACE(sample);
        const std::string archive = EXAMPLES + "/" + sample;
        ToolRun r = RunTool({"test", "--json", archive}, noTemp);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<json> j = Entries(r);
        EXPECT_EQ(j.size(), std::string(sample) == "sample.zip" ? 4u : 3u);
        for (const json& e : j) {
            EXPECT_EQ(e["archive"], archive);
            EXPECT_EQ(e["status"], "ok") << e.dump();
            std::string path = e["path"];
            // Info-ZIP's directory entry made on Unix carries no directory attribute: it reads as empty.
            std::string want = path == "notes/" ? EMPTY_SHA256 : Sha256Of(SampleSource(path));
            EXPECT_EQ(e.value("sha256", ""), want) << path;
        }
    }
}

TEST(CliExitCodes, SameForEveryCommand)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "plain.txt", "This is not an archive, only some text.\n");
    WriteText(s / "empty.zip", "");
    WriteText(s / "data.txt", std::string(300, 'x') + "\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 good.zip data.txt"));
    std::string bytes = ReadText(s / "good.zip");
    bytes[30 + 8 + 100] ^= 0x01;  // a byte of the stored data: local header, name "data.txt"
    std::ofstream(s / "bad.zip", std::ios::binary) << bytes;
    const std::string good = s / "good.zip", bad = s / "bad.zip", missing = s / "missing.zip";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    };
    const Case CASES[] = {
        {"good", {"test", good}, 0},
        {"crc", {"test", bad}, 3},
        {"crc in scan", {"scan", bad}, 3},
        {"crc in extract", {"extract", "-d", s / "x1", bad}, 3},
        {"not an archive", {"test", s / "plain.txt"}, 2},
        {"empty file", {"list", s / "empty.zip"}, 2},
        {"missing", {"test", missing}, 2},
        {"open failure beats an entry failure", {"test", good, bad, missing}, 2},
        {"clean command", {"scan", "--exec", "true", good}, 0},
        {"a find", {"scan", "--exec", "exit 1", good}, 1},
        {"a command that failed", {"scan", "--exec", "exit 2", good}, 2},
        {"a command killed", {"scan", "--exec", "kill -9 $$", good}, 2},
        {"a find beats everything", {"scan", "--exec", "exit 1", bad, missing, good}, 1},
        {"no archive", {"test"}, 2},
        {"no command", {}, 2},
        {"unknown command", {"frobnicate", good}, 2},
        {"unknown option", {"list", "--frob", good}, 2},
        {"short command names and -q", {"l", "-q", good}, 0},
        {"list of a non-archive", {"list", s / "plain.txt"}, 2},
        {"extract from a non-archive", {"extract", "-d", s / "x2", s / "plain.txt"}, 2},
        {"help", {"--help"}, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.code == 2) {
            EXPECT_FALSE(r.err.empty());
        }
    }

    // One line per problem, on stderr only, naming the archive, the entry and the cause.
    ToolRun crc = RunTool({"test", bad});
    EXPECT_EQ(crc.err, "vldunarc: " + bad + ": data.txt: damaged data: the check value does not match, or the data is cut short\n");
    EXPECT_EQ(crc.out.find("data.txt"), std::string::npos) << crc.out;
    ToolRun gone = RunTool({"test", missing});
    EXPECT_EQ(gone.err, "vldunarc: " + missing + ": cannot open: No such file or directory\n");
    ToolRun text = RunTool({"list", s / "plain.txt"});
    EXPECT_NE(text.err.find("not an archive this tool reads (a text file)"), std::string::npos) << text.err;
    ToolRun empty = RunTool({"list", s / "empty.zip"});
    EXPECT_NE(empty.err.find("(an empty file)"), std::string::npos) << empty.err;
    ToolRun help = RunTool({"test", "--help"});
    for (const char* word : {"Exit codes", "--max-depth", "8", "4G", "--max-entries", "--max-ratio"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(CliJson, OneSchemaWithOneTypePerField)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "data.txt", "some data\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 good.zip data.txt"));
    const std::string cp437 = PatchedArc(s, "evening.txt", 0, '\x82');
    std::map<std::string, json::value_t> types;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list", "--json", cp437, EXAMPLES + "/sample.zip", s / "missing.zip"},
             {"test", "--json", cp437, EXAMPLES + "/sample.lzh", s / "missing.zip", s / "data.txt"},
             {"scan", "--json", "--exec", "true", cp437, s / "good.zip"},
             {"test", "--json", "--recursive", "--max-depth", "1", EXAMPLES + "/nested.zip"}}) {
        SCOPED_TRACE(args[0]);
        ToolRun r = RunTool(args);
        std::vector<json> j = r.Json();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j.back()["record"], "summary");
        EXPECT_EQ(j.back()["exitCode"], r.code);
        for (const json& o : j) {
            ASSERT_TRUE(o.contains("record")) << o.dump();
            for (const auto& [key, value] : o.items()) {
                json::value_t t = value.type() == json::value_t::number_unsigned ? json::value_t::number_integer : value.type();
                auto [it, fresh] = types.emplace(o["record"].get<std::string>() + "." + key, t);
                EXPECT_EQ(it->second, t) << key << " in " << o.dump();
            }
        }
    }
    // Names of DOS archives are code page 437 text, and their bytes as stored.
    std::vector<json> e = Entries(RunTool({"test", "--json", cp437}));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0]["name"], "\xc3\xa9vening.txt");
    EXPECT_EQ(e[0]["nameBytes"], "8276656e696e672e747874");
    // The full path, with '/', and the method by name beside its code.
    e = Entries(RunTool({"test", "--json", EXAMPLES + "/sample.lzh"}));
    EXPECT_EQ(e[2]["path"], "notes/evening.txt");
    EXPECT_EQ(e[2]["name"], "evening.txt");
    EXPECT_EQ(e[2]["method"], "-lh5-");
    EXPECT_EQ(e[2]["methodCode"], 15);
    // A file that cannot be opened: a status name, its number and the reason.
    std::vector<json> gone = RunTool({"test", "--json", s / "missing.zip"}).Json();
    EXPECT_EQ(gone[0]["openStatus"], "ERR_FILE");
    EXPECT_EQ(gone[0]["openStatusCode"], -1);
    EXPECT_EQ(gone[0]["error"], "No such file or directory");
}

TEST(CliBatch, JobsGiveTheSameResultsAsOneProcess)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    for (int i = 0; i < 6; ++i) {
        const std::string dir = s / ("tree/d" + std::to_string(i % 3));
        fs::create_directories(dir);
        for (const char* sample : SAMPLES)
            fs::copy_file(EXAMPLES + "/" + sample, dir + "/" + std::to_string(i) + sample);
    }
    WriteText(s / "tree/notes.txt", "not an archive\n");
    WriteText(s / "data.txt", std::string(300, 'x') + "\n");
    ASSERT_TRUE(Zip(s.Path(), "-0 tree/d1/good.zip data.txt"));
    std::string bytes = ReadText(s / "tree/d1/good.zip");
    bytes[30 + 8 + 100] ^= 0x01;
    std::ofstream(s / "tree/d2/bad.zip", std::ios::binary) << bytes;

    for (const std::vector<std::string>& base : std::vector<std::vector<std::string>>{
             {"test"}, {"test", "--json"}, {"list", "--json"}, {"scan", "--exec", "true"}}) {
        SCOPED_TRACE(base[0] + (base.size() > 1 ? " " + base[1] : ""));
        auto run = [&](const char* jobs) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"-j", jobs, "-r", s / "tree", s / "missing.zip"});
            return RunTool(args);
        };
        ToolRun one = run("1"), many = run("4");
        EXPECT_EQ(one.code, many.code);
        EXPECT_EQ(WithoutTiming(one.out), WithoutTiming(many.out));
        EXPECT_EQ(one.err, many.err);
    }
    ToolRun r = RunTool({"test", "-j", "3", "-r", s / "tree"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("Summary: 20 archives, 62 entries: 61 ok, 1 failed (ERR_CRC 1); 1 other files skipped"),
              std::string::npos) << r.out;
    ToolRun quiet = RunTool({"test", "-q", "-r", s / "tree"});
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("bad.zip: data.txt: damaged data"), std::string::npos);
}

TEST(CliRecursive, WalksNestedArchivesWithinItsLimits)
{
    const std::string nested = EXAMPLES + "/nested.zip";
    ToolRun flat = RunTool({"test", "--json", nested});
    EXPECT_EQ(flat.code, 0);
    EXPECT_EQ(Entries(flat).size(), 2u);

    ToolRun deep = RunTool({"test", "--json", "--recursive", nested});
    EXPECT_EQ(deep.code, 0) << deep.err;
    std::vector<json> e = Entries(deep);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[3]["chain"], json({nested, "MIDDLE.LZH", "INNER.ARC", "MARKER.TXT"}));
    EXPECT_EQ(e[3]["method"], "squashed");
    ToolRun text = RunTool({"test", "--recursive", nested});
    EXPECT_NE(text.out.find("  MIDDLE.LZH > INNER.ARC > MARKER.TXT: ok"), std::string::npos) << text.out;

    struct Case {
        std::vector<std::string> limit;
        const char* where;  // the text that names the entry held back
    };
    const Case CASES[] = {
        {{"--max-depth", "1"}, "MIDDLE.LZH > INNER.ARC: nested archive not walked: deeper than 1 levels"},
        {{"--max-bytes", "10K"}, "MIDDLE.LZH > INNER.ARC: not read: it would take the bytes extracted from this file past 10240"},
        {{"--max-ratio", "2"}, "MARKER.TXT: not read: it would take the bytes extracted from this file past 2 times its size"},
        {{"--max-entries", "1"}, "MIDDLE.LZH: not read: the archive has more than 1 entries"},
    };
    for (const char* command : {"test", "scan"}) {
        for (const Case& c : CASES) {
            SCOPED_TRACE(std::string(command) + " " + c.limit[0]);
            std::vector<std::string> args = {command, "--recursive"};
            args.insert(args.end(), c.limit.begin(), c.limit.end());
            args.push_back(nested);
            ToolRun r = RunTool(args);
            EXPECT_EQ(r.code, 3) << r.out << r.err;
            EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        }
    }

    // --exec gets the chain and the entry beside the file, which carries the entry's name.
    ScratchDir s;
    ToolRun env = RunTool({"scan", "--recursive", "--exec",
                           "printf '%s|%s|%s\\n' \"$VLDUNARC_CHAIN\" \"$VLDUNARC_ENTRY\" \"$(basename {})\" >> '" + (s / "seen") + "'",
                           nested});
    EXPECT_EQ(env.code, 0) << env.err;
    // The top-level file first, whole: its chain is the file alone, and it is no entry.
    EXPECT_EQ(ReadText(s / "seen"), nested + "||nested.zip\n" + nested + " > README.TXT|README.TXT|README.TXT\n" + nested +
                                        " > MIDDLE.LZH|MIDDLE.LZH|MIDDLE.LZH\n" + nested +
                                        " > MIDDLE.LZH > INNER.ARC|INNER.ARC|INNER.ARC\n" + nested +
                                        " > MIDDLE.LZH > INNER.ARC > MARKER.TXT|MARKER.TXT|MARKER.TXT\n");
}

TEST(CliRecursive, ClamscanFindsTheNestedMarkerWithOurSignature)
{
    REQUIRE_COMMAND("clamscan");
    const std::string cmd = "clamscan --no-summary -d '" + EXAMPLES + "/marker.hdb' {}";
    ToolRun alone = RunTool({"scan", "--exec", cmd, EXAMPLES + "/nested.zip"});
    EXPECT_EQ(alone.code, 0) << alone.out << alone.err;
    ToolRun r = RunTool({"scan", "--recursive", "--exec", cmd, EXAMPLES + "/nested.zip"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("  MIDDLE.LZH > INNER.ARC > MARKER.TXT: ok  FOUND"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MARKER.TXT: Vldunarc.Example.Marker.UNOFFICIAL FOUND"), std::string::npos) << r.out;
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
    std::vector<json> j = Entries(r);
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
    EXPECT_EQ(none.code, 3);
    ASSERT_EQ(Entries(none).size(), 1u);
    EXPECT_EQ(Entries(none)[0]["status"], "ERR_PASSWORD_REQUIRED");
    EXPECT_EQ(none.err.find("password:"), std::string::npos) << none.err;

    ToolRun good = RunTool({"test", "--json", "-P", "hunter22", s / "enc.zip"});
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(Entries(good)[0].value("sha256", ""), want);
    EXPECT_EQ((good.out + good.err).find("hunter22"), std::string::npos);

    // A wrong password fails the check byte, or (one time in 256) the CRC.
    ToolRun wrong = RunTool({"test", "--json", "--password=wrong", s / "enc.zip"});
    EXPECT_EQ(wrong.code, 3);
    std::string st = Entries(wrong)[0]["status"];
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

TEST(CliTempFiles, NothingIsLeftBehindByAnyCommand)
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
    const std::string nested = EXAMPLES + "/nested.zip";

    const std::vector<std::vector<std::string>> RUNS = {
        {"test", s / "plain.zip", s / "bad.zip", s / "enc.zip", EXAMPLES + "/sample.zip"},
        {"test", "--json", "-P", "pw", s / "enc.zip", s / "bad.zip"},
        {"test", "--recursive", "-j", "2", nested, s / "bad.zip", nested},
        {"test", "--recursive", "--max-depth", "1", nested},
        {"scan", s / "plain.zip", s / "bad.zip", s / "enc.zip", EXAMPLES + "/sample.lzh"},
        {"scan", "--recursive", "--exec", "false", nested, s / "plain.zip"},
        {"scan", s / "missing.zip"},
        {"list", "-r", s.Path()},
        {"extract", "-d", s / "out", s / "plain.zip", s / "bad.zip", s / "enc.zip", nested},
    };
    for (const auto& args : RUNS) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ToolRun r = RunTool(args, env);
        EXPECT_NE(r.code, -1) << r.err;
        EXPECT_TRUE(Listing(s / "tmp").empty());
    }
    // The extraction left complete files only, each archive in a folder of its own: no hidden
    // partial output beside them.
    EXPECT_EQ(Listing(s / "out"), (std::vector<std::string>{"bad", "enc", "nested", "nested/MIDDLE.LZH",
                                                              "nested/README.TXT", "plain", "plain/a.txt"}));
}

TEST(CliTempFiles, InterruptedRunsRemoveTheirFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
        bool group;  // to the whole process group, as Ctrl-C on a terminal; else to the tool alone
    };
    // Only the entries: the command waits on the first one extracted.
    const std::string sleeper = "test -f {} && sleep 20";
    const Case CASES[] = {
        {"scan, SIGINT", {"scan", "--entries-only", "--exec", sleeper, EXAMPLES + "/sample.zip"}, SIGINT, true},
        {"scan, SIGTERM", {"scan", "--entries-only", "--exec", sleeper, EXAMPLES + "/sample.zip"}, SIGTERM, false},
        {"recursive scan in workers, SIGTERM to the parent",
         {"scan", "--entries-only", "-j", "2", "--recursive", "--exec", sleeper, EXAMPLES + "/nested.zip", EXAMPLES + "/sample.arc"},
         SIGTERM, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        fs::create_directory(s / "tmp");
        Spawned p = SpawnTool(c.args, {{"TMPDIR", s / "tmp"}}, "");
        // Wait until the command runs on the first extracted entry.
        bool running = false;
        for (int i = 0; i < 400 && !running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            for (const std::string& name : Listing(s / "tmp"))
                running = running || name.find("/exec/") != std::string::npos;
        }
        EXPECT_TRUE(running);
        kill(c.group ? -p.pid : p.pid, c.signal);
        ToolRun r = WaitTool(p);
        EXPECT_EQ(r.signal, c.signal) << r.out << r.err;
        // The sleeping commands of the workers may outlive them for a moment.
        kill(-p.pid, SIGKILL);
        EXPECT_TRUE(Listing(s / "tmp").empty());
    }
}

TEST(CliScan, ReportsEveryEntryAndTheDriversResult)
{
    ToolRun r = RunTool({"scan", "--json", EXAMPLES + "/sample.arc"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 3u);
    for (const json& entry : e)
        EXPECT_EQ(entry["sha256"], Sha256Of(SampleSource(entry["path"])));
    EXPECT_EQ(e[0]["path"], "evening.txt");
    EXPECT_EQ(e[0]["method"], "crunched");
    std::vector<json> j = r.Json();
    EXPECT_EQ(j[j.size() - 2]["result"], "ZPF_OK");

    ScratchDir s;
    WriteText(s / "plain.txt", "not an archive\n");
    ToolRun bad = RunTool({"scan", "--json", s / "plain.txt"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.Json()[0]["openStatus"], "ERR_NO_ENTRIES");
}

TEST(CliScan, ExecGetsTheEntryAsOneArgument)
{
    ScratchDir s;
    const std::string archive = EXAMPLES + "/sample.lzh";
    ToolRun copy = RunTool({"scan", "--json", "--exec", "cat {} >> '" + (s / "all.txt") + "'", archive});
    EXPECT_EQ(copy.code, 0) << copy.err;
    // The archive itself first, whole, then each entry.
    std::string want = ReadText(archive);
    for (const char* name : {"readme.txt", "keeper.txt", "evening.txt"})
        want += ReadText(SampleSource(name));
    EXPECT_EQ(ReadText(s / "all.txt"), want);
    for (const json& e : Entries(copy))
        EXPECT_EQ(e["exec"]["verdict"], "clean");

    ToolRun failed = RunTool({"scan", "--json", "--exec", "echo trouble; exit 3", archive});
    EXPECT_EQ(failed.code, 2);
    EXPECT_EQ(Entries(failed)[0]["exec"]["exitCode"], 3);
    EXPECT_EQ(Entries(failed)[0]["exec"]["verdict"], "error");
    EXPECT_EQ(Entries(failed)[0]["exec"]["output"], "trouble\n");

    // The temporary directory's path holds shell syntax here; it must reach the command as one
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

TEST(CliExtract, KeepsPathsAndNeverOverwritesByAccident)
{
    ScratchDir s;
    const std::string zip = EXAMPLES + "/sample.zip";
    ToolRun kept = RunTool({"extract", "-d", s / "kept", zip});
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(Listing(s / "kept"), (std::vector<std::string>{"keeper.txt", "notes", "notes/evening.txt", "readme.txt"}));
    EXPECT_EQ(ReadText(s / "kept/notes/evening.txt"), ReadText(SampleSource("evening.txt")));

    ToolRun flat = RunTool({"extract", "--flat", "-d", s / "flat", zip});
    EXPECT_EQ(flat.code, 0) << flat.err;
    ToolRun again = RunTool({"extract", "--flat", "-d", s / "flat", EXAMPLES + "/sample.lzh"});
    EXPECT_EQ(again.code, 0) << again.err;
    // The second archive's names are taken: numbered, never written over.
    EXPECT_EQ(Listing(s / "flat"), (std::vector<std::string>{"evening-1.txt", "evening.txt", "keeper-1.txt",
                                                               "keeper.txt", "readme-1.txt", "readme.txt"}));
    EXPECT_NE(again.out.find("readme-1.txt (readme.txt exists)"), std::string::npos) << again.out;
    // Given together, each archive gets a folder of its own, named after it.
    ToolRun both = RunTool({"extract", "--flat", "-d", s / "both", zip, EXAMPLES + "/sample.lzh"});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_EQ(Listing(s / "both"), (std::vector<std::string>{"sample", "sample-1", "sample-1/evening.txt",
                                                               "sample-1/keeper.txt", "sample-1/readme.txt",
                                                               "sample/evening.txt", "sample/keeper.txt",
                                                               "sample/readme.txt"}));

    WriteText(s / "out/readme.txt", "keep me\n");
    ToolRun skipped = RunTool({"extract", "-n", "-d", s / "out", "-e", "readme.txt", zip});
    EXPECT_EQ(skipped.code, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("exists, skipped"), std::string::npos) << skipped.err;
    EXPECT_EQ(Listing(s / "out"), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(ReadText(s / "out/readme.txt"), "keep me\n");

    // --overwrite replaces a symbolic link itself, never the file it points to.
    WriteText(s / "outside.txt", "outside\n");
    fs::create_symlink(s / "outside.txt", s / "out/keeper.txt");
    ToolRun replaced = RunTool({"extract", "--overwrite", "-d", s / "out", "-e", "readme.txt", "-e", "KEEPER.TXT", zip});
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadText(s / "out/readme.txt"), ReadText(SampleSource("readme.txt")));
    EXPECT_FALSE(fs::is_symlink(s / "out/keeper.txt"));
    EXPECT_EQ(ReadText(s / "outside.txt"), "outside\n");

    ToolRun unknown = RunTool({"extract", "-d", s / "none", "-e", "nothing.txt", zip});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("nothing.txt: no such entry"), std::string::npos) << unknown.err;
}

TEST(CliExtract, NeverThroughAPlantedSymbolicLink)
{
    ScratchDir s;
    fs::create_directories(s / "dest");
    fs::create_directories(s / "elsewhere");
    fs::create_directory_symlink(s / "elsewhere", s / "dest/notes");
    ToolRun r = RunTool({"extract", "-d", s / "dest", EXAMPLES + "/sample.zip"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(s / "elsewhere"));
    EXPECT_NE(r.err.find("notes/evening.txt: the path passes through the symbolic link notes"), std::string::npos) << r.err;
    // What does not pass through the link is extracted.
    EXPECT_TRUE(fs::is_regular_file(s / "dest/readme.txt"));
    // An archive's own folder is no way out either.
    fs::create_directory_symlink(s / "elsewhere", s / "dest/sample");
    ToolRun many = RunTool({"extract", "-d", s / "dest", EXAMPLES + "/sample.zip", EXAMPLES + "/sample.lzh"});
    EXPECT_EQ(many.code, 2) << many.out << many.err;
    EXPECT_TRUE(fs::is_empty(s / "elsewhere"));
    EXPECT_NE(many.err.find("the path passes through the symbolic link sample"), std::string::npos) << many.err;
}

TEST(CliExtract, StoredNamesBecomeSafeFileNames)
{
    ScratchDir s;
    ASSERT_TRUE(PyZip(s / "odd.zip", {{"C:/sub/x.txt", "drive\n"}, {"/abs/y.txt", "abs\n"},
                                       {"a/../../evil.txt", "evil\n"}}));
    ToolRun r = RunTool({"extract", "--json", "-d", s / "out", s / "odd.zip"});
    EXPECT_EQ(r.code, 3) << r.err;
    // A drive prefix and a leading separator are dropped in the one place the tool makes paths.
    EXPECT_EQ(ReadText(s / "out/sub/x.txt"), "drive\n");
    EXPECT_EQ(ReadText(s / "out/abs/y.txt"), "abs\n");
    EXPECT_FALSE(fs::exists(s / "evil.txt"));
    EXPECT_NE(r.err.find("climbs out of the destination"), std::string::npos) << r.err;
    std::vector<json> e = Entries(r);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2]["status"], "REFUSED");

    // A '/' inside a CP/M name is a character, not a directory.
    const std::string cpm = PatchedArc(s, "readme.txt", 3, '/');
    ToolRun arc = RunTool({"extract", "-d", s / "cpm", cpm});
    EXPECT_EQ(arc.code, 0) << arc.err;
    EXPECT_EQ(ReadText(s / "cpm/rea_me.txt"), ReadText(SampleSource("readme.txt")));
    EXPECT_NE(arc.out.find("characters replaced by _"), std::string::npos) << arc.out;
}

TEST(CliExtract, StoredPathsStayInsideTheDestination)
{
    VLD_REQUIRE_FIXTURES();
    ScratchDir s;
    ToolRun dotdot = RunTool({"extract", "-d", s / "a/out", FixturePath("real/lzh/regr_dotdot.lzh")});
    EXPECT_EQ(dotdot.code, 3);
    EXPECT_EQ(Listing(s / "a"), std::vector<std::string>{"out"});

    ToolRun abs = RunTool({"extract", "-d", s / "b", FixturePath("real/lzh/regr_abspath.lzh")});
    EXPECT_EQ(abs.code, 0) << abs.err;
    EXPECT_TRUE(fs::is_regular_file(s / "b/tmp/absolute_path.txt"));
}

TEST(CliInstall, InstalledLibraryBuildsWithPkgConfigAndFindPackage)
{
    REQUIRE_COMMAND("cc");
    REQUIRE_COMMAND("pkg-config");
    std::string cmd = "bash '" VLD_SOURCE_DIR "/tests/cli/install_check.sh' '" VLD_BINARY_DIR "' '" VLD_SOURCE_DIR "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("install: ok"), std::string::npos) << out;
}

// Every archive of the corpus: what `test --json` reports against the outcomes the library
// must give.
namespace {
// The bytes of a path as the outcomes table shows it (bytes that are not UTF-8 or are
// controls as \xNN), as lower-case hex.
std::string HexOfShown(const std::string& shown)
{
    std::string hex;
    char buf[3];
    for (size_t i = 0; i < shown.size(); ++i) {
        unsigned byte = static_cast<unsigned char>(shown[i]);
        if (shown[i] == '\\' && i + 3 < shown.size() + 0 && shown[i + 1] == 'x') {
            byte = static_cast<unsigned>(std::stoul(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
        snprintf(buf, sizeof buf, "%02x", byte);
        hex += buf;
    }
    return hex;
}
}  // namespace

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
        std::vector<std::string> args = {"test", "--json", "--strict"};
        if (auto pw = PASSWORDS.find(fs::path(rel).filename().string()); pw != PASSWORDS.end())
            args.insert(args.end(), {"-P", pw->second});
        args.push_back(path);
        ToolRun r = RunTool(args);
        std::vector<json> j = r.Json();
        const auto& first = rows[rel][0];
        if (first[1] != "0") {
            ++checked;
            if (r.code != 2 || j.size() != 2 || !j[0].contains("openStatus"))
                mismatches.push_back(rel + ": expected open failure " + first[1]);
            continue;
        }
        std::map<int, json> byIndex;
        for (const json& e : j)
            if (e.value("record", "") == "entry")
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
            else if (e["pathBytes"] != HexOfShown(row[3]))
                mismatches.push_back(what + "path " + e["path"].dump());
            else if (std::to_string(e["methodCode"].get<int>()) != row[4])
                mismatches.push_back(what + "method " + e["methodCode"].dump());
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

TEST(CliStrict, ExtendedRulesUnlessStrict)
{
    VLD_REQUIRE_FIXTURES();
    // An LHA level-2 header: read only by the extended rules.
    const std::string archive = FixturePath("real/lzh/la_header2.lzh");
    if (archive.empty())
        GTEST_SKIP() << "no level-2 LHA fixture";
    ScratchDir s;
    for (const char* cmd : {"list", "test"}) {
        SCOPED_TRACE(cmd);
        ToolRun wide = RunTool({cmd, "--json", archive});
        EXPECT_EQ(wide.code, 0) << wide.err;
        EXPECT_FALSE(Entries(wide).empty());
        ToolRun strict = RunTool({cmd, "--json", "--strict", archive});
        EXPECT_EQ(strict.code, 2);
        ASSERT_FALSE(strict.Json().empty());
        EXPECT_EQ(strict.Json()[0]["openStatus"], "ERR_NO_ENTRIES");
        EXPECT_NE(strict.err.find("only without --strict"), std::string::npos) << strict.err;
    }
    for (const json& e : Entries(RunTool({"test", "--json", archive}))) {
        if (!e["directory"].get<bool>()) {
            EXPECT_EQ(e["status"], "ok") << e.dump();
        }
    }
    EXPECT_EQ(RunTool({"extract", "-d", s / "wide", archive}).code, 0);
    EXPECT_FALSE(Listing(s / "wide").empty());
    EXPECT_EQ(RunTool({"extract", "--strict", "-d", s / "strict", archive}).code, 2);

    // The scanner's driver reads by every rule the library has, whatever the tool's: scan
    // shows the archive with and without --strict.
    for (const bool strict : {false, true}) {
        ToolRun scan = strict ? RunTool({"scan", "--strict", archive}) : RunTool({"scan", archive});
        EXPECT_EQ(scan.code, 0) << strict << scan.err;
    }

    // Inside a ZIP, a recursive walk goes into it by the same rules as the top level.
    if (!HaveCommand("zip"))
        return;
    fs::create_directories(s / "src");
    fs::copy_file(archive, s / "src/inner.lzh");
    ASSERT_TRUE(Zip(s / "src", "../outer.zip inner.lzh"));
    auto deepest = [](const ToolRun& r) {
        size_t depth = 0;
        for (const json& e : Entries(r))
            depth = std::max(depth, e["chain"].size());
        return depth;
    };
    ToolRun nested = RunTool({"test", "--json", "--recursive", s / "outer.zip"});
    EXPECT_EQ(nested.code, 0) << nested.err;
    EXPECT_EQ(deepest(nested), 3u);
    ToolRun nestedStrict = RunTool({"test", "--json", "--recursive", "--strict", s / "outer.zip"});
    EXPECT_EQ(deepest(nestedStrict), 2u);
    for (const char* flag : {"--json", "--strict"}) {
        ToolRun sc = RunTool({"scan", "--recursive", flag, s / "outer.zip"});
        EXPECT_EQ(sc.code, 0) << flag << sc.err;
    }
}

TEST(CliTest, EntriesWithoutACheckValueAreUnchecked)
{
#ifndef ENTINFO_CHECKED
    GTEST_SKIP() << "the library does not tell which entries carry a check value";
#else
    ScratchDir s;
    const std::string data = "written by a CP/M port of LHarc\n";
    WriteText(s / "short.lzh", Level0Lzh("SHORT.TXT", data, false));
    WriteText(s / "full.lzh", Level0Lzh("FULL.TXT", data, true));
    ToolRun shortRun = RunTool({"test", "--json", s / "short.lzh"});
    EXPECT_EQ(shortRun.code, 0) << shortRun.err;
    std::vector<json> e = Entries(shortRun);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["status"], "unchecked");
    EXPECT_FALSE(e[0].contains("error"));
    EXPECT_EQ(shortRun.Json().back()["unchecked"], 1) << shortRun.out;
    ToolRun text = RunTool({"test", s / "short.lzh"});
    EXPECT_NE(text.out.find("SHORT.TXT: unchecked"), std::string::npos) << text.out;
    EXPECT_EQ(Entries(RunTool({"test", "--json", s / "full.lzh"}))[0]["status"], "ok");
    // The scanner's rules do not read the short header at all.
    EXPECT_EQ(RunTool({"test", "--strict", s / "short.lzh"}).code, 2);
#endif
}

// A file holding an ARC archive and then a ZIP archive: each entry is shown by the rules of
// its own archive (a ZIP entry's CRC-32 in eight digits, not as an ARC entry's CRC-16).
TEST(CliList, EachEntryByItsOwnArchivesType)
{
    REQUIRE_COMMAND("zip");
    ScratchDir s;
    WriteText(s / "z/a.txt", "short\n");
    ASSERT_TRUE(Zip(s / "z", "../a.zip a.txt"));
    std::string arc = std::string("\x1a\x02", 2) + std::string("A.TXT") + std::string(8, '\0');
    const std::string data = "arc entry\n";
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
        return b;
    };
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    arc += le(static_cast<uint32_t>(data.size()), 4) + le(0x5821, 2) + le(0x6000, 2) + le(crc, 2) +
           le(static_cast<uint32_t>(data.size()), 4) + data + std::string("\x1a\x00", 2);
    WriteText(s / "both.bin", arc + ReadText(s / "a.zip"));
    ToolRun list = RunTool({"list", s / "both.bin"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("0a80ecc7"), std::string::npos) << list.out;  // the ZIP entry's CRC-32
    ToolRun test = RunTool({"test", "--json", s / "both.bin"});
    EXPECT_EQ(test.code, 0) << test.err;
    EXPECT_EQ(Entries(test).size(), 2u);
}

TEST(CliScan, TheDriverReadsWhatTheExtendedRulesRead)
{
    // The plain rules end the archive at the short header; the driver reads on, as the
    // extended rules do, so the scanner is shown both entries.
    ScratchDir s;
    WriteText(s / "mixed.lzh", Level0Entry("FULL.TXT", "hello\n", true) + Level0Entry("SHORT.TXT", "hello\n", false) +
                                   std::string(1, '\0'));
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict" : "default");
        ToolRun run = strict ? RunTool({"scan", "--json", "--strict", s / "mixed.lzh"})
                             : RunTool({"scan", "--json", s / "mixed.lzh"});
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<json> e = Entries(run);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0]["path"], "FULL.TXT");
        EXPECT_EQ(e[1]["path"], "SHORT.TXT");
        EXPECT_EQ(e[0]["status"], "ok");
        EXPECT_EQ(e[1]["status"], "ok");
    }
    // list reads by the tool's rules: both entries, or with --strict the scanner's one.
    EXPECT_EQ(Entries(RunTool({"list", "--json", s / "mixed.lzh"})).size(), 2u);
    EXPECT_EQ(Entries(RunTool({"list", "--json", "--strict", s / "mixed.lzh"})).size(), 1u);
}
