// The legacy curve binder on hierarchies made in code: curve identities and
// their lookup, the material attribute grammar, transform channels bound as
// transforms (never as addresses into the hierarchy's storage), the topmost
// animated transforms, fields found through type trees, and writes through
// the binder.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationTestSupport.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"

using namespace KorviEngine::Animation;
using animation_test::AnimatedComponent;
using animation_test::Hierarchy;

namespace
{
    // Builds an identity without a script and with its hash already set, as the lookup expects.
    CurveID Id(const char* path, int classID, const char* attribute)
    {
        CurveID id(path, classID, nullptr, attribute, 0);
        id.CalculateHash();
        return id;
    }

    // The classic string hash of object files, written out step by step.
    uint32_t Elf(const char* text)
    {
        uint32_t h = 0;
        // Bytes are read as unsigned, so characters above 127 add a positive amount.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        {
            h = (h << 4) + *p;
            // The top four bits are folded into bits 4-7 and then cleared, so the next shift
            // pushes nothing out. For h = 0x50000041, g is 0x50000000, the xor with 0x50 gives
            // 0x50000011, and clearing g leaves 0x11.
            const uint32_t g = h & 0xF0000000u;
            h ^= g >> 24;
            h &= ~g;
        }
        return h;
    }

    // Gives each test a fresh lookup and scene. The binder itself is the shared one, so its type
    // tree cache lives on from test to test.
    class AnimationBinderTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            AnimatedComponent::RegisterOnce();
            // The reserved keys must be in place before a test inserts anything.
            AnimationBinder::InitCurveIDLookup(m_Lookup);
        }

        uint32_t Insert(const CurveID& id) { return AnimationBinder::InsertCurveIDIntoLookup(m_Lookup, id); }

        CurveIDLookup m_Lookup;
        Hierarchy m_Scene;
    };
}

TEST_F(AnimationBinderTest, CurveIdentitiesHashPathAndAttributeAndNeverTakeTheLookupsReservedKeys)
{
    // The expected value comes from the separate Elf function, so a change to the production hash
    // shows up here. The 4 is a constant of the formula and not the class ID, although both happen
    // to be 4 in this case.
    const CurveID walk = Id("Hips/Spine", 4, "m_LocalRotation");
    EXPECT_EQ(Elf("Hips/Spine") ^ Elf("m_LocalRotation") ^ 4u, walk.hash);
    // Long names push bits into the top nibble, which the hash folds back.
    const char* longName = "Root/Armature/Hips/Spine/Chest/UpperChest/Neck/Head";
    EXPECT_EQ(Elf(longName) ^ Elf("m_LocalPosition") ^ 4u, Id(longName, 4, "m_LocalPosition").hash);

    // "" hashes to 0; a byte 5 to 5, and 5 ^ 4 is the deleted key 1; a byte
    // 4 gives the empty key 0. Both are stored as 2.
    EXPECT_EQ(2u, Id("", 4, "\x05").hash);
    EXPECT_EQ(2u, Id("", 4, "\x04").hash);

    // Equality looks at everything, by content.
    char copy[] = "Hips/Spine";
    // The copy has the same text at another address, so comparing the pointers would fail here.
    EXPECT_TRUE(walk == Id(copy, 4, "m_LocalRotation"));
    // Both sides have the same hash, because the class is not hashed; only the class comparison
    // separates them.
    EXPECT_FALSE(walk == Id("Hips/Spine", 1, "m_LocalRotation"));
    CurveID scripted = walk;
    // The script pointer is only compared, never followed, so any non-null address will do.
    scripted.script = reinterpret_cast<MonoScript*>(&copy);
    EXPECT_FALSE(walk == scripted);
    CurveID sameHashOtherPath = Id("Hips/Spine", 4, "m_LocalRotation");
    // The path changes after the hash was computed, which forces equal hashes with different
    // strings and sends the comparison on to strcmp.
    sameHashOtherPath.path = "Hips/Spinf";
    EXPECT_FALSE(walk == sameHashOtherPath) << "equal hashes still compare the strings";
}

