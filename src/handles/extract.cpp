// Extraction of one entry into a file: compose the output path, decode, check the CRC,
// set time and attributes, and remove the file again on any failure.
#include <cstring>

#include "handles/entry_decode.h"
#include "handles/extract.h"
#include "handles/handle_table.h"
#include "host/file_record.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

bool Append(char* out, const char* text)
{
    const size_t a = std::strlen(out), b = std::strlen(text);
    if (a + b >= HOST_PATH_MAX) return false;
    std::memcpy(out + a, text, b + 1);
    return true;
}

// Archive-supplied path text made safe to place under the destination: leading separators
// and a drive prefix are dropped (an absolute path becomes relative), and a ".." component
// is refused.
bool RelativeSafe(const char* text, const char** rest)
{
    const char* p = text;
    if (TextIsLetter(p[0]) && p[1] == ':') p += 2;
    while (NameIsSeparator(*p)) ++p;
    const char* component = p;
    for (const char* q = p;; q = TextNext(q)) {
        if (*q == '\0' || NameIsSeparator(*q)) {
            if (q - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (*q == '\0') break;
            component = q + 1;
        }
    }
    *rest = p;
    return true;
}

struct FileSink {
    FileRecord* file;
    const HandleSlot* slot;
};

int32_t FileSinkWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    const auto& k = *static_cast<FileSink*>(context);
    return FileRecordWrite(k.file, bytes, count);
}

}  // namespace

int32_t EntryExtractFile(int32_t handle, const char* name, uint16_t index, const char* destDir,
                         const char* nameOverride, int32_t useStoredPath, const char* password,
                         const ExtractOptions& options)
{
    HandleSlot* slot = nullptr;
    EntryRecord* e = EntryLookup(handle, name, index, &slot);
    if (!e) return ERR_PARAM;

    char out[HOST_PATH_MAX];
    out[0] = '\0';
    if (destDir) {
        if (!Append(out, destDir) || !PathAddBackslash(out, sizeof out)) return ERR_PARAM;
    }
    if (useStoredPath && e->path[0]) {
        const char* rel = nullptr;
        if (!RelativeSafe(e->path, &rel)) return ERR_PARAM;
        if (!Append(out, rel) || !PathAddBackslash(out, sizeof out)) return ERR_PARAM;
    }
    const char* leaf = nameOverride ? nameOverride : e->name;
    if (!nameOverride) {
        const char* rel = nullptr;
        if (!RelativeSafe(leaf, &rel)) return ERR_PARAM;
        leaf = rel;
    }
    if (!Append(out, leaf)) return ERR_PARAM;

    // An entry marked as a directory that holds data is written as a file, without that mark.
    const bool directory = (e->attributes & VLD_ATTR_DIRECTORY) && e->packedSize == 0 && e->unpackedSize == 0;
    if (directory) return PathMakeDirectory(out);
    const auto attributes = static_cast<uint16_t>(e->attributes & ~VLD_ATTR_DIRECTORY);

    FileRecord* file = nullptr;
    const int32_t createAs = options.privateFile ? FILE_CREATE_PRIVATE : 0;
    const int32_t made = options.rewrite ? FileRecordOpenToRewrite(out, createAs, &file) : FileRecordCreate(out, createAs, &file);
    if (made != 0) return made;
    FileSink fileSink{file, slot};
    int32_t status = EntryDecode(slot, e, password, DecodeSink{FileSinkWrite, &fileSink}, options.writeSurplus);
    // A file written over ends where this entry's bytes end.
    if (status == 0 && options.rewrite) status = FileRecordCut(file);
    if (status == 0) HandleSetDosTime(file->osHandle, (static_cast<uint32_t>(e->dosDate) << 16) | e->dosTime);
    // The attributes go through the still open file: they reach the file just written, never
    // whatever another process puts at its name after the close.
    const bool marked = attributes != 0 && status == 0;
    if (marked) status = HandleSetAttributes(file->osHandle, attributes);
    const int32_t closeStatus = FileRecordClose(file);
    if (status != 0 || closeStatus != 0) {
        if (marked) PathSetAttributes(out, 0);  // Windows keeps read-only files
        PathDelete(out);
        if (status == 0) status = closeStatus;
    }
    return status;
}

extern "C" VLD_API int32_t VLD_CALL EntryExtract(int32_t handle, const char* name, uint16_t index,
                                                 const char* destDir, const char* nameOverride,
                                                 int32_t useStoredPath, const char* password)
{
    return EntryExtractFile(handle, name, index, destDir, nameOverride, useStoredPath, password, ExtractOptions{});
}
