// Compute shaders and compute buffers from C#, over the real runtime and a
// recording null device that keeps each buffer's bytes: kernels found by
// name (a missing one raises, a bad index zeroes the outs first), values in
// the constant buffer, textures (a global one always as 2D) and buffers per
// kernel, dispatches, data moved in whole elements within both the buffer
// and the script array (a wrong element size or elements holding
// references refused), counters and CopyCount, the other calls that take a
// buffer, and releases run twice, on another thread and by the collector's
// finalizer, whose buffers the main thread destroys.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Keeps each compute buffer's bytes and records the compute traffic.
    class ComputeDevice : public GfxDeviceNull
    {
    public:
        // The product is widened to size_t before the multiply, so a large count and stride can't
        // wrap at 32 bits. The bytes start at zero, which lets a test tell moved bytes from
        // untouched ones.
        void CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int) override
        {
            data[id.m_ID].assign(size_t(count) * stride, 0);
            // Ids stay in this set after their buffer is destroyed. That is how a second destroy
            // is told apart from a destroy of a buffer some other device made.
            made.insert(id.m_ID);
        }
        void DestroyComputeBuffer(ComputeBufferID id) override
        {
            // A buffer destroyed twice, or off the main thread, is a fault
            // (buffers an earlier test's collection left come and go).
            const bool madeHere = made.count(id.m_ID) != 0;
            // The conditional binds looser than ||, so either fault adds one. The erase runs for
            // ids made here: the first destroy removes the entry and returns 1, a second finds
            // nothing, returns 0 and counts as stray. The thread check covers foreign ids too.
            strayDestroys += (madeHere && data.erase(id.m_ID) == 0) || !Thread::CurrentThreadIsMainThread() ? 1 : 0;
            // Foreign ids are counted as well, so tests compare against a value read just before
            // the step they check, not against an absolute number.
            destroyed++;
        }
        // The call is logged before the size check, so a transfer that is too large still shows in
        // the call list. An id without a live entry makes at() throw.
        void SetComputeBufferData(ComputeBufferID id, const void* bytes, unsigned int size) override
        {
            calls.push_back("set " + std::to_string(size));
            std::vector<uint8_t>& stored = data.at(id.m_ID);
            // A fatal assertion returns from this function, so the memcpy below never runs past
            // the stored bytes.
            ASSERT_LE(size, stored.size());
            std::memcpy(stored.data(), bytes, size);
        }
        // Copies exactly the requested size and leaves the rest of the destination alone. The
        // round trip tests rely on this to see that the tail of a longer script array keeps its
        // initial zeros.
        void GetComputeBufferData(ComputeBufferID id, void* bytes, unsigned int size) override
        {
            calls.push_back("get " + std::to_string(size));
            const std::vector<uint8_t>& stored = data.at(id.m_ID);
            ASSERT_LE(size, stored.size());
            std::memcpy(bytes, stored.data(), size);
        }
        // Logged as "counter id=value"; the value is not kept, since the tests ask whether the
        // call arrived and not what the counter holds.
        void SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value) override
        {
            calls.push_back("counter " + std::to_string(id.m_ID) + "=" + std::to_string(value));
        }
        // Logged as "copy source>destination@offset", with the ids in that order, so swapped
        // arguments would show up as a different string.
        void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, unsigned int offset) override
        {
            calls.push_back("copy " + std::to_string(source.m_ID) + ">" + std::to_string(destination.m_ID) + "@" + std::to_string(offset));
        }
        void SetRandomWriteTargetBuffer(int index, ComputeBufferID id) override
        {
            calls.push_back("uav " + std::to_string(index) + "=" + std::to_string(id.m_ID));
        }
        void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID id, unsigned int offset) override
        {
            calls.push_back("draw " + std::to_string(id.m_ID) + "@" + std::to_string(offset));
        }
        // A non-null handle stands for a created program. It is never dereferenced here: both
        // dispatch overrides ignore the handle they get, so the number itself has no effect on the
        // log.
        ComputeProgramHandle CreateComputeProgram(const uint8_t*, unsigned int) override { return ComputeProgramHandle(reinterpret_cast<void*>(uintptr_t(7))); }
        // Direct dispatches are logged as "2x3x4" and indirect ones as "id@offset", so the text
        // after "dispatch " shows which overload was reached.
        void DispatchComputeProgram(ComputeProgramHandle, unsigned int x, unsigned int y, unsigned int z) override
        {
            calls.push_back("dispatch " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z));
        }
        void DispatchComputeProgram(ComputeProgramHandle, ComputeBufferID args, unsigned int offset) override
        {
            calls.push_back("dispatch " + std::to_string(args.m_ID) + "@" + std::to_string(offset));
        }
        // Hands over the log and leaves it empty. Tests call it once to drop the traffic of their
        // setup and again after a step, so the comparison covers that step's calls alone and in
        // order.
        std::vector<std::string> TakeCalls()
        {
            std::vector<std::string> taken;
            taken.swap(calls);
            return taken;
        }

        // Device id to contents. An entry lives from creation to the first destroy, so a missing
        // entry means the buffer is gone.
        std::map<uint32_t, std::vector<uint8_t>> data;
        std::set<uint32_t> made;
        std::vector<std::string> calls;
        int destroyed = 0;
        // Destroys that came twice or on the wrong thread. It is a count, not an assertion,
        // because such a call could arrive on a thread where the test is not running; the last
        // test checks that it stayed 0.
        int strayDestroys = 0;
    };

    ComputeShaderResource Resource(const char* name, int bindPoint)
    {
        ComputeShaderResource r;
        r.name = Prismel::FastPropertyName(name);
        r.bindPoint = bindPoint;
        return r;
    }

    // A single row is assumed, so colCount alone gives the width: 1 for a scalar, 4 for a vector.
    // An arraySize of 0 marks a parameter that is not an array.
    ComputeShaderParam Param(const char* name, int offset, int arraySize, int colCount)
    {
        ComputeShaderParam p;
        p.name = Prismel::FastPropertyName(name);
        p.offset = offset;
        p.arraySize = arraySize;
        p.rowCount = 1;
        p.colCount = colCount;
        return p;
    }

    // Runs each test against ComputeDevice in place of the current device, with one small shader
    // made in memory. SetUp records the global state it replaces and TearDown puts it back, so the
    // order of the steps in both matters.
    class ComputeShaderBindingsTest : public ScriptObjectsTest
    {
    protected:
        ComputeShaderBindingsTest() : ScriptObjectsTest("ComputeScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            EnsureShaderObjectsForTests();
            // There may be no device yet; null is then remembered and handed back in TearDown.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            // Has to be read before the initialize call below, because afterwards a context exists
            // either way and TearDown could no longer tell whether it is this fixture's to clean
            // up.
            m_HadPassContext = g_SharedPassContext != nullptr;
            ShaderPassContextInitialize();
            // Both capabilities are saved and then forced on, so the tests do not depend on what
            // the caps held before.
            m_Compute = GetGraphicsCaps().supportsComputeShaders;
            m_Instancing = GetGraphicsCaps().supportsInstancing;
            GetGraphicsCaps().supportsComputeShaders = true;
            GetGraphicsCaps().supportsInstancing = true;
            // Made last, so that the shader loads with the recording device and the forced
            // capabilities already in place.
            m_Shader = MakeShader();
        }
        void TearDown() override
        {
            // Script buffers go first, while the script side still runs and the recording device
            // is still current.
            Call("ReleaseAll", {});
            // Empties the queue of buffers released off the main thread now, so that their
            // destroys reach m_Device and not the device restored below.
            ComputeBuffer::DestroyReleasedBuffers();
            DestroySingleObject(m_Shader);
            for (Object* object : m_Made)
                DestroySingleObject(object);
            GetGraphicsCaps().supportsComputeShaders = m_Compute;
            GetGraphicsCaps().supportsInstancing = m_Instancing;
            ScriptObjectsTest::TearDown();
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            // Comes after the cleanup above, and must happen before the fixture dies: m_Device is
            // a member, and the global would otherwise point at a destroyed object.
            SetGfxDevice(m_PreviousDevice);
        }

        // Kernel "Main" (8x4x1) reads the texture "_Input" and the buffer
        // "_Data" and writes "_Result"; kernel "Other" is 64x1x1. One
        // constant buffer: _Scale (0), _Count (4), _Offset (16), _Weights
        // (float[4] at 32, 16 bytes an element), 16 bytes unused after it.
        static ComputeShader* MakeShader()
        {
            ComputeShaderKernel main, other;
            main.name = Prismel::FastPropertyName("Main");
            main.threadGroupSize[0] = 8;
            main.threadGroupSize[1] = 4;
            main.threadGroupSize[2] = 1;
            main.cbs = {Resource("Values", 0)};
            main.textures = {Resource("_Input", 1)};
            main.inBuffers = {Resource("_Data", 2)};
            main.outBuffers = {Resource("_Result", 3)};
            // One byte is enough, as ComputeDevice ignores the code it is given when it makes a
            // program.
            main.code = {1};
            other.name = Prismel::FastPropertyName("Other");
            other.threadGroupSize[0] = 64;
            other.threadGroupSize[1] = 1;
            other.threadGroupSize[2] = 1;
            other.code = {2};
            ComputeShaderVariant variant;
            variant.targetRenderer = kGfxRendererNull;
            variant.kernels = {main, other};
            ComputeShaderCB cb;
            cb.name = Prismel::FastPropertyName("Values");
            // _Weights ends at 32 + 4 * 16 = 96, so 112 leaves the 16 spare bytes in which a write
            // past the array would show.
            cb.byteSize = 112;
            // The arguments are offset, array size and column count. _Weights has 4 elements of
            // one column, yet takes 64 bytes because of the 16-byte spacing.
            cb.params = {Param("_Scale", 0, 0, 1), Param("_Count", 4, 0, 1), Param("_Offset", 16, 0, 4), Param("_Weights", 32, 4, 1)};
            variant.constantBuffers = {cb};
            ComputeShader* shader = MakeShaderObject<ComputeShader>();
            shader->SetName("Compute");
            // The variants have to be in place before AwakeFromLoad, which is the load step that
            // works from them.
            shader->GetVariants() = {variant};
            shader->AwakeFromLoad(kDidLoadFromDisk);
            return shader;
        }

        // The object is registered in m_Made, which TearDown destroys, so a test must not destroy
        // it itself.
        template<class T>
        T* MakeObject()
        {
            T* object = MakeShaderObject<T>();
            m_Made.push_back(object);
            return object;
        }

        // The result is an index into the script's own list. Later calls pass that index back, so
        // no managed pointer has to stay in native variables while the collector runs.
        int MakeBuffer(int count, int stride, int type = 0) { return CallValue<int>("MakeBuffer", {&count, &stride, &type}); }
        // The native buffer behind the listed script buffer, read at once
        // (the collector may move the script object later).
        ComputeBuffer* Native(int index)
        {
            MonoObject* buffer = Call("Buffer", {&index});
            // Null has two causes here: the script gave no object, or the object is there but its
            // pointer field was emptied by a release.
            return buffer != nullptr ? static_cast<ComputeBuffer*>(Scripting::GetCachedPtrFromScriptingWrapper(buffer)) : nullptr;
        }
        // Needs a live buffer, since the native pointer is used unchecked. Tests that want the id
        // in an expected string read it while the buffer exists.
        uint32_t IDOf(int index) { return Native(index)->GetBufferID().m_ID; }
        // The offset counts from the start of the first constant buffer, as in MakeShader's
        // parameters. The bytes are copied out, so T can be float or int32_t without reading
        // through a wrongly typed pointer.
        template<class T>
        T CBValue(int offset) const
        {
            T value;
            std::memcpy(&value, m_Shader->GetCBData() + m_Shader->GetCBOffset(0) + offset, sizeof(T));
            return value;
        }

        ComputeDevice m_Device;
        ComputeShader* m_Shader = nullptr;
        std::vector<Object*> m_Made;

    private:
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        bool m_Compute = false;
        bool m_Instancing = false;
    };
}

