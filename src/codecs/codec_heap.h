// Heap blocks for codecs that need more than their state block (inflate's window and
// tables); they come from the platform layer's memory.
#pragma once
#include <cstddef>

void* CodecAlloc(size_t size);  // zero-filled
// Not filled: for a block the codec writes before it reads any part of it.
void* CodecAllocUnfilled(size_t size);
void CodecFree(void* block);

// Test seam: the nth allocation from now (1-based, codec blocks and all others alike)
// fails; 0 disarms. The same switch as the platform layer's allocation fault.
void CodecAllocFailAt(int nth);
