// Archive and entry records.
#include "report.h"

#include "files.h"
#include "names.h"
#include "output.h"
#include "text.h"
#include "vldunarc.h"

namespace {
// The chain inside the top-level archive, ending with this entry: the label of a text line.
std::string EntryLabel(const Chain& chain, const EntryFacts& facts)
{
    Chain inner(chain.begin() + (chain.empty() ? 0 : 1), chain.end());
    inner.push_back(facts.path.empty() && facts.name.empty() && facts.storedPath.empty()
                        ? "entry #" + std::to_string(facts.index)
                        : facts.path);
    return TerminalSafe(ChainText(inner));
}
}  // namespace

EntryOutcome LibraryOutcome(int32_t status, const EntryFacts& facts)
{
    EntryOutcome out;
    if (status == 0)
        return out;
    out.status = StatusName(status);
    out.statusCode = status;
    out.error = EntryProblem(status, facts.method, facts.archiveMethod);
    out.exitCode = EXIT_UNREAD;
    return out;
}

int ReportEntry(const CommonOptions& options, Summary& summary, const Chain& chain, const EntryFacts& facts,
                const EntryOutcome& outcome, const nlohmann::json& extra, const std::string& textTail)
{
    // An unchecked entry came out whole: it is reported beside the good ones, not as a failure.
    const bool unchecked = outcome.status == STATUS_UNCHECKED;
    const bool ok = outcome.status == "ok" || unchecked;
    if (outcome.counted) {
        ++summary.entries;
        if (unchecked)
            ++summary.unchecked;
        else if (ok)
            ++summary.ok;
        else
            summary.Failed(outcome.status);
    }
    if (options.json) {
        if (!ok || !options.quiet || outcome.exitCode != EXIT_OK)
            RecordEntry(chain, facts, outcome.status, outcome.statusCode, ok ? nullptr : &outcome.error, extra);
    } else if (ok && !options.quiet) {
        OutText("  " + EntryLabel(chain, facts) + (unchecked ? ": unchecked (no check value; the size is right)" : ": ok") +
                textTail + "\n");
    } else if (ok && !textTail.empty() && outcome.exitCode == EXIT_FIND) {
        // Without the archive's heading, a find names the archive itself.
        Chain full = chain;
        full.push_back(EntryLabel(Chain{}, facts));
        OutText(TerminalSafe(ChainText(full)) + ": ok" + textTail + "\n");
    } else if (!ok && !textTail.empty() && !options.quiet) {
        OutText("  " + EntryLabel(chain, facts) + ": " + outcome.status + textTail + "\n");
    }
    if (!ok)
        ErrorLine((chain.empty() ? std::string() : chain.front()) + ": " + EntryLabel(chain, facts) + ": " +
                  outcome.error);
    return outcome.exitCode;
}

int ReportOpenFailure(const CommonOptions& options, Summary& summary, const Chain& chain,
                      const std::string& file, int32_t status, const std::string& note)
{
    std::string problem = FileIsEmpty(file) ? "not an archive this tool reads (an empty file)" : OpenProblem(file, status);
    if (!note.empty())
        problem = note;
    if (options.json)
        RecordArchiveFailed(chain, file, status, problem);
    ErrorLine(ChainText(chain) + ": cannot open: " + problem);
    ++summary.notOpened;
    return EXIT_TROUBLE;
}

int ReportNotOpened(const CommonOptions& options, Summary& summary, const Chain& chain, const std::string& file,
                    int32_t status, bool skipNonArchive, const std::string& note)
{
    const std::string program = DosProgramNote(file, status);
    if (!program.empty())
        ++summary.programs;
    if (skipNonArchive && (status == ERR_NO_ENTRIES || !program.empty())) {
        ++summary.skipped;
        return EXIT_OK;
    }
    return ReportOpenFailure(options, summary, chain, file, status, note);
}

void ReportArchive(const CommonOptions& options, const Chain& chain, uint32_t type, uint16_t count,
                   const std::string& comment, bool showText)
{
    if (options.json) {
        if (!options.quiet)
            RecordArchiveOpened(chain, type, count, NameText(comment, type != ARCTYPE_ZIP));
    } else if (showText && !options.quiet && chain.size() == 1) {
        OutText(TerminalSafe(chain.front()) + ":\n");
    }
}
