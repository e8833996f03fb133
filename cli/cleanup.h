// What must not outlive the process: the private temporary directory, a half-written output
// file and a terminal left without echo. Removed on a normal return and on SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE alike.
#pragma once
#include <memory>
#include <string>
#include <sys/types.h>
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

// In a new worker: the private directory registered so far is its parent's, which the parent
// removes; the handler leaves it alone from now on.
void CleanupForgetDir();

// One file that the signal handler removes while it is set (an output not yet in place):
// a name in the directory open as dirFd (AT_FDCWD for a path).
void CleanupSetPendingFile(int dirFd, const std::string& name);
void CleanupClearPendingFile();

// Worker processes and commands: the handler passes its signal on to them and waits for
// them, so that each removes its own temporary files before the tool ends. A negative pid
// names a process group (a command and what it started).
void CleanupAddChild(pid_t pid);
void CleanupRemoveChild(pid_t pid);
void CleanupForgetChildren();  // in a new worker: its parent's workers are not its own

// The terminal settings to restore when a signal arrives while echo is off.
void CleanupSetTerminal(const struct termios& saved);
void CleanupClearTerminal();
