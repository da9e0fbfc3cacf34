// Graphics and RenderBuffer from C#, over the real runtime and the recording
// null device: load and store actions reach only surfaces a device has alive
// (null, forged and freed addresses raise NullReferenceException and nothing
// is read through them) and a binding consumes them; the six render-target
// texts; the blits' null-material and null-offset refusals; the texture copy
// texts; draws through the render loop (the one-frame renderer's list,
// usages and copied properties); immediate draws refused before SetPass; the
// compute-buffer calls: a random-write binding resets the counter unless
// told to keep it, and null, released and forged buffers are refused
// without anything read through them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderLayers/GUITextureTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Export/GraphicsBindings.h"
#include "Runtime/Export/RendererBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/LiveRenderSurfaces.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    // The one pass with a vertex and a fragment program gives materials of this shader a pass to
    // set, and _MainTex gives a blit or texture draw a slot for its texture. The program bodies
    // are placeholders, not shader source, so the text has to be set after SetUp installs the test
    // program factory.
    const char* kDrawnShaderText =
        "Shader \"Test/Drawn\" { Properties { _MainTex (\"T\", 2D) = \"white\" {} }"
        " SubShader { Pass { Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";

    // Runs each test against its own recording device and puts back the global state it replaces:
    // the current device, pass context, texture caps and the script pass set-up. Render targets,
    // objects and screen surfaces made through the helpers belong to the fixture and are destroyed
    // in TearDown, so a test must not destroy them itself.
    class GraphicsBindingsTest : public ScriptObjectsTest
    {
    protected:
        GraphicsBindingsTest() : ScriptObjectsTest("GraphicsScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // There may be no device yet; null is then remembered, and TearDown hands that same
            // null back to SetGfxDevice.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // Noted before ShaderPassContextInitialize runs, because afterwards a context that was
            // already there can't be told from one made here.
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            // Must precede SetScript below, so that the shader's two programs are made by the test
            // factory.
            SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
            ShaderPassContextInitialize();
            // Both caps are forced on so that MakeTarget's Create can succeed whatever the caps
            // said before; entry 0 is the one format the fixture enables.
            m_SavedRenderTextures = GetGraphicsCaps().supportsRenderTextures;
            GetGraphicsCaps().supportsRenderTextures = true;
            m_SavedFormatSupport = GetGraphicsCaps().supportsRenderTextureFormat[0];
            GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
            // Script draws depend on these globals, and one test sets the shader to 0, so they are
            // kept to stop one test's pass set-up from reaching the next.
            m_PreviousShader = s_ScriptingCurrentShader;
            m_PreviousChannels = s_ScriptingCurrentChannels;
            m_Shader = MakeShaderObject<Shader>();
            m_Shader->SetScript(core::string(kDrawnShaderText));
            // The material is made from the shader, so the shader's text must be parsed first.
            m_Material = Material::CreateMaterial(*m_Shader, 0);
        }
        void TearDown() override
        {
            // Unbinds whatever a test left as the target before the surfaces and textures behind
            // it are destroyed below.
            RenderTexture::SetActive(nullptr, 0, -1, 0);
            // A test stopped by an ASSERT can leave one-frame renderers in the scene. They refer
            // to meshes and materials that are about to be destroyed, so the list is emptied
            // first.
            GetRendererScene().GetIntermediateRenderers().Clear();
            s_ScriptingCurrentShader = m_PreviousShader;
            s_ScriptingCurrentChannels = m_PreviousChannels;
            for (RenderSurfaceHandle& surface : m_Surfaces)
            {
                // Takes back the mark set in MakeScreenSurface, so the device destroys the surface
                // as the ordinary one it created.
                surface.object->backBuffer = false;
                m_Device.DestroyRenderSurface(surface);
            }
            for (Object* object : m_Made)
                DestroySingleObject(object);
            // The material goes before the shader it was made from.
            DestroySingleObject(m_Material);
            DestroySingleObject(m_Shader);
            Shader::HandleShadersWithErrors();
            GetGraphicsCaps().supportsRenderTextures = m_SavedRenderTextures;
            GetGraphicsCaps().supportsRenderTextureFormat[0] = m_SavedFormatSupport;
            // The base tears down while m_Device is still current; the device is switched back
            // only afterwards.
            ScriptObjectsTest::TearDown();
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            SetGpuProgramFactory(nullptr);
            // Comes last because the steps above still need a device. It can't be left out:
            // m_Device is a member and dies with the fixture, which would leave the global
            // pointing at freed memory.
            SetGfxDevice(m_PreviousDevice);
        }

        // Makes a 32 by 32 target with a depth format, so that it has both a colour and a depth
        // surface for ColorOf and DepthOf. A failed Create is reported but doesn't stop the test,
        // and the texture is still returned.
        RenderTexture& MakeTarget()
        {
            RenderTexture* texture = ProduceForTests<RenderTexture>();
            texture->SetWidth(32);
            texture->SetHeight(32);
            texture->SetDepthFormat(2);
            EXPECT_TRUE(texture->Create());
            m_Made.push_back(texture);
            return *texture;
        }
        // A surface standing for the screen's.
        RenderSurfaceBase* MakeScreenSurface(bool color)
        {
            RenderSurfaceHandle surface = color ? m_Device.CreateRenderColorSurface(TextureID(), 16, 16, 1, 1, kTexDim2D, 0, 0)
                                                : m_Device.CreateRenderDepthSurface(TextureID(), 16, 16, 1, kTexDim2D, 2, 0);
            // This flag is what makes the surface count as from-screen in the tests that mix
            // screen and texture buffers; the surface itself is made just like any other.
            surface.object->backBuffer = true;
            m_Surfaces.push_back(surface);
            return surface.object;
        }
        // Pairs any instance ID with any address without checking either, which is how the tests
        // forge buffers.
        static ScriptingRenderBuffer Buffer(int instanceID, void* surface) { return ScriptingRenderBuffer{instanceID, surface}; }
        // Copies the surface address as it is now. The copy isn't updated when the texture is
        // released, so it can serve afterwards as a stale address.
        static ScriptingRenderBuffer ColorOf(RenderTexture& texture) { return Buffer(texture.GetInstanceID(), texture.GetColorSurfaceHandle().object); }
        static ScriptingRenderBuffer DepthOf(RenderTexture& texture) { return Buffer(texture.GetInstanceID(), texture.GetDepthSurfaceHandle().object); }
        // Builds a script array whose elements are whole RenderBuffer values stored in line, hence
        // the element size of the struct and not of a reference. An empty vector gives an array of
        // length zero, which is a different case from passing null.
        static void* Buffers(std::vector<ScriptingRenderBuffer> buffers)
        {
            ScriptingClassPtr klass = GetBuiltinScriptingClass("RenderBuffer", "KorviEngine", false);
            ScriptingArrayPtr array = scripting_array_new(klass, sizeof(ScriptingRenderBuffer), buffers.size());
            for (size_t i = 0; i < buffers.size(); i++)
                *static_cast<ScriptingRenderBuffer*>(scripting_array_element_ptr(array, int(i), sizeof(ScriptingRenderBuffer))) = buffers[i];
            return array;
        }
        template<class T>
        T* MakeObject()
        {
            T* object = ProduceForTests<T>();
            m_Made.push_back(object);
            return object;
        }

        GfxDeviceNull m_Device;
        Shader* m_Shader = nullptr;
        Material* m_Material = nullptr;
        // Destroyed in TearDown in the order they were made, before m_Material and m_Shader.
        std::vector<Object*> m_Made;

    private:
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        bool m_SavedRenderTextures = false;
        bool m_SavedFormatSupport = false;
        int m_PreviousShader = 0;
        const ChannelAssigns* m_PreviousChannels = nullptr;
        // Holds just the surfaces of MakeScreenSurface; those of a render texture belong to the
        // texture.
        std::vector<RenderSurfaceHandle> m_Surfaces;
    };
}

