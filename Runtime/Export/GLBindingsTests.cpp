// GL from C#, over the real runtime and a null device that records the
// immediate-mode calls: the mode map and the refused modes (the device
// untouched), the channels of the last SetPass, the three matrix stacks
// (push/pop order, the full and empty texts once per stack), MultMatrix
// replacing the world matrix, the clear flags, InvalidateState keeping the
// matrices, the state switches, the ortho and pixel matrices and the plug-in
// events. The stacks are process-wide: the fixture saves and restores them.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Export/GLBindings.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    const char kGLScripts[] = "GLScripts";

    // The null device with its immediate-mode calls written down in order.
    class ImmediateRecordingDevice : public GfxDeviceNull
    {
    public:
        // Compares the channel pointer by address, not by content, with the one current at the
        // time of the call.
        void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) override
        {
            Log() << "Begin(" << type << (channels == s_ScriptingCurrentChannels ? ",current" : ",other") << ")";
        }
        void ImmediateVertex(float x, float y, float z) override { Log() << "Vertex(" << x << "," << y << "," << z << ")"; }
        void ImmediateColor(float r, float g, float b, float a) override { Log() << "Color(" << r << "," << g << "," << b << "," << a << ")"; }
        void ImmediateTexCoordAll(float x, float y, float z) override { Log() << "TexCoordAll(" << x << "," << y << "," << z << ")"; }
        void ImmediateTexCoord(int unit, float x, float y, float z) override { Log() << "TexCoord(" << unit << "," << x << "," << y << "," << z << ")"; }
        void ImmediateEnd() override { Log() << "End"; }

        std::string Calls() const { return m_Calls.str(); }
        void ClearImmediate() { m_Calls.str(""); }

    private:
        std::ostringstream& Log()
        {
            // The position is 0 for a new stream and after ClearImmediate, so only later entries
            // get a space in front and the whole text can be compared as one string.
            if (m_Calls.tellp() > 0)
                m_Calls << " ";
            return m_Calls;
        }
        std::ostringstream m_Calls;
    };

    // Global because the plug-in callback is a plain function pointer and has no way to carry a
    // fixture with it.
    int s_PluginEvent = 0;
    void RecordPluginEvent(int eventID) { s_PluginEvent = eventID; }

    // Swaps process-wide state for the length of one test: the device, the pass context, the three
    // stacks and the current channels. What SetUp saves before changing, TearDown has to put back,
    // or later tests in the process would run on this fixture's leftovers.
    class GLBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            // Null when there was no device, and TearDown then sets null again.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // Has to be read before the initialisation below, since TearDown cleans the context up
            // only when this fixture was the one to need it.
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            ShaderPassContextInitialize();
            // These are copies by value, taken before the reset. TearDown assigns them back
            // through the same references.
            m_Stacks[0] = GLBindings::WorldStack();
            m_Stacks[1] = GLBindings::ViewStack();
            m_Stacks[2] = GLBindings::ProjectionStack();
            // A reset stack has depth 1, which the depth checks and push counts in the tests start
            // from.
            for (MatrixStack* stack : {&GLBindings::WorldStack(), &GLBindings::ViewStack(), &GLBindings::ProjectionStack()})
                stack->Reset();
            m_PreviousChannels = s_ScriptingCurrentChannels;
        }
        void TearDown() override
        {
            s_ScriptingCurrentChannels = m_PreviousChannels;
            GLBindings::WorldStack() = m_Stacks[0];
            GLBindings::ViewStack() = m_Stacks[1];
            GLBindings::ProjectionStack() = m_Stacks[2];
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            // The recording device is a member and dies with the fixture, so the global pointer
            // must leave it here. It goes last, so the context cleanup still has a device.
            SetGfxDevice(m_PreviousDevice);
        }
        // Returns the script method's text, in which a thrown exception shows up as its type and
        // message. CallAction is for calls whose result is not needed, and CallMatrix reads the
        // result as a matrix.
        static std::string Call(const char* method, std::vector<void*> args = {}) { return ScriptApiTest::CallScriptString(kGLScripts, method, std::move(args)); }
        static MonoObject* CallAction(const char* method, std::vector<void*> args = {}) { return ScriptApiTest::CallScript(kGLScripts, method, std::move(args)); }
        static Matrix4x4f CallMatrix(const char* method, std::vector<void*> args) { return ScriptApiTest::CallScriptValue<Matrix4x4f>(kGLScripts, method, std::move(args)); }
        static Matrix4x4f Translation(float x, float y, float z)
        {
            Matrix4x4f m;
            m.SetTranslate(Vector3f(x, y, z));
            return m;
        }
        static Matrix4x4f Scale(float s)
        {
            Matrix4x4f m;
            m.SetScale(Vector3f(s, s, s));
            return m;
        }

        ImmediateRecordingDevice m_Device;

    private:
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        // World, view, projection: SetUp and TearDown must use the same order.
        MatrixStack m_Stacks[3];
        const ChannelAssigns* m_PreviousChannels = nullptr;
    };
}

