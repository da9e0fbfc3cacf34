// Component queries on the real runtime: the query kinds (native class,
// sealed class, script class, interface) over a small hierarchy built in
// code, both search directions with inactive objects, the result list's
// reuse rules, the fast path, the by-name search and FindObjectsOfType's
// scene-activity rule.
#include "Runtime/Scripting/ScriptingComponentQueries.h"
#include <gtest/gtest.h>
#include "Testing/ManagedGenericList.h"
#include <algorithm>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

using MonoTest::TypeOf;

namespace
{
    // The default namespace is that of the test scripts; engine classes such as Transform need
    // "KorviEngine" passed explicitly.
    MonoClass* Class(const char* name, const char* nameSpace = "Korvi.Tests")
    {
        return MonoTest::Manager().GetMonoClass(name, nameSpace);
    }

    // Results are compared as native objects rather than wrappers. A null wrapper gives null, so a
    // query that finds nothing can be compared the same way.
    Object* NativeOf(MonoObject* wrapper)
    {
        return wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
    }

    // The array's order is kept, as the expected lists depend on it. A null array becomes an empty
    // vector, while a null slot stays in the result as a null pointer.
    std::vector<Object*> NativesOf(MonoObject* array)
    {
        std::vector<Object*> natives;
        MonoArray* items = reinterpret_cast<MonoArray*>(array);
        for (uintptr_t i = 0; items != nullptr && i < mono_array_length(items); i++)
            natives.push_back(NativeOf(mono_array_get(items, MonoObject*, i)));
        return natives;
    }

    class ComponentQueryTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // root (A: MarkedScript, Lifecycle) -> child (B: DerivedMarked) -> inactive grandchild (C: MarkedScript)
            m_Root = &CreateGameObject("Root", "Transform", nullptr);
            m_Child = &CreateGameObject("Child", "Transform", nullptr);
            m_Grandchild = &CreateGameObject("Grandchild", "Transform", nullptr);
            m_Child->GetComponentTransform().SetParent(&m_Root->GetComponentTransform());
            m_Grandchild->GetComponentTransform().SetParent(&m_Child->GetComponentTransform());
            m_A = AddScript(*m_Root, "MarkedScript");
            m_L = AddScript(*m_Root, "Lifecycle");
            m_B = AddScript(*m_Child, "DerivedMarked");
            m_C = AddScript(*m_Grandchild, "MarkedScript");
            // The grandchild is switched off last, after its script has been attached and
            // awakened, so C is a fully set up component that is merely inactive.
            m_Grandchild->Deactivate(kNormalDeactivate);
        }
        // Destroying the root takes the child and grandchild with it, so they need no calls of
        // their own.
        void TearDown() override { DestroyObjectHighLevel(m_Root, true); }

        // The order matters: the script is attached to its game object first, then given its
        // class, and awakened last, so that it has both by the time it wakes.
        DozuZerorarod* AddScript(GameObject& gameObject, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(Class(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return script;
        }

        // The remaining arguments keep their defaults, so the query returns an array of all
        // matches. Tests that want a single result or a result list fill in the arguments
        // themselves.
        std::vector<Object*> All(GameObject& start, MonoClass* klass, bool hierarchy, int direction, bool inactive)
        {
            ScriptingGetComponentsArgs args;
            args.gameObject = &start;
            args.type = TypeOf(klass);
            args.searchHierarchy = hierarchy;
            args.direction = direction;
            args.includeInactive = inactive;
            return NativesOf(ScriptingGetComponentsOfTypeFromGameObject(args));
        }

        GameObject* m_Root = nullptr;
        GameObject* m_Child = nullptr;
        GameObject* m_Grandchild = nullptr;
        DozuZerorarod* m_A = nullptr;
        DozuZerorarod* m_L = nullptr;
        DozuZerorarod* m_B = nullptr;
        DozuZerorarod* m_C = nullptr;
    };
}

