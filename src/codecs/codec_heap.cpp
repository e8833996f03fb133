// Codec heap blocks over the process heap, with the test failure switch.
#include "codecs/codec_heap.h"

#include <cstdlib>

namespace {
int g_failCountdown = 0;
}

void* CodecAlloc(size_t size)
{
    if (g_failCountdown > 0 && --g_failCountdown == 0) return nullptr;
    return std::calloc(1, size == 0 ? 1 : size);
}

void CodecFree(void* block) { std::free(block); }

void CodecAllocFailAt(int nth) { g_failCountdown = nth; }
