// Text shown to people and written as JSON lines.
#include "text.h"

#include <cstdio>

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

// Code page 437 above 0x7F, as Unicode code points.
const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace {
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t n = CharLength(text, i);
        if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
        i += n;
    }
    return true;
}

std::string Cp437ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b < 0x80 ? b : CP437_HIGH[b - 0x80]);
    }
    return out;
}

std::string NameText(std::string_view raw, bool dosNames)
{
    if (!dosNames && IsUtf8(raw))
        return std::string(raw);
    return Cp437ToUtf8(raw);
}

std::string HexBytes(std::string_view bytes)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 15]);
    }
    return out;
}

std::string CpmAttributesStripped(std::string_view raw)
{
    std::string out(raw);
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            continue;
        const char low = static_cast<char>(b & 0x7F);
        if ((low >= 'A' && low <= 'Z') || (low >= '0' && low <= '9'))
            c = low;
    }
    return out;
}
