// Batches: archives from the arguments and -r trees, run in this process or in -j workers
// whose output is printed in archive order, so that -j N prints what -j 1 prints.
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cleanup.h"
#include "output.h"
#include "records.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every regular file below dir, in name order, without following symbolic links.
bool WalkTree(const std::string& dir, std::vector<BatchItem>* items)
{
    std::error_code ec;
    // The first test looks at the name itself and the second follows it, so a symbolic link to a
    // directory is accepted as the root, though links below it are not walked.
    if (!fs::is_directory(fs::symlink_status(dir, ec)) && !fs::is_directory(dir, ec)) {
        ErrorLine(dir + ": not a directory" + (ec ? ": " + ec.message() : ""));
        return false;
    }
    std::vector<std::string> found;
    // Subdirectories that may not be read are passed over without a message instead of ending the
    // walk.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        ErrorLine(dir + ": " + ec.message());
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            ErrorLine(dir + ": " + ec.message());
            return false;
        }
        // is_regular_file follows links, so the second test is what drops a link to a regular
        // file.
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            found.push_back(it->path().string());
    }
    // The file system gives names in no fixed order; sorting makes runs repeatable. Whole paths
    // are compared by byte, so "a-b/x" comes before "a/x", since '-' (0x2D) is below '/' (0x2F).
    std::sort(found.begin(), found.end());
    for (std::string& f : found)
        items->push_back({std::move(f), true, dir});
    return true;
}

// The progress line on stderr: shown only on a terminal, for batches, after a short delay.
class BatchProgress {
public:
    BatchProgress(size_t total, bool enabled) : total_(total), enabled_(enabled && total > 1 && isatty(STDERR_FILENO) == 1)
    {
        start_ = Clock::now();
        // The hooks capture this object's address, so the destructor has to take them out again.
        if (enabled_)
            OutSetProgressHooks([this] { Clear(); }, [this] { Redraw(); });
    }
    ~BatchProgress()
    {
        Clear();
        OutSetProgressHooks(nullptr, nullptr);
    }
    void Update(size_t done, const Summary& s)
    {
        if (!enabled_)
            return;
        auto now = Clock::now();
        // Nothing is shown in the first half second, and after that the line changes at most every
        // 100 ms.
        if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        uint64_t failed = 0;
        for (const auto& [name, n] : s.failed)
            failed += n;
        // The carriage return overwrites the previous line in place, and the closing escape erases
        // what a longer one left at its right.
        line_ = "\r[" + std::to_string(done) + "/" + std::to_string(total_) + "] archives, " +
                std::to_string(s.entries) + " entries, " + std::to_string(failed) + " failed\033[K";
        Redraw();
    }
    void Redraw()
    {
        // The line is empty until Update first builds it. shown_ records whether anything was
        // written, so that Clear sends no escape codes without need.
        if (!line_.empty())
            shown_ = write(STDERR_FILENO, line_.data(), line_.size()) > 0;
    }
    void Clear()
    {
        if (!shown_)
            return;
        static const char CLEAR[] = "\r\033[K";
        if (write(STDERR_FILENO, CLEAR, sizeof CLEAR - 1) < 0) {
            // A terminal that went away needs no clearing.
        }
        shown_ = false;
    }

private:
    size_t total_;
    bool enabled_;
    bool shown_ = false;
    std::string line_;
    Clock::time_point start_, last_;
};

