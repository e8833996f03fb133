/* list: opens an archive, lists its entries and reads each one through EntryRead, which
 * checks its CRC; the bytes delivered are counted against the entry's size.
 *
 *   list [-m | -f] ARCHIVE
 *
 * By default the archive is opened by its path; -m reads the file into memory first and
 * opens that (ArchiveOpenMemory), -f opens it as a descriptor (ArchiveOpenFd). All three
 * print the same listing. Build:  cc list.c $(pkg-config --cflags --libs vldunarc)
 */
#define _POSIX_C_SOURCE 200809L /* open, close */
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vldunarc.h>

/* Called with each decoded block of an entry, at most 8192 bytes: a scanner would scan them
   here. The blocks are valid only if EntryRead returns 0. */
static int32_t VLD_CALL OnBlock(const void *bytes, uint32_t count, uintptr_t user)
{
    (void)bytes;
    *(uint32_t *)user += count;
    return 0; /* nonzero would stop the read with ERR_CANCELLED */
}

static const char *TypeName(int32_t type)
{
    switch (type) {
    case ARCTYPE_ARC: return "ARC";
    case ARCTYPE_PAK: return "PAK";
    case ARCTYPE_ZIP: return "ZIP";
    case ARCTYPE_LHA: return "LHA";
    default: return "?";
    }
}

/* The whole file in a buffer of its own, which must outlive the handle opened on it. */
static unsigned char *ReadWholeFile(const char *path, uint32_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    unsigned char *data = NULL;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    if (length >= 0 && length < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc(length > 0 ? (size_t)length : 1);
        if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = (uint32_t)length;
    return data;
}

int main(int argc, char **argv)
{
    const char *mode = argc == 3 ? argv[1] : "";
    const char *path = argv[argc - 1];
    if ((argc != 2 && argc != 3) || (argc == 3 && strcmp(mode, "-m") != 0 && strcmp(mode, "-f") != 0)) {
        fprintf(stderr, "usage: list [-m | -f] ARCHIVE\n");
        return 2;
    }

    int32_t handle = 0, status;
    unsigned char *data = NULL;
    int fd = -1;
    if (strcmp(mode, "-m") == 0) {
        uint32_t size = 0;
        data = ReadWholeFile(path, &size);
        status = data ? ArchiveOpenMemory(data, size, &handle, ARCHIVE_OPEN_READ, NULL, 0) : -1;
    } else if (strcmp(mode, "-f") == 0) {
        fd = open(path, O_RDONLY);
        status = fd >= 0 ? ArchiveOpenFd(fd, &handle, ARCHIVE_OPEN_READ, NULL, 0) : -1;
        if (fd >= 0) close(fd); /* the library reads through a descriptor of its own */
    } else {
        status = ArchiveOpen(path, &handle, ARCHIVE_OPEN_READ, NULL, 0, 0, 0);
    }
    if (status != 0) {
        fprintf(stderr, "list: %s: cannot open: %s\n", path, StatusGetText(status));
        free(data);
        return 2;
    }

    int32_t type = 0;
    uint16_t count = 0, length = 0;
    ArchiveGetInfo(handle, ARCINFO_TYPE, &type, sizeof type, &length);
    ArchiveGetInfo(handle, ARCINFO_COUNT, &count, sizeof count, &length);
    printf("%s: %s, %u entries\n", path, TypeName(type), (unsigned)count);
    printf("%8s  %-12s  %-19s  %-8s  %s\n", "Size", "Method", "Date", "CRC", "Name  Outcome");

    int failed = 0;
    for (uint16_t i = 0; i < count; ++i) {
        /* The record's path runs on past its fixed part: room for the longest path. */
        union {
            EntryInfo info;
            unsigned char bytes[ENTRY_INFO_FIXED_SIZE + 260];
        } record;
        status = EntryGetInfo(handle, NULL, i, ENTINFO_RECORD, &record, sizeof record, &length);
        if (status != 0) {
            printf("%8s  entry %u: %s\n", "", (unsigned)i, StatusGetText(status));
            ++failed;
            continue;
        }
        const EntryInfo *e = &record.info;
        /* Stored dates are local time; read as UTC they give the digits as stored, and an
           invalid one (often 0, "no date") is refused. */
        char when[32] = "-";
        int64_t t = 0;
        if (DosDateTimeToUnix(e->dosDate, e->dosTime, 0, &t) == 0)
            snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (e->dosDate >> 9),
                     (e->dosDate >> 5) & 15u, e->dosDate & 31u, e->dosTime >> 11u, (e->dosTime >> 5) & 63u,
                     (e->dosTime & 31u) * 2u);
        /* Paths use backslashes; shown here with '/'. */
        char full[600];
        snprintf(full, sizeof full, "%s%s", e->path, e->name);
        for (char *p = full; *p; ++p)
            if (*p == '\\') *p = '/';

        /* Every entry is read, directories too (they give no bytes). */
        const char *outcome = "ok";
        uint32_t bytes = 0;
        status = EntryRead(handle, NULL, i, NULL, OnBlock, (uintptr_t)&bytes);
        if (status != 0) {
            outcome = StatusGetText(status);
            ++failed;
        } else if (bytes != e->unpackedSize) {
            outcome = "size differs";
            ++failed;
        }
        printf("%8" PRIu32 "  %-12s  %-19s  %08" PRIx32 "  %s  %s\n", e->unpackedSize,
               MethodGetName(type, (int32_t)e->methodCode, e->methodVariant), when, e->crc, full, outcome);
    }

    status = ArchiveClose(handle);
    free(data); /* only once the handle is closed */
    if (status != 0) {
        fprintf(stderr, "list: %s: %s\n", path, StatusGetText(status));
        return 2;
    }
    return failed ? 3 : 0;
}