TEST_F(AnimationBinderTest, TheLookupHandsOutSlotsInFirstInsertionOrder)
{
    // Each new slot equals the number of entries before the insert. The repeated identity arrives
    // when the size is 2 and still gets its old slot 0, so the next new one gets 2.
    EXPECT_EQ(0u, Insert(Id("", 4, "m_LocalPosition")));
    EXPECT_EQ(1u, Insert(Id("A", 4, "m_LocalPosition")));
    EXPECT_EQ(0u, Insert(Id("", 4, "m_LocalPosition"))) << "a present identity keeps its slot";
    EXPECT_EQ(2u, Insert(Id("", 4, "\x05"))) << "the identity that would hash to the deleted key is a normal entry";
    // This identity and the one before it both hash to 2. Their attributes differ, so they still
    // become two entries.
    EXPECT_EQ(3u, Insert(Id("", 4, "\x04")));
    // Five inserts with one repeat leave four entries.
    EXPECT_EQ(4u, m_Lookup.size());
}

TEST_F(AnimationBinderTest, MaterialAttributesSelectMaterialPropertyAndComponent)
{
    // The expected parts of a packed bind type. The kinds are written as plain numbers, 10 for
    // float, 11 for color and 12 for texture scale and offset, so renumbering the constants would
    // fail the test.
    struct Case
    {
        const char* attribute;
        bool ok;
        int material, kind, component;
        const char* property;
    };
    // Both spellings of a component are covered, "b" and "z" for 2 or "a" and "w" for 3, as are
    // all four scale and offset parts. Refused rows carry no property name.
    const Case cases[] = {
        {"[1]._Color.g", true, 1, 11, 1, "_Color"},
        {"[3]._Glow", true, 3, 10, 0, "_Glow"},
        {"_Color.r", true, 0, 11, 0, "_Color"},
        {"_Color.red", false, 0, 0, 0, nullptr},  // the "r" must end the attribute
        {"_Color.x", true, 0, 11, 0, "_Color"},
        {"_Color.b", true, 0, 11, 2, "_Color"},
        {"_Color.z", true, 0, 11, 2, "_Color"},
        {"_Color.a", true, 0, 11, 3, "_Color"},
        {"_Color.w", true, 0, 11, 3, "_Color"},
        {"_MainTex_ST.offset.y", true, 0, 12, 3, "_MainTex_ST"},
        {"_MainTex_ST.offset.x", true, 0, 12, 2, "_MainTex_ST"},
        {"_MainTex_ST.scale.x", true, 0, 12, 0, "_MainTex_ST"},
        {"_MainTex_ST.scale.y", true, 0, 12, 1, "_MainTex_ST"},
        {"_Glow", true, 0, 10, 0, "_Glow"},
        {"_Color.q", false, 0, 0, 0, nullptr},
        {"[", false, 0, 0, 0, nullptr},
        {"[2]", false, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attribute);
        // -7 matches no expected result, so a parse that succeeded without writing its outputs
        // would be caught.
        int material = -7, bindType = -7;
        ASSERT_EQ(c.ok, ParseMaterialCurveAttribute(c.attribute, material, bindType));
        // Refused rows must stop here, since their property is null and the lookup below needs a
        // name.
        if (!c.ok)
            continue;
        EXPECT_EQ(c.material, material);
        // Property indices are handed out at run time, so the expected value is built from the
        // index of the name rather than a fixed number.
        const int index = Prismel::GetFastPropertyIndexByName(c.property);
        EXPECT_EQ(int((uint32_t(index) << 4) | (uint32_t(c.component) << 28) | uint32_t(c.kind)), bindType);
    }

    // Through the binder: a material index with no "." at all leaves the
    // outputs as they were; any other failure clears them.
    GameObject& go = m_Scene.Make("Lit");
    // A non-null address and the type 99 serve as markers that show whether a failed call wrote
    // anything. A game object is enough as the target, because the material branch only checks it
    // for null.
    void* address = &go;
    int bindType = 99;
    EXPECT_FALSE(GetAnimationBinder().CalculateTargetPtr(21, &go, "[2]", &address, &bindType));
    EXPECT_EQ(static_cast<void*>(&go), address);
    EXPECT_EQ(99, bindType);
    // This attribute has no bracket, so the failure clears both markers; "[2]" above left them in
    // place.
    EXPECT_FALSE(GetAnimationBinder().CalculateTargetPtr(21, &go, "_Color.red", &address, &bindType));
    EXPECT_EQ(nullptr, address);
    EXPECT_EQ(0, bindType);
    ASSERT_TRUE(GetAnimationBinder().CalculateTargetPtr(21, &go, "[1]._Color.g", &address, &bindType));
    EXPECT_EQ(1, int(reinterpret_cast<intptr_t>(address))) << "the material index, not an address";
}