// Sets actions on a live target, binds it and reads them back, then repeats the calls with bad
// addresses. In the argument lists of CallString, values such as ints and buffers go by address,
// while script objects go as they are.
TEST_F(GraphicsBindingsTest, ActionsReachOnlyLiveSurfacesAndTheNextBindingConsumesThem)
{
    RenderTexture& target = MakeTarget();
    ScriptingRenderBuffer color = ColorOf(target), depth = DepthOf(target);
    ASSERT_TRUE(IsLiveRenderSurface(color.m_BufferPtr));
    // With -1 the script calls report the action the surface holds: after the binding they are
    // expected to return 0, not -1. The values 2 and 1 are stored and come straight back.
    int dontCare = 2, storeDontCare = 1, read = -1;
    EXPECT_EQ("2", CallString("LoadAction", {&color, &dontCare}));
    EXPECT_EQ("1", CallString("StoreAction", {&color, &storeDontCare}));
    EXPECT_EQ("2", CallString("LoadAction", {&depth, &dontCare}));
    EXPECT_EQ(std::to_string(reinterpret_cast<intptr_t>(m_Device.GetNativeRenderSurfacePointer(target.GetColorSurfaceHandle().object))),
              CallString("NativePointer", {&color}));

    // Binding the buffers takes their actions and leaves 0 behind.
    EXPECT_EQ("ok", CallString("SetTarget", {&color, &depth}));
    // Also shows that the surface bound is the very one whose address the script struct carried.
    EXPECT_EQ(color.m_BufferPtr, m_Device.GetActiveRenderColorSurface(0).object);
    EXPECT_EQ("0", CallString("LoadAction", {&color, &read}));
    EXPECT_EQ("0", CallString("StoreAction", {&color, &read}));
    EXPECT_EQ("0", CallString("LoadAction", {&depth, &read}));
    EXPECT_EQ(std::to_string(reinterpret_cast<intptr_t>(color.m_BufferPtr)) + " " + std::to_string(reinterpret_cast<intptr_t>(depth.m_BufferPtr)),
              CallString("Active", {}));

    // Addresses no device has alive are never read through or written.
    uint8_t bytes[64] = {};
    const struct
    {
        const char* what;
        // The second address is readable memory, so a wrong write would show up in the bytes
        // instead of crashing. The third is one byte past the start of a live surface, so a lookup
        // that accepted any address within a surface would fail here; only the exact start may
        // match.
        void* surface;
    } forged[] = {{"null", nullptr}, {"an address in script memory", bytes}, {"inside a live record", static_cast<uint8_t*>(color.m_BufferPtr) + 1}};
    for (const auto& f : forged)
    {
        SCOPED_TRACE(f.what);
        // The instance ID is a real target's, so the surface address is the one thing wrong with
        // the buffer.
        ScriptingRenderBuffer buffer = Buffer(target.GetInstanceID(), f.surface);
        // The type name and the colon with its space are 24 characters, so the message after them
        // is left unchecked. This call tries to set an action while the next passes -1, so both
        // the writing and the reading path meet each bad address.
        EXPECT_EQ("NullReferenceException: ", CallString("LoadAction", {&buffer, &dontCare}).substr(0, 24));
        EXPECT_EQ("NullReferenceException: ", CallString("StoreAction", {&buffer, &read}).substr(0, 24));
        EXPECT_EQ("NullReferenceException: ", CallString("NativePointer", {&buffer}).substr(0, 24));
    }
    for (uint8_t byte : bytes)
        ASSERT_EQ(0, byte);

    // A released texture's surfaces are gone.
    target.Release();
    // The struct still holds the old address after the release, so the refusal has to come from
    // the device's list of live surfaces and not from the value being null.
    EXPECT_FALSE(IsLiveRenderSurface(color.m_BufferPtr));
    EXPECT_EQ("NullReferenceException: ", CallString("LoadAction", {&color, &read}).substr(0, 24));
}

