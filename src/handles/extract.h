// Extraction of one entry into a file, for EntryExtract and the scan driver.
#pragma once
#include <cstdint>

// EntryExtract's work; with writeSurplus the file also holds what the codec gave past the
// entry's declared size (the scan driver shows the scanner every byte).
int32_t EntryExtractFile(int32_t handle, const char* name, uint16_t index, const char* destDir,
                         const char* nameOverride, int32_t useStoredPath, const char* password, bool writeSurplus);
