// A scanner as the DLL meets it: loads VLDUNARC.DLL with LoadLibraryA, finds the four exports
// by their decorated names, calls them through standard-call pointers and runs
// ZipProcessFile over every archive of the outcomes table. It checks the callback sequence,
// the HostEntryInfo fields, the temporary file's content during SCAN_EXTRACTED and that the
// file is gone afterwards, and prints one line per callback for comparison with the Linux
// build's `vldunarc scan --json`.
//
// Usage: vldunarc_scan_e2e DLL FIXTURES_DIR OUTPUT_FILE   (exit status 0 when every check holds)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/sha256.h"
#include "vldunarc.h"

namespace {

using InitFn = int32_t(__stdcall*)();
using ProcessFn = int32_t(__stdcall*)(const ScanRequest*);
using ExtensionFn = int32_t(__stdcall*)(const char*);

struct Outcome {
    std::string status, sha256, methodCode;
};

struct Run {
    std::string archive;  // as named in the outcomes table
    const std::map<uint32_t, Outcome>* outcomes;
    std::vector<std::string> lines;
    std::vector<std::string> faults;
    int lastStatus = 0;
    uint32_t lastIndex = 0;
    bool ended = false;
    uint8_t firstBytes[48] = {};
    std::string lastTempFile;
    std::string tempDir;
};

void Fault(Run& r, const std::string& what) { r.faults.push_back(r.archive + ": " + what); }


const char* Name(int32_t status)
{
    switch (status) {
    case SCAN_ENTRY: return "SCAN_ENTRY";
    case SCAN_EXTRACTED: return "SCAN_EXTRACTED";
    case SCAN_FAILED: return "SCAN_FAILED";
    case SCAN_END: return "SCAN_END";
    default: return "?";
    }
}

int32_t __stdcall Callback(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t userData)
{
    Run& r = *reinterpret_cast<Run*>(userData);
    if (r.ended) Fault(r, "a callback after SCAN_END");
    std::ostringstream line;
    line << r.archive << '\t' << Name(status);
    if (status == SCAN_END) {
        if (index != 0 || info) Fault(r, "SCAN_END with an index or an entry");
        r.ended = true;
        r.lines.push_back(line.str());
        return 0;
    }
    if (!info || !info->filePath) {
        Fault(r, "a callback without an entry or a path");
        return SCAN_STOP;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(info);
    // The slots the driver does not fill are zero: bytes 0-11, 14-17 and 30-37, 40-43.
    static const int kZero[][2] = {{0, 12}, {14, 18}, {30, 38}, {40, 44}};
    for (const auto& z : kZero)
        for (int i = z[0]; i < z[1]; ++i)
            if (bytes[i] != 0) Fault(r, "HostEntryInfo byte " + std::to_string(i) + " is not 0");
    if (info->dataOffsetLow > 0xFFFF) Fault(r, "dataOffsetLow has upper bits");

    const std::string path = info->filePath;
    const bool after = status == SCAN_EXTRACTED || (status == SCAN_FAILED && r.lastStatus == SCAN_ENTRY);
    if (after) {
        if (r.lastIndex != index) Fault(r, "the after-extraction callback names another entry");
        if (std::memcmp(r.firstBytes, bytes, 48) != 0) Fault(r, "bytes 0-47 changed between the two callbacks");
        const size_t slash = path.find_last_of('\\');
        if (slash == std::string::npos || path.compare(slash + 1, 3, "VLD") != 0)
            Fault(r, "the extracted file's path does not name the temporary file: " + path);
        r.lastTempFile = path;
    } else {
        std::memcpy(r.firstBytes, bytes, 48);
        if (status != SCAN_ENTRY && status != SCAN_FAILED) Fault(r, "unknown status " + std::to_string(status));
    }
    if (status == SCAN_ENTRY) {
        // Nothing exists at the entry's own name in the temporary directory.
        const size_t slash = path.find_last_of('\\');
        r.tempDir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    std::string name = after || r.tempDir.empty() || path.compare(0, r.tempDir.size(), r.tempDir) != 0
                           ? std::string()
                           : path.substr(r.tempDir.size());

    // The table gives the outcomes of the scanner's rules of old; the driver reads by every
    // rule, so it may extract more. What the table calls ok must come out with its content:
    // the entry's declared bytes, then the trailing bytes the callback counts.
    std::string sha;
    const auto it = r.outcomes->find(index);
    const bool tableOk = it != r.outcomes->end() && it->second.status == "ok";
    if (status == SCAN_EXTRACTED) {
        std::ifstream f(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f.good() && !f.eof()) Fault(r, "the temporary file cannot be read during SCAN_EXTRACTED");
        if (bytes.size() != static_cast<size_t>(info->unpackedSize) + info->trailingBytes)
            Fault(r, "entry " + std::to_string(index) + " holds " + std::to_string(bytes.size()) + " bytes, not its size and trailing bytes");
        sha = Sha256Hex(bytes.data(), bytes.size());  // what the scanner sees, as the Linux tool hashes it
        const std::string declared = Sha256Hex(bytes.data(), std::min<size_t>(bytes.size(), info->unpackedSize));
        if (tableOk && !it->second.sha256.empty() && it->second.sha256 != declared)
            Fault(r, "entry " + std::to_string(index) + " content " + declared + ", expected " + it->second.sha256);
    }
    // The table's outcomes of encrypted entries are those with the password; the driver has none.
    if (status == SCAN_FAILED && after && tableOk && info->entryStatus != ERR_PASSWORD_REQUIRED)
        Fault(r, "entry " + std::to_string(index) + " failed, the outcome is ok");
    if (status == SCAN_ENTRY && tableOk && it->second.methodCode != std::to_string(info->methodCode))
        Fault(r, "entry " + std::to_string(index) + " methodCode " + std::to_string(info->methodCode));

    line << '\t' << index << '\t' << info->methodCode << '\t' << info->crc << '\t' << info->packedSize << '\t'
         << info->unpackedSize << '\t' << info->attributes;
    if (!after) line << '\t' << name;
    if (!sha.empty()) line << '\t' << sha;
    r.lines.push_back(line.str());
    r.lastStatus = status;
    r.lastIndex = index;
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    if (!s.empty() && s.back() == '\t') out.push_back("");
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DLL FIXTURES_DIR OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::fprintf(stderr, "LoadLibraryA(%s) failed: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(dll, "_ZipInit@0")));
    auto cleanup = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(dll, "_ZipCleanup@0")));
    auto process = reinterpret_cast<ProcessFn>(reinterpret_cast<void*>(GetProcAddress(dll, "_ZipProcessFile@4")));
    auto isArchive =
        reinterpret_cast<ExtensionFn>(reinterpret_cast<void*>(GetProcAddress(dll, "_IsCompressedExtension@4")));
    if (!init || !cleanup || !process || !isArchive) {
        std::fprintf(stderr, "a decorated export is missing\n");
        return 1;
    }
    std::vector<std::string> faults;
    if (init() != ZPF_OK || cleanup() != ZPF_OK || init() != ZPF_OK) faults.push_back("ZipInit/ZipCleanup do not give 4");
    static const struct {
        const char* name;
        int32_t want;
    } kNames[] = {{"A.ZIP", 1}, {"a.Lha", 1}, {"a.zipx", 1}, {"c:\\dir.lzh\\file", 1}, {"a.zi", 0}, {"a.", 0},
                  {"archive", 0}, {"a.arc", 0}};
    for (const auto& n : kNames)
        if (isArchive(n.name) != n.want) faults.push_back(std::string("IsCompressedExtension(") + n.name + ")");

    const std::string root = argv[2];
    std::ifstream table(root + "\\outcomes.tsv");
    if (!table) {
        std::fprintf(stderr, "no outcomes.tsv in %s\n", argv[2]);
        return 1;
    }
    std::vector<std::string> order;
    std::map<std::string, std::map<uint32_t, Outcome>> outcomes;
    std::string row;
    std::getline(table, row);  // header: archive open index path methodCode variant status sha256 ...
    while (std::getline(table, row)) {
        const auto c = Split(row);
        if (c.size() < 8) continue;
        if (!outcomes.count(c[0])) order.push_back(c[0]);
        auto& entries = outcomes[c[0]];
        if (!c[2].empty()) entries[static_cast<uint32_t>(std::stoul(c[2]))] = Outcome{c[6], c[7], c[4]};
    }

    std::ofstream out(argv[3], std::ios::binary);
    int archives = 0, extracted = 0;
    for (const std::string& archive : order) {
        std::string path = root + "\\" + archive;
        for (char& ch : path)
            if (ch == '/') ch = '\\';
        Run r;
        r.archive = archive;
        r.outcomes = &outcomes[archive];
        ScanRequest request = {};
        request.archivePath = path.c_str();
        request.callback = Callback;
        request.userData = reinterpret_cast<uintptr_t>(&r);
        const int32_t result = process(&request);
        if (!r.ended) Fault(r, "no SCAN_END");
        if (!r.lastTempFile.empty() && GetFileAttributesA(r.lastTempFile.c_str()) != INVALID_FILE_ATTRIBUTES)
            Fault(r, "the temporary file is left behind: " + r.lastTempFile);
        for (const std::string& l : r.lines) {
            out << l << '\n';
            if (l.find("\tSCAN_EXTRACTED\t") != std::string::npos) ++extracted;
        }
        out << archive << "\tresult\t" << result << '\n';
        faults.insert(faults.end(), r.faults.begin(), r.faults.end());
        ++archives;
    }
    FreeLibrary(dll);
    for (const std::string& f : faults) std::fprintf(stderr, "FAULT %s\n", f.c_str());
    std::printf("%d archives, %d entries extracted, %zu faults\n", archives, extracted, faults.size());
    return faults.empty() && archives > 0 ? 0 : 1;
}
