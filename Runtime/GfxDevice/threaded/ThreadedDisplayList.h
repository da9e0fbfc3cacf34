#pragma once
// A recorded stretch of device commands replayed any number of times with
// fresh shader property values. Every value that came from a property sheet
// is remembered as a patch; each call brings the current values into the
// recorded bytes before they run. When the client records, a call writes the
// list's address and the patch values into the stream and the worker patches
// and runs the list when it gets there; otherwise the list is patched and
// run on the calling thread.
//
// References: a list starts with one (its owner's); every threaded call takes
// one more that the worker drops at the list's end command, so the owner may
// release its own at any time. The recorded bytes are written only by the
// thread that runs the list, immediately before it runs them.
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxPatch.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

class GfxDeviceClient;
class GfxDevice;
class ShaderPropertySheet;
struct DisplayListContext;

class ThreadedDisplayList : public ThreadSharedObject
{
public:
    ThreadedDisplayList(GfxDeviceClient& client, const void* data, uint32_t size, const DisplayListContext& context);

    // Replays the list on the client it was recorded on.
    void Call(const ShaderPropertySheet* properties);
    // Render thread: reads the patch values that follow a call from stream.
    void Patch(ThreadedStreamBuffer& stream);
    void PatchImmediate(const ShaderPropertySheet* properties);
    void WriteParameters(ThreadedStreamBuffer& stream, const ShaderPropertySheet* properties) const;

    const uint8_t* GetData() const { return m_Data.data(); }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_Data.size()); }
    const GfxPatchInfo& GetPatchInfo() const { return m_PatchInfo; }
    // 1 for a list that calls no list; one more than the deepest list it calls.
    int GetNestingDepth() const { return m_NestingDepth; }

private:
    ~ThreadedDisplayList() override;
    void FetchValues(GfxPatchKind kind, const GfxPatch& patch, const ShaderPropertySheet* properties, uint8_t* out) const;
    void UpdateClientDevice();

    GfxDeviceClient& m_Client;
    std::vector<uint8_t> m_Data;
    GfxPatchInfo m_PatchInfo;
    bool m_ShadersSet;
    bool m_ShadersActive[kShaderTypeCount];
    int m_StencilRefWhenSkipped;
    int m_NestingDepth;
    // Lists this one calls: their references belong to this list, not to
    // each replay of it.
    std::vector<ThreadedDisplayList*> m_HeldLists;
    // References of the one-shot commands it recorded.
    std::vector<const ThreadSharedObject*> m_HeldObjects;
};