TEST_F(ComputeShaderBindingsTest, KernelsAreFoundByNameAndABadNameOrIndexRaisesWithTheOutsZeroed)
{
    struct Case
    {
        const char* name;
        const char* found;
    };
    // The script prints whether the call succeeded and then the index or the exception. The
    // indices follow the order of the variant's kernel list: "Main" is 0 and "Other" is 1.
    const Case names[] = {{"Main", "True 0"}, {"Other", "True 1"}, {"Missing", "False KorviException: FindKernel failed"}, {nullptr, "False KorviException: FindKernel failed"}};
    for (const Case& c : names)
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "null");
        LogCapture capture;
        EXPECT_EQ(c.found, CallString("FindKernel", {Wrap(m_Shader), String(c.name)}));
        if (c.name != nullptr && std::string(c.name) == "Missing")
        {
            EXPECT_NE(std::string::npos, capture.Text().find("Kernel 'Missing' not found")) << capture.Text();
        }
    }
    struct Sizes
    {
        int kernel;
        const char* read;
    };
    const Sizes sizes[] = {
        {0, "ok 8 4 1"},
        {1, "ok 64 1 1"},
        // The kernel count, and a negative index that arrives as a huge one.
        {2, "KorviException: Invalid kernel index passed. 0 0 0"},
        {-1, "KorviException: Invalid kernel index passed. 0 0 0"},
    };
    for (const Sizes& c : sizes)
    {
        SCOPED_TRACE(c.kernel);
        // Arguments are passed by pointer to non-const, so the const case's value is copied to a
        // local first.
        int kernel = c.kernel;
        // For a refused index the text ends in the outs as they were after the exception; "0 0 0"
        // shows they were cleared and not left with stale values.
        EXPECT_EQ(c.read, CallString("GroupSizes", {Wrap(m_Shader), &kernel}));
    }
}

