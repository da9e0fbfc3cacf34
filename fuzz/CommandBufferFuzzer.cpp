// Command buffers as scripts fill them: each input byte picks a recorder
// and the following bytes its arguments (targets of any type, property
// names, instance IDs of the objects the target made, counts, passes,
// sizes), then the buffer is flattened into a node queue, executed and
// post-executed on the null device, decoded, and cleaned up. Nothing may
// read outside the stream, no temporary texture may stay taken, and the
// stream grows only with what was recorded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    class Reader
    {
    public:
        Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
        bool AtEnd() const { return m_Position >= m_Size; }
        uint8_t Byte() { return m_Position < m_Size ? m_Data[m_Position++] : 0; }
        int32_t Int()
        {
            uint32_t value = 0;
            for (int i = 0; i < 4; i++)
                value |= uint32_t(Byte()) << (8 * i);
            return int32_t(value);
        }
        float Float()
        {
            const int32_t bits = Int();
            float value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        }
        // Small values as scripts pass them, sometimes anything.
        int32_t Small() { const uint8_t b = Byte(); return (b & 0x80) != 0 ? Int() : int32_t(b & 0x1F) - 2; }
        size_t Remaining() const { return m_Size - m_Position; }

    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_Position = 0;
    };

    RenderTexture* s_Texture = nullptr;
    RenderTexture* s_ShadowMap = nullptr;

    RenderTextureParam Target(Reader& in)
    {
        RenderTextureParam param;
        param.type = in.Small();
        param.nameID = (in.Byte() & 1) != 0 ? -1 : in.Small();
        switch (in.Byte() & 3)
        {
            case 0: param.instanceID = 0; break;
            case 1: param.instanceID = s_Texture->GetInstanceID(); break;
            case 2: param.instanceID = s_ShadowMap->GetInstanceID(); break;
            default: param.instanceID = in.Int(); break;
        }
        return param;
    }

    void Setup()
    {
        static bool s_Done = false;
        if (s_Done)
            return;
        s_Done = true;
        FuzzStartEngineOnce(kFuzzQuietNullDevice);
        ShaderPassContextInitialize();
        InitRenderBufferManager();
        s_Texture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        s_Texture->Reset();
        s_Texture->SetWidth(8);
        s_Texture->SetHeight(8);
        s_ShadowMap = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        s_ShadowMap->Reset();
        s_ShadowMap->SetWidth(8);
        s_ShadowMap->SetHeight(8);
        s_ShadowMap->SetColorFormat(3);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    Reader in(data, size);
    RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
    std::vector<uint8_t> values;
    while (!in.AtEnd())
    {
        const uint8_t op = in.Byte() % 20;
        switch (op)
        {
            case 0: buffer->AddDrawRenderer(nullptr, nullptr, in.Small(), in.Small()); break;
            case 1: buffer->AddDrawMesh(Matrix4x4f::identity, nullptr, nullptr, in.Small(), in.Small(), nullptr); break;
            case 2: buffer->AddDrawProcedural(Matrix4x4f::identity, nullptr, in.Small(), GfxPrimitiveType(in.Small()), in.Small(), in.Small(), nullptr); break;
            case 3: buffer->AddDrawProceduralIndirect(Matrix4x4f::identity, nullptr, in.Small(), GfxPrimitiveType(in.Small()), ComputeBufferID(uint32_t(in.Int())), uint32_t(in.Int()), nullptr); break;
            case 4: buffer->AddSetRenderTarget(Target(in), in.Small(), in.Small(), in.Small()); break;
            case 5:
            {
                RenderTextureParam colors[kMaxCommandBufferColorTargets];
                for (RenderTextureParam& color : colors)
                    color = Target(in);
                buffer->AddSetRenderTarget(in.Small(), colors, Target(in), in.Small(), in.Small(), in.Small());
                break;
            }
            case 6: buffer->AddBlitRenderTarget(Target(in), Target(in), nullptr, in.Small()); break;
            case 7: buffer->AddClearRenderTarget(uint32_t(in.Small()), ColorRGBAf(in.Float(), 0, 0, 1), in.Float(), uint32_t(in.Small())); break;
            // Sizes a script could ask for, bounded so a run stays small.
            case 8: buffer->AddGetTempRT(in.Small(), in.Byte() % 65 - 2, in.Byte() % 65 - 2, in.Small(), in.Small() & 3, in.Small(), in.Small(), 1 << (in.Byte() % 4)); break;
            case 9: buffer->AddReleaseTempRT(in.Small()); break;
            case 10: buffer->AddSetGlobalFloat(in.Small(), in.Float()); break;
            case 11: buffer->AddSetGlobalVector(in.Small(), Vector4f(in.Float(), in.Float(), in.Float(), in.Float())); break;
            case 12: buffer->AddSetGlobalMatrix(in.Small(), Matrix4x4f::identity); break;
            case 13: buffer->AddSetGlobalTexture(in.Small(), Target(in)); break;
            case 14:
            case 15:
            case 16:
            {
                const size_t element = op == 14 ? 4 : op == 15 ? 16 : 64;
                const int32_t requested = in.Small();
                // The elements come from the input; a count past them is refused or cut to them.
                const int32_t count = requested < 0 ? requested : int32_t(std::min<size_t>(size_t(requested), in.Remaining() / element));
                values.assign(size_t(std::max(count, 0)) * element + 1, 0);
                for (size_t i = 0; i + 1 < values.size(); i++)
                    values[i] = in.Byte();
                if (op == 14)
                    buffer->AddSetGlobalFloatArray(in.Small(), reinterpret_cast<const float*>(values.data()), count);
                else if (op == 15)
                    buffer->AddSetGlobalVectorArray(in.Small(), reinterpret_cast<const Vector4f*>(values.data()), count);
                else
                    buffer->AddSetGlobalMatrixArray(in.Small(), reinterpret_cast<const Matrix4x4f*>(values.data()), count);
                break;
            }
            case 17: buffer->AddSetShadowSamplingMode(Target(in), in.Small()); break;
            case 18: buffer->AddIssuePluginEvent(nullptr, in.Small()); break;
            default: buffer->ClearCommands(); break;
        }
    }
    // The stream holds only what was recorded: a few hundred bytes per input byte at most.
    if (buffer->GetSizeInBytes() > 512 * (size + 1))
        abort();
    // Plug-in events with a null callback are skipped by execution.
    RenderNodeQueue queue(kMemTempAlloc);
    buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
    buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
    buffer->PostExecuteCommandBuffer(*g_SharedPassContext, nullptr);
    dynamic_array<RenderCommandStreamEntry> entries(kMemTempAlloc);
    if (!DecodeRenderCommandStream(buffer->GetData(), buffer->GetSizeInBytes(), entries))
        abort();
    buffer->Cleanup();
    queue.Cleanup();
    buffer->Release();
    if (!GetRenderBufferManager().GetTakenBuffers().empty())
        abort();
    RenderTexture::SetActive(nullptr);
    return 0;
}
