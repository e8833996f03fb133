// An open archive handle and the facts the tool reads through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "vldunarc.h"

struct EntryFacts {
    uint16_t index = 0;
    std::string name;        // without the directory part
    std::string storedPath;  // directory part as stored: backslashes, trailing backslash
    std::string path;        // full path shown with '/'
    uint32_t unpackedSize = 0, packedSize = 0;
    uint32_t methodCode = 0, methodVariant = 0;
    bool encrypted = false;
    uint16_t dosDate = 0, dosTime = 0;
    uint32_t crc = 0;
    uint16_t attributes = 0;

    bool IsDirectory() const { return (attributes & VLD_ATTR_DIRECTORY) != 0; }
};

class Archive {
public:
    // Opens for reading; *out stays null on failure and the status is returned.
    static int32_t Open(const std::string& path, ProgressCallback progress, uintptr_t progressUser,
                        std::unique_ptr<Archive>* out);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    int32_t Close();  // the close status; the destructor closes quietly when this was not called
    int32_t Handle() const { return handle_; }

    int32_t Type(uint32_t* type) const;
    int32_t Count(uint16_t* count) const;
    int32_t Comment(std::string* comment) const;
    int32_t Entry(uint16_t index, EntryFacts* facts) const;

private:
    explicit Archive(int32_t handle) : handle_(handle) {}
    int32_t handle_;
};

// A -1 from opening names no reason; this adds the system's one when the file itself is the
// trouble ("", or ": No such file or directory").
std::string OpenFailureDetail(const std::string& path, int32_t status);