void PrintSummary(const CommonOptions& options, const Summary& s, double seconds, int code)
{
    // JSON is tested before quiet, so with both set the summary record is still written.
    if (options.json) {
        RecordSummary(s.ToJson(), seconds, code);
        return;
    }
    if (options.quiet)
        return;
    // The failures are kept by status name: counts of 2 for A and 1 for B make failed 3 and
    // byStatus "A 2, B 1".
    uint64_t failed = 0;
    std::string byStatus;
    for (const auto& [name, n] : s.failed) {
        failed += n;
        byStatus += (byStatus.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
    std::string line = std::to_string(s.archives) + (s.archives == 1 ? " archive, " : " archives, ") +
                       std::to_string(s.entries) + (s.entries == 1 ? " entry: " : " entries: ") +
                       std::to_string(s.ok) + " ok, " + (s.unchecked ? std::to_string(s.unchecked) + " unchecked, " : "") +
                       std::to_string(failed) + " failed";
    if (!byStatus.empty())
        line += " (" + byStatus + ")";
    if (s.finds)
        line += ", " + std::to_string(s.finds) + (s.finds == 1 ? " find" : " finds") + " in " +
                std::to_string(s.findArchives) + (s.findArchives == 1 ? " file" : " files");
    if (s.notWalked)
        line += "; " + std::to_string(s.notWalked) + (s.notWalked == 1 ? " nested archive" : " nested archives") +
                " not walked (LIMIT)";
    if (s.wholeFiles)
        line += "; " + std::to_string(s.wholeFiles) + (s.wholeFiles == 1 ? " file" : " files") + " scanned whole";
    if (s.notOpened)
        line += "; " + std::to_string(s.notOpened) + " not opened";
    if (s.skipped)
        line += "; " + std::to_string(s.skipped) + " other files skipped";
    if (s.programs)
        line += " (" + std::to_string(s.programs) + (s.programs == 1 ? " DOS program" : " DOS programs") +
                " without an archive)";
    // A 64-bit count has at most 20 digits, which leaves ample room in 96 bytes for the fixed
    // words and the duration.
    char tail[96];
    snprintf(tail, sizeof tail, "; %llu bytes in %.2f s\n", static_cast<unsigned long long>(s.bytes), seconds);
    OutText("Summary: " + line + tail);
}

// One worker's results, one JSON line per archive, read by the parent.
struct Worker {
    // Stays -1 when the worker was not started, and Reap then skips it.
    pid_t pid = -1;
    // The parent's read end of the pipe; -1 before the start and again once the pipe has ended.
    int fd = -1;
    // Bytes received but not yet ended by a newline; one record may take several reads.
    std::string buffer;
    std::vector<size_t> items;  // indexes it handles, in order
    // Results received so far. As they come in the order of items, it is also the position in
    // items of the first unfinished archive.
    size_t reported = 0;
};

// A pipe may take only part of the data, so the loop goes on from off until all is written. An
// interrupted write is repeated; any other failure gives false.
bool WriteAll(int fd, const std::string& data)
{
    for (size_t off = 0; off < data.size();) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void RunWorker(int fd, const std::vector<BatchItem>& items, const std::vector<size_t>& mine,
                            const ArchiveFunction& fn, const std::function<void()>& workerExit)
{
    // Capture starts before the first archive, so that its output travels in the record and the
    // parent can print it in its turn.
    OutStartCapture();
    int status = 0;
    for (size_t index : mine) {
        Summary s;
        int code = fn(items[index], s);
        nlohmann::json j = {{"i", index}, {"code", code}, {"out", OutTakeStdout()},
                            {"err", OutTakeStderr()}, {"summary", s.ToJson()}};
        // Without indentation the dump is a single line, and newlines inside strings are escaped,
        // so the added newline marks the end of the record. Bytes that are not valid UTF-8 are
        // replaced, where the default handler would throw.
        if (!WriteAll(fd, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
            status = EXIT_TROUBLE;
            break;
        }
    }
    close(fd);
    if (workerExit)
        workerExit();
    // Exit without running the destructors of what the parent owns.
    std::fflush(stdout);
    _exit(status);
}

}  // namespace

// Used both for archives done in this process and for workers' records. A new counter has to be
// added here, in ToJson and in FromJson, or it is lost on one of the two ways.
void Summary::Add(const Summary& o)
{
    archives += o.archives;
    notOpened += o.notOpened;
    skipped += o.skipped;
    programs += o.programs;
    notWalked += o.notWalked;
    entries += o.entries;
    ok += o.ok;
    unchecked += o.unchecked;
    finds += o.finds;
    findArchives += o.findArchives;
    wholeFiles += o.wholeFiles;
    bytes += o.bytes;
    for (const auto& [name, n] : o.failed)
        failed[name] += n;
}

nlohmann::json Summary::ToJson() const
{
    nlohmann::json f = nlohmann::json::object();
    for (const auto& [name, n] : failed)
        f[name] = n;
    return {{"archives", archives}, {"notOpened", notOpened}, {"skipped", skipped}, {"programs", programs},
            {"notWalked", notWalked}, {"entries", entries}, {"ok", ok}, {"unchecked", unchecked}, {"failed", f},
            {"finds", finds}, {"findArchives", findArchives}, {"wholeFiles", wholeFiles}, {"bytes", bytes}};
}

// A missing counter reads as 0, and the type of that default makes value() return an unsigned
// 64-bit number.
Summary Summary::FromJson(const nlohmann::json& j)
{
    Summary s;
    s.archives = j.value("archives", 0ull);
    s.notOpened = j.value("notOpened", 0ull);
    s.skipped = j.value("skipped", 0ull);
    s.programs = j.value("programs", 0ull);
    s.notWalked = j.value("notWalked", 0ull);
    s.entries = j.value("entries", 0ull);
    s.ok = j.value("ok", 0ull);
    s.unchecked = j.value("unchecked", 0ull);
    s.finds = j.value("finds", 0ull);
    s.findArchives = j.value("findArchives", 0ull);
    s.wholeFiles = j.value("wholeFiles", 0ull);
    s.bytes = j.value("bytes", 0ull);
    // operator[] on a const object needs the key to exist, hence the test first.
    if (j.contains("failed"))
        for (const auto& [name, n] : j["failed"].items())
            s.failed[name] = n.get<uint64_t>();
    return s;
}

namespace {

// The archives named, then every regular file of each -r tree.
std::vector<BatchItem> BatchItems(const CommonOptions& options, ExitCode& code)
{
    std::vector<BatchItem> items;
    for (const std::string& a : options.archives)
        items.push_back({a, false, ""});
    // A tree that fails raises the exit code but does not stop the others; WalkTree adds its items
    // only at its end, so a failed tree adds none. Duplicates are kept: a file named twice is done
    // twice.
    for (const std::string& t : options.trees)
        if (!WalkTree(t, &items))
            code.Raise(EXIT_TROUBLE);
    return items;
}

unsigned JobCount(const CommonOptions& options, bool parallel, size_t itemCount)
{
    // Zero jobs means one per available core. The result is then capped at 256 and at the number
    // of items: 8 jobs for 3 archives give 3. It is at least 1 even with no items, and WorkerBatch
    // divides by it.
    unsigned jobs = options.jobs ? options.jobs : CoresAvailable();
    jobs = std::min(jobs, 256u);
    if (!parallel || itemCount < 2)
        jobs = 1;
    return static_cast<unsigned>(std::min<size_t>(jobs, itemCount ? itemCount : 1));
}

// Worker processes, each doing every jobs-th archive; their results are printed in archive order.
class WorkerBatch {
public:
    WorkerBatch(const std::vector<BatchItem>& items, unsigned jobs, const ArchiveFunction& fn,
                const std::function<void()>& workerExit, Summary& total, ExitCode& code, BatchProgress& progress)
        : items_(items), workers_(jobs), fn_(fn), workerExit_(workerExit), total_(total), code_(code), progress_(progress)
    {
        // The workers make their private directories inside one of the parent's, which the
        // parent removes whole: a worker killed outright (SIGKILL) leaves nothing behind.
        std::string error;
        root_ = PrivateDir::Create(&error);
        // Round robin: worker k takes archives k, k + jobs, ...; results come back in order per worker.
        for (size_t i = 0; i < items.size(); ++i)
            workers_[i % jobs].items.push_back(i);
    }
    void Run()
    {
        Start();
        while (PollOnce())
            PrintReady();
        // The workers are waited for only after the pipes are drained, as one blocked on a full
        // pipe would never exit.
        Reap();
        // Results of archives after one a worker never finished are printed in order too.
        for (auto& [index, j] : results_)
            Print(j);
        // Only now has every started worker ended, so none still uses the directory.
        root_.reset();
    }

private:
    void Start();
    bool PollOnce();    // false once every worker's pipe is closed
    void ReadFrom(Worker& w);
    void PrintReady();
    void Print(const nlohmann::json& j);
    void Reap();

    // The references are not owned; what they name must outlive Run.
    const std::vector<BatchItem>& items_;
    std::vector<Worker> workers_;
    const ArchiveFunction& fn_;
    const std::function<void()>& workerExit_;
    Summary& total_;
    ExitCode& code_;
    BatchProgress& progress_;
    // Results that arrived before their turn, by item index; the map's order also serves the
    // leftovers in Run.
    std::map<size_t, nlohmann::json> results_;
    // The index of the next archive to print; all before it have been printed.
    size_t next_ = 0;
    std::unique_ptr<PrivateDir> root_;
};

void WorkerBatch::Start()
{
    // A fork copies unwritten output buffers, and the worker's own flush before its exit would
    // print that text a second time.
    std::cout.flush();
    std::fflush(stdout);
    for (Worker& w : workers_) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ErrorLine(std::string("cannot start a worker: ") + strerror(errno));
            code_.Raise(EXIT_TROUBLE);
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Copies of earlier workers' read ends are closed too: while one stayed open, a write
            // to that pipe would not fail even with the parent gone.
            for (Worker& other : workers_)
                if (other.fd >= 0)
                    close(other.fd);
            CleanupForgetChildren();
            if (root_) {
                CleanupForgetDir();
                // Set after the fork, so the parent's own environment is unchanged. Without a
                // root_ the worker keeps the inherited TMPDIR.
                setenv("TMPDIR", root_->Path().c_str(), 1);
            }
            RunWorker(fds[1], items_, w.items, fn_, workerExit_);
        }
        // While the parent held a write end, the pipe would never report its end and PollOnce
        // would go on waiting. Closing it here also keeps it out of the workers forked later.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            ErrorLine(std::string("cannot start a worker: ") + strerror(errno));
            code_.Raise(EXIT_TROUBLE);
            return;
        }
        w.pid = pid;
        w.fd = fds[0];
        CleanupAddChild(pid);
    }
}

bool WorkerBatch::PollOnce()
{
    std::vector<pollfd> polls;
    for (Worker& w : workers_)
        if (w.fd >= 0)
            polls.push_back({w.fd, POLLIN, 0});
    if (polls.empty())
        return false;
    // Waits without a time limit. An interrupted wait returns true so that Run polls again;
    // another error ends the loop.
    if (poll(polls.data(), polls.size(), -1) < 0)
        return errno == EINTR;
    for (Worker& w : workers_) {
        bool ready = false;
        // Any event counts, not just POLLIN: a hang-up without data must reach ReadFrom too, whose
        // read of 0 bytes closes the pipe.
        for (const pollfd& p : polls)
            ready |= w.fd >= 0 && p.fd == w.fd && p.revents != 0;
        if (ready)
            ReadFrom(w);
    }
    return true;
}

void WorkerBatch::ReadFrom(Worker& w)
{
    char buf[65536];
    // One read per poll cannot block, since poll has just reported the pipe, and it gives each
    // ready worker its turn.
    ssize_t n = read(w.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close(w.fd);
        w.fd = -1;
        return;
    }
    w.buffer.append(buf, static_cast<size_t>(n));
    // One read may bring several records or a part of one; an unfinished tail stays in the buffer
    // for the next read.
    for (size_t nl; (nl = w.buffer.find('\n')) != std::string::npos;) {
        nlohmann::json j = nlohmann::json::parse(w.buffer.substr(0, nl), nullptr, false);
        w.buffer.erase(0, nl + 1);
        if (j.is_discarded() || !j.contains("i"))
            continue;
        ++w.reported;
        // The index is taken out before j is moved into the map.
        size_t index = j["i"].get<size_t>();
        results_[index] = std::move(j);
    }
}

void WorkerBatch::PrintReady()
{
    // If results 1 and 3 arrive first, nothing is printed; when 0 comes, 0 and 1 are printed,
    // next_ becomes 2, and 3 waits on.
    while (results_.count(next_)) {
        Print(results_[next_]);
        results_.erase(next_);
        ++next_;
        progress_.Update(next_, total_);
    }
}

void WorkerBatch::Print(const nlohmann::json& j)
{
    OutText(j["out"].get<std::string>());
    OutRawStderr(j["err"].get<std::string>());
    code_.Raise(j["code"].get<int>());
    total_.Add(Summary::FromJson(j["summary"]));
}

void WorkerBatch::Reap()
{
    for (Worker& w : workers_) {
        if (w.pid < 0)
            continue;
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once waited for, the process number may be given to another process, so it must not stay
        // registered.
        CleanupRemoveChild(w.pid);
        // For items 1, 4 and 7 with one result reported, the message names archive 4 and says that
        // 1 more was not done.
        if (w.reported < w.items.size()) {
            std::string how = WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "ended early";
            ErrorLine(items_[w.items[w.reported]].path + ": the worker process " + how + "; this archive and " +
                      std::to_string(w.items.size() - w.reported - 1) + " more were not done");
            code_.Raise(EXIT_TROUBLE);
        }
    }
}

}  // namespace

int RunBatch(const CommonOptions& options, bool parallel, const ArchiveFunction& fn,
             const std::function<void()>& workerExit)
{
    // The clock starts before the trees are walked, so the reported time includes the search.
    const auto start = Clock::now();
    ExitCode code;
    const std::vector<BatchItem> items = BatchItems(options, code);
    const unsigned jobs = JobCount(options, parallel, items.size());
    Summary total;
    {
        // The inner block ends the progress display, and with it the line and its hooks, before
        // the summary is printed.
        BatchProgress progress(items.size(), !options.quiet);
        // A single job runs in this process, without a fork or capture, and workerExit is not
        // called.
        if (jobs == 1) {
            for (size_t i = 0; i < items.size(); ++i) {
                Summary s;
                code.Raise(fn(items[i], s));
                total.Add(s);
                progress.Update(i + 1, total);
            }
        } else {
            WorkerBatch(items, jobs, fn, workerExit, total, code, progress).Run();
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PrintSummary(options, total, seconds, code.Value());
    return code.Value();
}

unsigned CoresAvailable()
{
    static const unsigned cores = [] {
        cpu_set_t set;
        // Counts the processors this process may run on, not those of the machine: bound to 2 of
        // 16, it gives 2.
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
        // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return cores;
}
