// Text shown to people and written as JSON lines.
#include "text.h"

#include <cstdio>
#include <iostream>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 1 for a single byte or an invalid sequence.
size_t CharLength(std::string_view s, size_t i)
{
    auto b = static_cast<unsigned char>(s[i]);
    size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
    if (b >= 0xF5 || need == 1 || i + need > s.size())
        return 1;
    for (size_t k = 1; k < need; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return need;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string TerminalSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = CharLength(text, i);
        auto b = static_cast<unsigned char>(text[i]);
        bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n == 1 && (b < 0x20 || b >= 0x7F)) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else if (c1) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[i + 1]));
            out += esc;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string Utf8Safe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = CharLength(text, i);
        auto b = static_cast<unsigned char>(text[i]);
        if (n == 1 && b >= 0x80) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string DisplayPath(std::string_view storedPath, std::string_view name)
{
    std::string out;
    out.reserve(storedPath.size() + name.size());
    for (size_t i = 0; i < storedPath.size();) {
        size_t n = CharLength(storedPath, i);
        if (n == 1 && storedPath[i] == '\\')
            out.push_back('/');
        else
            out.append(storedPath.substr(i, n));
        i += n;
    }
    out.append(name);
    return out;
}

bool PathsMatch(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '\\' ? '/' : Lower(a[i]);
        char y = b[i] == '\\' ? '/' : Lower(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

std::string DosDateText(uint16_t dosDate)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (dosDate >> 9), (dosDate >> 5) & 15u,
             dosDate & 31u);
    return buf;
}

std::string DosTimeText(uint16_t dosTime)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02u:%02u:%02u", dosTime >> 11, (dosTime >> 5) & 63u,
             (dosTime & 31u) * 2);
    return buf;
}

// Directory, archive, read-only, hidden, system: one letter each, '-' when clear.
std::string AttributesText(uint16_t attributes)
{
    std::string s = "-----";
    if (attributes & 0x10) s[0] = 'd';
    if (attributes & 0x20) s[1] = 'a';
    if (attributes & 0x01) s[2] = 'r';
    if (attributes & 0x02) s[3] = 'h';
    if (attributes & 0x04) s[4] = 's';
    return s;
}

std::string HexText(uint32_t value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

void JsonLine(const nlohmann::json& object)
{
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
              << std::flush;
}

void ErrorLine(const std::string& message)
{
    std::cout << std::flush;
    std::fflush(stdout);
    std::cerr << "vldunarc: " << TerminalSafe(message) << '\n' << std::flush;
}