TEST_F(ComponentQueryTest, EachQueryKindMatchesItsComponents)
{
    Transform* rootTransform = &m_Root->GetComponentTransform();
    Transform* childTransform = &m_Child->GetComponentTransform();
    struct Case
    {
        const char* what;
        MonoClass* klass;
        bool hierarchy;
        int direction;
        bool inactive;
        GameObject* start;
        std::vector<Object*> expected;
    };
    // Direction 0 searches downwards and 1 upwards, nearest object first: from the grandchild,
    // MarkedScript gives B on the child and then A on the root. B matches because its class
    // DerivedMarked derives from MarkedScript. With inactive objects excluded, an upward search
    // leaves out the inactive start object, while a downward one still searches it and finds C.
    const Case cases[] = {
        {"native class", Class("Transform", "KorviEngine"), false, 0, false, m_Root, {rootTransform}},
        {"native base class", Class("Component", "KorviEngine"), false, 0, false, m_Root, {rootTransform, m_A, m_L}},
        {"script class with subclasses, downwards", Class("MarkedScript"), true, 0, false, m_Root, {m_A, m_B}},
        {"inactive children when asked", Class("MarkedScript"), true, 0, true, m_Root, {m_A, m_B, m_C}},
        {"interface: script components in list order", Class("ITestMarker"), true, 0, true, m_Root, {m_A, m_B, m_C}},
        {"upwards from the inactive grandchild skips it", Class("MarkedScript"), true, 1, false, m_Grandchild, {m_B, m_A}},
        {"upwards with inactive", Class("Transform", "KorviEngine"), true, 1, true, m_Child, {childTransform, rootTransform}},
        {"a derived script class only", Class("DerivedMarked"), true, 0, true, m_Root, {m_B}},
        {"direction 0 searches an inactive start object", Class("MarkedScript"), true, 0, false, m_Grandchild, {m_C}},
    };
    for (const Case& c : cases)
    {
        // A class missing from the test assembly stops the test here, before its null pointer is
        // used to build a type.
        ASSERT_NE(c.klass, nullptr) << c.what;
        EXPECT_EQ(All(*c.start, c.klass, c.hierarchy, c.direction, c.inactive), c.expected) << c.what;
    }

    ScriptingGetComponentsArgs first;
    first.gameObject = m_Root;
    first.type = TypeOf(Class("ITestMarker"));
    // With firstOnly the query returns one component instead of an array, so the result goes
    // through NativeOf. A comes first because the root is searched before its children.
    first.firstOnly = true;
    first.searchHierarchy = true;
    EXPECT_EQ(NativeOf(ScriptingGetComponentsOfTypeFromGameObject(first)), m_A);
    EXPECT_EQ(NativeOf(ScriptingGetComponentsOfTypeFromGameObjectFastPath(*m_Root, TypeOf(Class("Lifecycle")))), m_L);
    EXPECT_EQ(NativeOf(ScriptingGetComponentsOfTypeFromGameObjectFastPath(*m_Child, TypeOf(Class("Transform", "KorviEngine")))), childTransform);
    // The root has a Lifecycle but the child does not, so the null shows that the fast path looks
    // at the given object alone and not at its parents.
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObjectFastPath(*m_Child, TypeOf(Class("Lifecycle"))), nullptr);
}

TEST_F(ComponentQueryTest, AResultListIsReusedWhenLongEnoughAndReplacedOtherwise)
{
    // A List<Component> made by the runtime's own binder.
    MonoType* componentType = mono_class_get_type(Class("Component", "KorviEngine"));
    MonoObject* list = NewManagedList(ManagedListClassOf(mono_class_from_mono_type(componentType)));
    ASSERT_NE(list, nullptr);
    // The list is pinned because the test reads and writes its fields through a raw base address,
    // which would be wrong as soon as the collector moved the object.
    uint32_t handle = mono_gchandle_new(list, true);

    const ManagedLayout& layout = GetManagedLayout();
    char* base = reinterpret_cast<char*>(list);
    MonoArray* eight = mono_array_new(mono_domain_get(), mono_class_from_mono_type(componentType), 8);
    // A reference stored into a managed object by address must go through the write barrier, or
    // the collector could miss the array.
    mono_gc_wbarrier_set_field(list, base + layout.listItemsOffset, reinterpret_cast<MonoObject*>(eight));
    // The version is read before the query so that the test can check that it rises by exactly
    // one.
    const int32_t version = *reinterpret_cast<int32_t*>(base + layout.listVersionOffset);

    ScriptingGetComponentsArgs args;
    args.gameObject = m_Root;
    args.type = TypeOf(Class("MarkedScript"));
    args.searchHierarchy = true;
    args.includeInactive = true;
    args.resultList = list;
    // With a result list set, matches go into the list and the return value is null.
    EXPECT_EQ(ScriptingGetComponentsOfTypeFromGameObject(args), nullptr);
    MonoArray* items = *reinterpret_cast<MonoArray**>(base + layout.listItemsOffset);
    // Three matches fit into eight slots, so the array must be the very same object and only the
    // size and contents change.
    EXPECT_EQ(items, eight) << "8 slots hold 3 matches";
    EXPECT_EQ(*reinterpret_cast<int32_t*>(base + layout.listSizeOffset), 3);
    // Managed enumerators compare the list's version, so the change has to be counted for a
    // running enumeration to notice it.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(base + layout.listVersionOffset), version + 1);
    EXPECT_EQ(NativeOf(mono_array_get(items, MonoObject*, 2)), m_C);
    for (uintptr_t i = 3; i < 8; i++)
        EXPECT_EQ(mono_array_get(items, MonoObject*, i), nullptr);

    // Two slots are too few for the three matches, which forces the replacement. The same
    // arguments are used again, so the array's length is all that differs from the first query.
    MonoArray* two = mono_array_new(mono_domain_get(), mono_class_from_mono_type(componentType), 2);
    mono_gc_wbarrier_set_field(list, base + layout.listItemsOffset, reinterpret_cast<MonoObject*>(two));
    ScriptingGetComponentsOfTypeFromGameObject(args);
    // The array pointer is read from the list again, since the query has put another array into
    // that field.
    items = *reinterpret_cast<MonoArray**>(base + layout.listItemsOffset);
    EXPECT_NE(items, two);
    EXPECT_EQ(mono_array_length(items), 3u) << "a new array of exactly the matches";
    mono_gchandle_free(handle);
}