TEST_F(ComputeShaderBindingsTest, ValuesLandInTheirParametersAndAnArrayNoFurtherThanItsParameter)
{
    // The length of the float array the script builds, holding 1, 2, 3 and so on; -1 stands for a
    // null array.
    int weights = 20;
    ASSERT_EQ("ok", CallString("SetValues", {Wrap(m_Shader), &weights}));
    EXPECT_EQ(2.5f, CBValue<float>(0));
    EXPECT_EQ(-7, CBValue<int32_t>(4));
    // Byte 24 is the third component of _Offset: 16 + 2 * 4.
    EXPECT_EQ(3.0f, CBValue<float>(24));
    // The array's bytes go in as they are, up to the parameter's 64 (four
    // 16-byte elements): 16 of the 20 floats, nothing after.
    EXPECT_EQ(1.0f, CBValue<float>(32));
    // The second float sits at 36 and not at 48, so the source is copied tightly and not spread
    // over the 16-byte elements.
    EXPECT_EQ(2.0f, CBValue<float>(36));
    // Offset 92 is 32 + 15 * 4, the last float that fits; offset 96 is the first byte after the
    // parameter and must still be zero.
    EXPECT_EQ(16.0f, CBValue<float>(92));
    EXPECT_EQ(0.0f, CBValue<float>(96));
    // A null array or an empty one changes nothing.
    weights = -1;
    EXPECT_EQ("ok", CallString("SetValues", {Wrap(m_Shader), &weights}));
    EXPECT_EQ(1.0f, CBValue<float>(32));
    // A zero-length array differs from null: there is an object but no first element to read.
    MonoArray* none = mono_array_new(mono_domain_get(), mono_get_int32_class(), 0);
    EXPECT_EQ("ok", CallString("SetInts", {Wrap(m_Shader), none}));
    EXPECT_EQ(1.0f, CBValue<float>(32));
    MonoArray* ints = mono_array_new(mono_domain_get(), mono_get_int32_class(), 1);
    mono_array_set(ints, int32_t, 0, 42);
    EXPECT_EQ("ok", CallString("SetInts", {Wrap(m_Shader), ints}));
    // The one int replaces the 4 bytes that held 1.0f, read back as an integer because its bits
    // are stored without conversion.
    EXPECT_EQ(42, CBValue<int32_t>(32));
}

