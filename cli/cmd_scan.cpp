// vldunarc scan: runs the scan driver the way a scanner does. Every callback is reported; each
// extracted entry is hashed and, with --exec, handed to a command as a scanner would scan it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "cleanup.h"
#include "commands.h"
#include "names.h"
#include "sha256.h"
#include "text.h"
#include "vldunarc.h"

namespace {

struct ExecResult {
    bool started = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    std::string error;  // when it could not be started
};

// The command text with every "{}" turned into a quoted reference to the first positional
// parameter; without "{}" the path is appended as the last argument. The path itself never
// becomes shell text.
std::string ExecScript(const std::string& command)
{
    std::string out;
    bool used = false;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '{' && i + 1 < command.size() && command[i + 1] == '}') {
            out += "\"$1\"";
            used = true;
            ++i;
        } else {
            out.push_back(command[i]);
        }
    }
    if (!used)
        out += " \"$1\"";
    return out;
}

class Scanner {
public:
    Scanner(const ScanOptions& options, const std::string& archive, const std::string& tempDir,
            const std::optional<std::string>& userTmpdir)
        : options_(options), archive_(archive), tempDir_(tempDir), userTmpdir_(userTmpdir) {}

    static int32_t VLD_CALL Callback(int32_t status, uint32_t index, HostEntryInfo* info,
                                     uintptr_t user);
    int Finish(int32_t result);

private:
    int32_t OnCallback(int32_t status, uint32_t index, const HostEntryInfo* info);
    std::string EntryName(const char* filePath) const;
    ExecResult Exec(const std::string& path) const;

    const ScanOptions& options_;
    const std::string& archive_;
    const std::string& tempDir_;
    const std::optional<std::string>& userTmpdir_;
    std::set<uint32_t> extracting_;  // entries answered SCAN_EXTRACT, awaiting their outcome
    std::string lastName_;
    uint32_t lastIndex_ = ~0u;
    bool entryFailed_ = false;
    bool execFailed_ = false;
    bool internalError_ = false;
};

std::string Scanner::EntryName(const char* filePath) const
{
    std::string path = filePath ? filePath : "";
    std::string prefix = tempDir_ + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        // The library puts each scan's files in a directory of its own inside ours.
        std::string rest = path.substr(prefix.size());
        size_t own = rest.find('/');
        return own == std::string::npos ? rest : rest.substr(own + 1);
    }
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

ExecResult Scanner::Exec(const std::string& path) const
{
    ExecResult r;
    std::string script = ExecScript(options_.exec);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "vldunarc-exec", path.c_str(), nullptr};
    std::cout << std::flush;
    std::fflush(stdout);
    std::cerr << std::flush;
    pid_t pid = fork();
    if (pid < 0) {
        r.error = std::string("cannot start the command: ") + strerror(errno);
        return r;
    }
    if (pid == 0) {
        // The command sees the caller's environment and no descriptor of ours but the three
        // standard ones; its output goes to stderr when stdout carries JSON lines.
        if (userTmpdir_)
            setenv("TMPDIR", userTmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            close(devnull);
        }
        if (options_.json)
            dup2(STDERR_FILENO, STDOUT_FILENO);
        close_range(3, ~0u, 0);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    r.started = true;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            r.error = std::string("lost the command: ") + strerror(errno);
            r.started = false;
            return r;
        }
    }
    if (WIFEXITED(wstatus))
        r.exitCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

int32_t VLD_CALL Scanner::Callback(int32_t status, uint32_t index, HostEntryInfo* info,
                                   uintptr_t user)
{
    auto* self = reinterpret_cast<Scanner*>(user);
    try {
        return self->OnCallback(status, index, info);
    } catch (const std::exception& e) {
        ErrorLine(self->archive_ + ": " + e.what() + "; stopping the scan");
    } catch (...) {
        ErrorLine(self->archive_ + ": internal error; stopping the scan");
    }
    self->internalError_ = true;
    return SCAN_STOP;
}

