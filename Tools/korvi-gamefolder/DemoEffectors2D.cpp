/*
 * Builds the demo's 2D effectors as live engine objects and hands them to the scene's writer. The
 * constructor makes each object, adds its colliders, bodies and effectors, and only then adds it
 * to the scene, passing one running local identifier from call to call so that the blocks follow
 * each other. The floater is the exception: it is made early but added last, behind its optional
 * probe script. The holder keeps every object it makes and destroys them in its destructor, so it
 * has to outlive the writer's build.
 */
#include "Tools/korvi-gamefolder/DemoEffectors2D.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Physics2D/AreaEffector2D.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/BuoyancyEffector2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PlatformEffector2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/SurfaceEffector2D.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Records the object at once, so the destructor finds it whatever is added later. It starts
    // with a Transform only; callers add the other components.
    GameObject& MakeObject(std::vector<GameObject*>& objects, const char* name, const Vector3f& position)
    {
        GameObject& object = CreateGameObject(name, "Transform", nullptr);
        objects.push_back(&object);
        object.GetComponentTransform().SetLocalPosition(position);
        return object;
    }

    // With usedByEffector the effector on the same object acts through this box. The water, lift
    // and wind are triggers too, so bodies can enter them; the platform and belt stay solid
    // because their effectors work on bodies touching them.
    BoxCollider2D& AddBox(GameObject& object, const Vector2f& size, bool trigger, bool usedByEffector)
    {
        BoxCollider2D& box = *static_cast<BoxCollider2D*>(AddComponent(object, "BoxCollider2D"));
        box.SetSize(size);
        box.SetIsTrigger(trigger);
        box.SetUsedByEffector(usedByEffector);
        return box;
    }

    Rigidbody2D& AddBody(GameObject& object) { return *static_cast<Rigidbody2D*>(AddComponent(object, "Rigidbody2D")); }
}

