// Output to stdout and stderr, direct or captured.
#include "output.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "text.h"

namespace {
bool g_capture = false;
std::string g_stdout, g_stderr;
std::function<void()> g_clear, g_redraw;

bool StdoutIsTerminal()
{
    static const bool tty = isatty(STDOUT_FILENO) == 1;
    return tty;
}

// Only what shares the terminal's line with the progress line needs it cleared first.
bool SharesProgressLine(bool toStderr)
{
    return g_clear && (toStderr || StdoutIsTerminal());
}

template <typename Write>
void AroundProgress(bool toStderr, Write write)
{
    const bool shared = SharesProgressLine(toStderr);
    if (shared)
        g_clear();
    write();
    if (shared && g_redraw)
        g_redraw();
}
}  // namespace

void OutText(const std::string& text)
{
    if (g_capture) {
        g_stdout += text;
        return;
    }
    // A terminal sees each line as it comes; a file or a pipe gets whole buffers (what goes
    // to stderr flushes stdout first, so the two keep their order).
    AroundProgress(false, [&] {
        std::cout << text;
        if (StdoutIsTerminal())
            std::cout.flush();
    });
}

void JsonLine(const nlohmann::json& object)
{
    OutText(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void ErrorLine(const std::string& message)
{
    std::string line = "vldunarc: " + TerminalSafe(message) + "\n";
    if (g_capture) {
        g_stderr += line;
        return;
    }
    std::cout << std::flush;
    std::fflush(stdout);
    AroundProgress(true, [&] { std::cerr << line << std::flush; });
}

void OutStartCapture()
{
    g_capture = true;
}

bool OutCapturing()
{
    return g_capture;
}

std::string OutTakeStdout()
{
    std::string s;
    s.swap(g_stdout);
    return s;
}

std::string OutTakeStderr()
{
    std::string s;
    s.swap(g_stderr);
    return s;
}

void OutRawStderr(const std::string& text)
{
    if (text.empty())
        return;
    std::cout << std::flush;
    AroundProgress(true, [&] { std::cerr << text << std::flush; });
}

void OutSetProgressHooks(std::function<void()> clear, std::function<void()> redraw)
{
    g_clear = std::move(clear);
    g_redraw = std::move(redraw);
}
