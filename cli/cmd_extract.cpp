// vldunarc extract: entries into files under a directory, never over an existing file unless
// asked to. Each file is written under a fresh temporary name beside its target and moved into
// place only when complete, so a failed or interrupted extraction leaves no partial file and
// an existing file is kept until its replacement is whole.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "archive.h"
#include "cleanup.h"
#include "commands.h"
#include "names.h"
#include "passwords.h"
#include "progress.h"
#include "text.h"

namespace {

// The stored directory part as a relative path below the destination: empty and "."
// components dropped, so an absolute path lands inside; none when a ".." would climb out.
std::optional<std::string> RelativeStoredDir(const std::string& storedPath)
{
    std::string shown = DisplayPath(storedPath, "");
    std::string out;
    size_t start = 0;
    while (start <= shown.size()) {
        size_t end = shown.find('/', start);
        if (end == std::string::npos)
            end = shown.size();
        std::string part = shown.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return out;
}

bool NameIsPlain(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool MakeDirectories(const std::string& dir, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = "cannot make directory " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

class Extractor {
public:
    Extractor(const ExtractOptions& options, Archive& archive, ProgressBar& bar)
        : options_(options), archive_(archive), passwords_(options.password), bar_(bar) {}

    int Entry(const EntryFacts& facts);

private:
    int Fail(const EntryFacts& facts, const std::string& why)
    {
        ErrorLine(options_.archive + ": " + facts.path + ": " + why);
        return 1;
    }
    int Directory(const EntryFacts& facts);
    int File(const EntryFacts& facts, const std::string& targetDir);
    bool Place(const std::string& temp, const std::string& target, std::string* error);

    const ExtractOptions& options_;
    Archive& archive_;
    PasswordSource passwords_;
    ProgressBar& bar_;
};

int Extractor::Entry(const EntryFacts& facts)
{
    // A directory entry stored by a non-DOS system has no directory attribute, only an
    // empty name: it is a directory all the same.
    if (facts.IsDirectory() || facts.name.empty())
        return options_.paths ? Directory(facts) : 0;
    if (!NameIsPlain(facts.name))
        return Fail(facts, "unsafe entry name, not extracted");
    std::string targetDir = options_.dir;
    if (options_.paths) {
        std::optional<std::string> rel = RelativeStoredDir(facts.storedPath);
        if (!rel)
            return Fail(facts, "stored path leaves the destination directory, not extracted");
        if (!rel->empty())
            targetDir += "/" + *rel;
    }
    return File(facts, targetDir);
}

int Extractor::Directory(const EntryFacts& facts)
{
    std::optional<std::string> rel = RelativeStoredDir(facts.storedPath + facts.name);
    if (!rel)
        return Fail(facts, "stored path leaves the destination directory, not extracted");
    std::string error;
    if (!MakeDirectories(options_.dir + "/" + *rel, &error))
        return Fail(facts, error);
    return 0;
}

bool Extractor::Place(const std::string& temp, const std::string& target, std::string* error)
{
    if (options_.overwrite) {
        // rename replaces a symbolic link itself, never the file it points to.
        if (rename(temp.c_str(), target.c_str()) == 0)
            return true;
        *error = "cannot write " + target + ": " + strerror(errno);
        return false;
    }
    // link fails when the target exists, with no window between a check and the write.
    if (link(temp.c_str(), target.c_str()) == 0) {
        unlink(temp.c_str());
        return true;
    }
    int err = errno;
    if (err == EEXIST) {
        *error = target + " exists, not overwritten (use --overwrite)";
        return false;
    }
    struct stat st;
    // A file system without hard links: rename after a check is the best there is.
    if ((err == EPERM || err == ENOTSUP || err == EXDEV) && lstat(target.c_str(), &st) != 0 &&
        errno == ENOENT && rename(temp.c_str(), target.c_str()) == 0)
        return true;
    *error = "cannot write " + target + ": " + strerror(err);
    return false;
}

int Extractor::File(const EntryFacts& facts, const std::string& targetDir)
{
    std::string target = targetDir + "/" + facts.name;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Fail(facts, target + " is a directory, not overwritten");
        if (!options_.overwrite)
            return Fail(facts, target + " exists, not overwritten (use --overwrite)");
    }
    std::string error;
    if (!MakeDirectories(targetDir, &error))
        return Fail(facts, error);

    std::string templ = targetDir + "/.vldunarc-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return Fail(facts, "cannot make a file in " + targetDir + ": " + strerror(errno));
    // The extracted file gets the permissions of any newly made file, not mkstemp's 0600.
    fchmod(fd, 0666 & ~CurrentUmask());
    close(fd);
    std::string temp(buf.data());
    std::string tempName = temp.substr(targetDir.size() + 1);
    CleanupSetPendingFile(temp);

    bar_.Begin(facts.path);
    int32_t status = passwords_.Run(options_.archive, facts.path, facts.encrypted, [&](const char* pw) {
        return EntryExtract(archive_.Handle(), nullptr, facts.index, options_.dir.c_str(),
                            tempName.c_str(), options_.paths ? 1 : 0, pw);
    });
    bar_.End();

    int code = 0;
    if (status != 0) {
        code = Fail(facts, StatusText(status));
    } else if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        code = Fail(facts, "the extracted file is not where it was expected (" + temp + ")");
    } else if (!Place(temp, target, &error)) {
        code = Fail(facts, error);
    } else {
        std::cout << "  extracted: " << TerminalSafe(target) << '\n';
    }
    unlink(temp.c_str());
    CleanupClearPendingFile();
    return code;
}

}  // namespace

int RunExtract(const ExtractOptions& optionsIn)
{
    ExtractOptions options = optionsIn;
    // The library takes a backslash for a separator in every path it is given; so does the tool.
    for (char& c : options.dir)
        if (c == '\\')
            c = '/';
    while (options.dir.size() > 1 && options.dir.back() == '/')
        options.dir.pop_back();
    if (options.dir.empty())
        options.dir = ".";
    std::string error;
    if (!MakeDirectories(options.dir, &error)) {
        ErrorLine(error);
        return 2;
    }

    const std::string& path = options.archive;
    std::unique_ptr<Archive> archive;
    ProgressBar bar;
    int32_t st = Archive::Open(path, ProgressBar::Callback, bar.User(), &archive);
    uint16_t count = 0;
    if (st == 0)
        st = archive->Count(&count);
    if (st != 0) {
        ErrorLine(path + ": cannot open: " + StatusText(st) + OpenFailureDetail(path, st));
        return 2;
    }

    ExitCode code;
    std::vector<EntryFacts> entries;
    for (uint16_t i = 0; i < count; ++i) {
        EntryFacts facts;
        if (int32_t est = archive->Entry(i, &facts); est != 0) {
            ErrorLine(path + ": entry #" + std::to_string(i) + ": " + StatusText(est));
            code.Raise(1);
            continue;
        }
        entries.push_back(std::move(facts));
    }

    std::set<uint16_t> wanted;
    if (options.entries.empty()) {
        for (const EntryFacts& e : entries)
            wanted.insert(e.index);
    }
    for (const std::string& name : options.entries) {
        bool found = false;
        for (const EntryFacts& e : entries) {
            // The path as typed, or as the tool shows it (with \xNN for bytes that are not UTF-8).
            if (PathsMatch(e.path, name) || TerminalSafe(e.path) == name) {
                wanted.insert(e.index);
                found = true;
            }
        }
        if (!found) {
            ErrorLine(path + ": " + name + ": no such entry");
            code.Raise(1);
        }
    }

    Extractor extractor(options, *archive, bar);
    for (const EntryFacts& e : entries)
        if (wanted.count(e.index))
            code.Raise(extractor.Entry(e));

    if (int32_t cst = archive->Close(); cst != 0) {
        ErrorLine(path + ": closing the archive failed: " + StatusText(cst));
        code.Raise(1);
    }
    return code.Value();
}
