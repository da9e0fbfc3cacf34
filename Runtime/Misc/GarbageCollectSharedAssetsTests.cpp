// The unused-asset collection over test objects: a holder asset (like a
// material) that references a leaf asset (like a texture), and a scene
// component (like a renderer) that references the holder. The reachability
// table: what a scene component reaches survives and goes once the scene
// object is gone; hide flag 32 keeps an object and what it references;
// bundles stay; a run-time mesh is freed unless a component references it;
// roots from the collection hooks (asset references) and their counts.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/AssetReference.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Testing/LogCapture.h"

namespace
{
    enum { kHolderClassID = 301, kHolderComponentClassID = 302 };

    // An asset that references another (as a material references its textures).
    class GCTestHolder : public NamedObject
    {
        REGISTER_DERIVED_CLASS(GCTestHolder, NamedObject, kHolderClassID, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        GCTestHolder(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}
        PPtr<Object> m_Reference;
    };

    // A component that references an asset (as a renderer references its materials).
    class GCTestComponent : public Korvi::Component
    {
        REGISTER_DERIVED_CLASS(GCTestComponent, Korvi::Component, kHolderComponentClassID, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        GCTestComponent(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
        PPtr<Object> m_Reference;
    };
}

template<class TransferFunction>
void GCTestHolder::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}
IMPLEMENT_OBJECT_SERIALIZE(GCTestHolder)

template<class TransferFunction>
void GCTestComponent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}
IMPLEMENT_OBJECT_SERIALIZE(GCTestComponent)

namespace
{
    class CollectorTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            bool registered = false;
            if (Object::ClassIDToRTTI(Korvi::Component::GetClassIDStatic()) == nullptr)
            {
                Korvi::Component::RegisterClass();
                registered = true;
            }
            for (int classID : {int(kHolderClassID), int(kHolderComponentClassID), Mesh::GetClassIDStatic(), AssetBundle::GetClassIDStatic()})
                if (Object::ClassIDToRTTI(classID) == nullptr)
                {
                    if (classID == kHolderClassID)
                        GCTestHolder::RegisterClass();
                    else if (classID == kHolderComponentClassID)
                        GCTestComponent::RegisterClass();
                    else if (classID == Mesh::GetClassIDStatic())
                        Mesh::RegisterClass();
                    else
                        AssetBundle::RegisterClass();
                    registered = true;
                }
            // Classes of this program may have been registered without the
            // derivation table being rebuilt.
            Object::IsDerivedFromImpl::Init();
            if (registered)
            {
                GameObject::CleanupMessageHandlers();
                GameObject::InitializeMessageIdentifiers();
                GameObject::InitializeMessageHandlers();
            }
            if (!IsBatchDeleteRunning())
                InitializeBatchDelete();
        }
        template<class T>
        T* Make(int classID, bool asset)
        {
            T* object = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
            object->SetIsPersistent(asset);
            return object;
        }
        static bool Alive(int id) { return Object::IDToPointer(id) != nullptr; }
        static void Collect()
        {
            LogCapture quiet;
            GarbageCollectSharedAssets(false);
        }
    };
}

TEST_F(CollectorTest, ReachabilityTable)
{
    // texture <- material <- renderer on a scene object.
    Mesh* texture = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    GCTestHolder* material = Make<GCTestHolder>(kHolderClassID, true);
    material->m_Reference = texture;
    GameObject& scene = CreateGameObject("Scene", nullptr);
    std::string error;
    GCTestComponent* renderer = static_cast<GCTestComponent*>(AddComponentUnchecked(scene, kHolderComponentClassID, nullptr, &error));
    ASSERT_NE(nullptr, renderer) << error;
    renderer->m_Reference = material;
    const int textureID = texture->GetInstanceID(), materialID = material->GetInstanceID();

    // Hide flag 32 keeps an unreferenced asset and what it references.
    Mesh* kept = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    GCTestHolder* keeper = Make<GCTestHolder>(kHolderClassID, true);
    keeper->SetHideFlags(32);
    keeper->m_Reference = kept;
    // A bundle nothing references.
    AssetBundle* bundle = Make<AssetBundle>(AssetBundle::GetClassIDStatic(), true);
    // Run-time meshes: one referenced by a scene component, one by nothing.
    Mesh* used = Make<Mesh>(Mesh::GetClassIDStatic(), false);
    Mesh* unused = Make<Mesh>(Mesh::GetClassIDStatic(), false);
    GameObject& other = CreateGameObject("Other", nullptr);
    static_cast<GCTestComponent*>(AddComponentUnchecked(other, kHolderComponentClassID, nullptr, nullptr))->m_Reference = used;
    // An unreferenced asset.
    GCTestHolder* orphan = Make<GCTestHolder>(kHolderClassID, true);

    const int leftovers[] = {keeper->GetInstanceID(), kept->GetInstanceID(), bundle->GetInstanceID(), used->GetInstanceID()};
    struct Case
    {
        const char* name;
        int id;
        bool alive;
    } cases[] = {
        {"texture", textureID, true},
        {"material", materialID, true},
        {"renderer", renderer->GetInstanceID(), true},
        {"kept by hide flag 32", keeper->GetInstanceID(), true},
        {"what it references", kept->GetInstanceID(), true},
        {"bundle", bundle->GetInstanceID(), true},
        {"run-time mesh in use", used->GetInstanceID(), true},
        {"run-time mesh unused", unused->GetInstanceID(), false},
        {"orphan asset", orphan->GetInstanceID(), false},
        {"scene game object", scene.GetInstanceID(), true},
    };
    Collect();
    for (const Case& c : cases)
        EXPECT_EQ(c.alive, Alive(c.id)) << c.name;

    // Without the renderer the material and its texture go.
    DestroyObjectHighLevel(&scene, true);
    Collect();
    EXPECT_FALSE(Alive(materialID));
    EXPECT_FALSE(Alive(textureID));
    EXPECT_TRUE(Alive(leftovers[0]));

    DestroyObjectHighLevel(&other, true);
    for (int id : leftovers)
        if (Object* object = Object::IDToPointer(id))
            DestroySingleObject(object);
}

TEST_F(CollectorTest, AssetReferencesAreRootsWhileTheyCount)
{
    Mesh* asset = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    const int id = asset->GetInstanceID();
    AssetReferenceStorage& storage = AssetReference::GetAssetReferenceStorage();
    {
        AssetReference first{PPtr<Object>(id)};
        AssetReference second(first);
        EXPECT_EQ(2, storage.GetReferenceCount(id));
        AssetReference third;
        third = first;
        EXPECT_EQ(3, storage.GetReferenceCount(id));
        third = second;   // the same ID: no count changes
        EXPECT_EQ(3, storage.GetReferenceCount(id));
        AssetReference none;
        third = none;
        EXPECT_EQ(2, storage.GetReferenceCount(id));
        {
            AssetReference gone(first);
        }
        Collect();
        EXPECT_TRUE(Alive(id)) << "a counted reference keeps the asset";
        EXPECT_EQ(2, storage.GetReferenceCount(id));
    }
    EXPECT_EQ(0, storage.GetReferenceCount(id));
    Collect();
    EXPECT_FALSE(Alive(id));
}
