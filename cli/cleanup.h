// What must not outlive the process: the private temporary directory, a half-written output
// file and a terminal left without echo. Removed on a normal return and on SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE alike.
#pragma once
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

// Installs the handlers; they undo what is registered below and then die of the signal.
void CleanupInstallSignalHandlers();

// A directory only this process can enter (mode 0700), made under $TMPDIR (else /tmp).
// The destructor removes it with everything in it. One at a time per process.
class PrivateDir {
public:
    // Null on failure, with the reason in *error.
    static std::unique_ptr<PrivateDir> Create(std::string* error);
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::string& Path() const { return path_; }
    std::vector<std::string> Names() const;  // what it holds now
    void Empty();                            // removes what it holds, keeps the directory

private:
    PrivateDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// One file that the signal handler removes while it is set (an output not yet in place).
void CleanupSetPendingFile(const std::string& path);
void CleanupClearPendingFile();

// The terminal settings to restore when a signal arrives while echo is off.
void CleanupSetTerminal(const struct termios& saved);
void CleanupClearTerminal();
