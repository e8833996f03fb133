// vldunarc extract: entries into files below a destination directory.
//
// Every path is made by the tool alone (safe_path.h); the library only hands over the bytes.
// Each directory is opened relative to the one before it without following symbolic links,
// so an entry never lands outside the destination through a link planted inside it. A file
// is written unnamed (O_TMPFILE) and linked into place only when complete, so a failed or
// interrupted extraction leaves nothing; where the file system has no unnamed files, a hidden
// name is used and removed on any failure or terminating signal. A name already taken gets a
// numbered suffix ("NAME-1.TXT"), or with -n the entry is skipped; --overwrite replaces it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fnmatch.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "archive.h"
#include "batch.h"
#include "cleanup.h"
#include "commands.h"
#include "entry_read.h"
#include "files.h"
#include "names.h"
#include "passwords.h"
#include "progress.h"
#include "report.h"
#include "safe_path.h"
#include "text.h"

namespace {

// The mask can only be read by setting a new one, so it is set to 0 and put back at once. Files
// made between the two calls would get no mask, so this belongs where nothing else is creating
// files; the Extractor constructor calls it before the batch starts.
mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Owns one descriptor, with -1 for none. Declaring the move operations removes the copy
// operations, so a descriptor has one owner and is closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        // Without this test a move onto itself would close the descriptor and lose it.
        if (this != &o) {
            Reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Joins the first count components, stopping at the end of the list: {"A", "B", "C"} with 2 gives
// "A/B". The text is for messages and reports; OpenDirs opens the components themselves.
std::string Joined(const std::vector<std::string>& dirs, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count && i < dirs.size(); ++i)
        out += (out.empty() ? "" : "/") + dirs[i];
    return out;
}

// "NAME.TXT" -> "NAME-3.TXT"; a leading dot is part of the stem.
std::string Numbered(const std::string& name, unsigned n)
{
    // The last dot decides, so "A.TAR.GZ" with 1 becomes "A.TAR-1.GZ". Without a dot, or with only
    // a leading one, the number goes at the end: ".profile" with 2 becomes ".profile-2".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// An unnamed file gets its name through /proc/self/fd, so where that cannot be reached Entry must
// start with a hidden name instead. The answer is looked up once and kept for the process.
bool ProcFdWorks()
{
    static int works = -1;
    if (works < 0)
        works = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    return works == 1;
}

// DOS date and time (local time) as a time_t; 0 when they make no date.
time_t DosToTime(uint16_t date, uint16_t time)
{
    // The year counts from 1980 and seconds are stored halved. Date 0x5821 splits into 44, 1 and
    // 1, which is 1 January 2024; time 0x6C2F splits into 13, 33 and 15, which is 13:33:30.
    struct tm tm = {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // A negative value makes mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    // mktime would not reject a month or day of 0 but carry it into the month before, so these are
    // caught first.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0)
        return 0;
    time_t t = mktime(&tm);
    return t == static_cast<time_t>(-1) ? 0 : t;
}

struct PendingFile;

// When the entry was last changed: the UTC time of a ZIP extra field, else its DOS date and time.
time_t EntryTime(const EntryFacts& facts)
{
    if (facts.mtime >= 0)
        return static_cast<time_t>(facts.mtime);
    return DosToTime(facts.dosDate, facts.dosTime);
}

class Extractor {
public:
    Extractor(const ExtractOptions& options, int destFd)
        : options_(options), destFd_(destFd), baseFd_(destFd), base_(options.dir), passwords_(options.password),
          mode_(0666 & ~CurrentUmask()) {}

    // The directory of the next archive's entries; false (reported) when it cannot be made.
    bool BeginArchive(const BatchItem& item, std::string* error);
    int Entry(const Archive& archive, const Chain& chain, const EntryFacts& facts, Summary& summary);
    // Directories get their stored dates once nothing more is written into them.
    void EndArchive();

private:
    // Opens dirs below the destination one by one, making those missing; never follows a link.
    Fd OpenDirs(const std::vector<std::string>& dirs, std::string* refusal, std::string* error);
    int Report(Summary& summary, const Chain& chain, const EntryFacts& facts, const char* status,
               const std::string& error, int exitCode);
    int File(const Archive& archive, const Chain& chain, const EntryFacts& facts, int dirFd,
             const std::string& shownDir, const SafePath& safe, Summary& summary);
    bool OpenOutput(int dirFd, PendingFile* file);
    std::string Place(PendingFile& file, const std::string& name, bool exists, int* err);

    int ToStdout(const Archive& archive, const Chain& chain, const EntryFacts& facts, Summary& summary);
    int Failed(const Chain& chain, const EntryFacts& facts, int32_t status, const HashSink& sink, PendingFile& file,
               const std::string& shownDir, const std::string& name, bool exists, Summary& summary);

    const ExtractOptions& options_;
    int destFd_;
    Fd archiveDir_;          // the archive's own folder, when each archive gets one
    int baseFd_;             // where the archive's entries go
    std::string base_;       // that directory as shown
    std::set<std::string> folders_;  // folders given to archives in this run
    std::vector<std::pair<std::vector<std::string>, time_t>> dirTimes_;
    PasswordSource passwords_;
    ProgressBar bar_;
    // Permissions for new files: a umask of 022 gives 0644. The mask is already taken out because
    // fchmod, used for read-only entries, does not apply it.
    mode_t mode_;
};

Fd Extractor::OpenDirs(const std::vector<std::string>& dirs, std::string* refusal, std::string* error)
{
    Fd cur(dup(baseFd_));
    for (size_t i = 0; i < dirs.size(); ++i) {
        int fd = openat(cur.fd, dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (mkdirat(cur.fd, dirs[i].c_str(), 0777) != 0 && errno != EEXIST) {
                *error = "cannot make directory " + Joined(dirs, i + 1) + ": " + strerror(errno);
                return Fd();
            }
            fd = openat(cur.fd, dirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            int err = errno;
            struct stat st;
            if (fstatat(cur.fd, dirs[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                *refusal = "the path passes through the symbolic link " + Joined(dirs, i + 1) + ", not extracted";
            else if (err == ENOTDIR)
                *refusal = Joined(dirs, i + 1) + " exists and is not a directory, not extracted";
            else
                *error = "cannot open directory " + Joined(dirs, i + 1) + ": " + strerror(err);
            return Fd();
        }
        cur = Fd(fd);
    }
    return cur;
}

// Shortcut for outcomes decided by the tool itself, with no library status, extra fields or tail
// to pass on.
int Extractor::Report(Summary& summary, const Chain& chain, const EntryFacts& facts, const char* status,
                      const std::string& error, int exitCode)
{
    EntryOutcome out;
    out.status = status;
    out.error = error;
    out.exitCode = exitCode;
    return ReportEntry(options_.common, summary, chain, facts, out, {}, "");
}

// Where one file is being written: an unnamed file, or one under a hidden name, in dirFd.
struct PendingFile {
    int dirFd = -1;
    Fd out;
    std::string hidden;  // empty for an unnamed file

    void DropHidden()
    {
        if (!hidden.empty()) {
            unlinkat(dirFd, hidden.c_str(), 0);
            CleanupClearPendingFile();
            hidden.clear();
        }
    }
    int LinkAs(const std::string& name) const
    {
        if (!hidden.empty())
            return linkat(dirFd, hidden.c_str(), dirFd, name.c_str(), 0);
        const std::string procPath = "/proc/self/fd/" + std::to_string(out.fd);
        return linkat(AT_FDCWD, procPath.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
    }
};

std::string HiddenName()
{
    char name[32];
    snprintf(name, sizeof name, ".vldunarc-%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    return name;
}

int Extractor::Entry(const Archive& archive, const Chain& chain, const EntryFacts& facts, Summary& summary)
{
    const CommonOptions& common = options_.common;
    const bool isDir = facts.IsDirectory();
    if (options_.toStdout)
        return isDir ? EXIT_OK : ToStdout(archive, chain, facts, summary);
    if (isDir && options_.flat)
        return ReportEntry(common, summary, chain, facts, EntryOutcome{}, {}, "");
    SafePath safe = MakeSafePath(facts.storedPathText, facts.nameText, isDir);
    if (!safe.refusal.empty())
        return Report(summary, chain, facts, STATUS_REFUSED, safe.refusal + ", not extracted", EXIT_UNREAD);
    if (options_.flat)
        safe.dirs.clear();
    std::string refusal, error;
    Fd dir = OpenDirs(safe.dirs, &refusal, &error);
    if (!refusal.empty())
        return Report(summary, chain, facts, STATUS_REFUSED, refusal, EXIT_UNREAD);
    if (dir.fd < 0)
        return Report(summary, chain, facts, STATUS_WRITE, error, EXIT_UNREAD);
    const std::string shownDir = base_ + (safe.dirs.empty() ? "" : "/" + Joined(safe.dirs, safe.dirs.size()));
    if (isDir) {
        if (time_t t = EntryTime(facts))
            dirTimes_.push_back({safe.dirs, t});
        nlohmann::json extra = {{"written", shownDir}};
        return ReportEntry(common, summary, chain, facts, EntryOutcome{}, extra, "");
    }
    return File(archive, chain, facts, dir.fd, shownDir, safe, summary);
}

int Extractor::File(const Archive& archive, const Chain& chain, const EntryFacts& facts, int dirFd,
                    const std::string& shownDir, const SafePath& safe, Summary& summary)
{
    struct stat st;
    const bool exists = fstatat(dirFd, safe.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && options_.noClobber) {
        EntryOutcome out;
        out.status = STATUS_SKIPPED;
        out.error = shownDir + "/" + safe.name + " exists, skipped (-n)";
        return ReportEntry(options_.common, summary, chain, facts, out, {}, "");
    }
    if (exists && S_ISDIR(st.st_mode) && options_.overwrite)
        return Report(summary, chain, facts, STATUS_WRITE, shownDir + "/" + safe.name + " is a directory, not replaced",
                      EXIT_UNREAD);
    PendingFile file;
    if (!OpenOutput(dirFd, &file))
        return Report(summary, chain, facts, STATUS_WRITE, "cannot make a file in " + shownDir + ": " + strerror(errno),
                      EXIT_UNREAD);

    HashSink sink;
    sink.Tee(file.out.fd);
    bar_.Begin(facts.path);
    int32_t status = passwords_.Run(ChainText(chain), facts.path, facts.encrypted, [&](const char* pw) {
        if (lseek(file.out.fd, 0, SEEK_SET) != 0 || ftruncate(file.out.fd, 0) != 0)
            return -1;
        return EntryReadInto(archive, facts.index, pw, sink);
    });
    bar_.End();
    if (status != 0)
        return Failed(chain, facts, status, sink, file, shownDir, safe.name, exists, summary);
    if (time_t t = EntryTime(facts)) {
        struct timespec times[2] = {{t, 0}, {t, 0}};
        futimens(file.out.fd, times);
    }
    if (facts.attributes & VLD_ATTR_READONLY)
        fchmod(file.out.fd, mode_ & ~0222u);

    int err = 0;
    std::string placed = Place(file, safe.name, exists, &err);
    file.DropHidden();
    if (placed.empty())
        return Report(summary, chain, facts, STATUS_WRITE,
                      "cannot write " + shownDir + "/" + safe.name + ": " + strerror(err ? err : EEXIST), EXIT_UNREAD);

    summary.bytes += sink.Count();
    std::string written = shownDir + "/" + placed;
    std::string tail = ": " + TerminalSafe(written);
    nlohmann::json extra = {{"written", written}, {"sha256", sink.Hex()}};
    EntryOutcome outcome;
    // Data whose format carries no check value is only known to have the right size.
    if (!facts.checked)
        outcome.status = STATUS_UNCHECKED;
    if (uint32_t trailing = EntryTrailing(archive, facts.index)) {
        extra["trailing"] = trailing;
        tail += " (" + std::to_string(trailing) + " trailing bytes past the declared size left out)";
    }
    if (placed != safe.name) {
        tail += " (" + TerminalSafe(safe.name) + " exists)";
        extra["renamed"] = true;
    }
    if (safe.changed) {
        tail += " (the stored name cannot be a file name here; characters replaced by _)";
        extra["substituted"] = true;
    }
    return ReportEntry(options_.common, summary, chain, facts, outcome, extra, tail);
}

// A failed entry leaves nothing, unless asked to keep what it decoded (as unzip does).
int Extractor::Failed(const Chain& chain, const EntryFacts& facts, int32_t status, const HashSink& sink,
                      PendingFile& file, const std::string& shownDir, const std::string& name, bool exists,
                      Summary& summary)
{
    EntryOutcome o = LibraryOutcome(status, facts);
    nlohmann::json extra = nlohmann::json::object();
    if (sink.TeeErrno()) {
        o.error = std::string("cannot write ") + shownDir + "/" + name + ": " + strerror(sink.TeeErrno());
    } else if (options_.keepDamaged && sink.Count() > 0) {
        int err = 0;
        std::string placed = Place(file, name, exists, &err);
        if (!placed.empty()) {
            o.error += "; what was decoded is kept as " + shownDir + "/" + placed + " (--keep-damaged)";
            extra["written"] = shownDir + "/" + placed;
            extra["damaged"] = true;
        }
    }
    file.DropHidden();
    return ReportEntry(options_.common, summary, chain, facts, o, extra, "");
}

// -p: the entry's bytes to stdout, in archive order; nothing is written to disk.
int Extractor::ToStdout(const Archive& archive, const Chain& chain, const EntryFacts& facts, Summary& summary)
{
    HashSink sink(UINT64_MAX, false);
    sink.Tee(STDOUT_FILENO);
    int32_t status = passwords_.Run(ChainText(chain), facts.path, facts.encrypted, [&](const char* pw) {
        return EntryReadInto(archive, facts.index, pw, sink);
    });
    EntryOutcome o = LibraryOutcome(status, facts);
    if (status == 0)
        summary.bytes += sink.Count();
    else if (sink.TeeErrno())
        o.error = std::string("cannot write to standard output: ") + strerror(sink.TeeErrno());
    return ReportEntry(options_.common, summary, chain, facts, o, {}, "");
}

bool Extractor::BeginArchive(const BatchItem& item, std::string* error)
{
    dirTimes_.clear();
    baseFd_ = destFd_;
    base_ = options_.dir;
    archiveDir_.Reset();
    if (!options_.oneFolderEach || options_.toStdout)
        return true;
    // DIR/<the tree's subdirectory>/<the archive's name without its extension>, numbered when
    // an earlier archive of this run took the name.
    std::vector<std::string> dirs;
    std::filesystem::path rel = item.fromTree ? std::filesystem::path(item.path).lexically_relative(item.tree)
                                              : std::filesystem::path(item.path).filename();
    for (const auto& part : rel.parent_path())
        if (part != "." && part != ".." && !part.empty())
            dirs.push_back(SafeComponent(part.string()).text);
    std::string stem = rel.stem().string();
    if (stem.empty() || stem == "." || stem == "..")
        stem = rel.filename().string() + "_";
    stem = SafeComponent(stem).text;
    std::string folder = stem;
    for (unsigned n = 1; folders_.count(Joined(dirs, dirs.size()) + "/" + folder); ++n)
        folder = stem + "-" + std::to_string(n);
    dirs.push_back(folder);
    folders_.insert(Joined(dirs, dirs.size() - 1) + "/" + folder);
    baseFd_ = destFd_;
    std::string refusal;
    archiveDir_ = OpenDirs(dirs, &refusal, error);
    if (archiveDir_.fd < 0) {
        if (!refusal.empty())
            *error = refusal;
        return false;
    }
    baseFd_ = archiveDir_.fd;
    base_ = options_.dir + "/" + Joined(dirs, dirs.size());
    return true;
}

void Extractor::EndArchive()
{
    // Deepest first would not matter: setting a directory's times does not touch its parent's.
    for (const auto& [dirs, t] : dirTimes_) {
        std::string refusal, error;
        Fd dir = OpenDirs(dirs, &refusal, &error);
        if (dir.fd >= 0) {
            struct timespec times[2] = {{t, 0}, {t, 0}};
            futimens(dir.fd, times);
        }
    }
    dirTimes_.clear();
}

bool Extractor::OpenOutput(int dirFd, PendingFile* file)
{
    file->dirFd = dirFd;
    int fd = ProcFdWorks() ? openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_) : -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        file->hidden = HiddenName();
        fd = openat(dirFd, file->hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
        if (fd < 0)
            file->hidden.clear();
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    if (!file->hidden.empty())
        CleanupSetPendingFile(dirFd, file->hidden);
    file->out = Fd(fd);
    return true;
}

// Links the complete file into place under the first free name, or over name with
// --overwrite; the name it got, or empty with the reason in *err.
std::string Extractor::Place(PendingFile& file, const std::string& name, bool exists, int* err)
{
    if (!(exists && options_.overwrite)) {
        for (unsigned n = 0; n < 10000; ++n) {
            std::string candidate = n == 0 ? name : Numbered(name, n);
            if (file.LinkAs(candidate) == 0)
                return candidate;
            if (errno != EEXIST) {
                *err = errno;
                break;
            }
        }
        return "";
    }
    // An unnamed file cannot replace a name: it gets a hidden one first.
    for (int attempt = 0; attempt < 100 && file.hidden.empty(); ++attempt) {
        std::string hidden = HiddenName();
        CleanupSetPendingFile(file.dirFd, hidden);
        if (file.LinkAs(hidden) == 0) {
            file.hidden = hidden;
            break;
        }
        CleanupClearPendingFile();
        if (errno != EEXIST)
            break;
    }
    if (!file.hidden.empty() && renameat(file.dirFd, file.hidden.c_str(), file.dirFd, name.c_str()) == 0) {
        CleanupClearPendingFile();
        file.hidden.clear();
        return name;
    }
    *err = errno;
    return "";
}

// A path as typed, as shown or as its raw bytes ('/' or '\\', any case), or a wildcard
// pattern (*, ?, [...]) over it, as unzip takes them; '*' also matches '/'.
bool EntryMatches(const EntryFacts& e, const std::string& pattern)
{
    if (PathsMatch(e.path, pattern) || PathsMatch(e.rawPath, pattern) || TerminalSafe(e.path) == pattern)
        return true;
    if (pattern.find_first_of("*?[") == std::string::npos)
        return false;
    std::string p = pattern;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    for (const std::string& candidate : {e.path, e.rawPath, TerminalSafe(e.path)})
        if (fnmatch(p.c_str(), candidate.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

int ExtractArchive(const ExtractOptions& options, Extractor& extractor, const BatchItem& item, Summary& summary)
{
    const CommonOptions& common = options.common;
    const std::string& path = item.path;
    const Chain chain{path};
    OpenedArchive opened;
    if (int32_t st = opened.Open(path, !common.strict); st != 0)
        return ReportNotOpened(common, summary, chain, path, st, item.fromTree);
    Archive& archive = *opened.archive;
    const uint32_t type = opened.type;
    const uint16_t count = opened.count;
    ++summary.archives;
    ReportArchive(common, chain, type, count, "", true);

    ExitCode code;
    std::vector<EntryFacts> entries;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts facts;
        facts.index = i;
        if (int32_t est = archive.Entry(i, type, &facts); est != 0) {
            code.Raise(ReportEntry(common, summary, chain, facts, LibraryOutcome(est, facts), {}, ""));
            continue;
        }
        entries.push_back(std::move(facts));
    }
    std::set<uint16_t> wanted;
    if (options.entries.empty())
        for (const EntryFacts& e : entries)
            wanted.insert(e.index);
    for (const std::string& name : options.entries) {
        bool found = false;
        for (const EntryFacts& e : entries) {
            if (EntryMatches(e, name)) {
                wanted.insert(e.index);
                found = true;
            }
        }
        if (!found) {
            ErrorLine(path + ": " + name + ": no such entry");
            code.Raise(EXIT_TROUBLE);
        }
    }
    for (const EntryFacts& e : entries)
        for (const std::string& pattern : options.excludes)
            if (EntryMatches(e, pattern))
                wanted.erase(e.index);
    std::string error;
    if (!extractor.BeginArchive(item, &error)) {
        ErrorLine(path + ": " + error);
        return EXIT_TROUBLE;
    }
    for (const EntryFacts& e : entries)
        if (wanted.count(e.index))
            code.Raise(extractor.Entry(archive, chain, e, summary));
    extractor.EndArchive();
    if (int32_t cst = archive.Close(); cst != 0) {
        ErrorLine(path + ": closing the archive failed: " + StatusMeaning(cst));
        code.Raise(EXIT_TROUBLE);
    }
    return code.Value();
}

}  // namespace

int RunExtract(const ExtractOptions& optionsIn)
{
    ExtractOptions options = optionsIn;
    while (options.dir.size() > 1 && options.dir.back() == '/')
        options.dir.pop_back();
    if (options.dir.empty())
        options.dir = ".";
    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    int destFd = open(options.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        ErrorLine("cannot open the destination " + options.dir + ": " + (ec ? ec.message() : strerror(errno)));
        return EXIT_TROUBLE;
    }
    srandom(static_cast<unsigned>(getpid() ^ time(nullptr)));
    // Many archives: each gets a folder of its own, so that no archive's names take another's.
    options.oneFolderEach = options.common.archives.size() + options.common.trees.size() > 1 || !options.common.trees.empty();
    if (options.toStdout)
        options.common.quiet = true;  // stdout holds the entries' bytes and nothing else
    Extractor extractor(options, destFd);
    // Archives are extracted one after another: they write into one tree, and which entry
    // gets a numbered name must not depend on timing.
    int code = RunBatch(options.common, false, [&](const BatchItem& item, Summary& summary) {
        return ExtractArchive(options, extractor, item, summary);
    }, nullptr);
    close(destFd);
    return code;
}
