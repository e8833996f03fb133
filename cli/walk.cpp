// Limits of a recursive walk.
#include "walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include "output.h"
#include "records.h"

WalkBudget::WalkBudget(const WalkLimits& limits, uint64_t topSize) : limits_(limits)
{
    uint64_t byRatio = topSize * limits.ratio;
    byRatio_ = limits.ratio != 0 && (topSize == 0 || byRatio / topSize == limits.ratio) && byRatio < limits.bytes;
    allowed_ = byRatio_ ? byRatio : limits.bytes;
}

std::string WalkBudget::Refuse(uint32_t index, uint64_t unpackedSize) const
{
    if (limits_.entries != 0 && index >= limits_.entries)
        return "not read: the archive has more than " + std::to_string(limits_.entries) +
               " entries (--max-entries)";
    if (unpackedSize > Left())
        return "not read: " + OverText();
    return "";
}

std::string WalkBudget::OverText() const
{
    if (byRatio_)
        return "it would take the bytes extracted from this file past " + std::to_string(limits_.ratio) +
               " times its size (--max-ratio)";
    return "it would take the bytes extracted from this file past " + std::to_string(limits_.bytes) +
           " (--max-bytes)";
}

std::string NestedFileName(const std::string& dir)
{
    static unsigned counter = 0;
    return dir + "/nested-" + std::to_string(++counter);
}

int WalkNested(const CommonOptions& options, const std::vector<NestedFile>& nested, const WalkBudget& budget,
               Summary& summary, const std::function<int(const NestedFile&)>& walk)
{
    ExitCode code;
    for (const NestedFile& n : nested) {
        std::unique_ptr<Archive> probe;
        const int32_t st = Archive::Open(n.file, !options.strict, nullptr, 0, &probe);
        probe.reset();
        if (st == 0 && n.depth > budget.Limits().depth) {
            std::string why = "nested archive not walked: deeper than " + std::to_string(budget.Limits().depth) +
                              " levels (--max-depth)";
            if (options.json)
                RecordLimit(n.chain, why);
            ErrorLine(n.chain.front() + ": " + ChainText(Chain(n.chain.begin() + 1, n.chain.end())) + ": " + why);
            ++summary.notWalked;
            code.Raise(EXIT_UNREAD);
        } else if (st == 0) {
            code.Raise(walk(n));
        } else if (st != ERR_NO_ENTRIES && DosProgramNote(n.file, st).empty()) {
            // An entry that the library takes for a damaged archive: said, never passed over.
            code.Raise(ReportOpenFailure(options, summary, n.chain, n.file, st));
        }
        unlink(n.file.c_str());
    }
    return code.Value();
}
