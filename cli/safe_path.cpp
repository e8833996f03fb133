// Stored paths into file names below a destination.
#include "safe_path.h"

SafeName SafeComponent(const std::string& component)
{
    SafeName out;
    if (component.empty() || component == "." || component == "..") {
        out.text.assign(1, '_');
        out.changed = true;
        return out;
    }
    out.text.reserve(component.size());
    for (char c : component) {
        auto b = static_cast<unsigned char>(c);
        if (c == '/' || b < 0x20 || b == 0x7F) {
            out.text.push_back('_');
            out.changed = true;
        } else {
            out.text.push_back(c);
        }
    }
    return out;
}

SafePath MakeSafePath(const std::string& storedDirText, const std::string& nameText, bool isDirectory)
{
    SafePath out;
    std::string dir = storedDirText;
    // A drive prefix says where on a DOS system, never where below the destination.
    if (dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')))
        dir.erase(0, 2);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = dir.size();
        parts.push_back(dir.substr(start, end - start));
        start = end + 1;
    }
    std::string name = nameText;
    // A directory entry stored with its name as the last component.
    for (const std::string& p : parts) {
        if (p.empty() || p == ".")
            continue;
        if (p == "..") {
            out.refusal = "the stored path climbs out of the destination (..)";
            return out;
        }
        SafeName s = SafeComponent(p);
        out.changed |= s.changed;
        out.dirs.push_back(s.text);
    }
    if (isDirectory) {
        if (name == "..") {
            out.refusal = "the stored path climbs out of the destination (..)";
            return out;
        }
        if (!name.empty() && name != ".") {
            SafeName s = SafeComponent(name);
            out.changed |= s.changed;
            out.dirs.push_back(s.text);
        }
        return out;
    }
    if (name == "..") {
        out.refusal = "the stored name is ..";
        return out;
    }
    SafeName s = SafeComponent(name);
    out.changed |= s.changed;
    out.name = s.text;
    return out;
}
