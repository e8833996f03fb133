// vldunarc list: the archive's type and comment, then one line (or JSON object) per entry.
#include <cstdio>
#include <iostream>

#include "archive.h"
#include "commands.h"
#include "names.h"
#include "text.h"

namespace {

// Share of the size saved by compression, in whole percent; 0 for an empty entry.
int RatioPercent(uint32_t packed, uint32_t unpacked)
{
    if (unpacked == 0)
        return 0;
    return static_cast<int>(100 - static_cast<int64_t>(packed) * 100 / unpacked);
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

}  // namespace

int RunList(const ListOptions& options)
{
    const std::string& path = options.archive;
    std::unique_ptr<Archive> archive;
    int32_t st = Archive::Open(path, nullptr, 0, &archive);
    uint32_t type = 0;
    uint16_t count = 0;
    std::string comment;
    if (st == 0)
        st = archive->Type(&type);
    if (st == 0)
        st = archive->Count(&count);
    if (st == 0)
        st = archive->Comment(&comment);
    if (st != 0) {
        if (options.json)
            JsonLine({{"archive", path}, {"openStatus", StatusJson(st)}});
        ErrorLine(path + ": cannot open: " + StatusText(st) + OpenFailureDetail(path, st));
        return 2;
    }

    if (options.json) {
        JsonLine({{"archive", path}, {"type", ArchiveTypeName(type)}, {"archiveType", type},
                  {"comment", Utf8Safe(comment)}, {"entries", count}});
    } else {
        std::cout << "Archive: " << TerminalSafe(path) << "\nType:    " << ArchiveTypeName(type) << '\n';
        if (!comment.empty())
            std::cout << "Comment:\n" << CommentText(comment);
        std::printf("%5s  %-11s %10s %10s %5s  %-10s %-8s  %-8s  %-5s %s  %s\n", "Index", "Method",
                    "Packed", "Size", "Ratio", "Date", "Time", "CRC", "Attr", "E", "Name");
    }

    ExitCode code;
    uint64_t packedTotal = 0, unpackedTotal = 0;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts e;
        if (int32_t est = archive->Entry(i, &e); est != 0) {
            if (options.json)
                JsonLine({{"archive", path}, {"index", i}, {"status", StatusJson(est)}});
            ErrorLine(path + ": entry #" + std::to_string(i) + ": " + StatusText(est));
            code.Raise(1);
            continue;
        }
        packedTotal += e.packedSize;
        unpackedTotal += e.unpackedSize;
        std::string method = MethodName(type, e.methodCode, e.methodVariant);
        int ratio = RatioPercent(e.packedSize, e.unpackedSize);
        int crcDigits = type == ARCTYPE_ZIP ? 8 : 4;
        if (options.json) {
            JsonLine({{"archive", path}, {"index", i}, {"path", TerminalSafe(e.path)}, {"name", TerminalSafe(e.name)},
                      {"method", e.methodCode}, {"methodVariant", e.methodVariant},
                      {"methodName", method}, {"packedSize", e.packedSize},
                      {"unpackedSize", e.unpackedSize}, {"ratio", ratio},
                      {"date", DosDateText(e.dosDate)}, {"time", DosTimeText(e.dosTime)},
                      {"crc", e.crc}, {"attributes", e.attributes}, {"encrypted", e.encrypted},
                      {"directory", e.IsDirectory()}});
        } else {
            std::printf("%5u  %-11s %10u %10u %4d%%  %-10s %-8s  %-8s  %-5s %s  %s\n", i,
                        method.c_str(), e.packedSize, e.unpackedSize, ratio,
                        DosDateText(e.dosDate).c_str(), DosTimeText(e.dosTime).c_str(),
                        HexText(e.crc, crcDigits).c_str(), AttributesText(e.attributes).c_str(),
                        e.encrypted ? "*" : " ", TerminalSafe(e.path).c_str());
        }
    }
    if (!options.json)
        std::printf("%u %s, %llu bytes packed, %llu bytes unpacked\n", count,
                    count == 1 ? "entry" : "entries", static_cast<unsigned long long>(packedTotal),
                    static_cast<unsigned long long>(unpackedTotal));
    std::fflush(stdout);
    if (int32_t cst = archive->Close(); cst != 0) {
        ErrorLine(path + ": closing the archive failed: " + StatusText(cst));
        code.Raise(1);
    }
    return code.Value();
}