TEST_F(AnimationBinderTest, TransformCurvesBindTheTransformAndReportTheTopmostAnimatedTransforms)
{
    // The tree is Root with children A and C, B below A and D below C.
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root);
    GameObject& b = m_Scene.Make("B", &a);
    GameObject& c = m_Scene.Make("C", &root);
    m_Scene.Make("D", &c);

    const uint32_t slotA = Insert(Id("A", 4, "m_LocalPosition"));
    const uint32_t slotB = Insert(Id("A/B", 4, "m_LocalRotation"));
    const uint32_t slotC = Insert(Id("C", 4, "m_LocalEuler"));
    // No transform is called X, so this curve keeps its slot but stays unbound.
    const uint32_t slotMissing = Insert(Id("X", 4, "m_LocalScale"));
    // An active-state curve on D binds to the game object and must not mark D's transform.
    const uint32_t slotActive = Insert(Id("C/D", 1, "m_IsActive"));

    dynamic_array<BoundCurveDeprecated> bound(kMemAnimation);
    // Three null entries and the value 77 are leftovers that BindCurves has to discard.
    std::vector<Transform*> affected(3, nullptr);
    int flags = 77;
    GetAnimationBinder().BindCurves(m_Lookup, root.GetComponentTransform(), bound, affected, flags);

    // One slot for each identity, the unbound one included.
    ASSERT_EQ(5u, bound.size());
    EXPECT_EQ(kBindTypePosition, bound[slotA].bindType);
    EXPECT_EQ(&a.GetComponentTransform(), bound[slotA].targetObject);
    EXPECT_EQ(nullptr, bound[slotA].valueAddress) << "no address inside the hierarchy's storage";
    EXPECT_EQ(a.GetComponentTransform().GetInstanceID(), bound[slotA].targetInstanceID);
    EXPECT_EQ(kBindTypeRotation, bound[slotB].bindType);
    EXPECT_EQ(&b.GetComponentTransform(), bound[slotB].targetObject);
    EXPECT_EQ(kBindTypeEuler, bound[slotC].bindType);
    EXPECT_EQ(kBindTypeUnbound, bound[slotMissing].bindType);
    EXPECT_EQ(kBindTypeGameObjectActive, bound[slotActive].bindType);
    EXPECT_EQ(0u, bound[slotA].boundStateMask);

    // Position is 1 and rotation 2, so the result is 3. The scale curve on X adds nothing, because
    // a curve that fails to bind is passed over before the flags are set.
    EXPECT_EQ(AnimationBinder::kPositionChanged | AnimationBinder::kRotationChanged, flags) << "Euler and quaternion both flag rotation";
    // B is animated but lies below animated A; D's active curve is no transform curve.
    ASSERT_EQ(2u, affected.size());
    // The order is that of the walk from the root, A before C, whatever their addresses are.
    EXPECT_EQ(&a.GetComponentTransform(), affected[0]);
    EXPECT_EQ(&c.GetComponentTransform(), affected[1]);

    // A scale curve adds its flag; slots already there keep their place.
    Insert(Id("", 4, "m_LocalScale"));
    // The same array is passed again: the five old slots are bound once more and only the sixth is
    // constructed.
    GetAnimationBinder().BindCurves(m_Lookup, root.GetComponentTransform(), bound, affected, flags);
    ASSERT_EQ(6u, bound.size());
    // With scale, which is 8, the flags add up to 11.
    EXPECT_EQ(AnimationBinder::kPositionChanged | AnimationBinder::kRotationChanged | AnimationBinder::kScaleChanged, flags);
    ASSERT_EQ(1u, affected.size()) << "the root itself is now animated and hides everything below";
    EXPECT_EQ(&root.GetComponentTransform(), affected[0]);
}