// Runs each bad combination through both the simple and the full set-up, which must give the same
// text and leave the binding alone. One good combination follows, to show that the refusals came
// from the arguments.
TEST_F(GraphicsBindingsTest, RenderTargetsAreRefusedWithTheirSixTextsBeforeAnythingChanges)
{
    RenderTexture& target = MakeTarget();
    const ScriptingRenderBuffer color = ColorOf(target), depth = DepthOf(target);
    // Both screen buffers use instance ID 0 and differ from the texture's in the backBuffer mark
    // of their surfaces.
    const ScriptingRenderBuffer screenColor = Buffer(0, MakeScreenSurface(true)), screenDepth = Buffer(0, MakeScreenSurface(false));
    uint8_t bytes[64] = {};
    const ScriptingRenderBuffer forged = Buffer(target.GetInstanceID(), bytes);
    const std::string prefix = "ArgumentException: Graphics.SetRenderTarget called with ";
    const struct
    {
        const char* what;
        std::vector<ScriptingRenderBuffer> colors;
        // Tells a null array from an empty one, since colors is empty in both cases; the two must
        // give the same text.
        bool nullArray;
        ScriptingRenderBuffer depth;
        // The part after the shared prefix. In the forged and mixed cases a good colour comes
        // first, so a check that looked at the first element alone would miss the fault.
        const char* text;
    } cases[] = {
        {"an empty array", {}, false, depth, "empty (or null) color RenderBuffer array."},
        {"a null array", {}, true, depth, "empty (or null) color RenderBuffer array."},
        {"a forged depth", {color}, false, forged, "bad depth RenderBuffer."},
        {"a forged colour", {color, forged}, false, depth, "bad color RenderBuffer."},
        {"a null colour", {Buffer(0, nullptr)}, false, depth, "bad color RenderBuffer."},
        {"mixed colours", {color, screenColor}, false, depth, "the color RenderBuffer array having both from-RT and from-Screen RenderBuffers."},
        {"screen colour, texture depth", {screenColor}, false, depth, "color RenderBuffer from screen and depth RenderBuffer from RenderTexture"},
        {"texture colour, screen depth", {color}, false, screenDepth, "depth RenderBuffer from screen and color RenderBuffer from RenderTexture"},
    };
    for (bool full : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (full ? " (full set-up)" : ""));
            // The script call takes the address of a value it may write to, so it gets a copy and
            // the const table stays as it is.
            ScriptingRenderBuffer depthBuffer = c.depth;
            bool fullSetup = full;
            void* colors = c.nullArray ? nullptr : Buffers(c.colors);
            EXPECT_EQ(prefix + c.text, CallString("SetTargets", {colors, &depthBuffer, &fullSetup}));
            // A refusal must come before any binding. No earlier case has bound this colour, so
            // finding it active would mean that a refused call had bound it.
            EXPECT_NE(color.m_BufferPtr, m_Device.GetActiveRenderColorSurface(0).object);
        }
    // Accepted: the full set-up binds with the actions it is given.
    bool full = true;
    ScriptingRenderBuffer depthBuffer = depth;
    EXPECT_EQ("ok", CallString("SetTargets", {Buffers({color}), &depthBuffer, &full}));
    EXPECT_EQ(color.m_BufferPtr, m_Device.GetActiveRenderColorSurface(0).object);
    for (uint8_t byte : bytes)
        ASSERT_EQ(0, byte);
}