TEST_F(ComponentQueryTest, ByNameFindsNativeAndScriptComponents)
{
    EXPECT_EQ(NativeOf(Scripting::GetScriptingWrapperOfComponentOfGameObject(*m_Root, "Transform")), &m_Root->GetComponentTransform());
    // Script components are found by class name with namespace, while the native Transform above
    // is found by its bare name.
    EXPECT_EQ(NativeOf(Scripting::GetScriptingWrapperOfComponentOfGameObject(*m_Root, "Korvi.Tests.Lifecycle")), m_L);
    EXPECT_EQ(NativeOf(Scripting::GetScriptingWrapperOfComponentOfGameObject(*m_Child, "Korvi.Tests.DerivedMarked")), m_B);
    EXPECT_EQ(Scripting::GetScriptingWrapperOfComponentOfGameObject(*m_Root, "Korvi.Tests.Missing"), nullptr);
    EXPECT_EQ(Scripting::GetScriptingWrapperOfComponentOfGameObject(*m_Root, ""), nullptr);
}

TEST_F(ComponentQueryTest, FindObjectsOfTypeInSceneModeSkipsInactiveObjects)
{
    MonoObject* found = reinterpret_cast<MonoObject*>(Scripting::FindObjectsOfType(TypeOf(Class("MarkedScript")), Scripting::kFindActiveInScene));
    std::vector<Object*> natives = NativesOf(found);
    // The search covers everything loaded and its order is not relied on, so the test checks for
    // single members instead of comparing whole lists.
    EXPECT_NE(std::find(natives.begin(), natives.end(), m_A), natives.end());
    EXPECT_NE(std::find(natives.begin(), natives.end(), m_B), natives.end());
    EXPECT_EQ(std::find(natives.begin(), natives.end(), m_C), natives.end()) << "the inactive grandchild's script";
    // The second mode does not filter by activity, so the same script that was left out above has
    // to appear.
    found = reinterpret_cast<MonoObject*>(Scripting::FindObjectsOfType(TypeOf(Class("MarkedScript")), Scripting::kFindLoadedAndAssets));
    natives = NativesOf(found);
    EXPECT_NE(std::find(natives.begin(), natives.end(), m_C), natives.end());
}


TEST_F(ComponentQueryTest, ArraysAreFilledFromAnIndexAndTrackedReferencesKeepOneManagedObject)
{
    MonoArray* array = mono_array_new(mono_domain_get(), Class("Object", "KorviEngine"), 5);
    // Every slot starts with a known wrapper, so that an untouched slot can be told from one that
    // the fill has cleared.
    MonoObject* stale = reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(&m_Root->GetComponentTransform()));
    for (uintptr_t i = 0; i < 5; i++)
        mono_array_setref(array, i, stale);
    // Two objects from index 1 fill slots 1 and 2, and the return value counts those two. Slot 0
    // keeps the old wrapper, and slots 3 and 4 behind the objects become null.
    EXPECT_EQ(FillScriptingArrayFromKorviObjects(array, {m_A, m_B}, 1), 2);
    EXPECT_EQ(mono_array_get(array, MonoObject*, 0), stale) << "before the start index nothing changes";
    EXPECT_EQ(NativeOf(mono_array_get(array, MonoObject*, 1)), m_A);
    EXPECT_EQ(NativeOf(mono_array_get(array, MonoObject*, 2)), m_B);
    EXPECT_EQ(mono_array_get(array, MonoObject*, 3), nullptr);
    EXPECT_EQ(mono_array_get(array, MonoObject*, 4), nullptr);

    EXPECT_EQ(Scripting::ClassIDToScriptingType(4), Class("Transform", "KorviEngine"));
    // This compares managed identity: the script's existing instance must come back, not a second
    // object for the same component.
    EXPECT_EQ(Scripting::GetComponentObjectToScriptingObject(m_A, nullptr, 0), m_A->GetInstance());

    TrackedReferenceBase reference;
    // The first call creates the managed object and keeps a GC handle to it in the native
    // reference. Later calls find the object through that handle, so they return the same one
    // while it lives.
    MonoObject* face = Scripting::TrackedReferenceBaseToScriptingObjectImpl(&reference, Class("TrackedFace"));
    ASSERT_NE(face, nullptr);
    EXPECT_NE(reference.m_MonoObjectReference, 0u);
    void* back = nullptr;
    // The managed object stores the native address in m_Ptr. It must be exactly the address of the
    // local reference for the managed side to get back to it.
    mono_field_get_value(face, mono_class_get_field_from_name(Class("TrackedFace"), "m_Ptr"), &back);
    EXPECT_EQ(back, &reference);
    EXPECT_EQ(Scripting::TrackedReferenceBaseToScriptingObjectImpl(&reference, Class("TrackedFace")), face) << "the live object again";
    EXPECT_EQ(Scripting::TrackedReferenceBaseToScriptingObjectImpl(nullptr, Class("TrackedFace")), nullptr);
    // The handle was created by the first conversion, and the test releases it itself before the
    // reference goes out of scope.
    mono_gchandle_free(reference.m_MonoObjectReference);
}
