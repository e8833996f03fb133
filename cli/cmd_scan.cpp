// vldunarc scan: runs the library's scan driver the way a scanner does, hashes every extracted
// entry and, with --exec, hands it to a command as a scanner would scan it. With --recursive,
// every extracted entry that is an archive is kept in the private directory and scanned in
// turn after the driver's call has returned.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive.h"
#include "batch.h"
#include "cleanup.h"
#include "commands.h"
#include "entry_read.h"
#include "names.h"
#include "report.h"
#include "safe_path.h"
#include "sha256.h"
#include "text.h"
#include "vldunarc.h"
#include "walk.h"

namespace {

struct ExecResult {
    bool started = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    std::string error;  // when it could not be started
    std::string output; // what it wrote to stdout and stderr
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

// Copies a file byte for byte (the driver reuses its temporary file for the next entry).
bool CopyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    static char buf[1 << 16];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t off = 0; ok && off < n;) {
            ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            off += w > 0 ? w : 0;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    if (!ok)
        unlink(to.c_str());
    return ok;
}

class Scanner {
public:
    Scanner(const ScanOptions& options, const std::string& dir, const std::optional<std::string>& userTmpdir)
        : options_(options), dir_(dir), userTmpdir_(userTmpdir) {}

    int TopLevel(const BatchItem& item, Summary& summary);

private:
    struct Layer {
        const Chain* chain;
        unsigned depth;
        std::vector<EntryFacts> facts;
        std::set<uint32_t> extracting;
        std::vector<NestedFile> nested;
        WalkBudget* budget;
        Summary* summary;
        ExitCode code;
    };

    int Walk(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
             Summary& summary);
    static int32_t VLD_CALL Callback(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user);
    int32_t OnCallback(int32_t status, uint32_t index, const HostEntryInfo* info);
    static bool ExtendedOnly(const std::string& file, const Archive* scanners, std::vector<EntryFacts>* beyond);
    void Extracted(const EntryFacts& facts, const std::string& tempFile);
    ExecResult Exec(const std::string& path, const Chain& chain, const EntryFacts& facts) const;