// Null arguments are handled in two ways here: a blit raises an exception the script sees, while a
// texture copy logs its text and lets the script carry on.
TEST_F(GraphicsBindingsTest, BlitsAndCopiesRefuseMissingArgumentsWithTheirTexts)
{
    RenderTexture& source = MakeTarget();
    RenderTexture& dest = MakeTarget();
    const struct
    {
        Material* material;
        // Picks the script's blit call. The value 2 is the one that passes null offsets, as its
        // refusal with a valid material shows; 0 and 1 need no more than a material.
        int how;
        const char* outcome;
    } cases[] = {
        {nullptr, 0, "ArgumentException: material is null"},
        {nullptr, 1, "ArgumentException: material is null"},
        {nullptr, 2, "ArgumentException: material is null"}, // both null: the material is named first
        {m_Material, 2, "ArgumentException: offsets is null"},
        {m_Material, 1, "ok"},
        {m_Material, 0, "ok"},
    };
    for (const auto& c : cases)
    {
        int how = c.how;
        EXPECT_EQ(c.outcome, CallString("Blit", {Wrap(&source), Wrap(&dest), Wrap(c.material), &how})) << c.how;
    }
    // Started after the blits, so the two texts searched for below can only come from the copies.
    LogCapture capture;
    EXPECT_EQ("ok", CallString("CopyTexture", {nullptr, Wrap(&dest)}));
    EXPECT_EQ("ok", CallString("CopyTexture", {Wrap(&source), nullptr}));
    EXPECT_NE(std::string::npos, capture.Text().find("Graphics.CopyTexture called with null source texture")) << capture.Text();
    EXPECT_NE(std::string::npos, capture.Text().find("Graphics.CopyTexture called with null destination texture")) << capture.Text();
}

