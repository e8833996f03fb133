// Heap blocks for codecs that need more than their state block (inflate's window and
// tables). Zero-filled; a test switch can make the Nth allocation fail.
#pragma once
#include <cstddef>

void* CodecAlloc(size_t size);
void CodecFree(void* block);

// Test seam: the nth CodecAlloc from now (1-based) fails; 0 disarms.
void CodecAllocFailAt(int nth);
