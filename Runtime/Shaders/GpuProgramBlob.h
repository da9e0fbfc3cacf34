#pragma once
// One record of a built shader's GPU program blob: a stream of 32-bit
// little-endian words naming the program type, the keywords the variant was
// compiled for, the code handed to the device, the vertex input bindings
// and the parameter, constant-buffer, texture and buffer layout.
//
// Damaged input: every read is checked against the end pointer; a record
// that ends inside any item, names a binding outside the 28 vertex
// components or the 32 shader channels, or a texture of an unknown
// dimension is refused as a whole (null). Nothing is logged here: the caller
// knows which shader the record belongs to. Any thread, one record at a time.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace Prismel { struct ParserSubProgram; }

enum : uint32_t { kGpuProgramBlobStamp = 201510240u };

// Resource kinds of a record's resource bindings; other kinds are skipped.
enum GpuProgramResourceKind : uint32_t
{
    kGpuProgramResourceTexture = 0,
    kGpuProgramResourceConstantBuffer = 1,
    kGpuProgramResourceBuffer = 2
};

// The record's program type, or 0 when it does not start with the stamp.
ShaderGpuProgramType GetGpuProgramTypeFromData(const unsigned char* begin, const unsigned char* end);
// A new sub-program owned by the caller, or null when the record is not well formed.
Prismel::ParserSubProgram* LoadGpuProgramFromData(const unsigned char* begin, const unsigned char* end);
// The same into a caller's sub-program, reset first (its containers keep
// their memory, so a loader reuses one for many records); false, with the
// sub-program in no defined state, when the record is not well formed.
bool LoadGpuProgramFromData(const unsigned char* begin, const unsigned char* end, Prismel::ParserSubProgram& into);
