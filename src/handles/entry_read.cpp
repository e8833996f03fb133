// Streaming read of one entry: the decode run with the caller's callback as its sink.
#include "decode/decode.h"
#include "handles/handle_table.h"

namespace {

struct CallbackSink {
    EntryWriteCallback write;
    uintptr_t user;
};

int32_t CallbackWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    const auto& k = *static_cast<CallbackSink*>(context);
    return k.write(bytes, count, k.user) != 0 ? ERR_CANCELLED : count;
}

}  // namespace

extern "C" VLD_API int32_t VLD_CALL EntryRead(int32_t handle, const char* name, uint16_t index,
                                              const char* password, EntryWriteCallback write, uintptr_t user)
{
    if (!write) return ERR_PARAM;
    HandleSlot* slot = nullptr;
    EntryRecord* e = EntryLookup(handle, name, index, &slot);
    if (!e) return ERR_PARAM;
    ArchiveRecord* a = slot->archive;

    slot->progressBase = 0;
    slot->progressScale = 100;
    if (e->packedSize < 0) return ERR_FORMAT;  // a size beyond 2 GB cannot be this format's
    if (e->packedSize == 0) return e->unpackedSize != 0 || e->crc != 0 ? ERR_CRC : 0;  // data claimed, none stored

    DecodeStream stream;
    int32_t status = CodecSelect(slot, e, 0x7FFFFFF7, password, 2, &stream);
    if (status == 0) {
        CallbackSink callback{write, user};
        status = DecodeRun(slot, a->file, DecodeSink{CallbackWrite, &callback}, &stream);
        // An entry stored without a check value is checked by its exact size alone.
        if (status == 0 && !e->crcAbsent && stream.crc != e->crc) status = ERR_CRC;
    }
    CodecRelease(&stream);
    return status;
}