DemoEffectors2DSceneObjects::DemoEffectors2DSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets* sprite,
                                                         const FirstSceneScript& script)
{
    int64_t id = kDemoEffectors2DFirstLocalID;
    std::vector<GameObject*>& objects = m_GameObjects;

    // The pool: 2 wide and 1.2 deep, its surface at the water line.
    GameObject& water = MakeObject(objects, "Water2D", Vector3f(3.0f, 0.4f, 6.0f));
    AddBox(water, Vector2f(2.0f, 1.2f), true, true);
    BuoyancyEffector2D& buoyancy = *static_cast<BuoyancyEffector2D*>(AddComponent(water, "BuoyancyEffector2D"));
    buoyancy.SetSurfaceLevel(kDemoWaterLine - 0.4f);
    id = AddDemoObjectWithComponents(scene, water, id);
    GameObject& pool = MakeObject(objects, "Pool2D", Vector3f(3.0f, -0.3f, 6.0f));
    // The floor's top, -0.3 + 0.1 = -0.2, meets the bottom of the water box, 0.4 - 0.6.
    AddBox(pool, Vector2f(2.4f, 0.2f), false, false);
    id = AddDemoObjectWithComponents(scene, pool, id);
    // Density 1 in a fluid of density 2: half of it floats above the line.
    GameObject& floater = MakeObject(objects, "Floater2D", kDemoFloater2DStart);
    // The scale makes the 1 by 1 box below 0.5 by 0.5 in the world: area 0.25, so mass 0.25 at
    // density 1, balanced by 0.125 of submerged area at density 2.
    floater.GetComponentTransform().SetLocalScale(Vector3f(0.5f, 0.5f, 1.0f));
    if (sprite != nullptr)
    {
        SpriteRenderer& renderer = *static_cast<SpriteRenderer*>(AddComponent(floater, "SpriteRenderer"));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(sprite->GetMaterial()->GetInstanceID()), 0);
        renderer.SetSprite(PPtr<Sprite>(sprite->GetSprite()->GetInstanceID()));
        (void)sharedFileIndex;
    }
    AddBody(floater).SetUseAutoMass(true);
    AddBox(floater, Vector2f(1.0f, 1.0f), false, false);

    // The lift under the one-way platform, and the ball it throws up.
    GameObject& lift = MakeObject(objects, "Lift2D", Vector3f(6.0f, 0.6f, 6.0f));
    AddBox(lift, Vector2f(0.8f, 1.0f), true, true);
    AreaEffector2D& up = *static_cast<AreaEffector2D*>(AddComponent(lift, "AreaEffector2D"));
    // A global angle is measured in the world, so 90 degrees is straight up however the lift is
    // turned.
    up.SetUseGlobalAngle(true);
    up.SetForceAngle(90.0f);
    up.SetForceMagnitude(30.0f);
    id = AddDemoObjectWithComponents(scene, lift, id);
    GameObject& platform = MakeObject(objects, "Platform2D", kDemoPlatform2DPosition);
    // The top is at 1.5 + 0.1 = 1.6; a ball of radius 0.25 lying on it has its centre at 1.85,
    // which is kDemoBouncerRestY.
    AddBox(platform, kDemoPlatform2DSize, false, true);
    AddComponent(platform, "PlatformEffector2D");
    id = AddDemoObjectWithComponents(scene, platform, id);
    m_BouncerMaterial = MakeDemoObject<PhysicsMaterial2D>();
    m_BouncerMaterial->SetName("Bouncer2DMaterial");
    m_BouncerMaterial->SetBounciness(0.4f);
    // The material is an object of its own in the scene and takes one identifier, ahead of the
    // ball that refers to it.
    scene.AddObject(*m_BouncerMaterial, id++);
    GameObject& bouncer = MakeObject(objects, "Bouncer2D", Vector3f(6.0f, 0.5f, 6.0f));
    AddBody(bouncer);
    CircleCollider2D& ball = *static_cast<CircleCollider2D*>(AddComponent(bouncer, "CircleCollider2D"));
    ball.SetRadius(kDemoBouncerRadius);
    ball.SetMaterial(PPtr<PhysicsMaterial2D>(m_BouncerMaterial->GetInstanceID()));
    id = AddDemoObjectWithComponents(scene, bouncer, id);

    // The belt and its box.
    GameObject& belt = MakeObject(objects, "Belt2D", Vector3f(9.0f, 0.5f, 6.0f));
    AddBox(belt, Vector2f(3.0f, 0.3f), false, true);
    static_cast<SurfaceEffector2D*>(AddComponent(belt, "SurfaceEffector2D"))->SetSpeed(2.0f);
    id = AddDemoObjectWithComponents(scene, belt, id);
    GameObject& beltBox = MakeObject(objects, "BeltBox2D", kDemoBeltBox2DStart);
    AddBody(beltBox);
    // The box starts in contact with the belt: its bottom is at 0.9 - 0.25 = 0.65, the belt's top
    // at 0.5 + 0.15.
    AddBox(beltBox, Vector2f(0.5f, 0.5f), false, false);
    id = AddDemoObjectWithComponents(scene, beltBox, id);

    // The wind over its floor, and the box it blows.
    GameObject& wind = MakeObject(objects, "Wind2D", Vector3f(12.5f, 0.9f, 6.0f));
    AddBox(wind, Vector2f(3.0f, 1.4f), true, true);
    static_cast<AreaEffector2D*>(AddComponent(wind, "AreaEffector2D"))->SetForceMagnitude(5.0f);
    id = AddDemoObjectWithComponents(scene, wind, id);
    GameObject& windFloor = MakeObject(objects, "WindFloor2D", Vector3f(13.0f, 0.1f, 6.0f));
    // The floor's top, 0.2, is the wind zone's lower edge. It runs from x 10.5 to 15.5, past the
    // wind's end at 14, so the kite still has ground when the push stops.
    AddBox(windFloor, Vector2f(5.0f, 0.2f), false, false);
    id = AddDemoObjectWithComponents(scene, windFloor, id);
    GameObject& kite = MakeObject(objects, "Kite2D", Vector3f(11.5f, 0.6f, 6.0f));
    AddBody(kite);
    AddBox(kite, Vector2f(0.5f, 0.5f), false, false);
    id = AddDemoObjectWithComponents(scene, kite, id);

    // Weightless, pushed right by its constant force.
    GameObject& drifter = MakeObject(objects, "Drifter2D", kDemoDrifter2DStart);
    AddBody(drifter).SetGravityScale(0.0f);
    AddBox(drifter, Vector2f(0.5f, 0.5f), false, false);
    static_cast<ConstantForce2D*>(AddComponent(drifter, "ConstantForce2D"))->SetForce(Vector2f(0.5f, 0.0f));
    id = AddDemoObjectWithComponents(scene, drifter, id);

    // The probe has to be on the floater before the floater is added below. The script takes an
    // identifier of its own, so the floater's block starts one later when an assembly is named.
    if (!script.assemblyName.empty())
    {
        m_Probe = MakeDemoScript(kDemoEffector2DProbeScriptClass, script);
        AddDemoScriptComponent(floater, *m_Probe);
        scene.AddObject(*m_Probe, id++);
    }
    AddDemoObjectWithComponents(scene, floater, id);
}

DemoEffectors2DSceneObjects::~DemoEffectors2DSceneObjects()
{
    // No object here is a child of another, so destroying one leaves the other pointers valid. The
    // script and the material go last, after the components that refer to them.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Probe != nullptr)
        DestroySingleObject(m_Probe);
    if (m_BouncerMaterial != nullptr)
        DestroySingleObject(m_BouncerMaterial);
}
