// vldunarc test: extract every entry to a private temporary file, verify it, hash it, drop it.
#include <iostream>
#include <unistd.h>

#include "archive.h"
#include "cleanup.h"
#include "commands.h"
#include "names.h"
#include "passwords.h"
#include "progress.h"
#include "sha256.h"
#include "text.h"

namespace {

// The one name every entry is extracted under, inside the private directory.
constexpr const char* ENTRY_TEMP_NAME = "entry.tmp";

struct EntryOutcome {
    int32_t status = 0;
    std::string sha256;  // empty for a directory entry or a failure
    std::string detail;  // why a finished extraction could not be hashed
};

class Tester {
public:
    Tester(const TestOptions& options, PrivateDir& dir)
        : options_(options), dir_(dir), passwords_(options.password) {}

    int TestArchive(const std::string& path);

private:
    EntryOutcome TestEntry(Archive& archive, const std::string& archivePath, const EntryFacts& facts);
    void Report(const std::string& archivePath, const EntryFacts& facts, const EntryOutcome& out);

    const TestOptions& options_;
    PrivateDir& dir_;
    PasswordSource passwords_;
    ProgressBar bar_;
};

void OpenFailure(bool json, const std::string& path, int32_t status)
{
    if (json)
        JsonLine({{"archive", path}, {"openStatus", StatusJson(status)}});
    ErrorLine(path + ": cannot open: " + StatusText(status) + OpenFailureDetail(path, status));
}

int Tester::TestArchive(const std::string& path)
{
    std::unique_ptr<Archive> archive;
    if (int32_t st = Archive::Open(path, ProgressBar::Callback, bar_.User(), &archive); st != 0) {
        OpenFailure(options_.json, path, st);
        return 2;
    }
    uint16_t count = 0;
    if (int32_t st = archive->Count(&count); st != 0) {
        OpenFailure(options_.json, path, st);
        return 2;
    }
    if (!options_.json)
        std::cout << TerminalSafe(path) << ":\n";
    int failed = 0;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts facts;
        facts.index = i;
        EntryOutcome out;
        out.status = archive->Entry(i, &facts);
        if (out.status == 0)
            out = TestEntry(*archive, path, facts);
        Report(path, facts, out);
        if (out.status != 0)
            ++failed;
    }
    int code = failed ? 1 : 0;
    if (int32_t st = archive->Close(); st != 0) {
        ErrorLine(path + ": closing the archive failed: " + StatusText(st));
        code = 1;
    }
    if (!options_.json) {
        if (failed)
            std::cout << "  " << failed << " of " << count << " entries failed\n";
        else
            std::cout << "  " << count << (count == 1 ? " entry" : " entries") << " ok\n";
    }
    return code;
}

EntryOutcome Tester::TestEntry(Archive& archive, const std::string& archivePath, const EntryFacts& facts)
{
    EntryOutcome out;
    // Extracting a directory entry would only make a directory: there is nothing to verify.
    if (facts.IsDirectory())
        return out;
    const std::string tempFile = dir_.Path() + "/" + ENTRY_TEMP_NAME;
    bar_.Begin(facts.path);
    out.status = passwords_.Run(archivePath, facts.path, facts.encrypted, [&](const char* password) {
        return EntryExtract(archive.Handle(), nullptr, facts.index, dir_.Path().c_str(),
                            ENTRY_TEMP_NAME, 0, password);
    });
    bar_.End();
    // The library has verified the CRC; the hash is only shown in the JSON report.
    if (out.status == 0 && options_.json && !Sha256File(tempFile, &out.sha256, &out.detail))
        out.status = -1;
    dir_.Empty();
    return out;
}

void Tester::Report(const std::string& archivePath, const EntryFacts& facts, const EntryOutcome& out)
{
    std::string label = facts.path.empty() ? "entry #" + std::to_string(facts.index) : facts.path;
    if (options_.json) {
        nlohmann::json j = {{"archive", archivePath}, {"index", facts.index}};
        if (!facts.path.empty() || !facts.name.empty() || out.status == 0) {
            j["path"] = TerminalSafe(facts.path);
            j["method"] = facts.methodCode;
            j["packedSize"] = facts.packedSize;
            j["unpackedSize"] = facts.unpackedSize;
            j["crc"] = facts.crc;
        }
        j["status"] = out.status == 0 ? nlohmann::json("ok") : StatusJson(out.status);
        if (!out.sha256.empty())
            j["sha256"] = out.sha256;
        JsonLine(j);
    } else {
        std::cout << "  " << TerminalSafe(label) << ": "
                  << (out.status == 0 ? "ok" : StatusText(out.status)) << '\n';
    }
    if (out.status != 0)
        ErrorLine(archivePath + ": " + label + ": " + StatusText(out.status) +
                  (out.detail.empty() ? "" : ": " + out.detail));
}

}  // namespace

int RunTest(const TestOptions& options)
{
    std::string error;
    std::unique_ptr<PrivateDir> dir = PrivateDir::Create(&error);
    if (!dir) {
        ErrorLine(error);
        return 2;
    }
    Tester tester(options, *dir);
    ExitCode code;
    for (const std::string& path : options.archives)
        code.Raise(tester.TestArchive(path));
    return code.Value();
}
