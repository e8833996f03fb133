// An open archive handle and the facts the tool reads through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vldunarc.h"

struct EntryFacts {
    uint16_t index = 0;
    uint32_t archiveType = 0;  // ARCTYPE_ of the archive in the file that holds the entry
    std::string name;        // without the directory part, raw bytes as stored
    std::string storedPath;  // directory part as stored: backslashes, trailing backslash
    std::string rawPath;     // full path with '/' separators, raw bytes
    std::string path;        // full path with '/' separators, as text (code page 437 decoded)
    std::string nameText;    // the name as text
    std::string storedPathText;  // the directory part as text, backslash separators
    std::string method;      // the method by the archive's own name
    uint32_t unpackedSize = 0, packedSize = 0;
    uint32_t methodCode = 0, methodVariant = 0;
    bool encrypted = false;
    uint16_t dosDate = 0, dosTime = 0;
    uint32_t crc = 0;
    uint16_t attributes = 0;
    bool checked = true;     // false when extraction can check only the entry's size
    uint32_t headerOffset = 0;
    std::string archiveMethod;  // as the archive numbers it: "ZIP method 12 (bzip2)"; empty when unknown
    int64_t mtime = -1;      // seconds since 1970 (UTC) from a ZIP extra field; -1 when none

    // A directory entry stored by a non-DOS system has no directory attribute, only an
    // empty name: it is a directory all the same. Either is a directory only while the entry
    // holds no data: one that decodes to bytes is a file, as the library extracts it.
    bool IsDirectory() const
    {
        return ((attributes & VLD_ATTR_DIRECTORY) != 0 || name.empty()) && unpackedSize == 0;
    }
};

class Archive {
public:
    // Opens for reading; *out stays null on failure and the status is returned. extended
    // asks the library to read the formats and methods beyond the scanner's set as well.
    static int32_t Open(const std::string& path, bool extended, ProgressCallback progress, uintptr_t progressUser,
                        std::unique_ptr<Archive>* out);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    int32_t Close();  // the close status; the destructor closes quietly when this was not called
    int32_t Handle() const { return handle_; }

    int32_t Type(uint32_t* type) const;
    int32_t Count(uint16_t* count) const;
    int32_t Comment(std::string* comment) const;
    // Reads the entry's record; the type (from Type) decides how names become text.
    int32_t Entry(uint16_t index, uint32_t type, EntryFacts* facts) const;

private:
    Archive(int32_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void ReadOwnHeader(uint32_t type, EntryFacts* facts) const;
    void ReadExtraTimes(EntryFacts* facts) const;
    int32_t handle_;
    std::string path_;
    mutable int fd_ = -1;  // the archive file, for the archive's own header bytes
    // A block of the file read at headAt_: entries come in file order, so one read serves the
    // headers of many small entries.
    mutable std::unique_ptr<unsigned char[]> head_;  // not zero-filled: only what was read is used
    mutable size_t headLength_ = 0;
    mutable uint64_t headAt_ = 0;
};

// An archive open for a command, with the facts every command reads first.
struct OpenedArchive {
    std::unique_ptr<Archive> archive;
    uint32_t type = 0;
    uint16_t count = 0;
    std::string comment;  // read only when asked

    // Opens path and reads its type and entry count (and comment); the first failing status.
    int32_t Open(const std::string& path, bool extended, bool withComment = false, ProgressCallback progress = nullptr,
                 uintptr_t progressUser = 0);
};

// Why an archive did not open, in plain words: the system's reason when the file cannot be
// read; "not an archive this tool reads (a text file)"; "damaged archive: ...".
std::string OpenProblem(const std::string& path, int32_t status);
// For a file that did not open with status: when it is a DOS program with nothing after it
// (its MZ header's image reaches the end of the file), the words that say so; else empty.
// The library reports such a program as ERR_FORMAT; a program followed by bytes that hold no
// archive is ERR_NO_ENTRIES, no archive like any other file.
std::string DosProgramNote(const std::string& path, int32_t status);
