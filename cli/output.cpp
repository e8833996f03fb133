// Output to stdout and stderr, direct or captured.
#include "output.h"

#include <cstdio>
#include <iostream>

#include "text.h"

namespace {
bool g_capture = false;
std::string g_stdout, g_stderr;
std::function<void()> g_beforeWrite;

void BeforeWrite()
{
    if (g_beforeWrite)
        g_beforeWrite();
}
}  // namespace

void OutText(const std::string& text)
{
    if (g_capture) {
        g_stdout += text;
        return;
    }
    BeforeWrite();
    std::cout << text << std::flush;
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
    BeforeWrite();
    std::cout << std::flush;
    std::fflush(stdout);
    std::cerr << line << std::flush;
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

void OutSetBeforeWrite(std::function<void()> hook)
{
    g_beforeWrite = std::move(hook);
}
