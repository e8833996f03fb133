// Running the vldunarc tool as a subprocess in tests: scratch directories, runs with their
// output and exit code, archives made with zip or Python's zipfile.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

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

inline std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> Listing(const std::string& dir)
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
inline Spawned SpawnTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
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

inline ToolRun WaitTool(Spawned s)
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

inline ToolRun RunTool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& cwd = "")
{
    return WaitTool(SpawnTool(args, env, cwd));
}

inline bool HaveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Sha256Of(const std::string& path)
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
inline bool Zip(const std::string& dir, const std::string& args)
{
    return std::system(("cd '" + dir + "' && zip -q -X " + args + " >/dev/null").c_str()) == 0;
}

#define REQUIRE_COMMAND(name)                                                   \
    do {                                                                        \
        if (!HaveCommand(name))                                                 \
            GTEST_SKIP() << name " is not installed";                           \
    } while (0)

// The content of a sample entry: its file in examples/src.
inline std::string SampleSource(const std::string& entryPath)
{
    std::string base = fs::path(entryPath).filename().string();
    if (base == "evening.txt")
        return EXAMPLES + "/src/notes/evening.txt";
    return EXAMPLES + "/src/" + base;
}

inline const char* const SAMPLES[] = {"sample.zip", "sample.arc", "sample.lzh"};

}  // namespace

namespace {

// The entry records of a run, in order.
inline std::vector<json> Entries(const ToolRun& r)
{
    std::vector<json> out;
    for (const json& j : r.Json())
        if (j.value("record", "") == "entry")
            out.push_back(j);
    return out;
}

// A copy of the sample ARC with the first byte of one stored name replaced.
inline std::string PatchedArc(const ScratchDir& s, const std::string& name, size_t at, char byte)
{
    std::string bytes = ReadText(EXAMPLES + "/sample.arc");
    size_t i = bytes.find(name);
    bytes[i + at] = byte;
    std::string path = s / ("patched-" + std::to_string(static_cast<unsigned char>(byte)) + ".arc");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A ZIP whose entries have the given stored names and contents, made by Python's zipfile,
// which stores names as given (a drive prefix, "..").
inline bool PyZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, data] : entries)
        script += "z.writestr(" + json(name).dump() + "," + json(data).dump() + ")\n";
    script += "z.close()\n";
    WriteText(path + ".py", script);
    return std::system(("python3 '" + path + ".py' '" + path + "'").c_str()) == 0;
}

// Lines of text without the summary's timing, which differs from run to run.
inline std::string WithoutTiming(std::string text)
{
    size_t at = text.find("bytes in ");
    if (at != std::string::npos)
        text.erase(at, text.find('\n', at) - at);
    size_t sec = text.find("\"seconds\":");
    if (sec != std::string::npos)
        text.erase(sec, text.find_first_of(",}", sec) - sec);
    return text;
}

// CRC-16 with polynomial 0xA001, as LHA stores it.
inline uint16_t Crc16(const std::string& data)
{
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline void PutLe(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One stored (-lh0-) entry behind an LHA level-0 header, as early LHarc wrote it when withCrc
// is false: the header ends after the name, with no CRC-16 of the data.
inline std::string Level0Entry(const std::string& name, const std::string& data, bool withCrc)
{
    std::string h = "-lh0-";
    PutLe(h, static_cast<uint32_t>(data.size()), 4);
    PutLe(h, static_cast<uint32_t>(data.size()), 4);
    PutLe(h, 0x58A10000u, 4);  // 2024-05-01 00:00
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<char>(name.size()));
    h += name;
    if (withCrc)
        PutLe(h, Crc16(data), 2);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::string out;
    out.push_back(static_cast<char>(h.size()));
    out.push_back(static_cast<char>(sum & 0xFF));
    return out + h + data;
}

// An LHA archive of these entries and its end mark.
inline std::string Level0Lzh(const std::string& name, const std::string& data, bool withCrc)
{
    return Level0Entry(name, data, withCrc) + std::string(1, '\0');
}

}  // namespace
