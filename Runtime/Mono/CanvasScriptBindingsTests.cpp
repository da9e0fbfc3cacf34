// The canvas UI's script face on the real runtime, driven from the C# of
// CanvasScripts.cs: the canvas manager's will-render pass reaches the
// managed Canvas.willRenderCanvases listeners once per pass (a throwing
// listener stops neither the pass nor the next one), and the canvas
// renderer's rows forward colour, alpha, material slots (a destroyed
// material arrives as none), mesh, texture and clear to the component; a
// canvas's scale factor is its root's.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Runtime/Mono/CanvasScriptTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Testing/LogCapture.h"

namespace
{
    class CanvasScriptBindingsTest : public CanvasScriptTest
    {
    protected:
        CanvasScriptBindingsTest() : CanvasScriptTest("CanvasScripts") {}
        void TearDown() override
        {
            Call("StopListening", {});
            CanvasScriptTest::TearDown();
        }
    };
}

TEST_F(CanvasScriptBindingsTest, EveryWillRenderPassReachesTheListenersOnceEvenPastAThrowingOne)
{
    bool alsoThrow = false;
    Call("Listen", {&alsoThrow});
    UI::GetCanvasManager()->WillRenderCanvases();
    UI::GetCanvasManager()->WillRenderCanvases();
    EXPECT_EQ(CallValue<int>("Heard", {}), 2);

    alsoThrow = true;
    Call("Listen", {&alsoThrow});
    UI::Canvas& canvas = MakeWith<UI::Canvas>("Canvas");
    canvas.GetCanvasData().SetDirty(UI::kCanvasDataBatchesDirty);
    {
        LogCapture capture;
        UI::GetCanvasManager()->WillRenderCanvases();
        UI::GetCanvasManager()->WillRenderCanvases();
    }
    EXPECT_EQ(CallValue<int>("Heard", {}), 2) << "the listener before the throwing one";
    EXPECT_FALSE(canvas.GetCanvasData().IsDirty(UI::kCanvasDataBatchesDirty)) << "the canvases still updated";
}

TEST_F(CanvasScriptBindingsTest, TheRendererRowsForwardToTheComponent)
{
    UI::CanvasRenderer& renderer = MakeWith<UI::CanvasRenderer>("CanvasRenderer");
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->SetName("CanvasMaterial");
    Material* destroyed = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    void* destroyedWrapper = Wrap(destroyed);
    DestroySingleObject(destroyed);
    LogCapture capture;
    EXPECT_EQ(CallString("DriveRenderer", {Wrap(&renderer), Wrap(material), destroyedWrapper}),
              "0.25,0.5,0.75,0.5 count 2 [null,CanvasMaterial,null,null]");
    EXPECT_EQ(capture.Text(), "") << "a destroyed material and out-of-range reads raise and log nothing";
    EXPECT_EQ(renderer.GetMaterialCount(), 0) << "cleared";
    EXPECT_EQ(renderer.GetColor(), ColorRGBAf(1, 1, 1, 1)) << "a clear makes the colour white again";
    DestroySingleObject(material);
}

TEST_F(CanvasScriptBindingsTest, TheScaleFactorIsTheRootCanvasesForANestedOne)
{
    UI::Canvas& root = MakeWith<UI::Canvas>("Canvas");
    UI::Canvas& nested = MakeWith<UI::Canvas>("Canvas");
    nested.GetGameObject().GetComponentTransform().SetParent(&root.GetGameObject().GetComponentTransform());
    nested.SyncTransformParent();
    ASSERT_EQ(nested.GetParentCanvas(), &root);
    struct Case
    {
        float factor;
        const char* read;
    };
    const Case cases[] = {{2, "2 2"}, {0, "0.0001 0.0001"}, {NAN, "0.0001 0.0001"}};
    for (const Case& c : cases)
    {
        float factor = c.factor;
        EXPECT_EQ(CallString("ScaleThroughNested", {Wrap(&root), Wrap(&nested), &factor}), c.read) << c.factor;
    }
}