    const ScanOptions& options_;
    std::string dir_;
    const std::optional<std::string>& userTmpdir_;
    Layer* layer_ = nullptr;
};

ExecResult Scanner::Exec(const std::string& path, const Chain& chain, const EntryFacts& facts) const
{
    ExecResult r;
    std::string script = ExecScript(options_.exec);
    Chain full = chain;
    full.push_back(facts.path);
    std::string chainText = ChainText(full);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "vldunarc-exec", path.c_str(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::string("cannot start the command: ") + strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        r.error = std::string("cannot start the command: ") + strerror(errno);
        return r;
    }
    if (pid == 0) {
        // The command sees the caller's environment, the entry's chain and name, and no
        // descriptor of ours; its output is collected and shown under the entry.
        if (userTmpdir_)
            setenv("TMPDIR", userTmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        setenv("VLDUNARC_CHAIN", chainText.c_str(), 1);
        setenv("VLDUNARC_ENTRY", facts.path.c_str(), 1);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            close(devnull);
        }
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close_range(3, ~0u, 0);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(fds[1]);
    CleanupAddChild(pid);
    r.started = true;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (r.output.size() < (1u << 20))
            r.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            r.error = std::string("lost the command: ") + strerror(errno);
            r.started = false;
            break;
        }
    }
    CleanupRemoveChild(pid);
    if (WIFEXITED(wstatus))
        r.exitCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

int32_t VLD_CALL Scanner::Callback(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user)
{
    auto* self = reinterpret_cast<Scanner*>(user);
    try {
        return self->OnCallback(status, index, info);
    } catch (const std::exception& e) {
        ErrorLine(self->layer_->chain->front() + ": " + e.what() + "; stopping the scan");
    } catch (...) {
        ErrorLine(self->layer_->chain->front() + ": internal error; stopping the scan");
    }
    self->layer_->code.Raise(EXIT_TROUBLE);
    return SCAN_STOP;
}

void Scanner::Extracted(const EntryFacts& facts, const std::string& tempFile)
{
    Layer& L = *layer_;
    const CommonOptions& common = options_.common;
    std::string hex, error;
    EntryOutcome out;
    nlohmann::json extra = nlohmann::json::object();
    std::string tail;
    uint64_t size = FileSize(tempFile);
    if (!Sha256File(tempFile, &hex, &error)) {
        out.status = StatusName(-1);
        out.statusCode = -1;
        out.error = "cannot read the extracted data: " + error;
        out.exitCode = EXIT_TROUBLE;
        L.code.Raise(ReportEntry(common, *L.summary, *L.chain, facts, out, extra, ""));
        return;
    }
    extra["sha256"] = hex;
    L.summary->bytes += size;
    if (L.budget)
        L.budget->Spend(size);
    if (options_.hasExec) {
        // The command gets the data under the entry's own name, in a directory of its own,
        // so that what it prints names the entry.
        std::string execDir = dir_ + "/exec";
        mkdir(execDir.c_str(), 0700);
        std::string named = execDir + "/" + SafeComponent(facts.nameText.empty() ? "entry" : facts.nameText).text;
        bool linked = link(tempFile.c_str(), named.c_str()) == 0;
        ExecResult r = Exec(linked ? named : tempFile, *L.chain, facts);
        if (linked)
            unlink(named.c_str());
        nlohmann::json exec = {{"exitCode", r.exitCode}, {"signal", r.signal}, {"output", Utf8Safe(r.output)}};
        if (!r.started) {
            exec["verdict"] = "error";
            out.exitCode = EXIT_TROUBLE;
            ErrorLine(L.chain->front() + ": " + facts.path + ": " + r.error);
        } else if (r.signal) {
            exec["verdict"] = "error";
            out.exitCode = EXIT_TROUBLE;
            tail = "  (command killed by signal " + std::to_string(r.signal) + ")";
            ErrorLine(ChainText(*L.chain) + " > " + facts.path + ": the command was killed by signal " +
                      std::to_string(r.signal));
        } else if (r.exitCode == 0) {
            exec["verdict"] = "clean";
            tail = "  (clean)";
        } else if (r.exitCode == 1) {
            exec["verdict"] = "found";
            out.exitCode = EXIT_FIND;
            ++L.summary->finds;
            tail = "  FOUND";
        } else {
            exec["verdict"] = "error";
            out.exitCode = EXIT_TROUBLE;
            tail = "  (command failed, exit " + std::to_string(r.exitCode) + ")";
            ErrorLine(ChainText(*L.chain) + " > " + facts.path + ": the command failed with exit code " +
                      std::to_string(r.exitCode));
        }
        extra["exec"] = exec;
        if (!common.json && (!common.quiet || out.exitCode == EXIT_FIND)) {
            for (size_t start = 0; start < r.output.size();) {
                size_t end = r.output.find('\n', start);
                if (end == std::string::npos)
                    end = r.output.size();
                tail += "\n    | " + TerminalSafe(r.output.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    L.code.Raise(ReportEntry(common, *L.summary, *L.chain, facts, out, extra, tail));
    // Every entry is tried as an archive: the library's detection decides, not a look at its
    // first bytes.
    if (options_.recursive) {
        std::string keep = NestedFileName(dir_);
        Chain inner = *L.chain;
        inner.push_back(facts.path);
        if (CopyFile(tempFile, keep))
            L.nested.push_back({keep, inner, L.depth + 1});
        else
            ErrorLine(ChainText(inner) + ": cannot keep the entry for the walk: " + strerror(errno));
    }
}

// True when the extended rules open the file; the entries they list that the scanner's
// handle (null when the scanner's rules do not open the file) lacks go into beyond.
bool Scanner::ExtendedOnly(const std::string& file, const Archive* scanners, std::vector<EntryFacts>* beyond)
{
    std::unique_ptr<Archive> extended;
    uint32_t type = 0;
    uint16_t count = 0;
    if (Archive::Open(file, true, nullptr, 0, &extended) != 0 || extended->Type(&type) != 0 ||
        extended->Count(&count) != 0)
        return false;
    std::multiset<std::string> seen;  // an archive may hold two entries of one path
    if (scanners) {
        uint32_t scannersType = 0;
        uint16_t scannersCount = 0;
        scanners->Type(&scannersType);
        scanners->Count(&scannersCount);
        for (uint16_t i = 0; i < scannersCount; ++i) {
            EntryFacts f;
            if (scanners->Entry(i, scannersType, &f) == 0)
                seen.insert(f.rawPath);
        }
    }
    for (uint16_t i = 0; scanners && i < count; ++i) {
        EntryFacts f;
        if (extended->Entry(i, type, &f) != 0)
            continue;
        if (auto it = seen.find(f.rawPath); it != seen.end())
            seen.erase(it);
        else
            beyond->push_back(std::move(f));
    }
    return true;
}

int32_t Scanner::OnCallback(int32_t status, uint32_t index, const HostEntryInfo* info)
{
    Layer& L = *layer_;
    if (status == SCAN_END || !info)
        return SCAN_SKIP;
    EntryFacts facts;
    if (index < L.facts.size()) {
        facts = L.facts[index];
    } else {
        facts.index = static_cast<uint16_t>(index);
        facts.methodCode = info->methodCode;
    }
    const bool afterExtraction = L.extracting.erase(index) > 0;
    if (status == SCAN_ENTRY) {
        if (L.budget) {
            std::string why = L.budget->Refuse(index, facts.unpackedSize);
            if (!why.empty()) {
                EntryOutcome out;
                out.status = STATUS_LIMIT;
                out.error = why;
                out.exitCode = EXIT_UNREAD;
                L.code.Raise(ReportEntry(options_.common, *L.summary, *L.chain, facts, out, {}, ""));
                return SCAN_SKIP;
            }
        }
        L.extracting.insert(index);
        return SCAN_EXTRACT;
    }
    if (status == SCAN_EXTRACTED) {
        Extracted(facts, info->filePath ? info->filePath : "");
        return SCAN_SKIP;
    }
    EntryOutcome out;
    out.status = STATUS_SCAN_FAILED;
    out.exitCode = EXIT_UNREAD;
    // The driver says only that it failed; `vldunarc test` names the cause.
    out.error = afterExtraction ? "extraction failed (vldunarc test names the cause)"
                                : "reading the entry's information failed";
    L.code.Raise(ReportEntry(options_.common, *L.summary, *L.chain, facts, out, {}, ""));
    return SCAN_SKIP;
}

int Scanner::Walk(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
                  Summary& summary)
{
    const CommonOptions& common = options_.common;
    Layer L{&chain, depth, {}, {}, {}, budget, &summary, {}};
    // The tool's own handle gives each entry its full path and method name; the driver's
    // callbacks carry neither. It reads by the scanner's rules, as the driver does, so that
    // the driver's entry numbers name the same entries.
    OpenedArchive opened;
    const int32_t st = opened.Open(file, false);
    // What the scanner misses: the entries that only the extended rules read.
    std::vector<EntryFacts> beyond;
    const bool extendedOpens = !common.strict && ExtendedOnly(file, st == 0 ? opened.archive.get() : nullptr, &beyond);
    if (st != 0)
        return ReportNotOpened(common, summary, chain, file, st, fromTree && !extendedOpens,
                               extendedOpens ? "the scanner's rules do not read this archive (`vldunarc test` reads it)" : "");
    if (depth == 0)
        ++summary.archives;
    ReportArchive(common, chain, opened.type, opened.count, "", true);
    for (uint16_t i = 0; i < opened.count; ++i) {
        EntryFacts f;
        f.index = i;
        opened.archive->Entry(i, opened.type, &f);
        L.facts.push_back(std::move(f));
    }

    // The driver makes its temporary file in the temporary directory; pointing that at the
    // private one keeps what it writes out of reach of other users and lets an interrupted
    // scan remove it.
    setenv("TMPDIR", dir_.c_str(), 1);
    layer_ = &L;
    ScanRequest request{};
    request.archivePath = file.c_str();
    request.callback = Scanner::Callback;
    request.userData = reinterpret_cast<uintptr_t>(this);
    int32_t result = ZipProcessFile(&request);
    layer_ = nullptr;
    if (userTmpdir_)
        setenv("TMPDIR", userTmpdir_->c_str(), 1);
    else
        unsetenv("TMPDIR");
    opened.archive.reset();
    if (result != ZPF_OK) {
        const char* name = ScanResultName(result);
        ErrorLine(ChainText(chain) + ": the scan driver ended with " + (*name ? name : std::to_string(result)));
        L.code.Raise(EXIT_TROUBLE);
    }
    for (const EntryFacts& f : beyond) {
        EntryOutcome out;
        out.status = STATUS_NOT_SCANNED;
        out.error = "the scanner's rules do not read this entry; `vldunarc test` reads it";
        out.exitCode = EXIT_UNREAD;
        L.code.Raise(ReportEntry(common, summary, chain, f, out, {}, ""));
    }
    if (common.json && !common.quiet)
        RecordResult(chain, result);
    if (budget)
        L.code.Raise(WalkNested(common, L.nested, *budget, summary, [&](const NestedFile& n) {
            return Walk(n.file, n.chain, n.depth, true, budget, summary);
        }));
    return L.code.Value();
}

int Scanner::TopLevel(const BatchItem& item, Summary& summary)
{
    WalkBudget budget(options_.limits, FileSize(item.path));
    return Walk(item.path, Chain{item.path}, 0, item.fromTree, options_.recursive ? &budget : nullptr, summary);
}

}  // namespace

int RunScan(const ScanOptions& options)
{
    std::optional<std::string> userTmpdir;
    if (const char* t = getenv("TMPDIR"))
        userTmpdir = t;
    std::unique_ptr<PrivateDir> dir;
    std::unique_ptr<Scanner> scanner;
    bool failed = false;
    auto finish = [&] {
        if (scanner)
            ZipCleanup();
        scanner.reset();
        dir.reset();
    };
    int code = RunBatch(options.common, true, [&](const BatchItem& item, Summary& summary) {
        if (!dir && !failed) {
            std::string error;
            dir = PrivateDir::Create(&error);
            if (!dir) {
                ErrorLine(error);
                failed = true;
            } else {
                ZipInit();
                scanner = std::make_unique<Scanner>(options, dir->Path(), userTmpdir);
            }
        }
        if (!scanner)
            return EXIT_TROUBLE;
        return scanner->TopLevel(item, summary);
    }, finish);
    finish();
    return code;
}