TEST_F(ComputeShaderBindingsTest, TexturesAndBuffersAreSetPerKernelAndAMissingOneRaisesANullReference)
{
    Texture2D* texture = MakeObject<Texture2D>();
    Cubemap* cube = MakeObject<Cubemap>();
    // A reference to the kernel's live record, so each later check sees what the last call stored.
    const ComputeKernelRuntime& record = *m_Shader->GetKernelRuntime(0);
    int main = 0, bad = 5;
    EXPECT_EQ("ok", CallString("SetTexture", {Wrap(m_Shader), &main, String("_Input"), Wrap(texture)}));
    EXPECT_EQ(texture->GetTextureID(), record.textures[0]);
    EXPECT_EQ(texture->GetDimension(), record.textureDims[0]);
    // A texture written by the kernel turns its output slot into a texture.
    EXPECT_EQ("ok", CallString("SetTexture", {Wrap(m_Shader), &main, String("_Result"), Wrap(cube)}));
    EXPECT_EQ(cube->GetTextureID(), record.outTextures[0]);
    EXPECT_EQ(cube->GetDimension(), record.outTextureDims[0]);

    // A global texture goes in as 2D whatever it is; an unknown name and a
    // bad kernel are refused.
    ShaderBindings::GlobalProperties().SetTexture(Prismel::FastPropertyName("_GlobalCube"), cube);
    EXPECT_EQ("ok", CallString("SetTextureFromGlobal", {Wrap(m_Shader), &main, String("_Input"), String("_GlobalCube")}));
    EXPECT_EQ(cube->GetTextureID(), record.textures[0]);
    // The direct call above stored the cube's own dimension; this path stores 2D with the same
    // texture id, which is the difference between the two bindings.
    EXPECT_EQ(kTexDim2D, record.textureDims[0]);
    struct Refused
    {
        const char* how;
        int* kernel;
        const char* global;
        Texture* texture;
        const char* raised;
    };
    const Refused refused[] = {
        {"global never set", &main, "_NeverSet", nullptr, "KorviException: SetTexture failed"},
        {"global on a bad kernel", &bad, "_GlobalCube", nullptr, "KorviException: SetTexture failed"},
        {"texture on a bad kernel", &bad, nullptr, texture, "KorviException: SetTexture failed"},
        {"null texture", &main, nullptr, nullptr, "NullReferenceException"},
    };
    for (const Refused& c : refused)
    {
        SCOPED_TRACE(c.how);
        // A case with a global name goes through SetTextureFromGlobal, the others through
        // SetTexture with the case's texture.
        const std::string raised = c.global != nullptr
            ? CallString("SetTextureFromGlobal", {Wrap(m_Shader), c.kernel, String("_Input"), String(c.global)})
            : CallString("SetTexture", {Wrap(m_Shader), c.kernel, String("_Input"), Wrap(c.texture)});
        // Compared as a prefix, because the runtime may add its own message after the exception's
        // type.
        EXPECT_EQ(0u, raised.find(c.raised)) << raised;
        // Has effect for the null texture case alone, where the refusal message must not appear;
        // for the others both sides are npos.
        EXPECT_EQ(std::string::npos, std::string(c.raised).find("Null") != std::string::npos ? raised.find("SetTexture failed") : std::string::npos);
        // The cube set from the global is still bound, so a refused call leaves the slot as it
        // was.
        EXPECT_EQ(cube->GetTextureID(), record.textures[0]) << "nothing changed";
    }

    const int data = MakeBuffer(4, 4), result = MakeBuffer(4, 4);
    const std::string dataName = "_Data", resultName = "_Result";
    int dataIndex = data, resultIndex = result, none = -1;
    EXPECT_EQ("ok", CallString("SetBuffer", {Wrap(m_Shader), &main, String("_Data"), &dataIndex}));
    EXPECT_EQ("ok", CallString("SetBuffer", {Wrap(m_Shader), &main, String("_Result"), &resultIndex}));
    EXPECT_EQ(IDOf(data), record.inBuffers[0].m_ID);
    EXPECT_EQ(IDOf(result), record.outBuffers[0].m_ID);
    // The cube bound to "_Result" earlier had marked this slot as a texture; binding a buffer has
    // to clear that mark along with storing the id.
    EXPECT_EQ(0u, record.outBindPoints[0] & kComputeOutputTextureFlag) << "a buffer again";
    // Index -1 makes the script pass a null buffer.
    EXPECT_EQ("NullReferenceException: GetRef", CallString("SetBuffer", {Wrap(m_Shader), &main, String("_Data"), &none}));
    {
        // A bad kernel is the shader's to report; the script sees nothing.
        LogCapture capture;
        EXPECT_EQ("ok", CallString("SetBuffer", {Wrap(m_Shader), &bad, String("_Data"), &dataIndex}));
        EXPECT_NE(std::string::npos, capture.Text().find("Kernel index (5) out of range")) << capture.Text();
    }
    EXPECT_EQ(IDOf(data), record.inBuffers[0].m_ID);
}

