// Where an entry may land below a destination: the one place the tool turns a stored path
// into file names. The library is never asked to compose an output path from a stored one.
#pragma once
#include <optional>
#include <string>
#include <vector>

struct SafeName {
    std::string text;
    bool changed = false;   // a byte had to be replaced
};

// One file name made from one stored component (as text): '/', control characters and
// DEL become '_'; an empty name, "." and ".." become "_".
SafeName SafeComponent(const std::string& component);

struct SafePath {
    std::vector<std::string> dirs;   // directories below the destination, in order
    std::string name;                // the file name; empty for a directory entry
    bool changed = false;            // some component had to be replaced
    std::string refusal;             // non-empty: the entry must not be extracted, and why
};

// The stored directory part (backslash separators, as the library gives it, decoded to text)
// and the name (as text, may hold '/' as a character of its own) as a path below the
// destination. A drive prefix ("C:") and leading separators are dropped, so an absolute path
// lands inside; empty and "." components are dropped; a ".." component refuses the entry.
SafePath MakeSafePath(const std::string& storedDirText, const std::string& nameText, bool isDirectory);
