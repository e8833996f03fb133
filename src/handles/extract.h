// Extraction of one entry into a file, for EntryExtract and the scan driver.
#pragma once
#include <cstdint>

struct ExtractOptions {
    bool writeSurplus;  // the file also holds what the codec gave past the declared size
    bool privateFile;   // a file only its owner may read
    bool rewrite;       // the file at the path is the caller's own: written over in place
};

// EntryExtract's work; the scan driver asks for all three options, so that the scanner sees
// every byte in a file of its own, one file for all the entries of a call.
int32_t EntryExtractFile(int32_t handle, const char* name, uint16_t index, const char* destDir,
                         const char* nameOverride, int32_t useStoredPath, const char* password,
                         const ExtractOptions& options);
