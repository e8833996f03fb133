/* The C API header as a C program sees it: every record that crosses the API keeps its
   byte layout, and on 32-bit Windows the exports are standard-call functions. */
#include <stddef.h>

#include "vldunarc.h"

#define AT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)

_Static_assert(sizeof(EntryInfo) == 302, "EntryInfo fixed part with the path's NUL");
AT(EntryInfo, name, 2);
AT(EntryInfo, unpackedSize, 262);
AT(EntryInfo, methodCode, 266);
AT(EntryInfo, methodVariant, 270);
AT(EntryInfo, encrypted, 274);
AT(EntryInfo, dosDate, 275);
AT(EntryInfo, dosTime, 277);
AT(EntryInfo, crc, 279);
AT(EntryInfo, packedSize, 283);
AT(EntryInfo, attributes, 287);
AT(EntryInfo, headerDisk, 289);
AT(EntryInfo, headerOffset, 291);
AT(EntryInfo, dataDisk, 295);
AT(EntryInfo, dataOffset, 297);
AT(EntryInfo, path, 301);
AT(HostEntryInfo, reserved, 0);
AT(HostEntryInfo, signature, 2);
AT(HostEntryInfo, versionMadeBy, 6);
AT(HostEntryInfo, versionNeeded, 8);
AT(HostEntryInfo, flags, 10);
AT(HostEntryInfo, methodCode, 12);
AT(HostEntryInfo, dosDateTime, 14);
AT(HostEntryInfo, crc, 18);
AT(HostEntryInfo, packedSize, 22);
AT(HostEntryInfo, unpackedSize, 26);
AT(HostEntryInfo, nameLength, 30);
AT(HostEntryInfo, extraLength, 32);
AT(HostEntryInfo, commentLength, 34);
AT(HostEntryInfo, diskStart, 36);
AT(HostEntryInfo, attributes, 38);
AT(HostEntryInfo, externalAttributes, 40);
AT(HostEntryInfo, dataOffsetLow, 44);
AT(HostEntryInfo, filePath, 48);
AT(HostEntryInfo, entryPath, 52);

#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(HostEntryInfo) == 64, "the 52 bytes of the original record, then three added fields");
AT(HostEntryInfo, entryStatus, 56);
AT(HostEntryInfo, trailingBytes, 60);
_Static_assert(sizeof(ProgressRecord) == 10, "ProgressRecord is 10 bytes");
AT(ProgressRecord, kind, 2);
AT(ProgressRecord, user, 6);
AT(ScanRequest, archivePath, 4);
AT(ScanRequest, callback, 16);
AT(ScanRequest, userData, 20);
#endif

#if defined(_WIN32) && !defined(_WIN64)
/* A pointer of another calling convention would not take these without a diagnostic. */
typedef int32_t(__stdcall *NoArgs)(void);
typedef int32_t(__stdcall *OneName)(const char *);
typedef int32_t(__stdcall *OneRequest)(const ScanRequest *);
NoArgs vldInit = ZipInit, vldCleanup = ZipCleanup;
OneName vldIsArchive = IsCompressedExtension;
OneRequest vldProcess = ZipProcessFile;
#endif