// Checks that each field of the managed record arrives, by looking at the vertices the device was
// given: rectangle, source rectangle, borders and colour all show up there.
TEST_F(GraphicsBindingsTest, DrawTextureReadsItsRecordAtTheRuntimesOffsets)
{
    GUITextureShaderScope gui;
    Texture2D* texture = MakeObject<Texture2D>();
    // Four texels a side make a border of one texel 0.25 in texture coordinates.
    texture->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1);
    RenderTexture& target = MakeTarget();
    // The vertices of the device's last dynamic chunk.
    auto lastChunk = [this]() {
        std::vector<PostLayerVertex> vertices;
        const DynamicVBO& vbo = m_Device.GetDynamicVBO();
        // Returns an empty list when nothing was drawn, so the size checks fail instead of the
        // test reading a null pointer.
        if (!vbo.GetChunkRecords().empty() && vbo.GetVertexData() != nullptr)
        {
            const PostLayerVertex* first = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
            // Takes the vertex count from the last chunk record and reads from the start of the
            // vertex data, so it must be called before another draw replaces that data.
            vertices.assign(first, first + vbo.GetChunkRecords().back().actualVertices);
        }
        return vertices;
    };
    struct Case
    {
        const char* name;
        Texture* texture;
        int left, right, top, bottom;
        // Expected: the chunk's vertex count, then the x and y of vertices 0, 1 and the last, and u, v of the last.
        size_t vertexCount;
        // Vertex 0 is the lower left corner and the last is the upper right. With y downwards, the
        // rectangle (10, 20, 30, 40) spans x 10 to 40 and y 20 to 60, so they lie at (10, 60) and
        // (40, 20). Vertex 1 is the next one along the bottom row: x 40 without borders, 10 + 1 =
        // 11 with a left border of 1.
        float x0, y0, x1, y1, xLast, yLast, uLast, vLast;
    };
    const Case cases[] = {
        // The record's rectangle (10, 20, 30, 40), y downwards, over the source rectangle (0, 0, 0.5, 0.5).
        {"no borders", texture, 0, 0, 0, 0, 4, 10, 60, 40, 60, 40, 20, 0.5f, 0.5f},
        // Four columns and rows: x 10, 11, 38, 40 and y 60, 56, 23, 20; the
        // inner texture coordinates step in by the borders over the 4 texels.
        {"borders 1, 2, 3, 4", texture, 1, 2, 3, 4, 16, 10, 60, 11, 60, 40, 20, 0.5f, 0.5f},
        // Any kind of texture is drawn, not only 2D ones.
        {"a render texture", &target, 0, 0, 0, 0, 4, 10, 60, 40, 60, 40, 20, 0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int drawsBefore = m_Device.GetDrawCount();
        int left = c.left, right = c.right, top = c.top, bottom = c.bottom;
        EXPECT_EQ("ok", CallString("DrawTexture", {Wrap(c.texture), Wrap(m_Material), &left, &right, &top, &bottom}));
        // Stops the test if nothing was drawn, since lastChunk would then show the vertices of an
        // earlier draw.
        ASSERT_EQ(drawsBefore + 1, m_Device.GetDrawCount());
        const std::vector<PostLayerVertex> chunk = lastChunk();
        ASSERT_EQ(c.vertexCount, chunk.size());
        EXPECT_EQ(Vector3f(c.x0, c.y0, 0), chunk[0].position);
        EXPECT_EQ(Vector3f(c.x1, c.y1, 0), chunk[1].position);
        EXPECT_EQ(Vector3f(c.xLast, c.yLast, 0), chunk.back().position);
        EXPECT_FLOAT_EQ(c.uLast, chunk.back().u);
        EXPECT_FLOAT_EQ(c.vLast, chunk.back().v);
        // The colour isn't among the arguments: the script puts it in the record, so four
        // different channel values reveal a wrong offset or a swapped order.
        EXPECT_EQ(ColorRGBA32(11, 22, 33, 44), chunk[0].color);
        // The texture must also have reached the material's property sheet, which the vertices
        // can't show.
        EXPECT_EQ(c.texture->GetTextureID().m_ID, GUITextureShaderScope::SheetTextureID(m_Material));
    }
    // The borders' texture coordinates: one texel of four in from the left, three down from the top.
    int one = 1, two = 2, three = 3, four = 4;
    // Drawn again because the last case of the loop left a chunk without borders.
    CallString("DrawTexture", {Wrap(texture), Wrap(m_Material), &one, &two, &three, &four});
    const std::vector<PostLayerVertex> bordered = lastChunk();
    ASSERT_EQ(16u, bordered.size());
    EXPECT_FLOAT_EQ(0.25f, bordered[1].u);
    // Rows hold four vertices, so vertex 4 starts the second row, a bottom border of 4 above the
    // edge: y = 60 - 4 = 56. Its v is 0 + 4/4 = 1, which lies past the source rectangle's 0.5 and
    // isn't clamped to it.
    EXPECT_EQ(Vector3f(10, 56, 0), bordered[4].position);
    EXPECT_FLOAT_EQ(1.0f, bordered[4].v);
    // A null texture is refused by the draw.
    LogCapture capture;
    const int drawsBefore = m_Device.GetDrawCount();
    int zero = 0;
    // Both texture and material are null, and the log names the texture. The script sees no
    // exception, so the unchanged draw count and the log are what show the refusal.
    EXPECT_EQ("ok", CallString("DrawTexture", {nullptr, nullptr, &zero, &zero, &zero, &zero}));
    EXPECT_EQ(drawsBefore, m_Device.GetDrawCount());
    EXPECT_NE(std::string::npos, capture.Text().find("DrawGUITexture: texture is null")) << capture.Text();
}

