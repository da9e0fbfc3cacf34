/*
 * Builds the first scene's 2D physics demo in memory and registers its pieces with the scene's
 * SerializedFileWriter. The constructor makes a game object, sets up its components, then hands it
 * over under a running local identifier that is passed on from step to step, so the order of the
 * steps decides the numbers in the written file. The crate is created first but handed over last
 * of that run, because script components still have to join it. The holder owns what it makes, and
 * its destructor takes users down before the things they use.
 */
#include "Tools/korvi-gamefolder/DemoPhysics2D.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoEffectors2D.h"
#include "Tools/korvi-gamefolder/DemoJoints2D.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

DemoPhysics2DSceneObjects::DemoPhysics2DSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets* sprite,
                                                     const FirstSceneScript& script)
{
    // The value each AddDemoObjectWithComponents call returns is the start for the next object, so
    // an object inserted early moves the identifiers of those after it.
    int64_t id = kDemoPhysics2DFirstLocalID;
    GameObject& crate = sprite != nullptr ? CreateGameObject(kDemoCrate2DName, "Transform", "SpriteRenderer", nullptr)
                                          : CreateGameObject(kDemoCrate2DName, "Transform", nullptr);
    m_GameObjects.push_back(&crate);
    crate.GetComponentTransform().SetLocalPosition(kDemoCrate2DPosition);
    if (sprite != nullptr)
    {
        // The sprite and its material belong to the shared assets file, so their instance IDs are
        // mapped to that file's index and local identifiers; the renderer's references below are
        // written through this mapping.
        scene.MapReference(sprite->GetSprite()->GetInstanceID(), sharedFileIndex, kDemoSpriteAssetLocalID);
        scene.MapReference(sprite->GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoSpriteMaterialLocalID);
        SpriteRenderer& renderer = *crate.QueryComponent<SpriteRenderer>();
        // The material slot has to exist before index 0 can be set.
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(sprite->GetMaterial()->GetInstanceID()), 0);
        renderer.SetSprite(PPtr<Sprite>(sprite->GetSprite()->GetInstanceID()));
    }
    Rigidbody2D& crateBody = *static_cast<Rigidbody2D*>(AddComponent(crate, "Rigidbody2D"));
    crateBody.SetInterpolation(kInterpolate2D);
    AddComponent(crate, "BoxCollider2D");

    // The ground both land on: a box without a body (the world's static ground).
    GameObject& ground = CreateGameObject(kDemoGround2DName, "Transform", nullptr);
    m_GameObjects.push_back(&ground);
    ground.GetComponentTransform().SetLocalPosition(kDemoGround2DPosition);
    // A height of 0.5 around y = 0 puts the top at 0.25. A unit box starting at y = 2.5 has its
    // underside at 2.0, so it falls 1.75 units.
    static_cast<BoxCollider2D*>(AddComponent(ground, "BoxCollider2D"))->SetSize(kDemoGround2DSize);
    id = AddDemoObjectWithComponents(scene, ground, id);

    GameObject& feather = CreateGameObject(kDemoFeather2DName, "Transform", nullptr);
    m_GameObjects.push_back(&feather);
    feather.GetComponentTransform().SetLocalPosition(kDemoFeather2DPosition);
    Rigidbody2D& featherBody = *static_cast<Rigidbody2D*>(AddComponent(feather, "Rigidbody2D"));
    // At a tenth of the gravity, a fall from rest over the same height takes sqrt(10), about 3.2
    // times as long, leaving drag aside.
    featherBody.SetGravityScale(kDemoFeatherGravityScale);
    AddComponent(feather, "BoxCollider2D");
    id = AddDemoObjectWithComponents(scene, feather, id);

    // The slope the ball rolls down: local points, sloping down to the right.
    GameObject& edge = CreateGameObject(kDemoEdge2DName, "Transform", nullptr);
    m_GameObjects.push_back(&edge);
    edge.GetComponentTransform().SetLocalPosition(kDemoEdge2DPosition);
    // With the edge at (-6.5, 1.75) the ends lie at (-8, 2.5) and (-5, 1) in the world. Under the
    // ball's start at x = -7.5 the slope is at y = 2.25, so the ball drops about one unit before
    // it touches.
    const Vector2f slope[] = {Vector2f(-1.5f, 0.75f), Vector2f(1.5f, -0.75f)};
    static_cast<EdgeCollider2D*>(AddComponent(edge, "EdgeCollider2D"))->SetPoints(slope, 2);
    id = AddDemoObjectWithComponents(scene, edge, id);

    // The trigger the ball rolls through, over the slope.
    GameObject& zone = CreateGameObject(kDemoZone2DName, "Transform", nullptr);
    m_GameObjects.push_back(&zone);
    zone.GetComponentTransform().SetLocalPosition(kDemoZone2DPosition);
    BoxCollider2D& zoneBox = *static_cast<BoxCollider2D*>(AddComponent(zone, "BoxCollider2D"));
    // The box spans x from -6 to -5.5 and y from 1.25 to 2.25. The slope falls from 1.5 to 1.25
    // over that stretch, so a ball rolling on it must pass through the box.
    zoneBox.SetSize(kDemoZone2DSize);
    zoneBox.SetIsTrigger(true);
    id = AddDemoObjectWithComponents(scene, zone, id);

    // An L of unit width: more than one convex piece.
    GameObject& ramp = CreateGameObject(kDemoRamp2DName, "Transform", nullptr);
    m_GameObjects.push_back(&ramp);
    ramp.GetComponentTransform().SetLocalPosition(kDemoRamp2DPosition);
    PolygonCollider2D& rampPolygon = *static_cast<PolygonCollider2D*>(AddComponent(ramp, "PolygonCollider2D"));
    // The outline runs in order around the shape without repeating the first point. The inner
    // corner at (0.5, 0.5) is what makes it concave.
    const Vector2f l[] = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(0.5f, 1), Vector2f(0.5f, 0.5f), Vector2f(1, 0.5f), Vector2f(1, 0)};
    rampPolygon.GetPoly().SetPoints(l, 6);
    // The points were set on the polygon itself, so the collider is refreshed afterwards to take
    // up the new outline.
    rampPolygon.RefreshPoly();
    id = AddDemoObjectWithComponents(scene, ramp, id);

    m_BallMaterial = MakeDemoObject<PhysicsMaterial2D>();
    m_BallMaterial->SetName("Ball2DMaterial");
    m_BallMaterial->SetBounciness(kDemoBall2DBounciness);
    // The material is an object of this scene file with an identifier of its own, unlike the
    // sprite's assets, which are mapped to another file.
    scene.AddObject(*m_BallMaterial, id++);
    GameObject& ball = CreateGameObject(kDemoBall2DName, "Transform", nullptr);
    m_GameObjects.push_back(&ball);
    ball.GetComponentTransform().SetLocalPosition(kDemoBall2DPosition);
    AddComponent(ball, "Rigidbody2D");
    CircleCollider2D& circle = *static_cast<CircleCollider2D*>(AddComponent(ball, "CircleCollider2D"));
    circle.SetRadius(kDemoBall2DRadius);
    circle.SetMaterial(PPtr<PhysicsMaterial2D>(m_BallMaterial->GetInstanceID()));

    // The scripts join the crate and the ball before those two are handed over, so their
    // components are numbered with the rest. If the ball's material has identifier n, the scripts
    // take n + 1 and n + 2 and the ball starts at n + 3; without an assembly it starts at n + 1.
    if (!script.assemblyName.empty())
    {
        m_Script = MakeDemoScript(kDemoBody2DProbeScriptClass, script);
        AddDemoScriptComponent(crate, *m_Script);
        scene.AddObject(*m_Script, id++);
        // One script object serves both logger components, so it is added to the scene and
        // destroyed just once.
        m_Logger = MakeDemoScript(kDemoCollision2DLoggerScriptClass, script);
        AddDemoScriptComponent(crate, *m_Logger);
        AddDemoScriptComponent(ball, *m_Logger);
        scene.AddObject(*m_Logger, id++);
    }
    id = AddDemoObjectWithComponents(scene, ball, id);
    // The crate ends the running sequence, so the returned identifier is dropped; what follows
    // does not count on from it.
    AddDemoObjectWithComponents(scene, crate, id);
    if (!script.assemblyName.empty())
    {
        // Added last, with identifiers of its own, so the crate's earlier
        // components keep theirs.
        m_Box2DProbe = MakeDemoScript(kDemoBox2DProbeScriptClass, script);
        scene.AddObject(*m_Box2DProbe, kDemoBox2DProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(crate, *m_Box2DProbe), kDemoBox2DProbeComponentLocalID);
    }
    m_Effectors.reset(new DemoEffectors2DSceneObjects(scene, sharedFileIndex, sprite, script));
    m_Joints.reset(new DemoJoints2DSceneObjects(scene, script));
}

// The joints and effectors go first, in the reverse order of their making. The game objects
// follow, and the scripts and the ball's material come last because components refer to them. The
// script pointers stay null when there was no assembly.
DemoPhysics2DSceneObjects::~DemoPhysics2DSceneObjects()
{
    m_Joints.reset();
    m_Effectors.reset();
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_Logger != nullptr)
        DestroySingleObject(m_Logger);
    if (m_Box2DProbe != nullptr)
        DestroySingleObject(m_Box2DProbe);
    if (m_BallMaterial != nullptr)
        DestroySingleObject(m_BallMaterial);
}