int32_t Scanner::OnCallback(int32_t status, uint32_t index, const HostEntryInfo* info)
{
    nlohmann::json j = {{"archive", archive_}, {"callback", CallbackName(status)},
                        {"status", status}};
    std::string line = *CallbackName(status) ? CallbackName(status) : std::to_string(status);
    if (status == SCAN_END || !info) {
        if (options_.json)
            JsonLine(j);
        else
            std::cout << line << '\n';
        return SCAN_SKIP;
    }
    line.resize(16, ' ');
    // Copies: the record is packed, and its fields may not be bound to references.
    const uint32_t method = info->methodCode, packedSize = info->packedSize;
    const uint32_t unpackedSize = info->unpackedSize, crc = info->crc;
    const uint32_t attributes = info->attributes;
    const char* const filePath = info->filePath;

    const bool afterExtraction = extracting_.erase(index) > 0;
    if (status == SCAN_ENTRY) {
        lastName_ = EntryName(filePath);
        lastIndex_ = index;
    }
    // A failed information query has no name of its own; the path then carries the previous one.
    const bool named = lastIndex_ == index;
    const std::string name = named ? lastName_ : "";
    j["index"] = index;
    if (named)
        j["name"] = TerminalSafe(name);
    j["method"] = method;
    j["packedSize"] = packedSize;
    j["unpackedSize"] = unpackedSize;
    j["crc"] = crc;
    j["attributes"] = attributes;
    const std::string shownName = !named ? "?" : name.empty() ? "(empty name)" : TerminalSafe(name);
    line += "#" + std::to_string(index) + "  " + shownName + "  method " + std::to_string(method) +
            "  packed " + std::to_string(packedSize) + "  size " + std::to_string(unpackedSize) +
            "  crc " + HexText(crc, 8);

    int32_t answer = SCAN_SKIP;
    std::string failure;
    if (status == SCAN_ENTRY) {
        answer = SCAN_EXTRACT;
        extracting_.insert(index);
    } else if (status == SCAN_EXTRACTED) {
        std::string path = filePath ? filePath : "";
        std::string hex, error;
        if (Sha256File(path, &hex, &error)) {
            j["sha256"] = hex;
            line += "  sha256 " + hex;
        } else {
            failure = "cannot read the extracted data: " + error;
            entryFailed_ = true;
        }
        if (options_.hasExec && failure.empty()) {
            ExecResult r = Exec(path);
            if (!r.started) {
                j["execError"] = r.error;
                line += "  exec: " + r.error;
                execFailed_ = true;
            } else if (r.signal) {
                j["execSignal"] = r.signal;
                line += "  exec: signal " + std::to_string(r.signal);
                execFailed_ = true;
            } else {
                j["execExit"] = r.exitCode;
                line += "  exec: exit " + std::to_string(r.exitCode);
                if (r.exitCode != 0)
                    execFailed_ = true;
            }
        }
    } else if (status == SCAN_FAILED) {
        entryFailed_ = true;
        failure = afterExtraction ? "extraction failed" : "reading the entry's information failed";
    }
    j["answer"] = answer;
    if (options_.json)
        JsonLine(j);
    else
        std::cout << line << '\n' << std::flush;
    if (!failure.empty())
        ErrorLine(archive_ + ": " + (named ? name : "entry #" + std::to_string(index)) + ": " +
                  failure + " (" + CallbackName(status) + ")");
    return answer;
}

const char* ScanResultMeaning(int32_t result)
{
    switch (result) {
    case ZPF_NO_MEMORY: return "out of memory";
    case ZPF_NOT_OPENED: return "not opened as an archive, or no temporary file";
    case ZPF_NO_DIRECTORY: return "the archive's directory could not be read";
    case ZPF_CLOSE_FAILED: return "closing the archive failed";
    case ZPF_OK: return "done";
    default: return "unknown result";
    }
}

int Scanner::Finish(int32_t result)
{
    const char* name = ScanResultName(result);
    std::string shown = *name ? name : std::to_string(result);
    if (options_.json)
        JsonLine({{"archive", archive_}, {"result", *name ? nlohmann::json(name) : nlohmann::json(result)},
                  {"resultCode", result}});
    else
        std::cout << "result: " << shown << " (" << ScanResultMeaning(result) << ")\n" << std::flush;
    if (result != ZPF_OK) {
        ErrorLine(archive_ + ": " + shown + " (" + ScanResultMeaning(result) + ")");
        return 2;
    }
    return entryFailed_ || execFailed_ || internalError_ ? 1 : 0;
}

}  // namespace

int RunScan(const ScanOptions& options)
{
    std::optional<std::string> userTmpdir;
    if (const char* t = getenv("TMPDIR"))
        userTmpdir = t;
    std::string error;
    std::unique_ptr<PrivateDir> dir = PrivateDir::Create(&error);
    if (!dir) {
        ErrorLine(error);
        return 2;
    }
    ZipInit();
    ExitCode code;
    for (const std::string& archive : options.archives) {
        // The driver makes its temporary file in the temporary directory; pointing that at a
        // private one keeps what it writes out of reach of other users and lets an interrupted
        // scan remove it.
        if (!options.json)
            std::cout << TerminalSafe(archive) << ":\n" << std::flush;
        setenv("TMPDIR", dir->Path().c_str(), 1);
        Scanner scanner(options, archive, dir->Path(), userTmpdir);
        ScanRequest request{};
        request.archivePath = archive.c_str();
        request.callback = Scanner::Callback;
        request.userData = reinterpret_cast<uintptr_t>(&scanner);
        int32_t result = ZipProcessFile(&request);
        if (userTmpdir)
            setenv("TMPDIR", userTmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        int archiveCode = scanner.Finish(result);
        std::vector<std::string> left = dir->Names();
        if (!left.empty()) {
            ErrorLine(archive + ": the scan left " + left.front() + " behind in the temporary directory");
            dir->Empty();
            archiveCode = std::max(archiveCode, 1);
        }
        code.Raise(archiveCode);
    }
    ZipCleanup();
    return code.Value();
}