// One script call makes two draws, first from a matrix and then from a position and rotation, and
// the test looks at the renderers they leave in the list. The same call with a camera must put
// both in that camera's list instead.
TEST_F(GraphicsBindingsTest, DrawMeshAddsAOneFrameRendererWithItsUsagesAndACopyOfTheBlock)
{
    Mesh* mesh = MakeObject<Mesh>();
    GameObject& anchor = Make("Anchor");
    bool lightProbes = true, withBlock = true, noBlock = false;
    IntermediateRenderers& scene = GetRendererScene().GetIntermediateRenderers();
    // The list is shared by the whole scene, so it is emptied for the count of 2 to mean just
    // these draws.
    scene.Clear();
    EXPECT_EQ("ok", CallString("DrawMesh", {Wrap(mesh), Wrap(m_Material), nullptr, &withBlock, Wrap(&anchor.GetComponentTransform()), &lightProbes}));
    ASSERT_EQ(2, scene.GetRendererCount());
    // The cast has no check of its own; it relies on mesh draws adding this renderer type, in the
    // order of the calls.
    MeshIntermediateRenderer* matrixDraw = static_cast<MeshIntermediateRenderer*>(scene.GetSceneNodes()[0].renderer);
    MeshIntermediateRenderer* placedDraw = static_cast<MeshIntermediateRenderer*>(scene.GetSceneNodes()[1].renderer);
    EXPECT_EQ(3, matrixDraw->GetLayer());
    EXPECT_EQ(m_Material, static_cast<Material*>(matrixDraw->GetMaterial(0)));
    // The numbers here and in the next check are kReflectionProbeUsageFromAnchor and
    // kLightProbeUsageBlend, set because the call passes an anchor and asks for light probes.
    EXPECT_EQ(3, matrixDraw->GetFlags().GetReflectionProbeUsage());
    EXPECT_EQ(1, matrixDraw->GetFlags().GetLightProbeUsage());
    EXPECT_EQ(&anchor.GetComponentTransform(), static_cast<Transform*>(matrixDraw->GetProbeAnchor()));
    // Row 0, column 3 is the x translation of the matrix. The second draw is checked at row 1,
    // column 3, its y translation, so the two draws can't be mistaken for each other.
    EXPECT_EQ(5.0f, matrixDraw->GetTransformInfoNoUpdate().worldMatrix.Get(0, 3));
    // The block was changed after the draw: the draw kept its own copy.
    ASSERT_NE(nullptr, matrixDraw->GetCustomProperties());
    EXPECT_EQ(2.0f, PropertyBlockBindings::GetFloat(*matrixDraw->GetCustomProperties(), Prismel::FastPropertyName("_Glow").index));
    // Without an anchor or light probes, the usages stay as made.
    EXPECT_EQ(4, placedDraw->GetLayer());
    EXPECT_EQ(7.0f, placedDraw->GetTransformInfoNoUpdate().worldMatrix.Get(1, 3));
    EXPECT_NE(3, placedDraw->GetFlags().GetReflectionProbeUsage());
    EXPECT_EQ(0, placedDraw->GetFlags().GetLightProbeUsage());
    EXPECT_EQ(nullptr, placedDraw->GetCustomProperties());
    scene.Clear();

    // With a camera, the camera's own list takes them.
    GameObject& cameraObject = CreateGameObject("Viewer", "Transform", "Camera", nullptr);
    // Hands the object to the base fixture's list, not to m_Made, so it has one owner to clean it
    // up.
    m_Objects.push_back(cameraObject.GetInstanceID());
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    EXPECT_EQ("ok", CallString("DrawMesh", {Wrap(mesh), Wrap(m_Material), Wrap(&camera), &noBlock, nullptr, &lightProbes}));
    EXPECT_EQ(2, camera.GetIntermediateRenderers().GetRendererCount());
    // A draw for one camera must not reach the scene's list as well.
    EXPECT_EQ(0, scene.GetRendererCount());
    camera.GetIntermediateRenderers().Clear();
}

