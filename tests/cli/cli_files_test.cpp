// The tool on the files around archives: DOS programs, FIFOs, directory entries that hold
// data, worker processes that die, the progress line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <thread>

#include "support/fixtures.h"
#include "tool_run.h"

namespace {

// An MZ header whose image is imageLength bytes, padded with zeros to fileLength bytes.
std::string DosProgram(uint32_t imageLength, size_t fileLength)
{
    std::string b(fileLength, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t pages = (imageLength + 511) / 512, last = imageLength % 512;
    b[2] = static_cast<char>(last & 0xFF);
    b[3] = static_cast<char>(last >> 8);
    b[4] = static_cast<char>(pages & 0xFF);
    b[5] = static_cast<char>(pages >> 8);
    b[8] = 4;  // header paragraphs
    return b;
}

// The children of a process: the processes in /proc whose parent it is.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = ReadText("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid)
            out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

}  // namespace

TEST(CliDosPrograms, AreNoArchivesAndAreSkippedInTrees)
{
    ScratchDir s;
    WriteText(s / "tree/zeros.exe", DosProgram(4096, 4096));      // a 4 KB MZ file of zeros
    WriteText(s / "tree/short.exe", DosProgram(1000, 1000));      // last page part full
    WriteText(s / "tree/notes.txt", "no archive\n");
    fs::copy_file(EXAMPLES + "/sample.zip", s / "tree/sample.zip");
    for (const char* command : {"test", "list", "scan"}) {
        SCOPED_TRACE(command);
        for (const char* strict : {"--json", "--strict"}) {
            ToolRun named = RunTool({command, strict, s / "tree/zeros.exe"});
            EXPECT_EQ(named.code, 2);
            EXPECT_NE(named.err.find("zeros.exe: cannot open: not an archive (a DOS program with nothing after it)"),
                      std::string::npos) << named.err;
            EXPECT_EQ(named.err.find("damaged"), std::string::npos) << named.err;
        }
        ToolRun tree = RunTool({command, "--json", "-r", s / "tree"});
        EXPECT_EQ(tree.code, 0) << tree.err;
        EXPECT_EQ(tree.err, "");
        json summary = tree.Json().back();
        EXPECT_EQ(summary["skipped"], 3);
        EXPECT_EQ(summary["programs"], 2);
        EXPECT_EQ(summary["notOpened"], 0);
        ToolRun text = RunTool({command, "-r", s / "tree"});
        EXPECT_NE(text.out.find("3 other files skipped (2 DOS programs without an archive)"), std::string::npos)
            << text.out;
    }
    // Inside an archive, a recursive walk passes a DOS program over without a word.
    REQUIRE_COMMAND("zip");
    ASSERT_TRUE(Zip(s / "tree", "../outer.zip zeros.exe notes.txt"));
    for (const char* command : {"test", "scan"}) {
        ToolRun r = RunTool({command, "--recursive", s / "outer.zip"});
        EXPECT_EQ(r.code, 0) << command << r.err;
        EXPECT_EQ(r.err, "") << command;
    }
}

TEST(CliFaults, AFifoIsRefusedAtOnceNeverWaitedOn)
{
    ScratchDir s;
    ASSERT_EQ(mkfifo((s / "fifo.zip").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"test", s / "fifo.zip"},
             {"scan", s / "fifo.zip"},
             {"list", s / "fifo.zip"},
             {"extract", "-d", s / "out", s / "fifo.zip"},
             {"test", "-j", "2", s / "fifo.zip", EXAMPLES + "/sample.zip"},
             {"scan", "-j", "2", "--exec", "true", EXAMPLES + "/sample.arc", s / "fifo.zip"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // A tool that opened the FIFO would wait for a writer for ever: the alarm ends it.
        Spawned p = SpawnTool(args, {}, "");
        std::thread killer([pid = p.pid] {
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (kill(pid, 0) != 0)
                    return;
            }
            kill(-pid, SIGKILL);
        });
        ToolRun done = WaitTool(p);
        killer.join();
        EXPECT_EQ(done.code, 2) << done.err;
        EXPECT_NE(done.err.find("fifo.zip: cannot open: not a regular file (a FIFO)"), std::string::npos) << done.err;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(CliFaults, AKilledWorkerLeavesNoPrivateDirectory)
{
    ScratchDir s;
    fs::create_directory(s / "tmp");
    Spawned p = SpawnTool({"scan", "-j", "2", "--exec", "sleep 30 # {}", EXAMPLES + "/sample.zip", EXAMPLES + "/sample.arc"},
                          {{"TMPDIR", s / "tmp"}}, "");
    // Wait until both workers run their command on an extracted entry.
    std::vector<pid_t> workers;
    for (int i = 0; i < 1200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        workers = ChildrenOf(p.pid);
        size_t execs = 0;
        for (const std::string& name : Listing(s / "tmp"))
            execs += name.find("/exec/") != std::string::npos && name.find("/exec/") + 6 < name.size();
        if (workers.size() == 2 && execs >= 2)
            break;
    }
    ASSERT_EQ(workers.size(), 2u);
    for (pid_t w : workers)
        kill(w, SIGKILL);
    ToolRun r = WaitTool(p);
    kill(-p.pid, SIGKILL);  // the orphaned sleeps
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("the worker process was killed by signal 9"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(s / "tmp"), std::vector<std::string>{});
}

TEST(CliFaults, DirectoryMarksOnEntriesThatHoldDataMakeFiles)
{
    ScratchDir s;
    // "y/." and ".." keep no name the tool may use; "z/" is a directory's name on data.
    ASSERT_TRUE(PyZip(s / "dots.zip", {{"y/.", "dot data\n"}, {"..", "dot dot\n"}, {"z/", "dir data\n"},
                                        {"empty/", ""}}));
    ToolRun t = RunTool({"test", "--json", s / "dots.zip"});
    EXPECT_EQ(t.code, 0) << t.err;
    std::vector<json> e = Entries(t);
    ASSERT_EQ(e.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(e[i]["directory"].get<bool>()) << e[i].dump();
        EXPECT_TRUE(e[i].contains("sha256")) << e[i].dump();
    }
    EXPECT_TRUE(e[3]["directory"].get<bool>());
    ToolRun x = RunTool({"extract", "--json", "-d", s / "out", s / "dots.zip"});
    EXPECT_EQ(x.code, 0) << x.err;
    EXPECT_EQ(ReadText(s / "out/y/_"), "dot data\n");
    EXPECT_EQ(ReadText(s / "out/_"), "dot dot\n");
    EXPECT_EQ(ReadText(s / "out/z/_"), "dir data\n");
    EXPECT_TRUE(fs::is_directory(s / "out/empty"));
    for (const json& j : Entries(x))
        if (!j["directory"].get<bool>()) {
            EXPECT_TRUE(j.value("substituted", false)) << j.dump();
        }

    // A DOS directory attribute on an entry holding data: read, extracted and walked as a file.
    REQUIRE_COMMAND("zip");
    WriteText(s / "src/DIR/INNER.TXT", "inside\n");
    ASSERT_TRUE(Zip(s / "src", "-k -r ../dos.zip DIR"));
    std::string bytes = ReadText(s / "dos.zip");
    // Make the stored file entry carry the directory attribute as well (external attributes,
    // low byte, of the second central header).
    size_t central = bytes.find("PK\x01\x02");
    central = bytes.find("PK\x01\x02", central + 4);
    ASSERT_NE(central, std::string::npos);
    bytes[central + 38] = static_cast<char>(bytes[central + 38] | 0x10);
    WriteText(s / "dosdir.zip", bytes);
    ToolRun dt = RunTool({"test", "--json", s / "dosdir.zip"});
    EXPECT_EQ(dt.code, 0) << dt.err;
    std::vector<json> de = Entries(dt);
    ASSERT_EQ(de.size(), 2u);
    EXPECT_FALSE(de[1]["directory"].get<bool>());
    EXPECT_EQ(de[1]["sha256"], Sha256Of(s / "src/DIR/INNER.TXT"));
    EXPECT_EQ(RunTool({"extract", "-d", s / "dosout", s / "dosdir.zip"}).code, 0);
    EXPECT_EQ(ReadText(s / "dosout/DIR/INNER.TXT"), "inside\n");
}

TEST(CliProgress, StaysOnTheTerminalWhateverStdoutIs)
{
    ScratchDir s;
    fs::create_directories(s / "tree");
    for (int i = 0; i < 12; ++i)
        fs::copy_file(EXAMPLES + "/sample.zip", s / ("tree/" + std::to_string(i) + ".zip"));
    const std::string out = s / "out.txt";
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        std::string tree = s / "tree";
        // Each entry's command takes a moment, so that the batch lasts past the line's delay.
        execl(TOOL.c_str(), TOOL.c_str(), "scan", "-j", "1", "--exec", "sleep 0.05 # {}", "-r", tree.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    for (;;) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_NE(screen.find("] archives, "), std::string::npos) << screen;
    // With stdout elsewhere, the line is erased only once, at the end.
    size_t erased = 0;
    for (size_t at = screen.find("\r\x1b[K"); at != std::string::npos; at = screen.find("\r\x1b[K", at + 1))
        ++erased;
    EXPECT_EQ(erased, 1u) << screen;
    EXPECT_NE(ReadText(out).find("Summary: 12 archives"), std::string::npos);
}
