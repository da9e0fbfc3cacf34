// CommandBuffer from C#, over the real runtime: every recording call appends
// exactly one command of its type, the recorded values that the calls map
// (clear flags, depth bits, target counts, the blit source), the refused
// arguments, the name, and the buffer's release.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"

namespace
{
    // Runs the methods of the CommandBufferScripts class and reads the native buffer behind the
    // script object to see what they recorded. Script outcomes come back as text, either "ok" or
    // an exception's type and message, so a refusal can be compared like any other value. Each
    // test ends by releasing its buffer.
    class CommandBufferBindingsTest : public ScriptObjectsTest
    {
    protected:
        CommandBufferBindingsTest() : ScriptObjectsTest("CommandBufferScripts") {}

        void TearDown() override
        {
            // Only objects made through Asset are destroyed here; a test must not destroy them
            // itself, or they would be destroyed twice.
            for (Object* object : m_Assets)
                DestroySingleObject(object);
            ScriptObjectsTest::TearDown();
        }

        MonoObject* MakeBuffer() { return Call("Make", {}); }
        // The pointer is borrowed, with no reference added, and is null once the script has
        // released the buffer. A test that wants it for longer must call AddRef first.
        static RenderingCommandBuffer* Native(MonoObject* buffer) { return static_cast<RenderingCommandBuffer*>(Scripting::GetCachedPtrFromScriptingWrapper(buffer)); }
        std::string Record(MonoObject* buffer, const char* what, Object* arg = nullptr, int n = 0)
        {
            // The meaning of n depends on the call: an array length, the parts to clear, or a
            // number of depth bits. It is passed by address, so it has to live until the call
            // returns.
            return CallString("Record", {buffer, String(what), Wrap(arg), &n});
        }
        template<class T>
        T* Asset()
        {
            T* object = ProduceForTests<T>();
            m_Assets.push_back(object);
            return object;
        }
        // The record of the command that starts at offset (after its 32-bit type).
        template<class T>
        static T RecordAt(const RenderingCommandBuffer& buffer, size_t offset)
        {
            T record;
            // The bytes are copied out because a record can start at an offset that is not aligned
            // for T, where reading through a cast pointer would be undefined.
            std::memcpy(&record, buffer.GetData() + offset + sizeof(int32_t), sizeof(T));
            return record;
        }

        std::vector<Object*> m_Assets;
    };
}

