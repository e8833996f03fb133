// Streaming read of one entry: the decode run with the caller's callback as its sink.
#include "handles/entry_decode.h"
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
    CallbackSink callback{write, user};
    return EntryDecode(slot, e, password, DecodeSink{CallbackWrite, &callback}, false);
}
