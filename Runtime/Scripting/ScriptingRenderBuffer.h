#pragma once
// The native form of the managed RenderBuffer value (KorviEngine.RenderBuffer,
// sequential layout): the render texture's instance ID, then the engine's
// surface handle. The handle is pointer-sized, so the record is 8 bytes on the
// 32-bit target and 16 on a 64-bit host; bindings copy it by sizeof, never by
// a fixed size.
#include <cstddef>
#include <cstdint>

struct ScriptingRenderBuffer
{
    int32_t m_RenderTextureInstanceID;
    void* m_BufferPtr;
};
static_assert(sizeof(ScriptingRenderBuffer) == 2 * sizeof(void*), "the render buffer is an ID and a pointer, padded to two pointers");
static_assert(offsetof(ScriptingRenderBuffer, m_BufferPtr) == sizeof(void*), "the surface handle follows the ID at pointer alignment");
#if defined(__arm__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(ScriptingRenderBuffer) == 8, "8 bytes on the 32-bit target");
#endif
