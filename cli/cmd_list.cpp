// vldunarc list: each archive's type and comment, then one line (or JSON object) per entry.
#include <cstdio>

#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "names.h"
#include "report.h"
#include "text.h"

namespace {

// Share of the size saved by compression, in tenths of a percent, rounded down (negative when
// the entry grew); 0 for an empty entry.
int64_t RatioTenths(uint32_t packed, uint32_t unpacked)
{
    if (unpacked == 0)
        return 0;
    int64_t saved = (static_cast<int64_t>(unpacked) - packed) * 1000;
    int64_t q = saved / unpacked;
    if (saved % unpacked != 0 && saved < 0)
        --q;
    return q;
}

std::string RatioText(int64_t tenths)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%s%lld.%lld%%", tenths < 0 ? "-" : "", static_cast<long long>((tenths < 0 ? -tenths : tenths) / 10),
             static_cast<long long>((tenths < 0 ? -tenths : tenths) % 10));
    return buf;
}

// A comment as indented lines: CR LF, CR and LF end a line; other controls are escaped.
std::string CommentText(const std::string& comment)
{
    std::string out, line;
    for (size_t i = 0; i < comment.size(); ++i) {
        char c = comment[i];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        if (c == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n')
            ++i;
        out += "  " + TerminalSafe(line) + "\n";
        line.clear();
    }
    if (!line.empty())
        out += "  " + TerminalSafe(line) + "\n";
    return out;
}

int ListArchive(const ListOptions& options, const BatchItem& item, Summary& summary)
{
    const CommonOptions& common = options.common;
    const std::string& path = item.path;
    OpenedArchive opened;
    if (int32_t st = opened.Open(path, !common.strict, true); st != 0)
        return ReportNotOpened(common, summary, Chain{path}, path, st, item.fromTree);
    Archive& archive = *opened.archive;
    const uint32_t type = opened.type;
    const uint16_t count = opened.count;
    const std::string& comment = opened.comment;
    ++summary.archives;
    const Chain chain{path};
    const std::string commentText = NameText(comment, type != ARCTYPE_ZIP);
    ReportArchive(common, chain, type, count, comment, false);
    if (!common.json) {
        std::string head = "Archive: " + TerminalSafe(path) + "\nType:    " + ArchiveTypeName(type) + "\n";
        if (!comment.empty())
            head += "Comment:\n" + CommentText(commentText);
        char cols[160];
        snprintf(cols, sizeof cols, "%5s  %-11s %11s %11s %7s  %-10s %-8s  %-8s  %-5s %s  %s\n", "Index", "Method",
                 "Packed", "Size", "Saved", "Date", "Time", "CRC", "Attr", "E", "Name");
        OutText(head + cols);
    }

    ExitCode code;
    uint64_t packedTotal = 0, unpackedTotal = 0;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts e;
        e.index = i;
        if (int32_t est = archive.Entry(i, type, &e); est != 0) {
            code.Raise(ReportEntry(common, summary, chain, e, LibraryOutcome(est, e), {}, ""));
            continue;
        }
        ++summary.entries;
        ++summary.ok;
        packedTotal += e.packedSize;
        unpackedTotal += e.unpackedSize;
        int64_t ratio = RatioTenths(e.packedSize, e.unpackedSize);
        if (common.json) {
            RecordEntryListed(chain, e, static_cast<double>(ratio) / 10.0);
        } else {
            char line[256];
            const int crcDigits = e.archiveType == ARCTYPE_ZIP || e.archiveType == ARCTYPE_ARJ ? 8 : 4;  // CRC-32 or CRC-16
            snprintf(line, sizeof line, "%5u  %-11s %11u %11u %7s  %-10s %-8s  %-8s  %-5s %s  ", i, e.method.c_str(),
                     e.packedSize, e.unpackedSize, RatioText(ratio).c_str(), DosDateText(e.dosDate).c_str(),
                     DosTimeText(e.dosTime).c_str(), HexText(e.crc, crcDigits).c_str(),
                     AttributesText(e.attributes).c_str(), e.encrypted ? "*" : " ");
            OutText(line + TerminalSafe(e.path) + "\n");
        }
    }
    summary.bytes += unpackedTotal;
    if (!common.json) {
        char tail[160];
        snprintf(tail, sizeof tail, "%u %s, %llu bytes packed, %llu bytes unpacked\n", count,
                 count == 1 ? "entry" : "entries", static_cast<unsigned long long>(packedTotal),
                 static_cast<unsigned long long>(unpackedTotal));
        OutText(tail);
    }
    if (int32_t cst = archive.Close(); cst != 0) {
        ErrorLine(path + ": closing the archive failed: " + StatusMeaning(cst));
        code.Raise(EXIT_TROUBLE);
    }
    return code.Value();
}

}  // namespace

int RunList(const ListOptions& options)
{
    CommonOptions common = options.common;
    // A listing of one archive ends with its own totals; a summary only adds to a batch.
    bool batch = common.archives.size() + common.trees.size() > 1 || !common.trees.empty();
    if (!batch && !common.json)
        common.quiet = true;
    return RunBatch(common, true, [&](const BatchItem& item, Summary& summary) {
        return ListArchive(options, item, summary);
    }, nullptr);
}
