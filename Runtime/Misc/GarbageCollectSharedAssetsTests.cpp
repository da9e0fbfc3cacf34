// The unused-asset collection over test objects: a holder asset (like a
// material) that references a leaf asset (like a texture), and a scene
// component (like a renderer) that references the holder. The reachability
// table: what a scene component reaches survives and goes once the scene
// object is gone; hide flag 32 keeps an object and what it references;
// bundles stay; a run-time mesh is freed unless a component references it;
// roots from the collection hooks (asset references) and their counts.
#include <gtest/gtest.h>
#include <algorithm>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/AssetReference.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Testing/LogCapture.h"

namespace
{
    // Both IDs must be free in the test program, because SetUp skips registration for an ID that
    // is already taken. Neither is in the collector's leaf table, so objects of these classes are
    // traced.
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

// The collector sees only the references an object transfers. Without the m_Reference line the
// texture would count as unreferenced and be deleted while its material is still in use.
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
    // The base part must stay: it reports the link to the game object, which the reference walk
    // test expects to find for the renderer.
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
            // The base class is registered before the loop reaches GCTestComponent, which derives
            // from it. The null checks make SetUp repeatable, since it runs before each test and
            // registered classes stay.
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
            // The message tables are rebuilt only if this call added a class; the old handlers are
            // cleaned up before identifiers and handlers are set up again.
            if (registered)
            {
                GameObject::CleanupMessageHandlers();
                GameObject::InitializeMessageIdentifiers();
                GameObject::InitializeMessageHandlers();
            }
            // Started by the first test that needs it and left running for the others, as no
            // TearDown stops it. The collector hands its unused objects to this batch deletion.
            if (!IsBatchDeleteRunning())
                InitializeBatchDelete();
        }
        // The cast is unchecked, so T must be the class that classID names. The asset argument
        // sets persistence: a non-persistent component would be a root, while a mesh is a
        // candidate either way and must be reached to survive.
        template<class T>
        T* Make(int classID, bool asset)
        {
            T* object = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
            object->SetIsPersistent(asset);
            return object;
        }
        // Looks the object up by ID, because a pointer kept from before a collection may point to
        // a deleted object.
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
    // IDs are read while the objects exist; the later checks run after a collection may have
    // deleted them.
    const int textureID = texture->GetInstanceID(), materialID = material->GetInstanceID();

    // Hide flag 32 keeps an unreferenced asset and what it references.
    Mesh* kept = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    GCTestHolder* keeper = Make<GCTestHolder>(kHolderClassID, true);
    // The flag makes the holder a root, so it is traced and the mesh it references is marked too,
    // although the mesh has no flag of its own.
    keeper->SetHideFlags(32);
    keeper->m_Reference = kept;
    // A bundle nothing references.
    AssetBundle* bundle = Make<AssetBundle>(AssetBundle::GetClassIDStatic(), true);
    // Run-time meshes: one referenced by a scene component, one by nothing.
    Mesh* used = Make<Mesh>(Mesh::GetClassIDStatic(), false);
    // Neither persistent nor a component, and referenced by nothing, so no rule makes it a root
    // and the first collection must free it.
    Mesh* unused = Make<Mesh>(Mesh::GetClassIDStatic(), false);
    GameObject& other = CreateGameObject("Other", nullptr);
    static_cast<GCTestComponent*>(AddComponentUnchecked(other, kHolderComponentClassID, nullptr, nullptr))->m_Reference = used;
    // An unreferenced asset.
    GCTestHolder* orphan = Make<GCTestHolder>(kHolderClassID, true);

    // These four should outlive the first collection. They are stored as IDs so that the cleanup
    // at the end can look each one up again.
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
    // One collection decides all the cases together, and the loop uses EXPECT, so a wrong result
    // for one object does not hide the others.
    Collect();
    for (const Case& c : cases)
        EXPECT_EQ(c.alive, Alive(c.id)) << c.name;

    // Without the renderer the material and its texture go.
    DestroyObjectHighLevel(&scene, true);
    // The renderer was the only path to the material, and the material the only path to the
    // texture. With the renderer gone neither is marked, so a single pass frees both.
    Collect();
    EXPECT_FALSE(Alive(materialID));
    EXPECT_FALSE(Alive(textureID));
    // The keeper has no referrer in either pass, so this shows that the flag still holds in a
    // second collection.
    EXPECT_TRUE(Alive(leftovers[0]));

    DestroyObjectHighLevel(&other, true);
    // The keeper and the bundle would survive every later collection, so they are destroyed by
    // hand to keep them out of the next tests. The lookup skips IDs whose object has already gone.
    for (int id : leftovers)
        if (Object* object = Object::IDToPointer(id))
            DestroySingleObject(object);
}