TEST_F(GLBindingsTest, BeginMapsTheFourScriptModesAndRefusesEveryOtherBeforeTheDeviceIsTouched)
{
    // The channels of the last SetPass travel with the batch.
    static const ChannelAssigns s_Channels;
    // A pointer to a local object makes the check meaningful: had the binding passed other
    // channels, the record would read ",other".
    s_ScriptingCurrentChannels = &s_Channels;
    // What an accepted batch records after its Begin. It is compared as a whole, so an extra,
    // missing or reordered call fails as surely as a wrong value.
    const char* const kFeed = "Color(1,0.5,0.25,1) TexCoordAll(0.5,0.25,0) TexCoord(1,1,2,3) Vertex(1,2,3) TexCoordAll(4,5,6) TexCoord(2,7,8,9) TexCoord(3,1,1,0) Vertex(4,5,6) End";
    // The second number is the device's primitive type as it is streamed into the record, so
    // script mode 7 (quads) must show up as Begin(2.
    const struct
    {
        int mode;
        int type; // -1: refused
    } cases[] = {{1, 3}, {4, 0}, {5, 1}, {7, 2}, {0, -1}, {2, -1}, {3, -1}, {6, -1}, {8, -1}, {-1, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // Drops the calls of the case before, so each comparison sees a single batch.
        m_Device.ClearImmediate();
        int mode = c.mode;
        const std::string outcome = Call("Draw", {&mode});
        if (c.type < 0)
        {
            EXPECT_EQ("KorviException: Invalid mode for GL.Begin", outcome);
            // An empty record shows that neither the Begin nor the vertices meant to follow it got
            // to the device.
            EXPECT_EQ("", m_Device.Calls());
        }
        else
        {
            EXPECT_EQ("ok", outcome);
            EXPECT_EQ("Begin(" + std::to_string(c.type) + ",current) " + kFeed, m_Device.Calls());
        }
    }
}

TEST_F(GLBindingsTest, PushAndPopKeepTheThreeMatricesAndMultMatrixReplacesTheWorldMatrix)
{
    const Matrix4x4f world = Translation(1, 2, 3), view = Translation(0, 0, -10), projection = Scale(0.5f);
    // (Setting the view resets the world matrix: the view goes first.)
    m_Device.SetViewMatrix(view);
    m_Device.SetWorldMatrix(world);
    m_Device.SetProjectionMatrix(projection);
    // Both differ from the matrices set above, so a pop that failed to restore them would show in
    // the comparisons below.
    Matrix4x4f otherWorld = Scale(3), otherProjection = Scale(7);
    CallAction("PushChangePop", {&otherWorld, &otherProjection});
    EXPECT_TRUE(CompareApproximately(world, m_Device.GetWorldMatrix()));
    EXPECT_TRUE(CompareApproximately(view, m_Device.GetViewMatrix()));
    EXPECT_TRUE(CompareApproximately(projection, m_Device.GetProjectionMatrix()));
    // Back at depth 1, the push and the pop were balanced.
    EXPECT_EQ(1, GLBindings::WorldStack().GetDepth());

    Matrix4x4f a = Translation(5, 0, 0), b = Scale(2);
    const Matrix4x4f modelview = CallMatrix("MultTwice", {&a, &b});
    Matrix4x4f expected = view;
    expected *= b; // view times b, not view times a times b
    // Only the scale is left: the translation by 5 from the first call is gone, which shows that
    // the second call replaced it and did not multiply onto it.
    EXPECT_TRUE(CompareApproximately(b, m_Device.GetWorldMatrix()));
    EXPECT_TRUE(CompareApproximately(expected, modelview));

    // Setting the modelview sets the view (which starts a new world matrix).
    Matrix4x4f newView = Translation(0, 1, 0);
    const Matrix4x4f read = CallMatrix("SetModelview", {&newView});
    EXPECT_TRUE(CompareApproximately(newView, m_Device.GetViewMatrix()));
    EXPECT_TRUE(CompareApproximately(newView, read));
}

TEST_F(GLBindingsTest, TheSixteenthPushAndThePopAtTheBottomLogOncePerStackAndChangeNothing)
{
    // Counts each place where the text occurs, so a message logged once by each of the three
    // stacks gives 3.
    auto Count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    const Matrix4x4f first = Translation(9, 9, 9);
    // All pushes below store this same world matrix, the bottom slot included, which the last
    // check of the test relies on.
    m_Device.SetWorldMatrix(first);
    {
        LogCapture capture;
        // From depth 1, fifteen pushes reach the full depth of 16 without a message. The next one
        // logs once per stack and leaves the depth at 16.
        for (int i = 0; i < 15; i++)
            CallAction("PushMatrix");
        EXPECT_EQ(0, Count(capture.Text(), "Matrix stack full depth reached")) << capture.Text();
        EXPECT_EQ(16, GLBindings::WorldStack().GetDepth());
        CallAction("PushMatrix");
        EXPECT_EQ(3, Count(capture.Text(), "Matrix stack full depth reached")) << capture.Text();
        EXPECT_EQ(16, GLBindings::ViewStack().GetDepth());
    }
    {
        LogCapture capture;
        // Fifteen pops lead from 16 back to 1, still without a message.
        for (int i = 0; i < 15; i++)
            CallAction("PopMatrix");
        EXPECT_EQ(0, Count(capture.Text(), "Matrix stack empty")) << capture.Text();
        // Changed on the device alone, so the check at the end can tell whether the refused pop
        // still writes the bottom matrices back.
        m_Device.SetWorldMatrix(Scale(4));
        CallAction("PopMatrix");
        EXPECT_EQ(3, Count(capture.Text(), "Matrix stack empty")) << capture.Text();
        EXPECT_EQ(1, GLBindings::ProjectionStack().GetDepth());
        // The device gets the bottom slots: the matrices pushed from depth 1.
        EXPECT_TRUE(CompareApproximately(first, m_Device.GetWorldMatrix()));
    }
}

TEST_F(GLBindingsTest, ClearFlagsStatesAndTheMatricesOfOrthoAndPixelSetUps)
{
    // Depth and stencil give 6, colour gives 1, both give 7. The last case expects a device call
    // with 0, not a skipped one.
    const struct
    {
        bool depth, color;
        int flags;
    } clears[] = {{true, false, 6}, {false, true, 1}, {true, true, 7}, {false, false, 0}};
    for (const auto& c : clears)
    {
        m_Device.ClearCalls();
        bool depth = c.depth, color = c.color;
        CallAction("Clear", {&depth, &color});
        // Ends the test on an empty list, because back() on one is undefined behaviour.
        ASSERT_FALSE(m_Device.GetCalls().empty());
        // The flags are followed by the four colour components, the depth 0.5 and the fixed 0 that
        // GLBindings::Clear passes after the depth.
        EXPECT_EQ("Clear(" + std::to_string(c.flags) + ",0.25,0.5,0.75,1,0.5,0)", m_Device.GetCalls().back());
    }

    m_Device.SetViewMatrix(Translation(0, 2, 0));
    // Set after the view, which would otherwise reset it. The two translations differ, so losing
    // either would change the product compared below.
    m_Device.SetWorldMatrix(Translation(1, 0, 0));
    const Matrix4x4f before = m_Device.GetWorldViewMatrix();
    EXPECT_TRUE(CompareApproximately(before, CallMatrix("InvalidateState", {})));
    // The push inside InvalidateState has been popped again.
    EXPECT_EQ(1, GLBindings::WorldStack().GetDepth());

    EXPECT_EQ("True True True / False False False", Call("States"));

    CallAction("LoadOrtho");
    Matrix4x4f ortho;
    // Built for the same recording device, so the expected matrix follows the same device
    // conventions as the one the script loads.
    CreateFullScreenOrthoMatrix(ortho, -1.0f, 100.0f, false, m_Device);
    EXPECT_TRUE(CompareApproximately(ortho, m_Device.GetProjectionMatrix()));
    EXPECT_TRUE(CompareApproximately(Matrix4x4f::identity, m_Device.GetViewMatrix()));

    // Without a current camera the camera's pixel matrix is not loaded.
    m_Device.SetProjectionMatrix(Scale(2));
    CallAction("LoadPixelMatrix");
    // The scale by 2 is a marker: finding it unchanged shows that nothing was loaded over it.
    EXPECT_TRUE(CompareApproximately(Scale(2), m_Device.GetProjectionMatrix()));
    float left = 0, right = 640, bottom = 0, top = 480;
    CallAction("LoadPixelMatrixArgs", {&left, &right, &bottom, &top});
    Matrix4x4f pixel;
    CalcPixelMatrix(Rectf(0, 0, 640, 480), pixel);
    // Texel offsets aside, 640 x 480 maps onto -1..1.
    EXPECT_NEAR(2.0f / 640, m_Device.GetProjectionMatrix().Get(0, 0), 1e-6f);
    // 2 / 640 is 0.003125 and 2 / 480 about 0.004167, so a tolerance of 1e-6 is fine enough to
    // notice swapped axes.
    EXPECT_NEAR(2.0f / 480, m_Device.GetProjectionMatrix().Get(1, 1), 1e-6f);
    EXPECT_NEAR(pixel.Get(0, 0), m_Device.GetProjectionMatrix().Get(0, 0), 1e-6f);

    Matrix4x4f projection;
    projection.SetPerspective(60, 1.5f, 0.3f, 1000);
    bool intoTexture = true;
    const Matrix4x4f gpu = CallMatrix("GPUProjection", {&projection, &intoTexture});
    Matrix4x4f expected = projection;
    // Takes the same arguments as the binding, so the test holds for either depth range. With the
    // OpenGL range the texture flag becomes false although intoTexture is true.
    GetUncheckedRealGfxDevice().CalculateDeviceProjectionMatrix(expected, GetGraphicsCaps().usesOpenGLDepthRange, intoTexture && !GetGraphicsCaps().usesOpenGLDepthRange);
    EXPECT_TRUE(CompareApproximately(expected, gpu));
}

TEST_F(GLBindingsTest, PluginEventsReachTheDeviceAndANullCallbackIsRefused)
{
    int eventID = 42;
    // The script takes the function as a pointer value, so the calls below pass the address of
    // this variable and not the function itself.
    void* callback = reinterpret_cast<void*>(&RecordPluginEvent);
    // Cleared so that a 42 from an earlier run cannot satisfy the check.
    s_PluginEvent = 0;
    EXPECT_EQ("ok", Call("PluginEvents", {&callback, &eventID}));
    // Read straight after the script returns, so the device must have run the callback by then.
    EXPECT_EQ(42, s_PluginEvent);
    void* none = nullptr;
    // The name at the end is the one the binding hands to ArgumentNull, so renaming it there
    // changes this text.
    EXPECT_EQ("ArgumentNullException: Value cannot be null.\nParameter name: callback", Call("PluginEvents", {&none, &eventID}));
}
