// Entry decoding: the format locates the stored bytes, the decode run turns them into the
// entry's bytes, and the entry is judged here, once, by its declared size and check value.
#include "handles/entry_decode.h"

#include <algorithm>
#include <cstring>

#include "base/archive_io.h"
#include "formats/entry_data.h"

namespace {

// The archive file is shared by every handle on it, so each read positions it again where
// the previous one ended (the file layer's read-ahead makes that free).
struct ArchiveSource {
    HandleSlot* slot;
    uint32_t next;   // file offset of the next stored byte
    uint32_t total;  // stored bytes of the entry, at least 1
};

int32_t ArchiveRead(void* context, uint8_t* to, uint16_t room)
{
    auto& src = *static_cast<ArchiveSource*>(context);
    FileRecord* f = src.slot->archive->file;
    const auto at = static_cast<int32_t>(src.next);
    if (const int32_t pos = SeekTo(f, at, 0); pos != at) return pos < 0 ? pos : ERR_FORMAT;
    const int32_t n = ReadSome(f, to, room);
    if (n > 0) src.next += static_cast<uint32_t>(n);
    return n;
}

int32_t ArchiveProgress(void* context, uint32_t taken)
{
    const auto& src = *static_cast<ArchiveSource*>(context);
    const HandleSlot* slot = src.slot;
    if (!slot->progressCallback) return 0;
    ProgressRecord rec;
    rec.percent = static_cast<uint16_t>(slot->progressBase + (static_cast<uint64_t>(slot->progressScale) * taken) / src.total);
    rec.kind = 2;  // extraction
    rec.user = slot->progressUser;
    return slot->progressCallback(&rec) == 0 ? ERR_CANCELLED : 0;
}

}  // namespace

int32_t EntryDecode(HandleSlot* slot, EntryRecord* e, const char* password, const DecodeSink& sink, bool writeSurplus)
{
    ArchiveRecord* a = slot->archive;
    e->trailing = 0;
    slot->progressBase = 0;
    slot->progressScale = 100;
    if (e->packedSize < 0) return ERR_FORMAT;  // a size beyond 2 GB cannot be this format's
    if (e->packedSize == 0) return e->unpackedSize != 0 || e->crc != 0 ? ERR_CRC : 0;  // data claimed, none stored
    if (e->unpackedSize < 0) return ERR_CRC;  // a declared size beyond 2 GB is never reached

    EntryData data;
    if (const int32_t st = EntryDataLocate(slot, e, &data); st != 0) return st;
    if (data.encrypted && !password) return ERR_PASSWORD_REQUIRED;
    // Encrypted by a cipher not decoded here (ARJ's garbling): refused, as without its key.
    if (e->encrypted && !data.encrypted) return password ? ERR_METHOD : ERR_PASSWORD_REQUIRED;

    DecodeJob job{};
    job.method = {e->archiveType, e->methodCode, e->methodVariant, a->extended != 0};
    job.storedSize = data.storedSize;
    job.declaredSize = static_cast<uint32_t>(e->unpackedSize);
    job.password = data.encrypted ? password : nullptr;
    job.cryptCheck = data.cryptCheck;
    job.writeSurplus = writeSurplus;
    ArchiveSource source{slot, data.offset, std::max<uint32_t>(data.storedSize, 1)};
    DecodeOutcome outcome;
    if (const int32_t st = DecodeData(job, DecodeSource{ArchiveRead, ArchiveProgress, &source}, sink, &outcome); st != 0)
        return st;
    if (outcome.end != DecodeEnd::Done) return ERR_CRC;  // short, too long, or the archive ended first
    e->trailing = static_cast<uint32_t>(outcome.produced - job.declaredSize);
    // An entry stored without a check value is checked by its exact size alone: nothing may
    // follow its declared bytes.
    if (e->crcAbsent ? e->trailing != 0 : outcome.check != e->crc) return ERR_CRC;
    return 0;
}

namespace {

// Choice: a size no CP/M file reaches, and past which decoding at open stops (a few
// hundred bytes can claim gigabytes): an entry that decodes further is refused. All the
// entries of one archive together are measured up to MEASURE_TOTAL, so that a library of
// many such members cannot make the open decode without end; an entry past that budget is
// refused too (extraction fails it, it is never shown as good).
constexpr uint32_t MEASURE_MAX = 256u << 20;
constexpr uint64_t MEASURE_TOTAL = 1ull << 30;

int32_t DiscardWrite(void*, const uint8_t*, uint16_t count) { return count; }

}  // namespace

int32_t EntrySizesFind(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    uint64_t left = MEASURE_TOTAL;
    for (uint16_t i = 0; i < a->entryCount; ++i) {
        EntryRecord* e = a->entries[i];
        if (!e->sizeUnknown || e->packedSize <= 0) continue;
        if (left == 0) {
            e->unpackedSize = -1;
            continue;
        }
        EntryData data;
        if (EntryDataLocate(slot, e, &data) != 0) continue;
        DecodeJob job{};
        job.method = {e->archiveType, e->methodCode, e->methodVariant, a->extended != 0};
        job.storedSize = data.storedSize;
        const uint32_t cap = static_cast<uint32_t>(std::min<uint64_t>(MEASURE_MAX, left));
        job.declaredSize = cap;
        job.sizeUnknown = true;
        ArchiveSource source{slot, data.offset, std::max<uint32_t>(data.storedSize, 1)};
        DecodeOutcome outcome;
        const int32_t st = DecodeData(job, DecodeSource{ArchiveRead, nullptr, &source}, DecodeSink{DiscardWrite, nullptr},
                                      &outcome);
        if (st == ERR_MEMORY || (st < 0 && st > -256)) return st;  // out of memory, or the file layer failed
        if (st == ERR_METHOD) continue;  // extraction says so
        // Damaged data (a stall: the codec found no end code), data cut short, or a size at
        // the cap: -1, which extraction refuses as a bad entry.
        const bool sound = st == 0 && outcome.end == DecodeEnd::Done && outcome.produced < cap;
        e->unpackedSize = sound ? static_cast<int32_t>(outcome.produced) : -1;
        left -= std::min<uint64_t>(left, outcome.produced);
    }
    return 0;
}
