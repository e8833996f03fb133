// Opening files named by the user or kept by the tool: never a blocking open, and only
// regular files.
#pragma once
#include <cstdint>
#include <string>

// Opens path for reading without waiting on it: O_NONBLOCK at the open, so that a FIFO or a
// device cannot hang the tool, then a check that it is a regular file. The descriptor
// (blocking again, close-on-exec), or -1 with the reason in *problem ("No such file or
// directory", "is a directory", "not a regular file (a FIFO)").
int FileOpenRegular(const std::string& path, std::string* problem, bool noFollow = false);

// Size of a regular file, 0 when it cannot be read.
uint64_t FileSize(const std::string& path);
// True when path is a regular file of zero bytes.
bool FileIsEmpty(const std::string& path);
// Reads up to size bytes at offset; the count read.
size_t FileReadAt(int fd, uint64_t offset, void* buf, size_t size);
