// vldunarc scan: runs the library's scan driver the way a scanner does, hashes every entry and,
// with a scanner (--exec, --clamd, --yara), has it scanned as a scanner would scan it; the
// top-level files are scanned whole too. With --recursive, every entry is tried as an archive
// and walked in turn after the driver's call has returned.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "archive.h"
#include "batch.h"
#include "cleanup.h"
#include "commands.h"
#include "entry_read.h"
#include "files.h"
#include "names.h"
#include "records.h"
#include "report.h"
#include "safe_path.h"
#include "scanners.h"
#include "sha256.h"
#include "text.h"
#include "vldunarc.h"
#include "walk.h"

namespace {

// Copies a file byte for byte (the driver reuses its temporary file for the next entry).
bool CopyFile(const std::string& from, const std::string& to)
{
    std::string problem;
    int in = FileOpenRegular(from, &problem, true);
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

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The hash of what passes, a stream scanner fed the same bytes, and (for a recursive walk) a
// copy in the private directory.
class ScanSink : public HashSink {
public:
    ScanSink(uint64_t limit, StreamScanner* scanner) : HashSink(limit, true), scanner_(scanner) {}
    bool Write(const void* bytes, size_t count) override
    {
        if (!HashSink::Write(bytes, count))
            return false;
        if (scanner_)
            scanner_->Write(bytes, count);
        return true;
    }

private:
    StreamScanner* scanner_;
};

// What the driver offered: index, path ('/' separators, raw bytes) and sizes.
using Offered = std::tuple<uint32_t, std::string, uint32_t, uint32_t>;

class Scanner {
public:
    Scanner(const ScanOptions& options, const std::string& dir, const std::optional<std::string>& userTmpdir,
            StreamScanner* stream)
        : options_(options), dir_(dir), userTmpdir_(userTmpdir), stream_(stream)
    {
        if (options.hasExec)
            exec_.emplace(options.exec, options.scanTimeout, userTmpdir);
    }

    int TopLevel(const BatchItem& item, Summary& summary);

private:
    struct Layer {
        const Chain* chain;
        unsigned depth;
        Archive* archive;                // the tool's own handle, by the scanner's rules
        std::vector<EntryFacts> facts;
        std::set<uint32_t> extracting;
        std::set<Offered> offered;
        std::vector<NestedFile> nested;
        // Null without --recursive, in which case no limits apply.
        WalkBudget* budget;
        Summary* summary;
        ExitCode code;
    };

    bool HasScanner() const { return exec_ || stream_; }
    const char* ScannerName() const { return exec_ ? "exec" : options_.clamd.empty() ? "yara" : "clamd"; }
    int WholeFile(const std::string& path, Summary& summary);
    int Walk(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
             Summary& summary);
    int32_t RunDriver(const std::string& file, Layer& L);
    void ReportUnoffered(const std::vector<EntryFacts>& listed, Layer& L);
    static int32_t VLD_CALL Callback(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user);
    int32_t OnCallback(int32_t status, uint32_t index, const HostEntryInfo* info);
    int32_t OnEntry(uint32_t index, const EntryFacts& facts, const HostEntryInfo* info);
    void OnFailed(uint32_t index, const EntryFacts& facts, const HostEntryInfo* info, bool afterExtraction);
    bool OwnReadFits(uint32_t index, const HostEntryInfo* info) const;
    void ReadAndScan(const EntryFacts& facts);
    void Extracted(const EntryFacts& facts, const std::string& tempFile, uint64_t written, uint32_t trailing);
    Verdict ExecExtracted(const EntryFacts& facts, const std::string& tempFile);
    void Judge(const Verdict& v, const std::string& shownPath, const std::string& label, EntryOutcome* out,
               nlohmann::json* extra, std::string* tail);
    void Keep(const EntryFacts& facts, const std::string& kept);

    const ScanOptions& options_;
    std::string dir_;
    const std::optional<std::string>& userTmpdir_;
    StreamScanner* stream_;
    std::optional<ExecScanner> exec_;
    // Set only while ZipProcessFile runs.
    Layer* layer_ = nullptr;
};

// The verdict as the entry's outcome, its JSON and the tail of its text line. The scanner's
// words name the entry by label rather than by the temporary file it saw.
void Scanner::Judge(const Verdict& v, const std::string& shownPath, const std::string& label, EntryOutcome* out,
                    nlohmann::json* extra, std::string* tail)
{
    Verdict shown = v;
    shown.output = Replaced(v.output, shownPath, label);
    (*extra)["exec"] = shown.ToJson(ScannerName());
    if (v.verdict == "clean") {
        *tail = "  (clean)";
    } else if (v.verdict == "found") {
        out->exitCode = EXIT_FIND;
        *tail = "  FOUND";
        if (!exec_)
            for (size_t i = 0; i < v.names.size(); ++i)
                *tail += (i ? ", " : " ") + TerminalSafe(v.names[i]);
    } else {
        out->status = STATUS_SCAN_ERROR;
        out->error = v.error;
        out->exitCode = EXIT_TROUBLE;
        *tail = "  (" + v.error + ")";
    }
    const CommonOptions& common = options_.common;
    if (exec_ && !common.json && (!common.quiet || out->exitCode == EXIT_FIND)) {
        for (size_t start = 0; start < shown.output.size();) {
            size_t end = shown.output.find('\n', start);
            if (end == std::string::npos)
                end = shown.output.size();
            *tail += "\n    | " + TerminalSafe(shown.output.substr(start, end - start));
            start = end + 1;
        }
    }
}

int Scanner::WholeFile(const std::string& path, Summary& summary)
{
    const CommonOptions& common = options_.common;
    Verdict v;
    std::string problem;
    if (exec_) {
        v = exec_->Run({path, path, ""});
    } else {
        stream_->Begin();
        if (!FileFeed(path, stream_, nullptr, nullptr, &problem)) {
            stream_->End();
            v.error = "cannot read the file: " + problem;
        } else {
            v = stream_->End();
        }
    }
    ++summary.wholeFiles;
    EntryOutcome out;
    nlohmann::json extra = nlohmann::json::object();
    std::string tail;
    Judge(v, "", path, &out, &extra, &tail);
    if (out.exitCode == EXIT_FIND)
        ++summary.finds;
    if (common.json) {
        if (out.exitCode != EXIT_OK || !common.quiet)
            RecordWrite("file", {{"archive", path}, {"chain", Chain{path}}, {"size", FileSize(path)},
                                 {"exec", extra["exec"]}});
    } else if (out.exitCode == EXIT_FIND || (!common.quiet && out.exitCode == EXIT_OK)) {
        OutText(TerminalSafe(path) + " (the whole file):" + tail.substr(1) + "\n");
    }
    if (out.exitCode == EXIT_TROUBLE)
        ErrorLine(path + " (the whole file): " + v.error);
    return out.exitCode;
}

// user carries the Scanner that Walk put into the request. Exceptions are caught here because they
// must not unwind through the library's frames; the driver is told to stop instead.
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

void Scanner::Keep(const EntryFacts& facts, const std::string& kept)
{
    Layer& L = *layer_;
    Chain inner = *L.chain;
    inner.push_back(facts.path);
    L.nested.push_back({kept, inner, L.depth + 1});
}

// The command gets the data under the entry's own name, in a directory of its own, so that
// what it prints names the entry.
Verdict Scanner::ExecExtracted(const EntryFacts& facts, const std::string& tempFile)
{
    Layer& L = *layer_;
    Chain full = *L.chain;
    full.push_back(facts.path);
    std::string execDir = dir_ + "/exec";
    mkdir(execDir.c_str(), 0700);
    std::string named = execDir + "/" + SafeComponent(facts.nameText.empty() ? "entry" : facts.nameText).text;
    bool linked = link(tempFile.c_str(), named.c_str()) == 0;
    Verdict v = exec_->Run({linked ? named : tempFile, ChainText(full), facts.path});
    if (linked)
        unlink(named.c_str());
    v.output = Replaced(v.output, linked ? named : tempFile, ChainText(full));
    return v;
}

void Scanner::Extracted(const EntryFacts& facts, const std::string& tempFile, uint64_t written, uint32_t trailing)
{
    Layer& L = *layer_;
    const CommonOptions& common = options_.common;
    std::string error;
    EntryOutcome out;
    nlohmann::json extra = nlohmann::json::object();
    std::string tail;
    // The file is read once, by the stream scanner and the hash of the record together (the
    // hash only where the record shows it, as test does); a command reads it itself.
    StreamScanner* stream = HasScanner() && !exec_ ? stream_ : nullptr;
    std::optional<Sha256Stream> hash;
    if (common.json)
        hash.emplace();
    uint64_t size = 0;
    bool read = true;
    if (stream || hash) {
        if (stream)
            stream->Begin();
        read = FileFeed(tempFile, stream, hash ? &*hash : nullptr, &size, &error);
    } else {
        size = written;  // what the driver says the file holds
    }
    Verdict streamed;
    if (stream)
        streamed = stream->End();
    if (!read) {
        out.status = StatusName(-1);
        out.statusCode = -1;
        out.error = "cannot read the extracted data: " + error;
        out.exitCode = EXIT_TROUBLE;
        L.code.Raise(ReportEntry(common, *L.summary, *L.chain, facts, out, extra, ""));
        return;
    }
    if (hash)
        extra["sha256"] = hash->Hex();
    if (trailing) {
        extra["trailing"] = trailing;
        tail += "  (" + std::to_string(trailing) + " bytes past the declared size, scanned with it)";
    }
    L.summary->bytes += size;
    if (L.budget)
        L.budget->Spend(size);
    if (HasScanner()) {
        std::string scanTail;
        Judge(exec_ ? ExecExtracted(facts, tempFile) : streamed, "", facts.path, &out, &extra, &scanTail);
        tail = scanTail + tail;
        if (out.exitCode == EXIT_FIND)
            ++L.summary->finds;
    }
    L.code.Raise(ReportEntry(common, *L.summary, *L.chain, facts, out, extra, tail));
    if (options_.recursive) {
        std::string keep = NestedFileName(dir_);
        if (CopyFile(tempFile, keep))
            Keep(facts, keep);
        else
            ErrorLine(ChainText(*L.chain) + " > " + facts.path + ": cannot keep the entry for the walk: " +
                      strerror(errno));
    }
}

// The tool reads an entry itself, through its own handle, when that handle's entry of the
// index is the one the driver offers: a stream scanner then gets the bytes as they are decoded.
bool Scanner::OwnReadFits(uint32_t index, const HostEntryInfo* info) const
{
    const Layer& L = *layer_;
    if (!stream_ || index >= L.facts.size() || !L.archive)
        return false;
    const EntryFacts& f = L.facts[index];
    if (f.packedSize != info->packedSize || f.unpackedSize != info->unpackedSize)
        return false;
    return !info->entryPath || DisplayPath(info->entryPath, "") == f.rawPath;
}

void Scanner::ReadAndScan(const EntryFacts& facts)
{
    Layer& L = *layer_;
    const CommonOptions& common = options_.common;
    ScanSink sink(L.budget ? L.budget->Left() : UINT64_MAX, stream_);
    std::string keep;
    int keepFd = -1;
    if (options_.recursive) {
        keep = NestedFileName(dir_);
        keepFd = open(keep.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (keepFd >= 0)
            sink.Tee(keepFd);
    }
    stream_->Begin();
    int32_t status = EntryReadInto(*L.archive, facts.index, nullptr, sink);
    Verdict v = stream_->End();
    if (keepFd >= 0)
        close(keepFd);
    if (L.budget)
        L.budget->Spend(sink.Count());
    EntryOutcome out = LibraryOutcome(status, facts);
    nlohmann::json extra = nlohmann::json::object();
    std::string tail;
    if (L.budget && sink.OverLimit()) {
        out = EntryOutcome{};
        out.status = STATUS_LIMIT;
        out.error = "not read to the end: " + L.budget->OverText();
        out.exitCode = EXIT_UNREAD;
    } else if (status == 0) {
        L.summary->bytes += sink.Count();
        extra["sha256"] = sink.Hex();
        Judge(v, "", facts.path, &out, &extra, &tail);
        if (out.exitCode == EXIT_FIND)
            ++L.summary->finds;
        if (uint32_t trailing = EntryTrailing(*L.archive, facts.index)) {
            extra["trailing"] = trailing;
            tail += "  (" + std::to_string(trailing) + " trailing bytes left out, not scanned)";
        }
    }
    L.code.Raise(ReportEntry(common, *L.summary, *L.chain, facts, out, extra, tail));
    if (!keep.empty()) {
        if (status == 0 && !sink.OverLimit())
            Keep(facts, keep);
        else
            unlink(keep.c_str());
    }
}

int32_t Scanner::OnEntry(uint32_t index, const EntryFacts& facts, const HostEntryInfo* info)
{
    Layer& L = *layer_;
    std::string path = info->entryPath ? DisplayPath(info->entryPath, "") : facts.rawPath;
    const uint32_t packed = info->packedSize, unpacked = info->unpackedSize;  // the record is packed: copied out, never referred to
    L.offered.insert({index, path, packed, unpacked});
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
    if (OwnReadFits(index, info)) {
        ReadAndScan(facts);
        return SCAN_SKIP;
    }
    L.extracting.insert(index);
    return SCAN_EXTRACT;
}

// A failed entry's cause: the driver's status when it gives one, else the tool's own read of
// the same entry.
void Scanner::OnFailed(uint32_t index, const EntryFacts& facts, const HostEntryInfo* info, bool afterExtraction)
{
    Layer& L = *layer_;
    int32_t cause = info->entryStatus;
    if (cause == 0 && afterExtraction && L.archive && index < L.facts.size()) {
        HashSink counter(UINT64_MAX, false);
        cause = EntryReadInto(*L.archive, facts.index, nullptr, counter);
    }
    EntryOutcome out;
    if (cause != 0) {
        out = LibraryOutcome(cause, facts);
    } else {
        out.status = STATUS_SCAN_FAILED;
        out.exitCode = EXIT_UNREAD;
        out.error = afterExtraction ? "the scan driver could not extract the entry" : "reading the entry's information failed";
    }
    L.code.Raise(ReportEntry(options_.common, *L.summary, *L.chain, facts, out, {}, ""));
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
        // An entry the tool's own handle does not list: what the driver says of it.
        facts.index = static_cast<uint16_t>(index);
        facts.methodCode = info->methodCode;
        facts.packedSize = info->packedSize;
        facts.unpackedSize = info->unpackedSize;
        facts.crc = info->crc;
        if (info->entryPath) {
            facts.rawPath = DisplayPath(info->entryPath, "");
            facts.path = NameText(facts.rawPath, false);
        }
    }
    const bool afterExtraction = L.extracting.erase(index) > 0;
    if (status == SCAN_ENTRY)
        return OnEntry(index, facts, info);
    if (status == SCAN_EXTRACTED)
        Extracted(facts, info->filePath ? info->filePath : "", uint64_t{info->unpackedSize} + info->trailingBytes,
                  info->trailingBytes);
    else
        OnFailed(index, facts, info, afterExtraction);
    return SCAN_SKIP;
}

// The entries the tool lists that the driver never offered (same index, path and sizes):
// NOT_SCANNED. A directory holds nothing to offer.
void Scanner::ReportUnoffered(const std::vector<EntryFacts>& listed, Layer& L)
{
    for (const EntryFacts& f : listed) {
        if (L.offered.count({f.index, f.rawPath, f.packedSize, f.unpackedSize}) || f.IsDirectory())
            continue;
        EntryOutcome out;
        out.status = STATUS_NOT_SCANNED;
        out.error = "the scan driver never offered this entry; `vldunarc test` reads it";
        out.exitCode = EXIT_UNREAD;
        L.code.Raise(ReportEntry(options_.common, *L.summary, *L.chain, f, out, {}, ""));
    }
}

int32_t Scanner::RunDriver(const std::string& file, Layer& L)
{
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
    return result;
}

int Scanner::Walk(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
                  Summary& summary)
{
    const CommonOptions& common = options_.common;
    // The tool's own handle gives each entry its full path and method name. It reads by every
    // rule the library has, as the driver does, so that the driver's entry numbers name the
    // same entries.
    OpenedArchive opened;
    const int32_t st = opened.Open(file, true);
    if (st != 0)
        return ReportNotOpened(common, summary, chain, file, st, fromTree, "");
    if (depth == 0)
        ++summary.archives;
    ReportArchive(common, chain, opened.type, opened.count, "", true);
    Layer L{&chain, depth, opened.archive.get(), {}, {}, {}, {}, budget, &summary, {}};
    for (uint16_t i = 0; i < opened.count; ++i) {
        EntryFacts f;
        f.index = i;
        opened.archive->Entry(i, opened.type, &f);
        L.facts.push_back(std::move(f));
    }
    const int32_t result = RunDriver(file, L);
    opened.archive.reset();
    L.archive = nullptr;
    if (result != ZPF_OK) {
        const char* name = ScanResultName(result);
        ErrorLine(ChainText(chain) + ": the scan driver ended with " + (*name ? name : std::to_string(result)));
        L.code.Raise(EXIT_TROUBLE);
    }
    // A safety check: an entry the tool lists that the driver never offered is said.
    if (!common.strict)
        ReportUnoffered(L.facts, L);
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
    ExitCode code;
    const uint64_t findsBefore = summary.finds;
    // The file itself first, as a scanner given the file would see it: a signature on a whole
    // self-extracting program or on a file that is no archive is found too.
    if (HasScanner() && !options_.entriesOnly && FileSize(item.path) > 0)
        code.Raise(WholeFile(item.path, summary));
    WalkBudget budget(options_.limits, FileSize(item.path));
    code.Raise(Walk(item.path, Chain{item.path}, 0, item.fromTree, options_.recursive ? &budget : nullptr, summary));
    if (summary.finds > findsBefore)
        ++summary.findArchives;
    return code.Value();
}

}  // namespace

int RunScan(const ScanOptions& options)
{
    std::optional<std::string> userTmpdir;
    if (const char* t = getenv("TMPDIR"))
        userTmpdir = t;
    // A stream scanner is made once, before any worker starts: YARA's rules are compiled here
    // and shared by every worker; clamd is connected to by each worker on its first entry.
    std::unique_ptr<StreamScanner> stream;
    if (!options.clamd.empty()) {
        stream = ClamdScannerMake(options.clamd, options.scanTimeout);
    } else if (!options.yara.empty()) {
        std::string error;
        stream = YaraScannerMake(options.yara, options.scanTimeout, &error);
        if (!stream) {
            ErrorLine(error);
            return EXIT_TROUBLE;
        }
    }
    std::unique_ptr<PrivateDir> dir;
    std::unique_ptr<Scanner> scanner;
    bool failed = false;
    auto finish = [&] {
        if (scanner)
            ZipCleanup();
        scanner.reset();
        stream.reset();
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
                scanner = std::make_unique<Scanner>(options, dir->Path(), userTmpdir, stream.get());
            }
        }
        if (!scanner)
            return EXIT_TROUBLE;
        return scanner->TopLevel(item, summary);
    }, finish);
    finish();
    return code;
}