TEST_F(AnimationBinderTest, FieldsBindThroughTypeTreesOncePerClassAndWritesReachThem)
{
    GameObject& go = m_Scene.Make("Animated", nullptr, "AnimatedComponent");
    AnimatedComponent& component = *go.QueryComponent<AnimatedComponent>();
    AnimationBinder& binder = GetAnimationBinder();

    struct Case { const char* attribute; int bindType; void* address; };
    // Unbound rows expect a null address. "m_Vector.y" shows that a dotted path reaches a member
    // inside a struct field.
    const Case cases[] = {
        {"m_Float", kBindTypeFloat, &component.m_Float},
        {"m_Bool", kBindTypeBool, &component.m_Bool},
        {"m_BoolByte", kBindTypeBool, &component.m_BoolByte},
        {"m_Byte", kBindTypeUnbound, nullptr},
        {"m_Locked", kBindTypeUnbound, nullptr},
        {"m_Vector.y", kBindTypeFloat, &component.m_Vector.y},
        {"m_Nothing", kBindTypeUnbound, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attribute);
        // As the address starts out non-null and the type is 99, the unbound rows prove that both
        // get cleared.
        void* address = &go;
        int bindType = 99;
        // kBindTypeUnbound is 0, so the return value has to agree with whether a type is expected.
        EXPECT_EQ(c.bindType != 0, binder.CalculateTargetPtr(animation_test::kAnimatedComponentClassID, &component, c.attribute, &address, &bindType));
        EXPECT_EQ(c.bindType, bindType);
        EXPECT_EQ(c.address, address);
    }
    // The count is taken after the loop has cached this class. Only the difference is tested,
    // because earlier tests may have left other trees in the shared binder.
    const size_t trees = binder.GetCachedTypeTreeCount();
    void* address = nullptr;
    int bindType = 0;
    binder.CalculateTargetPtr(animation_test::kAnimatedComponentClassID, &component, "m_Float", &address, &bindType);
    EXPECT_EQ(trees, binder.GetCachedTypeTreeCount()) << "one tree per class";

    // A float curve of the component binds through the generic cache and writes the field.
    const uint32_t slot = Insert(Id("", animation_test::kAnimatedComponentClassID, "m_Float"));
    dynamic_array<BoundCurveDeprecated> bound(kMemAnimation);
    // This overload drops the affected transforms and change flags, which a component field
    // doesn't need.
    binder.BindCurves(m_Lookup, go, bound);
    ASSERT_EQ(kBindTypeFloat, bound[slot].bindType);
    EXPECT_EQ(&component, bound[slot].targetObject);
    // The first write changes the field and returns true. Writing 2.5 again returns false, so for
    // plain fields the result tells of a change and not of an error.
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[slot], 2.5F));
    EXPECT_FLOAT_EQ(2.5F, component.m_Float);
    EXPECT_FALSE(AnimationBinder::SetFloatValue(bound[slot], 2.5F)) << "an unchanged value reports no change";
    // Emptied first, so the count below covers the one call that follows.
    component.awakes.clear();
    AnimationBinder::SetValueAwakeGeneric(bound[slot]);
    EXPECT_EQ(1u, component.awakes.size());

    // BindCurve on its own leaves a slot alone when nothing binds.
    BoundCurveDeprecated kept;
    // 42 stands for an earlier binding. The first call fails on the field's type and the second on
    // the path, and neither may overwrite it.
    kept.bindType = 42;
    EXPECT_FALSE(binder.BindCurve(Id("", animation_test::kAnimatedComponentClassID, "m_Byte"), kept, go.GetComponentTransform()));
    EXPECT_FALSE(binder.BindCurve(Id("Nowhere", 4, "m_LocalPosition"), kept, go.GetComponentTransform()));
    EXPECT_EQ(42, kept.bindType);
    // The same slot is overwritten once a bind succeeds.
    EXPECT_TRUE(binder.BindCurve(Id("", 4, "m_LocalScale"), kept, go.GetComponentTransform()));
    EXPECT_EQ(kBindTypeScale, kept.bindType);
}

TEST_F(AnimationBinderTest, MaterialCurvesNeedARendererAndAMaterialAtTheirIndex)
{
    // This object has no renderer, so the material curve finds no target.
    GameObject& bare = m_Scene.Make("Bare");
    GameObject& lit = m_Scene.Make("Lit", nullptr, "MeshRenderer");
    const uint32_t slot = Insert(Id("", 21, "[1]._Color.g"));
    dynamic_array<BoundCurveDeprecated> bound(kMemAnimation);
    GetAnimationBinder().BindCurves(m_Lookup, bare, bound);
    EXPECT_EQ(kBindTypeUnbound, bound[slot].bindType) << "no renderer, nothing to bind";

    // The array is reused, so the slot that was unbound a moment ago now gets a binding.
    GetAnimationBinder().BindCurves(m_Lookup, lit, bound);
    Renderer* renderer = lit.QueryComponent<Renderer>();
    ASSERT_NE(nullptr, renderer);
    // The mask removes the property index and component, leaving the kind.
    ASSERT_EQ(kBindTypeMaterialColor, bound[slot].bindType & 0xF);
    EXPECT_EQ(renderer, bound[slot].targetObject);
    // The count is set after the bind, so index 1 is out of range only when the write happens; the
    // slot itself still looks bound.
    renderer->SetMaterialCount(1);
    EXPECT_FALSE(AnimationBinder::SetFloatValue(bound[slot], 0.5F)) << "material 1 of a renderer with one";
    EXPECT_EQ(1, renderer->GetMaterialCount()) << "a write past the list never grows it";
}

