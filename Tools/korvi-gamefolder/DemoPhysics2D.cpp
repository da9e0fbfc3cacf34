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
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

DemoPhysics2DSceneObjects::DemoPhysics2DSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets* sprite,
                                                     const FirstSceneScript& script)
{
    int64_t id = kDemoPhysics2DFirstLocalID;
    GameObject& crate = sprite != nullptr ? CreateGameObject(kDemoCrate2DName, "Transform", "SpriteRenderer", nullptr)
                                          : CreateGameObject(kDemoCrate2DName, "Transform", nullptr);
    m_GameObjects.push_back(&crate);
    crate.GetComponentTransform().SetLocalPosition(kDemoCrate2DPosition);
    if (sprite != nullptr)
    {
        scene.MapReference(sprite->GetSprite()->GetInstanceID(), sharedFileIndex, kDemoSpriteAssetLocalID);
        scene.MapReference(sprite->GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoSpriteMaterialLocalID);
        SpriteRenderer& renderer = *crate.QueryComponent<SpriteRenderer>();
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
    static_cast<BoxCollider2D*>(AddComponent(ground, "BoxCollider2D"))->SetSize(kDemoGround2DSize);
    id = AddDemoObjectWithComponents(scene, ground, id);

    GameObject& feather = CreateGameObject(kDemoFeather2DName, "Transform", nullptr);
    m_GameObjects.push_back(&feather);
    feather.GetComponentTransform().SetLocalPosition(kDemoFeather2DPosition);
    Rigidbody2D& featherBody = *static_cast<Rigidbody2D*>(AddComponent(feather, "Rigidbody2D"));
    featherBody.SetGravityScale(kDemoFeatherGravityScale);
    AddComponent(feather, "BoxCollider2D");
    id = AddDemoObjectWithComponents(scene, feather, id);

    if (!script.assemblyName.empty())
    {
        m_Script = MakeDemoScript(kDemoBody2DProbeScriptClass, script);
        AddDemoScriptComponent(crate, *m_Script);
        scene.AddObject(*m_Script, id++);
    }
    AddDemoObjectWithComponents(scene, crate, id);
}

DemoPhysics2DSceneObjects::~DemoPhysics2DSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
}
