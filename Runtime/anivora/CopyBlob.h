#pragma once
// One relocatable block holding a record and everything it reaches through
// offset pointers, at the records' memory layout: the block can be copied
// byte for byte to any 16-aligned address and used there as the record.
// Made for the avatar constant an avatar keeps and for the recorder's
// snapshots of avatar and controller memories.
//
// The block comes from allocator as one allocation (16-aligned) and is
// given back with one Deallocate of the returned pointer; the records'
// Destroy* functions, which free parts separately, must not be used on it.
// size receives the block's length in bytes; when the block cannot be had
// the result is null and size keeps its value, so that a caller keeps the
// copy it had. The source is only read. Any thread; nothing is shared.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"

namespace anivora
{
    // Made for AvatarConstant, AvatarMemory and ControllerMemory.
    template<class T>
    T* CopyBlob(const T& source, memory::Allocator& allocator, uint32_t& size);
}
