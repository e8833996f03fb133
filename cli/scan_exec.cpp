// --exec: a command run on each file, with a time limit.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cleanup.h"
#include "scanners.h"
#include "text.h"

namespace {

// The command text with every "{}" turned into a quoted reference to the first positional
// parameter; without "{}" the path is appended as the last argument. The path itself never
// becomes shell text.
std::string ExecScript(const std::string& command)
{
    std::string out;
    bool used = false;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '{' && i + 1 < command.size() && command[i + 1] == '}') {
            out += "\"$1\"";
            used = true;
            ++i;
        } else {
            out.push_back(command[i]);
        }
    }
    if (!used)
        out += " \"$1\"";
    return out;
}

// Reads the command's output until it closes it or the deadline passes; false on the deadline.
bool CollectOutput(int fd, std::string* output, unsigned timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    char buf[4096];
    for (;;) {
        int wait = -1;
        if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        if (output->size() < (1u << 20))
            output->append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

nlohmann::json Verdict::ToJson(const char* scanner) const
{
    nlohmann::json j = {{"scanner", scanner}, {"verdict", verdict}, {"exitCode", exitCode}, {"signal", signal},
                        {"output", Utf8Safe(output)}, {"names", names}};
    if (!error.empty())
        j["error"] = error;
    return j;
}

ExecScanner::ExecScanner(std::string command, unsigned timeoutSeconds, std::optional<std::string> userTmpdir)
    : script_(ExecScript(command)), timeout_(timeoutSeconds), userTmpdir_(std::move(userTmpdir))
{
}

Verdict ExecScanner::Run(const ScanSubject& subject) const
{
    Verdict v;
    const char* argv[] = {"/bin/sh", "-c", script_.c_str(), "vldunarc-exec", subject.path.c_str(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        v.error = std::string("cannot start the command: ") + strerror(errno);
        return v;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        v.error = std::string("cannot start the command: ") + strerror(errno);
        return v;
    }
    if (pid == 0) {
        // A process group of its own, so that a time limit ends everything the command started.
        // It sees the caller's environment, the entry's chain and name, and no descriptor of
        // ours; its output is collected and shown under the entry.
        setpgid(0, 0);
        if (userTmpdir_)
            setenv("TMPDIR", userTmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        setenv("VLDUNARC_CHAIN", subject.chainText.c_str(), 1);
        setenv("VLDUNARC_ENTRY", subject.entry.c_str(), 1);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            close(devnull);
        }
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close_range(3, ~0u, 0);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(fds[1]);
    setpgid(pid, pid);
    CleanupAddChild(-pid);
    const bool inTime = CollectOutput(fds[0], &v.output, timeout_);
    if (!inTime)
        kill(-pid, SIGKILL);
    close(fds[0]);
    int wstatus = 0;
    bool lost = false;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            v.error = std::string("lost the command: ") + strerror(errno);
            lost = true;
            break;
        }
    }
    kill(-pid, SIGKILL);  // whatever the command left running in its group
    CleanupRemoveChild(-pid);
    if (lost)
        return v;
    if (!inTime) {
        v.error = "the command gave no verdict within " + std::to_string(timeout_) + " s (--scan-timeout); stopped";
        return v;
    }
    if (WIFEXITED(wstatus))
        v.exitCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        v.signal = WTERMSIG(wstatus);
    if (v.signal)
        v.error = "the command was killed by signal " + std::to_string(v.signal);
    else if (v.exitCode == 0)
        v.verdict = "clean";
    else if (v.exitCode == 1)
        v.verdict = "found";
    else
        v.error = "the command failed with exit code " + std::to_string(v.exitCode);
    return v;
}