TEST_F(ComputeShaderBindingsTest, DispatchesReachTheDeviceAndABadKernelIsOnlyLogged)
{
    const int args = MakeBuffer(3, 4, 256);
    m_Device.TakeCalls();
    // The last argument picks the form of dispatch: -2 is the direct one with fixed group counts
    // 2, 3 and 4, -1 an indirect one with a null buffer, and a list index an indirect one with
    // that buffer.
    int main = 0, bad = 2, direct = -2, none = -1, indirect = args;
    EXPECT_EQ("ok", CallString("Dispatch", {Wrap(m_Shader), &main, &direct}));
    EXPECT_EQ("ok", CallString("Dispatch", {Wrap(m_Shader), &main, &indirect}));
    EXPECT_EQ((std::vector<std::string>{"dispatch 2x3x4", "dispatch " + std::to_string(IDOf(args)) + "@12"}), m_Device.TakeCalls());
    EXPECT_EQ("NullReferenceException: GetRef", CallString("Dispatch", {Wrap(m_Shader), &main, &none}));
    LogCapture capture;
    EXPECT_EQ("ok", CallString("Dispatch", {Wrap(m_Shader), &bad, &direct}));
    EXPECT_NE(std::string::npos, capture.Text().find("Kernel index (2) out of range")) << capture.Text();
    // The log was last emptied before the null buffer call, so this covers both failures: neither
    // the null arguments buffer nor the bad kernel got as far as the device.
    EXPECT_TRUE(m_Device.TakeCalls().empty());
    // A destroyed shader is a null receiver.
    ComputeShader* gone = MakeShader();
    MonoObject* wrapper = static_cast<MonoObject*>(Wrap(gone));
    // The wrapper must outlive its native object for this check. The handle keeps it alive without
    // pinning it, so the object is fetched again through the handle at the call instead of using
    // the old pointer.
    uint32_t handle = mono_gchandle_new(wrapper, false);
    DestroySingleObject(gone);
    EXPECT_EQ(0u, CallString("Dispatch", {mono_gchandle_get_target(handle), &main, &direct}).find("NullReferenceException"));
    mono_gchandle_free(handle);
}