TEST_F(CollectorTest, AssetReferencesAreRootsWhileTheyCount)
{
    // Nothing references this mesh and it carries no keep flag, so its survival below can come
    // only from the hook that marks counted asset references.
    Mesh* asset = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    const int id = asset->GetInstanceID();
    AssetReferenceStorage& storage = AssetReference::GetAssetReferenceStorage();
    {
        // The first reference makes the count 1 and the copy makes it 2. Assigning to the empty
        // third raises it to 3.
        AssetReference first{PPtr<Object>(id)};
        AssetReference second(first);
        EXPECT_EQ(2, storage.GetReferenceCount(id));
        AssetReference third;
        third = first;
        EXPECT_EQ(3, storage.GetReferenceCount(id));
        third = second;   // the same ID: no count changes
        EXPECT_EQ(3, storage.GetReferenceCount(id));
        AssetReference none;
        // Assigning an empty reference releases the ID held before, so the count falls from 3 to
        // 2.
        third = none;
        EXPECT_EQ(2, storage.GetReferenceCount(id));
        {
            // The copy raises the count to 3 and its destructor brings it back to 2 before the
            // collection runs.
            AssetReference gone(first);
        }
        Collect();
        EXPECT_TRUE(Alive(id)) << "a counted reference keeps the asset";
        // Marking through the hook must leave the count alone; otherwise each collection would
        // shift it.
        EXPECT_EQ(2, storage.GetReferenceCount(id));
    }
    // The destructors of first and second take the count from 2 to 0. Only the next collection
    // then finds the mesh unreferenced and frees it.
    EXPECT_EQ(0, storage.GetReferenceCount(id));
    Collect();
    EXPECT_FALSE(Alive(id));
}

namespace
{
    // Holds the four outputs of CalculateAllObjectReferences. They belong together: counts has one
    // item per object and then one per group, and references is cut into slices of those lengths.
    struct ReferenceListing
    {
        std::vector<Object*> objects;
        std::vector<std::string> groups;
        std::vector<int32_t> counts;
        std::vector<int32_t> references;

        int IndexOf(const Object* object) const
        {
            for (size_t i = 0; i < objects.size(); i++)
                if (objects[i] == object)
                    return static_cast<int>(i);
            // Minus one marks a missing object; the test checks for it before using an index in
            // Of, where it would become a huge unsigned entry.
            return -1;
        }
        // The entries an entry (object index, or objects + group) references.
        std::vector<int32_t> Of(size_t entry) const
        {
            // The start of a slice is not stored, so the counts before it are summed. With counts
            // 2, 0, 3, entry 2 starts at 2 and covers references 2 to 4, while entry 1 gives an
            // empty list.
            size_t at = 0;
            for (size_t i = 0; i < entry; i++)
                at += counts[i];
            return std::vector<int32_t>(references.begin() + at, references.begin() + at + counts[entry]);
        }
        // A group's entry follows all the objects: with 40 objects, the group at position 1 is
        // entry 41.
        std::vector<int32_t> Group(const char* name) const
        {
            for (size_t g = 0; g < groups.size(); g++)
                if (groups[g] == name)
                    return Of(objects.size() + g);
            // An unknown name fails the test as well as returning an empty list, so a misspelt
            // name cannot pass a check that a group is empty.
            ADD_FAILURE() << "no group " << name;
            return {};
        }
    };

