// Codec heap blocks, taken from the platform layer's memory so that its allocation
// failure switch and accounting cover them too.
#include "codecs/codec_heap.h"

#include <cstdint>

#include "host/platform.h"

void* CodecAlloc(size_t size)
{
    if (size > UINT32_MAX) return nullptr;
    return MemAlloc(MEM_ZEROINIT, static_cast<uint32_t>(size));
}

void* CodecAllocUnfilled(size_t size)
{
    if (size > UINT32_MAX) return nullptr;
    return MemAlloc(0, static_cast<uint32_t>(size));
}

void CodecFree(void* block) { MemFree(block); }

void CodecAllocFailAt(int nth) { HostFaultAt(HostFault::Alloc, nth); }