TEST_F(ComputeShaderBindingsTest, DataMovesInWholeElementsWithinBothTheBufferAndTheArray)
{
    // 4 elements of 16 bytes, 64 in all; the sizes in the cases below follow from this.
    const int buffer = MakeBuffer(4, 16);
    EXPECT_EQ("4 16", CallString("Shape", {const_cast<int*>(&buffer)}));
    struct Case
    {
        const char* kind;
        int length;
        const char* read;
        std::vector<std::string> calls;
    };
    // The moved size is the smaller of array and buffer, cut to whole buffer elements. Seven
    // floats are 28 bytes, which holds one element of 16, so 16 bytes move and floats 5 to 7 read
    // back as 0.
    const Case cases[] = {
        {"vector", 4, "(0 0.5 0 100) (1 1.5 -1 101) (2 2.5 -2 102) (3 3.5 -3 103)", {"set 64", "get 64"}},
        // Longer than the buffer: only its 64 bytes move; the rest of the
        // second array stays as made.
        {"float", 20, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 0 0 0 0", {"set 64", "get 64"}},
        // Shorter, and not a whole number of elements: one element only.
        {"float", 7, "1 2 3 4 0 0 0", {"set 16", "get 16"}},
        {"grid", 3, "0 0 0 0 0 0", {"set 16", "get 16"}},
        {"null", 0, "null", {}},
        // Element sizes the array's elements do not have, and elements that
        // hold references, move nothing either way.
        {"bool", 4, "ArgumentException: The array's elements are 1 bytes each, not 4.", {}},
        {"float1000", 4, "ArgumentException: The array's elements are 4 bytes each, not 1000.", {}},
        {"tagged", 2, "ArgumentException: The array's elements hold references.", {}},
        {"string", 2, "ArgumentException: The array's elements hold references.", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.length));
        m_Device.TakeCalls();
        int index = buffer, length = c.length;
        EXPECT_EQ(c.read, CallString("RoundTrip", {&index, String(c.kind), &length}));
        // An empty list proves that a refused or null array was turned away before the device, for
        // the set as well as the get.
        EXPECT_EQ(c.calls, m_Device.TakeCalls());
    }
}

