// vldunarc: list, test, extract and scan archives through the library's C API.
#include <iostream>

#include <CLI/CLI.hpp>

#include "cleanup.h"
#include "commands.h"
#include "secret.h"
#include "text.h"

namespace {

constexpr int EXIT_USAGE = 2;

// Moves a password given with -P into a wiped-on-drop buffer and overwrites every other copy.
bool TakePassword(CLI::Option* option, std::string& value, Secret* out)
{
    bool ok = true;
    if (option->count() > 0) {
        ok = out->Assign(value.data(), value.size());
        if (!ok)
            ErrorLine("the password is too long");
    }
    SecretWipeString(value);
    for (const std::string& result : option->results())
        SecretWipeString(const_cast<std::string&>(result));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    CleanupInstallSignalHandlers();

    CLI::App app{"vldunarc: list, test, extract and scan ZIP, ARC, PAK and LHA archives"};
    app.set_version_flag("--version", "vldunarc 0.1.0");
    app.require_subcommand(1);

    ListOptions list;
    CLI::App* listCmd = app.add_subcommand("list", "Show the archive's type and comment and its entries");
    listCmd->add_flag("--json", list.json, "One JSON object per line");
    listCmd->add_option("archive", list.archive, "The archive")->required();

    TestOptions test;
    std::string testPassword;
    CLI::App* testCmd = app.add_subcommand("test", "Extract every entry to a private temporary file and verify it");
    testCmd->add_flag("--json", test.json, "One JSON object per line and entry");
    CLI::Option* testPw = testCmd->add_option("-P,--password", testPassword,
                                              "Password for encrypted entries (else asked on the terminal)");
    testCmd->add_option("archives", test.archives, "The archives")->required();

    ExtractOptions extract;
    std::string extractPassword;
    CLI::App* extractCmd = app.add_subcommand("extract", "Extract entries into a directory");
    extractCmd->add_option("-d,--dir", extract.dir, "Destination directory (default: the current one)");
    extractCmd->add_flag("--paths", extract.paths, "Keep the stored directories");
    extractCmd->add_flag("--overwrite", extract.overwrite, "Replace existing files");
    CLI::Option* extractPw = extractCmd->add_option("-P,--password", extractPassword,
                                                    "Password for encrypted entries (else asked on the terminal)");
    extractCmd->add_option("archive", extract.archive, "The archive")->required();
    extractCmd->add_option("entries", extract.entries, "Entries to extract, by full path (default: all)");

    ScanOptions scan;
    CLI::App* scanCmd = app.add_subcommand("scan", "Run the scan driver as a scanner does and report every callback");
    scanCmd->add_flag("--json", scan.json, "One JSON object per line and callback");
    CLI::Option* execOpt = scanCmd->add_option(
        "--exec", scan.exec,
        "Run CMD through /bin/sh on each extracted temporary file; {} stands for its path "
        "(appended when absent)");
    scanCmd->add_option("archives", scan.archives, "The archives")->required();

    Secret password;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        SecretWipeArgv(argc, argv);
        SecretWipeString(testPassword);
        SecretWipeString(extractPassword);
        int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }
    SecretWipeArgv(argc, argv);
    bool passwordOk = TakePassword(testPw, testPassword, &password) &&
                      TakePassword(extractPw, extractPassword, &password);
    if (!passwordOk)
        return EXIT_USAGE;

    if (*listCmd)
        return RunList(list);
    if (*testCmd) {
        test.password = password.IsSet() ? &password : nullptr;
        return RunTest(test);
    }
    if (*extractCmd) {
        extract.password = password.IsSet() ? &password : nullptr;
        return RunExtract(extract);
    }
    scan.hasExec = execOpt->count() > 0;
    return RunScan(scan);
}