// The matrix sits in the middle of the argument record, so a layout that differs between script
// and native code would shift its entries or the fields after it. Different values in each entry
// make such a shift visible.
TEST_F(GraphicsBindingsTest, DrawMeshPassesEveryMatrixEntryAndTheRecordsOtherFieldsUnchanged)
{
    Mesh* mesh = MakeObject<Mesh>();
    IntermediateRenderers& scene = GetRendererScene().GetIntermediateRenderers();
    scene.Clear();
    EXPECT_EQ("ok", CallString("DrawMeshWithDistinctEntries", {Wrap(mesh), Wrap(m_Material)}));
    ASSERT_EQ(1, scene.GetRendererCount());
    const MeshIntermediateRenderer* draw = static_cast<MeshIntermediateRenderer*>(scene.GetSceneNodes()[0].renderer);
    const Matrix4x4f& world = draw->GetTransformInfoNoUpdate().worldMatrix;
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            EXPECT_EQ(float(row * 4 + column + 1), world.Get(row, column)) << "row " << row << ", column " << column;
    EXPECT_EQ(6, draw->GetLayer());
    EXPECT_EQ(m_Material, static_cast<Material*>(draw->GetMaterial(0)));
    // This field and the next lie after the matrix in the record, so they also show that its size
    // is the same on both sides.
    EXPECT_EQ(int(kShadowCastingShadowsOnly), draw->GetFlags().GetShadowCastingMode());
    EXPECT_TRUE(draw->GetFlags().GetReceiveShadows());
    EXPECT_EQ(0, draw->GetFlags().GetLightProbeUsage());
    scene.Clear();
}

TEST_F(GraphicsBindingsTest, ImmediateDrawsNeedSetPassAndComputeBufferCallsFindNoBuffer)
{
    Mesh* mesh = MakeObject<Mesh>();
    // Zero names no shader, which is the state before any SetPass.
    s_ScriptingCurrentShader = 0;
    // A known view matrix lets the check below show that a refused draw left the device's matrix
    // as it was.
    m_Device.SetViewMatrix(Matrix4x4f::identity);
    {
        LogCapture capture;
        // The refusal is logged and not raised, so the script still finishes with ok.
        EXPECT_EQ("ok", CallString("DrawMeshNow", {Wrap(mesh)}));
        EXPECT_NE(std::string::npos, capture.Text().find("DrawMesh requires material.SetPass before!")) << capture.Text();
        EXPECT_TRUE(CompareApproximately(Matrix4x4f::identity, m_Device.GetViewMatrix()));
    }
    // The current shader is still 0 here, so the null mesh must be looked at before the missing
    // SetPass.
    EXPECT_EQ("ArgumentNullException: Value cannot be null.\nParameter name: mesh", CallString("DrawMeshNow", {nullptr}));
    {
        LogCapture capture;
        // This refusal shows in both places: an exception in the script and a text in the log.
        EXPECT_EQ("NullReferenceException: GetRef", CallString("Procedural", {nullptr}));
        EXPECT_NE(std::string::npos, capture.Text().find("Graphics.DrawProceduralIndirect with null buffer")) << capture.Text();
    }
    // Command buffers must be there; the rest runs on whatever it is given.
    RenderTexture& target = MakeTarget();
    EXPECT_EQ("NullReferenceException: GetRef", CallString("Misc", {nullptr, nullptr, Wrap(&target)}));
    RenderingCommandBuffer* commands = new RenderingCommandBuffer();
    ScriptingObjectPtr wrapper = scripting_object_new(GetCoreScriptingClasses().commandBuffer);
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, commands);
    // The array holds references, hence the pointer-sized elements. New script arrays are zeroed,
    // so both lights are null, and the call must accept them.
    ScriptingArrayPtr lights = scripting_array_new(GetBuiltinScriptingClass("Light", "KorviEngine", false), sizeof(ScriptingObjectPtr), 2);
    EXPECT_EQ("ok", CallString("Misc", {wrapper, lights, Wrap(&target)}));
    // The wrapper is emptied before the release, so it never holds the address of a freed command
    // buffer.
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, nullptr);
    commands->Release();
}