TEST_F(CommandBufferBindingsTest, EachRecordingCallAppendsOneCommandOfItsType)
{
    Mesh* mesh = Asset<Mesh>();
    Texture* texture = Asset<RenderTexture>();
    // The null pointer ends the list of component names.
    GameObject& rendered = CreateGameObject("Rendered", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_Objects.push_back(rendered.GetInstanceID());
    Renderer* renderer = rendered.QueryComponent<Renderer>();
    struct Case
    {
        const char* call;
        Object* arg;
        int n;
        int type;
    };
    // Several calls share one command type: a colour is recorded as a vector, both blits as
    // kRenderCommandBlit, and the colour-and-depth form as a multiple-target command. For the
    // array calls n is the length.
    const Case cases[] = {
        {"DrawRenderer", renderer, 0, kRenderCommandDrawRenderer},
        {"DrawMesh", mesh, 0, kRenderCommandDrawMesh},
        {"DrawProcedural", nullptr, 0, kRenderCommandDrawProcedural},
        {"SetRenderTarget", nullptr, 0, kRenderCommandSetRenderTarget},
        {"SetRenderTargetColorDepth", nullptr, 0, kRenderCommandSetRenderTargetMulti},
        {"SetRenderTargets", nullptr, 3, kRenderCommandSetRenderTargetMulti},
        {"BlitTexture", texture, 0, kRenderCommandBlit},
        {"BlitIdentifier", nullptr, 0, kRenderCommandBlit},
        {"ClearRenderTarget", nullptr, 3, kRenderCommandClearRenderTarget},
        {"GetTemporaryRT", nullptr, 24, kRenderCommandGetTempRT},
        {"ReleaseTemporaryRT", nullptr, 0, kRenderCommandReleaseTempRT},
        {"SetGlobalFloat", nullptr, 0, kRenderCommandSetGlobalFloat},
        {"SetGlobalVector", nullptr, 0, kRenderCommandSetGlobalVector},
        {"SetGlobalColor", nullptr, 0, kRenderCommandSetGlobalVector},
        {"SetGlobalMatrix", nullptr, 0, kRenderCommandSetGlobalMatrix},
        {"SetGlobalTexture", nullptr, 0, kRenderCommandSetGlobalTexture},
        {"SetGlobalFloatArray", nullptr, 5, kRenderCommandSetGlobalFloatArray},
        {"SetGlobalVectorArray", nullptr, 2, kRenderCommandSetGlobalVectorArray},
        {"SetGlobalMatrixArray", nullptr, 2, kRenderCommandSetGlobalMatrixArray},
        {"SetShadowSamplingMode", nullptr, 0, kRenderCommandSetShadowSamplingMode},
        {"IssuePluginEvent", nullptr, 0, kRenderCommandIssuePluginEvent},
    };
    MonoObject* buffer = MakeBuffer();
    // One buffer serves all the cases, so each command is appended behind those already recorded.
    RenderingCommandBuffer& native = *Native(buffer);
    EXPECT_EQ(0, CallValue<int>("Size", {buffer}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // The size before the call is the offset at which the new command's type will stand.
        const size_t before = native.GetSizeInBytes();
        EXPECT_EQ("ok", Record(buffer, c.call, c.arg, c.n));
        // This stops the test if nothing was appended, since the read below would then run past
        // the recorded data.
        ASSERT_GT(native.GetSizeInBytes(), before);
        int32_t type = -1;
        // GetData is asked again for each case, because appending can move the storage.
        std::memcpy(&type, native.GetData() + before, sizeof(type));
        EXPECT_EQ(c.type, type);
        // The script's size is in bytes and must agree with the native one after each command.
        EXPECT_EQ(static_cast<int>(native.GetSizeInBytes()), CallValue<int>("Size", {buffer}));
    }
    EXPECT_EQ("ok", Record(buffer, "Clear"));
    EXPECT_EQ(0, CallValue<int>("Size", {buffer}));
    EXPECT_EQ("ok", Record(buffer, "Release"));
}

TEST_F(CommandBufferBindingsTest, RecordedValuesAreTheOnesTheCallsMapTo)
{
    MonoObject* buffer = MakeBuffer();
    RenderingCommandBuffer& native = *Native(buffer);
    // Clear flags: colour alone 1, depth alone 6 (depth and stencil), both 7.
    const std::pair<int, uint32_t> clears[] = {{1, 1u}, {2, 6u}, {3, 7u}};
    // The first number is what the script is asked to clear, 1 for colour, 2 for depth and 3 for
    // both; the second is the flag value that must be recorded. For 2 the depth flag gives 6 and
    // no colour bit is added.
    for (const auto& clear : clears)
    {
        const size_t at = native.GetSizeInBytes();
        EXPECT_EQ("ok", Record(buffer, "ClearRenderTarget", nullptr, clear.first));
        const RenderCommandClearRenderTarget record = RecordAt<RenderCommandClearRenderTarget>(native, at);
        EXPECT_EQ(clear.second, record.clearFlags) << clear.first;
        EXPECT_EQ(0.5f, record.depth);
        EXPECT_EQ(0u, record.stencil);
    }
    // Depth bits as render textures map them.
    const std::pair<int, int> depths[] = {{0, RenderTexture::kDepthNone}, {-3, RenderTexture::kDepthNone}, {1, RenderTexture::kDepth16},
                                          {16, RenderTexture::kDepth16}, {17, RenderTexture::kDepth24}, {24, RenderTexture::kDepth24}};
    // The pairs sit on both sides of each boundary: 0 and 1 around no depth, 16 and 17 around the
    // step from 16-bit to 24-bit.
    for (const auto& depth : depths)
    {
        const size_t at = native.GetSizeInBytes();
        EXPECT_EQ("ok", Record(buffer, "GetTemporaryRT", nullptr, depth.first));
        const RenderCommandGetTempRT record = RecordAt<RenderCommandGetTempRT>(native, at);
        EXPECT_EQ(depth.second, record.depthFormat) << depth.first;
        EXPECT_EQ(64, record.width);
        EXPECT_EQ(1, record.filterMode);
        EXPECT_EQ(7, record.colorFormat);
    }
    // Colour targets past those given are the empty identifier.
    size_t at = native.GetSizeInBytes();
    // Eight is the largest count accepted. The expected names fit 100 plus the slot, so slot 7
    // reads 107 here and slot 1 of the shorter array below reads 101, which shows that elements
    // are copied in order.
    EXPECT_EQ("ok", Record(buffer, "SetRenderTargets", nullptr, 8));
    RenderCommandSetRenderTargetMulti multi = RecordAt<RenderCommandSetRenderTargetMulti>(native, at);
    EXPECT_EQ(8, multi.colorCount);
    EXPECT_EQ(107, multi.colorNames[7]);
    at = native.GetSizeInBytes();
    EXPECT_EQ("ok", Record(buffer, "SetRenderTargets", nullptr, 2));
    multi = RecordAt<RenderCommandSetRenderTargetMulti>(native, at);
    EXPECT_EQ(2, multi.colorCount);
    EXPECT_EQ(101, multi.colorNames[1]);
    // The multiple-target form takes no mip level or face from the script; these are the constants
    // the binding passes.
    EXPECT_EQ(0, multi.mipLevel);
    EXPECT_EQ(-1, multi.cubemapFace);
    // A blit from no texture reads instance 0 as a bindable texture.
    at = native.GetSizeInBytes();
    EXPECT_EQ("ok", Record(buffer, "BlitTexture", nullptr));
    const RenderCommandBlit blit = RecordAt<RenderCommandBlit>(native, at);
    EXPECT_EQ(0, blit.source.instanceID);
    EXPECT_EQ(static_cast<int>(kBuiltinRTBindableTexture), blit.source.type);
    EXPECT_EQ(-1, blit.source.nameID);
    EXPECT_EQ("ok", Record(buffer, "Release"));
}

TEST_F(CommandBufferBindingsTest, RefusedArgumentsRecordNothing)
{
    MonoObject* buffer = MakeBuffer();
    RenderingCommandBuffer& native = *Native(buffer);
    struct Case
    {
        const char* call;
        int n;
        const char* outcome;
        const char* logged;
    };
    // An n of -1 makes the script pass a null array, which raises, while 0 and 9 are real arrays
    // just outside the accepted 1 to 8, which are only logged. That is why those rows expect "ok"
    // together with a message.
    const Case cases[] = {
        {"DrawMesh", 0, "NullReferenceException: mesh is null", nullptr},
        {"DrawRenderer", 0, "NullReferenceException: renderer is null", nullptr},
        {"DrawProceduralIndirect", 0, "ok", "CommandBuffer.DrawProceduralIndirect with null buffer"},
        {"SetRenderTargets", 0, "ok", "Invalid color buffer count for SetRenderTarget"},
        {"SetRenderTargets", 9, "ok", "Invalid color buffer count for SetRenderTarget"},
        {"SetRenderTargets", -1, "NullReferenceException: ", nullptr},
        {"SetGlobalFloatArray", -1, "NullReferenceException: ", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.call << " " << c.n);
        // A new capture for each case keeps one case's message from satisfying the next, as both
        // count cases expect the same text.
        LogCapture capture;
        EXPECT_EQ(c.outcome, Record(buffer, c.call, nullptr, c.n));
        if (c.logged != nullptr)
        {
            EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << capture.Text();
        }
        // The buffer is shared by all the cases and starts empty, so a size of 0 shows that
        // neither this call nor an earlier one recorded anything.
        EXPECT_EQ(0u, native.GetSizeInBytes());
    }
    EXPECT_EQ("ok", Record(buffer, "Release"));
}

TEST_F(CommandBufferBindingsTest, TheNameAndTheReleaseOfTheBuffer)
{
    MonoObject* buffer = MakeBuffer();
    // Name answers with the name before the change, a bar, and the name after it. The second call
    // therefore starts from "Shadows" and shows that a null name leaves an empty one.
    EXPECT_EQ("Unnamed command buffer|Shadows", CallString("Name", {buffer, String("Shadows")}));
    EXPECT_EQ("Shadows|", CallString("Name", {buffer, nullptr}));
    // A reference held elsewhere keeps the buffer past the script's release.
    RenderingCommandBuffer* native = Native(buffer);
    // The count goes from 1 to 2 here and back to 1 when the script releases. Without this
    // reference, the reads of native below would touch a deleted object.
    native->AddRef();
    EXPECT_EQ("ok", Record(buffer, "Release"));
    EXPECT_EQ(nullptr, Native(buffer));
    EXPECT_EQ(1, native->GetRefCount());
    // A second release finds the field empty; every other call then raises.
    EXPECT_EQ("ok", Record(buffer, "Release"));
    // The count is still 1, so the second release did not take the reference held by the test.
    EXPECT_EQ(1, native->GetRefCount());
    // "GetRef" is the message raised when a call needs the native buffer and the field is empty.
    EXPECT_EQ("NullReferenceException: GetRef", CallString("SizeAfterRelease", {buffer}));
    EXPECT_EQ("NullReferenceException: GetRef", Record(buffer, "SetGlobalFloat"));
    // Gives back the test's own reference, the last one, so the buffer is freed.
    native->Release();
}
