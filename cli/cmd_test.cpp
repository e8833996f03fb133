// vldunarc test: read every entry, verify it and hash it; with --recursive, walk every entry
// that is an archive itself.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive.h"
#include "batch.h"
#include "cleanup.h"
#include "commands.h"
#include "entry_read.h"
#include "names.h"
#include "passwords.h"
#include "progress.h"
#include "report.h"
#include "text.h"
#include "walk.h"

namespace {

class Tester {
public:
    Tester(const TestOptions& options, const std::string& dir)
        : options_(options), dir_(dir), passwords_(options.password) {}

    int TopLevel(const BatchItem& item, Summary& summary);

private:
    int Layer(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
              Summary& summary);
    int Entry(const Archive& archive, const Chain& chain, const EntryFacts& facts, unsigned depth, WalkBudget* budget, std::vector<NestedFile>* nested, Summary& summary);

    // Held by reference, so the options passed to RunTest must outlive the Tester.
    const TestOptions& options_;
    // Empty when the walk is not recursive; Entry uses it only when it has a budget.
    std::string dir_;
    PasswordSource passwords_;
    ProgressBar bar_;
};

int Tester::TopLevel(const BatchItem& item, Summary& summary)
{
    // One budget per top-level file, passed by pointer through every layer, so bytes read deep
    // inside count against the same allowance as those at the top.
    WalkBudget budget(options_.limits, FileSize(item.path));
    return Layer(item.path, Chain{item.path}, 0, item.fromTree, options_.recursive ? &budget : nullptr, summary);
}

int Tester::Layer(const std::string& file, const Chain& chain, unsigned depth, bool fromTree, WalkBudget* budget,
                  Summary& summary)
{
    const CommonOptions& common = options_.common;
    OpenedArchive opened;
    if (int32_t st = opened.Open(file, !common.strict, false, ProgressBar::Callback, bar_.User()); st != 0)
        return ReportNotOpened(common, summary, chain, file, st, fromTree);
    Archive& archive = *opened.archive;
    const uint16_t count = opened.count;
    if (depth == 0)
        ++summary.archives;
    ReportArchive(common, chain, opened.type, count, "", true);

    ExitCode code;
    std::vector<NestedFile> nested;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts facts;
        facts.index = i;
        if (int32_t est = archive.Entry(i, opened.type, &facts); est != 0) {
            code.Raise(ReportEntry(common, summary, chain, facts, LibraryOutcome(est, facts), {}, ""));
            continue;
        }
        code.Raise(Entry(archive, chain, facts, depth, budget, &nested, summary));
    }
    if (int32_t cst = archive.Close(); cst != 0) {
        ErrorLine(ChainText(chain) + ": closing the archive failed: " + StatusMeaning(cst));
        code.Raise(EXIT_TROUBLE);
    }
    opened.archive.reset();

    // The archives found inside, each after the outer one is closed.
    if (budget)
        code.Raise(WalkNested(common, nested, *budget, summary, [&](const NestedFile& n) {
            return Layer(n.file, n.chain, n.depth, true, budget, summary);
        }));
    if (!common.json && !common.quiet && depth == 0 && count == 0)
        OutText("  (no entries)\n");
    return code.Value();
}

int Tester::Entry(const Archive& archive, const Chain& chain, const EntryFacts& facts, unsigned depth, WalkBudget* budget, std::vector<NestedFile>* nested,
                  Summary& summary)
{
    const CommonOptions& common = options_.common;
    // A directory entry holds no data: there is nothing to verify. One without the DOS
    // attribute (a ZIP made on Unix) is read like a file: it reads as empty.
    if ((facts.attributes & VLD_ATTR_DIRECTORY) && facts.IsDirectory())
        return ReportEntry(common, summary, chain, facts, EntryOutcome{}, {}, "");
    if (budget) {
        std::string why = budget->Refuse(facts.index, facts.unpackedSize);
        if (!why.empty()) {
            EntryOutcome out;
            out.status = STATUS_LIMIT;
            out.error = why;
            out.exitCode = EXIT_UNREAD;
            return ReportEntry(common, summary, chain, facts, out, {}, "");
        }
    }
    // The hash is shown only in JSON; text output has no use for it.
    HashSink sink(budget ? budget->Left() : UINT64_MAX, common.json);
    // An entry that may be an archive itself is kept in a file of the private directory.
    std::string keep;
    int keepFd = -1;
    if (budget) {
        keep = NestedFileName(dir_);
        keepFd = open(keep.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (keepFd >= 0)
            sink.Tee(keepFd);
    }
    bar_.Begin(facts.path);
    int32_t status = passwords_.Run(ChainText(chain), facts.path, facts.encrypted, [&](const char* password) {
        return EntryReadInto(archive, facts.index, password, sink);
    });
    bar_.End();
    if (keepFd >= 0)
        close(keepFd);
    EntryOutcome out = LibraryOutcome(status, facts);
    if (budget && sink.OverLimit()) {
        out = EntryOutcome{};
        out.status = STATUS_LIMIT;
        out.error = "not read to the end: " + budget->OverText();
        out.exitCode = EXIT_UNREAD;
    } else if (status == ERR_CANCELLED && sink.TeeErrno()) {
        out.error = std::string("cannot keep the entry for the walk: ") + strerror(sink.TeeErrno());
        out.exitCode = EXIT_TROUBLE;
    }
    if (budget)
        budget->Spend(sink.Count());
    // Data whose format carries no check value is only known to have the right size.
    if (status == 0 && !facts.checked)
        out.status = STATUS_UNCHECKED;
    nlohmann::json extra = nlohmann::json::object();
    if (status == 0) {
        summary.bytes += sink.Count();
        if (common.json)
            extra["sha256"] = sink.Hex();
    }
    int code = ReportEntry(common, summary, chain, facts, out, extra, "");
    if (!keep.empty()) {
        // Every entry read whole is tried as an archive: the library's detection decides.
        if (status == 0) {
            Chain inner = chain;
            inner.push_back(facts.path);
            nested->push_back({keep, inner, depth + 1});
        } else {
            unlink(keep.c_str());
        }
    }
    return code;
}

}  // namespace

int RunTest(const TestOptions& options)
{
    // Entries are read straight into the hash: nothing reaches the disk. Only a recursive walk
    // keeps the entries that are archives themselves, in a private directory that each
    // process (this one, or each worker of a batch) makes on its first archive.
    std::unique_ptr<PrivateDir> dir;
    std::unique_ptr<Tester> tester;
    bool failed = false;
    int code = RunBatch(options.common, true, [&](const BatchItem& item, Summary& summary) {
        // The failed flag makes the setup a single attempt: later items return EXIT_TROUBLE
        // without printing the error again.
        if (!tester && !failed) {
            std::string error;
            if (options.recursive)
                dir = PrivateDir::Create(&error);
            if (options.recursive && !dir) {
                ErrorLine(error);
                failed = true;
            } else {
                tester = std::make_unique<Tester>(options, dir ? dir->Path() : std::string());
            }
        }
        if (!tester)
            return EXIT_TROUBLE;
        return tester->TopLevel(item, summary);
    }, [&] {
        // The tester goes before the directory whose path it was given. The same resets after
        // RunBatch do nothing if these have already run.
        tester.reset();
        dir.reset();
    });
    tester.reset();
    dir.reset();
    return code;
}
