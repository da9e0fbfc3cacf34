/*
 * Builds the demo's canvases as live engine objects and registers them with the scene's serialized
 * file under consecutive local identifiers. The constructor makes one tree under an overlay canvas
 * and another under a world-space canvas, then adds their objects to the file; the optional Hud
 * comes last, in an identifier range of its own. The holder owns the two roots and the script
 * objects and destroys them in its destructor, so it has to outlive the writing of the scene.
 */
#include "Tools/korvi-gamefolder/DemoCanvas.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // A canvas set up before it joins its game object, so that nothing it
    // drives runs in the writer.
    UI::Canvas& AddCanvas(GameObject& gameObject, int renderMode)
    {
        UI::Canvas* canvas = MakeDemoObject<UI::Canvas>();
        canvas->Reset();
        canvas->SetRenderMode(renderMode);
        GameObject::AddComponentInternal(gameObject, *canvas);
        return *canvas;
    }

    // A game object with a rect transform under parent (none: a root),
    // anchored at the parent's centre, of the given size and centre.
    GameObject& MakeRectNode(const char* name, GameObject* parent, const float centre[2], const float size[2])
    {
        GameObject& gameObject = CreateGameObject(name, "RectTransform", nullptr);
        UI::RectTransform& rect = *gameObject.QueryComponent<UI::RectTransform>();
        // The parent is set first because the anchors and the anchored position below are measured
        // against the parent's rectangle.
        if (parent != nullptr)
            rect.SetParent(&parent->GetComponentTransform(), Transform::kLocalPositionStays);
        rect.SetAnchorMin(Vector2f(0.5F, 0.5F));
        rect.SetAnchorMax(Vector2f(0.5F, 0.5F));
        rect.SetPivot(Vector2f(0.5F, 0.5F));
        // With both anchors on one point the size delta is the full size: DemoCanvasImage, 100 x
        // 60 at (-200, -140), spans x -250 to -150 and y -170 to -110.
        rect.SetSizeDelta(Vector2f(size[0], size[1]));
        rect.SetAnchoredPosition(Vector2f(centre[0], centre[1]));
        return gameObject;
    }

    GameObject& MakeImage(const char* name, GameObject& parent, const float centre[2], const float size[2])
    {
        GameObject& image = MakeRectNode(name, &parent, centre, size);
        UI::CanvasRenderer* renderer = MakeDemoObject<UI::CanvasRenderer>();
        GameObject::AddComponentInternal(image, *renderer);
        return image;
    }
}

DemoCanvasSceneObjects::DemoCanvasSceneObjects(SerializedFileWriter& scene, const FirstSceneScript& script, bool withHud)
{
    // Without a script assembly nothing is made and the members stay null, which the destructor
    // accepts.
    if (script.assemblyName.empty())
        return;
    const float origin[2] = {0, 0};
    const float screen[2] = {0, 0};
    m_Overlay = &MakeRectNode("DemoCanvas", nullptr, origin, screen);
    AddCanvas(*m_Overlay, UI::Canvas::kScreenSpaceOverlay);
    m_Script = MakeDemoScript(kDemoCanvasProbeScriptClass, script);
    AddDemoScriptComponent(*m_Overlay, *m_Script);
    GameObject& image = MakeImage("DemoCanvasImage", *m_Overlay, kDemoCanvasImageCentre, kDemoCanvasImageSize);
    // Sits 120 units right of the orange image at the same height; both images are 100 wide, which
    // leaves a gap of 20 between them.
    GameObject& nested = MakeRectNode("DemoNestedCanvas", m_Overlay, kDemoNestedImageCentre, kDemoCanvasImageSize);
    AddCanvas(nested, UI::Canvas::kWorldSpace);
    UI::CanvasGroup* group = MakeDemoObject<UI::CanvasGroup>();
    group->Reset();
    group->SetAlpha(0.5F);
    GameObject::AddComponentInternal(nested, *group);
    GameObject& nestedImage = MakeImage("DemoNestedImage", nested, origin, kDemoCanvasImageSize);

    const float worldSize[2] = {100, 100};
    // A root rect transform places itself at its anchored position: x and y go there too.
    const float worldCentre[2] = {kDemoWorldCanvasPosition[0], kDemoWorldCanvasPosition[1]};
    m_World = &MakeRectNode("DemoWorldCanvas", nullptr, worldCentre, worldSize);
    AddCanvas(*m_World, UI::Canvas::kWorldSpace);
    Transform& worldTransform = m_World->GetComponentTransform();
    // The anchored position covers only x and y, so the depth has to be set here. The scale below
    // makes the 100-unit rectangle 0.4 world units wide.
    worldTransform.SetPosition(Vector3f(kDemoWorldCanvasPosition[0], kDemoWorldCanvasPosition[1], kDemoWorldCanvasPosition[2]));
    worldTransform.SetLocalScale(Vector3f(kDemoWorldCanvasUnit, kDemoWorldCanvasUnit, kDemoWorldCanvasUnit));
    GameObject& worldImage = MakeImage("DemoWorldImage", *m_World, origin, worldSize);

    // Each call returns the next free identifier. CanvasProbe's component is already attached to
    // the overlay and goes in with its components; the script object is no component and is added
    // by itself afterwards.
    int64_t id = kDemoCanvasFirstLocalID;
    for (GameObject* gameObject : {m_Overlay, &image, &nested, &nestedImage, m_World, &worldImage})
        id = AddDemoObjectWithComponents(scene, *gameObject, id);
    scene.AddObject(*m_Script, id++);

    if (!withHud)
        return;
    // The Hud counts from its own first identifier, so the objects above keep theirs with or
    // without it. Its left edge is at -240 - 80 = -320, the left edge of a canvas 640 units wide.
    GameObject& hud = MakeImage("Hud", *m_Overlay, kDemoHudCentre, kDemoHudSize);
    m_HudScript = MakeDemoScript(kDemoHudScriptClass, script);
    AddDemoScriptComponent(hud, *m_HudScript);
    int64_t hudID = AddDemoObjectWithComponents(scene, hud, kDemoHudFirstLocalID);
    scene.AddObject(*m_HudScript, hudID++);
}

DemoCanvasSceneObjects::~DemoCanvasSceneObjects()
{
    // Destroying a root takes its children and components along. The scripts go after the
    // components that use them.
    if (m_Overlay != nullptr)
        DestroyObjectHighLevel(m_Overlay, true);
    if (m_World != nullptr)
        DestroyObjectHighLevel(m_World, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_HudScript != nullptr)
        DestroySingleObject(m_HudScript);
}