    bool Lists(const std::vector<int32_t>& list, int index) { return std::find(list.begin(), list.end(), index) != list.end(); }
}

TEST_F(CollectorTest, ReferenceWalkListsEveryObjectWhatEachReferencesAndTheGroups)
{
    Mesh* texture = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    GCTestHolder* material = Make<GCTestHolder>(kHolderClassID, true);
    material->m_Reference = texture;
    GameObject& scene = CreateGameObject("Scene", nullptr);
    GCTestComponent* renderer = static_cast<GCTestComponent*>(AddComponentUnchecked(scene, kHolderComponentClassID, nullptr, nullptr));
    ASSERT_NE(nullptr, renderer);
    renderer->m_Reference = material;
    GCTestHolder* keeper = Make<GCTestHolder>(kHolderClassID, true);
    keeper->SetHideFlags(32);
    keeper->m_Reference = keeper;  // itself: listed, the walk still ends
    AssetBundle* bundle = Make<AssetBundle>(AssetBundle::GetClassIDStatic(), true);
    Mesh* held = Make<Mesh>(Mesh::GetClassIDStatic(), true);
    Mesh* orphan = Make<Mesh>(Mesh::GetClassIDStatic(), false);
    // Taken after all the objects are made, so it can be compared with the length of the walk's
    // object list and with the count after the walk.
    const size_t loaded = Object::GetLoadedObjectCount();

    ReferenceListing walk;
    {
        // The reference lives only for this block, so the hook reports the held mesh during the
        // walk, while the later collection finds nothing holding it.
        AssetReference holding{PPtr<Object>(held->GetInstanceID())};
        CalculateAllObjectReferences(walk.objects, walk.groups, walk.counts, walk.references, true);
    }
    // Stops the test on a mismatch, because the slices read below depend on there being one count
    // per object plus six for the groups.
    ASSERT_EQ(walk.objects.size() + 6, walk.counts.size());
    const std::vector<std::string> names(kObjectReferenceGroupNames, kObjectReferenceGroupNames + 6);
    EXPECT_EQ(names, walk.groups);
    int64_t total = 0;
    // The counts must add up to the length of references, or a slice taken by Of could run past
    // its end.
    for (int32_t count : walk.counts)
        total += count;
    EXPECT_EQ(total, static_cast<int64_t>(walk.references.size()));
    // Referenced entries are objects, never groups, so an index has to stay below the object
    // count.
    for (int32_t index : walk.references)
        ASSERT_TRUE(index >= 0 && size_t(index) < walk.objects.size());

    // Nothing is left out, not even what the collector never frees.
    EXPECT_EQ(loaded, walk.objects.size());
    const int textureAt = walk.IndexOf(texture), materialAt = walk.IndexOf(material), rendererAt = walk.IndexOf(renderer);
    const int sceneAt = walk.IndexOf(&scene);
    const int keeperAt = walk.IndexOf(keeper), bundleAt = walk.IndexOf(bundle), heldAt = walk.IndexOf(held), orphanAt = walk.IndexOf(orphan);
    // The position in this array is the number shown on failure: "object 3 is missing" means the
    // scene game object.
    const int found[] = {textureAt, materialAt, rendererAt, sceneAt, keeperAt, bundleAt, heldAt, orphanAt};
    for (size_t i = 0; i < sizeof(found) / sizeof(found[0]); i++)
        ASSERT_GE(found[i], 0) << "object " << i << " is missing";

    // Compared as a whole list, since the texture is the material's only reference. The renderer
    // also references its game object, so its list is searched instead.
    EXPECT_EQ(std::vector<int32_t>{textureAt}, walk.Of(materialAt));
    EXPECT_TRUE(Lists(walk.Of(rendererAt), materialAt));
    EXPECT_TRUE(Lists(walk.Of(rendererAt), sceneAt)) << "a component references its game object";
    EXPECT_TRUE(Lists(walk.Of(sceneAt), rendererAt)) << "a game object references its components";
    // The walk traces each object once whatever it references, so a self-reference adds one item
    // and does not loop.
    EXPECT_EQ(std::vector<int32_t>{keeperAt}, walk.Of(keeperAt));
    EXPECT_TRUE(walk.Of(textureAt).empty());
    EXPECT_TRUE(walk.Of(orphanAt).empty());

    const std::vector<int32_t> sceneObjects = walk.Group("Scene Object");
    EXPECT_TRUE(Lists(sceneObjects, sceneAt) && Lists(sceneObjects, rendererAt));
    // The orphan is not persistent, but it is neither a game object nor a component, so it is no
    // scene object either.
    EXPECT_FALSE(Lists(sceneObjects, textureAt) || Lists(sceneObjects, orphanAt));
    const std::vector<int32_t> kept = walk.Group("HideAndDontSave, Manager or AssetBundle");
    EXPECT_TRUE(Lists(kept, keeperAt) && Lists(kept, bundleAt));
    EXPECT_TRUE(Lists(kept, heldAt)) << "what the collector's hooks hold is listed with the kept objects";
    // The material is reached only through the renderer. Being referenced does not put an object
    // in this group; it needs the flag, a hook, or to be a bundle.
    EXPECT_FALSE(Lists(kept, orphanAt) || Lists(kept, materialAt));
    for (const char* empty : {"ManagedStaticReferences", "Selection", "Asset has been edited and not yet saved to disk"})
        EXPECT_TRUE(walk.Group(empty).empty()) << empty;
    // Exactly the managers that exist (none may be made in this program).
    std::vector<int32_t> managers;
    // Reads the same slots as the walk and skips empty ones, so the expected list is right even
    // when there are no managers.
    for (int slot = 0; slot < ManagerContext::kManagerCount; slot++)
        if (Object* manager = GetManagerPtrFromContext(slot))
            managers.push_back(walk.IndexOf(manager));
    std::vector<int32_t> listedManagers = walk.Group("Managers");
    // Both lists are sorted so that only their content is compared, not the order of the slots.
    std::sort(managers.begin(), managers.end());
    std::sort(listedManagers.begin(), listedManagers.end());
    EXPECT_EQ(managers, listedManagers);

    // Listing frees and marks nothing; without references only counts are made.
    EXPECT_EQ(loaded, Object::GetLoadedObjectCount());
    ReferenceListing bare;
    // The object list and group names are still filled without references; only the tracing is
    // skipped, which leaves a zero count for each entry.
    CalculateAllObjectReferences(bare.objects, bare.groups, bare.counts, bare.references, false);
    EXPECT_EQ(walk.objects.size(), bare.objects.size());
    EXPECT_TRUE(bare.references.empty());
    EXPECT_EQ(std::vector<int32_t>(bare.objects.size() + 6, 0), bare.counts);

    const int materialID = material->GetInstanceID(), orphanID = orphan->GetInstanceID();
    // The walk must leave no trace in the objects: the scene still keeps the material, and the
    // unreferenced run-time mesh is freed.
    Collect();
    EXPECT_TRUE(Alive(materialID)) << "a later collection still sees the scene's references";
    EXPECT_FALSE(Alive(orphanID));
    DestroyObjectHighLevel(&scene, true);
    // Both pointers are still valid here, because the flag and the bundle rule kept these objects
    // through the collection above.
    for (Object* object : {static_cast<Object*>(keeper), static_cast<Object*>(bundle)})
        DestroySingleObject(object);
    // With the scene gone, this last pass clears the material and its texture, so they do not
    // reach later tests.
    Collect();
}