// Sends each buffer through a random-write binding and an indirect draw and compares the device's
// recorded calls, so a refused buffer is known by the lack of any call.
TEST_F(GraphicsBindingsTest, ComputeBuffersBindAsRandomWriteTargetsAndDrawIndirectOnlyWhenTheyAreLive)
{
    // The fixture doesn't save these two caps, so the test keeps them itself and puts them back at
    // the end.
    const bool savedCompute = GetGraphicsCaps().supportsComputeShaders, savedInstancing = GetGraphicsCaps().supportsInstancing;
    GetGraphicsCaps().supportsComputeShaders = GetGraphicsCaps().supportsInstancing = true;
    // A buffer with a hidden counter, one without, and one already freed.
    ComputeBuffer* counted = new ComputeBuffer(16, 4, 2);
    ComputeBuffer* plain = new ComputeBuffer(16, 4, 0);
    // Only the freed buffer's address is kept (through a volatile, so the
    // compiler does not take it for a pointer still in use), never read through.
    ComputeBuffer* made = new ComputeBuffer(16, 4, 2);
    static void* volatile s_FreedAddress;
    s_FreedAddress = made;
    delete made;
    void* const freed = s_FreedAddress;
    // Serves two cases: the address of element 0 is a marker meaning that the wrapper should hold
    // null, and the address of element 2 is passed on as a forged buffer.
    int notABuffer[8] = {};
    const std::string countedID = std::to_string(counted->GetBufferID().m_ID);
    const std::string plainID = std::to_string(plain->GetBufferID().m_ID);
    // An ID of 0 would mean the device made no buffer, and the call texts built from it below
    // would prove nothing.
    ASSERT_NE(countedID, "0");

    struct Case
    {
        const char* name;
        void* native;  // what the script object's field holds; null: no object at all
        bool preserve;
        // The order counts: the counter is reset before the buffer is bound. With preserve set, or
        // for a buffer without a counter, just the binding is expected.
        std::vector<std::string> bindCalls;  // the device calls of the binding
        const char* bindOutcome;
        std::string drawCall;  // the device's indirect draw, empty: none
    };
    const Case cases[] = {
        {"a counted buffer, counter reset", counted, false,
         {"SetComputeBufferCounterValue(" + countedID + ",0)", "SetRandomWriteTargetBuffer(3," + countedID + ")"}, "ok",
         "DrawNullGeometryIndirect(0," + countedID + ",8)"},
        {"a counted buffer, counter kept", counted, true, {"SetRandomWriteTargetBuffer(3," + countedID + ")"}, "ok",
         "DrawNullGeometryIndirect(0," + countedID + ",8)"},
        {"a buffer without a counter", plain, false, {"SetRandomWriteTargetBuffer(3," + plainID + ")"}, "ok",
         "DrawNullGeometryIndirect(0," + plainID + ",8)"},
        {"no object", nullptr, false, {}, "NullReferenceException: GetRef", ""},
        {"an object without a buffer", &notABuffer[0], false, {}, "NullReferenceException: GetRef", ""},
        {"a freed buffer", freed, false, {}, "NullReferenceException: GetRef", ""},
        {"a forged address", &notABuffer[2], true, {}, "NullReferenceException: GetRef", ""},
    };
    // One wrapper serves all cases, with its pointer replaced each time; the case without an
    // object passes null instead.
    ScriptingObjectPtr wrapper = scripting_object_new(GetBuiltinScriptingClass("ComputeBuffer", "KorviEngine", false));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptingObjectPtr argument = nullptr;
        if (c.native != nullptr)
        {
            // "An object without a buffer" holds zero.
            Scripting::SetCachedPtrOnScriptingWrapper(wrapper, c.native == &notABuffer[0] ? nullptr : c.native);
            argument = wrapper;
        }
        // Drops the calls of earlier steps, so what is compared below comes from this binding
        // alone.
        m_Device.ClearCalls();
        bool preserve = c.preserve;
        EXPECT_EQ(c.bindOutcome, CallString("RandomWriteBuffer", {argument, &preserve}));
        std::vector<std::string> bound;
        for (const std::string& call : m_Device.GetCalls())
            if (call.rfind("SetComputeBufferCounterValue", 0) == 0 || call.rfind("SetRandomWriteTargetBuffer", 0) == 0)
                bound.push_back(call);
        EXPECT_EQ(c.bindCalls, bound);

        m_Device.ClearCalls();
        LogCapture capture;
        // The outcome is ok for good and bad buffers alike, so the recorded draw and the log have
        // to tell them apart.
        EXPECT_EQ("ok", CallString("ProceduralIndirect", {argument}));
        std::string drawn;
        for (const std::string& call : m_Device.GetCalls())
            if (call.rfind("DrawNullGeometryIndirect", 0) == 0)
                drawn = call;
        EXPECT_EQ(c.drawCall, drawn);
        // Both sides are truth values: the text must be logged exactly when no draw is expected,
        // so a good buffer that logged it would fail too.
        EXPECT_EQ(c.drawCall.empty(), capture.Text().find("Graphics.DrawProceduralIndirect with null buffer") != std::string::npos) << capture.Text();
    }
    // After the last case the wrapper still holds an address inside a local array, so it is
    // emptied before that array goes out of scope.
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, nullptr);
    delete counted;
    delete plain;
    GetGraphicsCaps().supportsComputeShaders = savedCompute;
    GetGraphicsCaps().supportsInstancing = savedInstancing;
}
