// Password storage and the no-echo terminal prompt.
#include "secret.h"

#include <cerrno>
#include <cstring>
#include <string.h>  // explicit_bzero: a wipe the compiler keeps
#include <termios.h>
#include <unistd.h>


#include "cleanup.h"

bool Secret::Assign(const char* text, size_t length)
{
    Wipe();
    if (length >= CAPACITY)
        return false;
    memcpy(buf_, text, length);
    buf_[length] = 0;
    length_ = length;
    set_ = true;
    return true;
}

void Secret::Wipe()
{
    explicit_bzero(buf_, sizeof buf_);
    length_ = 0;
    set_ = false;
}

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool SecretPrompt(const std::string& prompt, Secret* out)
{
    if (!StdinIsTerminal())
        return false;
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    CleanupSetTerminal(saved);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        CleanupClearTerminal();
        return false;
    }
    if (write(STDERR_FILENO, prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; reading goes on without it.
    }

    char line[Secret::CAPACITY];
    size_t length = 0;
    bool complete = false, tooLong = false;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n' || c == '\r') {
            complete = true;
            break;
        }
        if (length + 1 < sizeof line)
            line[length++] = c;
        else
            tooLong = true;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    CleanupClearTerminal();
    if (!complete && write(STDERR_FILENO, "\n", 1) < 0) {
        // Only tidies the terminal after an end of input.
    }
    bool ok = complete && !tooLong && length > 0 && out->Assign(line, length);
    explicit_bzero(line, sizeof line);
    return ok;
}

void SecretWipeArgv(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (strcmp(arg, "--") == 0)
            return;
        char* value = nullptr;
        if (strcmp(arg, "-P") == 0 || strcmp(arg, "--password") == 0) {
            if (i + 1 < argc)
                value = argv[++i];
        } else if (strncmp(arg, "--password=", 11) == 0) {
            value = arg + 11;
        } else if (strncmp(arg, "-P", 2) == 0) {
            value = arg + 2;
        }
        if (value)
            explicit_bzero(value, strlen(value));
    }
}

void SecretWipeString(std::string& s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}
