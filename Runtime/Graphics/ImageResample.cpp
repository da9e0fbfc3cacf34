/*
 * Resizes an image with stb_image_resize, which is compiled privately into this source.
 * ResampleImage puts two allocation functions into a context and hands it to the library. The
 * library's allocation macros pass that context back to stbAllocImpl and stbFreeImpl, which call
 * through it, so working memory comes from the temporary label and is returned there.
 */
#include "Runtime/Graphics/ImageResample.h"
#include <cstddef>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
    struct StbAllocationContext
    {
        void* (*allocate)(size_t size);
        void (*free)(void* memory);
    };

    void* AllocateTemporary(size_t size) { return KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, size, 16); }
    void FreeTemporary(void* memory) { KORVI_FREE(kMemTempAlloc, memory); }
}

void* stbAllocImpl(size_t size, void* context)
{
    return static_cast<StbAllocationContext*>(context)->allocate(size);
}

void stbFreeImpl(void* memory, void* context)
{
    static_cast<StbAllocationContext*>(context)->free(memory);
}

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
// Both macros must be defined before the include, or the library falls back to malloc and free.
#define STBIR_MALLOC(size, context) stbAllocImpl(size, context)
#define STBIR_FREE(memory, context) stbFreeImpl(memory, context)
// The condition is dropped unevaluated, so library assertions never stop the program.
#define STBIR_ASSERT(condition) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

bool ResampleImage(const ResampleImageParameters& p)
{
    StbAllocationContext context = { AllocateTemporary, FreeTemporary };
    // Each axis picks its own filter: 16 x 1 to 4 x 4 shrinks across and grows down. An unchanged
    // size counts as growing.
    const stbir_filter horizontal = p.outputWidth < p.inputWidth ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CUBICBSPLINE;
    const stbir_filter vertical = p.outputHeight < p.inputHeight ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CUBICBSPLINE;
    const int result = stbir_resize(p.input, p.inputWidth, p.inputHeight, p.inputRowBytes,
                                    p.output, p.outputWidth, p.outputHeight, p.outputRowBytes,
                                    p.isFloat ? STBIR_TYPE_FLOAT : STBIR_TYPE_UINT8, p.channels, p.alphaChannel,
                                    STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                    horizontal, vertical, p.sRGB ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, &context);
    return result != 0;
}
