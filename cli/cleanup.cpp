// Removal of temporary state on exit and on a terminating signal.
#include "cleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything the handler touches lives in fixed static storage: it may not allocate.
char g_dirPath[PATH_MAX];
int g_dirFd = -1;
volatile sig_atomic_t g_dirActive = 0;

char g_filePath[PATH_MAX];
int g_fileDir = AT_FDCWD;
volatile sig_atomic_t g_fileActive = 0;

constexpr int MAX_CHILDREN = 512;
volatile pid_t g_children[MAX_CHILDREN];

struct termios g_savedTerm;
volatile sig_atomic_t g_termActive = 0;

// SIGPIPE too: `vldunarc test ... | head` ends the tool that way.
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Removes the entries of a directory with raw system calls only, so that the signal handler
// can use it. The directory holds plain files and directories, a few levels deep.
void DirEmptyRaw(int fd, int depth = 0)
{
    alignas(8) char buf[4096];
    for (int pass = 0; pass < 64; ++pass) {
        if (lseek(fd, 0, SEEK_SET) < 0)
            return;
        bool removed = false;
        for (;;) {
            long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long off = 0; off < n;) {
                auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (unlinkat(fd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (depth < 4) {
                    int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) {
                        DirEmptyRaw(sub, depth + 1);
                        close(sub);
                    }
                }
                if (unlinkat(fd, name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
        if (!removed)
            return;
    }
}

void CopyPath(char* dst, const std::string& src)
{
    size_t n = src.size() < PATH_MAX - 1 ? src.size() : PATH_MAX - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

void OnTerminatingSignal(int sig)
{
    int savedErrno = errno;
    if (g_termActive)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerm);
    if (g_fileActive)
        unlinkat(g_fileDir, g_filePath, 0);
    for (int i = 0; i < MAX_CHILDREN; ++i)
        if (g_children[i] != 0)
            kill(g_children[i], sig == SIGPIPE ? SIGTERM : sig);
    for (int i = 0; i < MAX_CHILDREN; ++i)
        if (g_children[i] != 0)
            while (waitpid(g_children[i], nullptr, 0) < 0 && errno == EINTR) {
            }
    if (g_dirActive) {
        DirEmptyRaw(g_dirFd);
        rmdir(g_dirPath);
    }
    errno = savedErrno;
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void CleanupInstallSignalHandlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : CLEANUP_SIGNALS)
        sigaddset(&sa.sa_mask, sig);  // one cleanup at a time
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction old;
        // A signal ignored by whoever started us stays ignored, as for any well-behaved tool.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

std::unique_ptr<PrivateDir> PrivateDir::Create(std::string* error)
{
    std::string base = "/tmp";
    if (const char* tmp = getenv("TMPDIR"); tmp && *tmp)
        base = tmp;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string templ = base + "/vldunarc-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        *error = "cannot make a temporary directory in " + base + ": " + strerror(errno);
        return nullptr;
    }
    std::string path(buf.data());
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || path.size() >= PATH_MAX) {
        *error = "cannot open the temporary directory " + path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        rmdir(path.c_str());
        return nullptr;
    }
    CopyPath(g_dirPath, path);
    g_dirFd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_dirActive = 1;
    return std::unique_ptr<PrivateDir>(new PrivateDir(path, fd));
}

PrivateDir::~PrivateDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    g_dirActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close(fd_);
    g_dirFd = -1;
}

std::vector<std::string> PrivateDir::Names() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec))
        names.push_back(e.path().filename().string());
    return names;
}

void PrivateDir::Empty()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec))
        std::filesystem::remove_all(e.path(), ec);
}

void CleanupForgetDir()
{
    g_dirActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void CleanupSetPendingFile(int dirFd, const std::string& name)
{
    g_fileActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    CopyPath(g_filePath, name);
    g_fileDir = dirFd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_fileActive = 1;
}

void CleanupClearPendingFile()
{
    g_fileActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void CleanupSetTerminal(const struct termios& saved)
{
    g_termActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_savedTerm = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_termActive = 1;
}

void CleanupClearTerminal()
{
    g_termActive = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void CleanupAddChild(pid_t pid)
{
    for (int i = 0; i < MAX_CHILDREN; ++i)
        if (g_children[i] == 0) {
            g_children[i] = pid;
            return;
        }
}

void CleanupRemoveChild(pid_t pid)
{
    for (int i = 0; i < MAX_CHILDREN; ++i)
        if (g_children[i] == pid)
            g_children[i] = 0;
}

void CleanupForgetChildren()
{
    for (int i = 0; i < MAX_CHILDREN; ++i)
        g_children[i] = 0;
}