TEST_F(AnimationBinderTest, MaterialWritesGoToTheRenderersOwnCopyOfTheMaterialAtTheirIndex)
{
    GameObject& lit = m_Scene.Make("Lit", nullptr, "MeshRenderer");
    Renderer* renderer = lit.QueryComponent<Renderer>();
    ASSERT_NE(nullptr, renderer);
    Material* shared[2];
    // Taken by reference, so the new materials are stored in the array.
    for (Material*& material : shared)
    {
        material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        material->Reset();
        // Both materials start with four different known components, so a write to the wrong one
        // shows up below.
        material->SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(0.1F, 0.2F, 0.3F, 0.4F));
    }
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(PPtr<Material>(shared[0]), 0);
    renderer->SetMaterial(PPtr<Material>(shared[1]), 1);
    // Two curves target material 1, one a color component and the other a float. The third has no
    // index and so goes to material 0.
    const uint32_t green = Insert(Id("", 21, "[1]._Color.g"));
    const uint32_t gloss = Insert(Id("", 21, "[1]._Glossiness"));
    const uint32_t alpha = Insert(Id("", 21, "_Color.a"));
    dynamic_array<BoundCurveDeprecated> bound(kMemAnimation);
    GetAnimationBinder().BindCurves(m_Lookup, lit, bound);
    for (uint32_t slot : {green, gloss, alpha})
    {
        ASSERT_EQ(renderer, bound[slot].targetObject) << slot;
    }
    // Component 1 of material 1 is written. The first write to an index gives the renderer its own
    // copy, and the gloss write that follows has to land on that same copy.
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[green], 0.9F));
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[gloss], 0.25F));
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[alpha], 0.75F));

    // Material 1 is now the renderer's own copy; the shared one is untouched.
    Material* own = renderer->GetMaterial(1);
    ASSERT_NE(nullptr, own);
    // The renderer no longer points at the shared material, so the write can't reach other users
    // of it.
    EXPECT_NE(shared[1], own);
    const ColorRGBAf color = own->GetColor(Prismel::FastPropertyName("_Color"));
    // Red and blue keep the values copied from the shared material, which shows that a component
    // write leaves its neighbours alone.
    EXPECT_FLOAT_EQ(0.1F, color.r);
    EXPECT_FLOAT_EQ(0.9F, color.g) << "only the curve's component";
    EXPECT_FLOAT_EQ(0.3F, color.b);
    EXPECT_FLOAT_EQ(0.25F, own->GetFloat(Prismel::FastPropertyName("_Glossiness")));
    // The shared material still has its starting green of 0.2.
    EXPECT_FLOAT_EQ(0.2F, shared[1]->GetColor(Prismel::FastPropertyName("_Color")).g);
    // A bare name is material 0's: its own copy gets the alpha.
    Material* first = renderer->GetMaterial(0);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(shared[0], first);
    EXPECT_FLOAT_EQ(0.75F, first->GetColor(Prismel::FastPropertyName("_Color")).a);
    // Alpha was written to material 0 only, so material 1's copy still has the starting 0.4.
    EXPECT_FLOAT_EQ(0.4F, own->GetColor(Prismel::FastPropertyName("_Color")).a) << "material 1 keeps its own";
    // The next write reuses the copy.
    EXPECT_TRUE(AnimationBinder::SetFloatValue(bound[green], 0.5F));
    // The same pointer comes back: a second write makes no further copy.
    EXPECT_EQ(own, static_cast<Material*>(renderer->GetMaterial(1)));
    EXPECT_FLOAT_EQ(0.5F, own->GetColor(Prismel::FastPropertyName("_Color")).g);

    // The test created the shared materials and its writes produced the two copies, so it destroys
    // all four.
    for (Material* material : shared)
        DestroySingleObject(material);
    if (own != nullptr)
        DestroySingleObject(own);
    if (first != nullptr)
        DestroySingleObject(first);
}
