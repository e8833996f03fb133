// Character-aware path operations on ANSI strings that may hold double-byte characters.
#pragma once
#include <cstdint>

int32_t CharCount(const char* s);
const char* CharFromEnd(const char* s, int32_t n);
// Appends `\` unless the path is empty or already ends in one. False when it would not fit
// a buffer of `size` bytes (the path is then unchanged).
bool PathAddBackslash(char* path, uint32_t size = 260);
void PathSplit(const char* path, char* dirOut, char* nameOut);
int32_t PathCheckSyntax(const char* path);