TEST_F(ComputeShaderBindingsTest, CountersAreSetAndCopiedOnlyForBuffersThatHaveThem)
{
    // The third argument is the buffer type. In the cases below type 4 accepts a counter value,
    // type 2 can be the source of a count copy, and type 0 can do neither.
    const int counted = MakeBuffer(8, 4, 4), plain = MakeBuffer(8, 4, 0), appended = MakeBuffer(8, 4, 2);
    const std::string countedID = std::to_string(IDOf(counted)), plainID = std::to_string(IDOf(plain)), appendedID = std::to_string(IDOf(appended));
    m_Device.TakeCalls();
    struct Case
    {
        const char* call;
        int a, b, offset;
        std::vector<std::string> calls;
    };
    // For CopyCount the source decides: plain as the destination is fine, plain as the source does
    // nothing. A null on either side is ignored without an exception.
    const Case cases[] = {
        {"SetCounter", counted, 0, 5, {"counter " + countedID + "=5"}},
        {"SetCounter", plain, 0, 5, {}},
        {"CopyCount", appended, plain, 8, {"copy " + appendedID + ">" + plainID + "@8"}},
        {"CopyCount", plain, counted, 8, {}},
        {"CopyCount", counted, -1, 0, {}},
        {"CopyCount", -1, plain, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        int a = c.a, b = c.b, offset = c.offset;
        // The offset field doubles as the counter value for SetCounter, whose cases leave b
        // unused.
        unsigned value = unsigned(c.offset);
        const std::string outcome = std::string(c.call) == "SetCounter" ? CallString("SetCounter", {&a, &value}) : CallString("CopyCount", {&a, &b, &offset});
        EXPECT_EQ("ok", outcome);
        EXPECT_EQ(c.calls, m_Device.TakeCalls());
    }
}

TEST_F(ComputeShaderBindingsTest, TheOtherCallsThatTakeABufferUseItsDeviceBuffer)
{
    const int buffer = MakeBuffer(4, 4, 4);
    const std::string id = std::to_string(IDOf(buffer));
    // Made natively and attached to a script wrapper by hand, so the test and not the script holds
    // the reference to release at the end.
    RenderingCommandBuffer* commands = new RenderingCommandBuffer();
    ScriptingObjectPtr wrapper = scripting_object_new(GetCoreScriptingClasses().commandBuffer);
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, commands);
    m_Device.TakeCalls();
    int index = buffer;
    bool preserve = false;
    EXPECT_EQ("ok", CallString("UseElsewhere", {&index, &preserve, wrapper}));
    // With preserve false the counter is reset to 0 before the buffer is bound as a random write
    // target; the second run, with preserve true, shows the same calls without the reset.
    EXPECT_EQ((std::vector<std::string>{"counter " + id + "=0", "uav 1=" + id, "draw " + id + "@8"}), m_Device.TakeCalls());
    EXPECT_GT(commands->GetSizeInBytes(), 0u) << "the command buffer recorded the indirect draw";
    const ShaderPropertySheet& globals = ShaderBindings::GlobalProperties();
    const int offset = globals.FindPropertyOffset(Prismel::FastPropertyName("_GlobalData"), ShaderPropertySheet::kPropertyBuffer);
    // A negative offset means the property was never set; stopping here keeps the read below from
    // using it as a position.
    ASSERT_GE(offset, 0);
    EXPECT_EQ(IDOf(buffer), globals.GetValueAt<ComputeBufferID>(offset).m_ID);
    preserve = true;
    EXPECT_EQ("ok", CallString("UseElsewhere", {&index, &preserve, nullptr}));
    EXPECT_EQ((std::vector<std::string>{"uav 1=" + id, "draw " + id + "@8"}), m_Device.TakeCalls());
    // The pointer is cleared before the release, so the wrapper left to the collector no longer
    // refers to a command buffer the test has given up.
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, nullptr);
    commands->Release();
}

