// SHA-256 of a file's bytes.
#pragma once
#include <string>

// Lower-case hex digest; false with the reason in *error when the file cannot be read.
bool Sha256File(const std::string& path, std::string* hex, std::string* error);
