// Where the tool's output goes: straight to stdout and stderr, or, in a worker process of a
// batch, into buffers that the parent prints in archive order.
#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// Text for stdout, written as it is (the caller makes it terminal-safe).
void OutText(const std::string& text);
// One JSON object on its own line on stdout; bytes that are not UTF-8 become U+FFFD.
void JsonLine(const nlohmann::json& object);
// "vldunarc: " + message on stderr, one line, made terminal-safe.
void ErrorLine(const std::string& message);

// From now on this process keeps what it writes until it is taken.
void OutStartCapture();
bool OutCapturing();  // true in a worker process: nothing may be asked on the terminal
std::string OutTakeStdout();
std::string OutTakeStderr();

// Lines a worker process wrote to stderr, passed on as they are.
void OutRawStderr(const std::string& text);

// A progress line on the terminal's stderr: cleared before a write would land on its line
// (anything to stderr; to stdout only when stdout is that terminal too), and drawn again
// right after, so it stays whatever stdout is.
void OutSetProgressHooks(std::function<void()> clear, std::function<void()> redraw);
