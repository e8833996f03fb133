// Text shown to people and written as JSON lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 as \xNN: names and comments
// from an archive can neither drive the terminal nor make the output undecodable. Entry
// names and paths appear this way in text and in JSON alike; since every stored '\' has become
// '/', a backslash in a shown path always starts such an escape.
std::string TerminalSafe(std::string_view text);

// Only the bytes that are not UTF-8 as \xNN; control characters stay (JSON escapes them).
std::string Utf8Safe(std::string_view text);

// An entry's directory part (backslash separators, trailing backslash) and name as one path
// with '/' separators. Only a backslash that is a character of its own is a separator; bytes
// of a UTF-8 multi-byte character are stepped over whole.
std::string DisplayPath(std::string_view storedPath, std::string_view name);

// Case-insensitive (ASCII) comparison of two paths with '/' and '\' taken as the same.
bool PathsMatch(std::string_view a, std::string_view b);

std::string DosDateText(uint16_t dosDate);  // "2001-02-03"
std::string DosTimeText(uint16_t dosTime);  // "04:05:06"
std::string AttributesText(uint16_t attributes);  // "-a-r--" style, see text.cpp
std::string HexText(uint32_t value, int digits);

// Names as text: a name that is valid UTF-8 stays as it is unless the archive is a DOS one
// (ARC, PAK), whose names are code page 437; every other name is decoded from code page 437,
// as the familiar tools show names of DOS archives.
bool IsUtf8(std::string_view text);
std::string Cp437ToUtf8(std::string_view bytes);
std::string NameText(std::string_view raw, bool dosNames);
std::string HexBytes(std::string_view bytes);
// A CP/M name with its attribute bits (bit 7 of a name character: read-only, system,
// archived) cleared: a byte above 0x7F whose low seven bits are an upper-case letter or a
// digit loses its high bit (in code page 437 those bytes are box-drawing characters, which
// no DOS name holds); code page 437 letters stay.
std::string CpmAttributesStripped(std::string_view raw);  // lower-case hex, two digits per byte

#include "output.h"