TEST_F(ComputeShaderBindingsTest, ASecondReleaseFreesNothingAndLaterCallsRaiseANullReference)
{
    const int buffer = MakeBuffer(4, 4);
    const int before = m_Device.destroyed;
    int index = buffer;
    EXPECT_EQ("NullReferenceException: GetRef / NullReferenceException: GetRef / NullReferenceException: GetRef", CallString("ReleaseTwice", {&index}));
    // Two releases but one destroy, and at once, because the script ran on the main thread.
    EXPECT_EQ(before + 1, m_Device.destroyed);
    // The script object is still listed; it is its pointer field that the first release emptied.
    EXPECT_EQ(nullptr, Native(buffer));
}

TEST_F(ComputeShaderBindingsTest, ABufferReleasedOffTheMainThreadIsDestroyedByTheMainThread)
{
    // With releaseFirst the main thread frees the buffer before the finalizer runs; without it the
    // other thread is the first to reach the pointer field.
    for (bool releaseFirst : {false, true})
    {
        SCOPED_TRACE(releaseFirst);
        int index = MakeBuffer(4, 4);
        const int before = m_Device.destroyed;
        ASSERT_EQ("ok", CallString("FinalizeOnAnotherThread", {&index, &releaseFirst}));
        // The finalizer work runs on its own thread, so the counts below mean nothing until the
        // script reports it done.
        ASSERT_TRUE(WaitUntil([&] { return *static_cast<bool*>(mono_object_unbox(Call("FinalizerDone", {}))); }));
        // Of the release and the two finalizer runs, one frees the buffer:
        // on the main thread at once, else queued for it.
        EXPECT_EQ(releaseFirst ? 0u : 1u, ComputeBuffer::GetReleasedBufferCount());
        EXPECT_EQ(releaseFirst ? before + 1 : before, m_Device.destroyed);
        ComputeBuffer::DestroyReleasedBuffers();
        // Both orders end at one destroy. With releaseFirst it had already happened and the queue
        // added nothing; otherwise it came from the call above.
        EXPECT_EQ(before + 1, m_Device.destroyed);
        EXPECT_EQ(0u, ComputeBuffer::GetReleasedBufferCount());
    }
    // The collector's own finalizer thread, over buffers released before
    // and not: every buffer is destroyed once, by the main thread.
    const int before = m_Device.destroyed;
    int count = 40;
    Call("AbandonAndCollect", {&count});
    ComputeBuffer::DestroyReleasedBuffers();
    // A lower bound, since the collector need not have finalized each abandoned buffer yet: of 40,
    // the 20 released ones are certain. Buffers left by earlier tests may add to the count.
    EXPECT_GE(m_Device.destroyed, before + count / 2) << "the released half at least";
    // Catches what the count above can't: a buffer made here and destroyed twice, or a destroy
    // that reached the device from the finalizer's thread.
    EXPECT_EQ(0, m_Device.strayDestroys);
}
