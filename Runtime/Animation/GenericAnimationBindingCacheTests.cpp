// The binding cache against live objects made in code: a component class
// with float, bool, byte and reference fields, script components on the
// real managed runtime, the custom bindings the other areas register, and
// a recording custom binding. Binding records come from strings, as clips
// make them; damaged ones (class IDs and custom types past the tables,
// attributes naming nothing) bind nothing.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <zlib.h>
#include "Runtime/Animation/AnimationTestSupport.h"
#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightAnimationBinding.h"
#include "Runtime/Graphics/Mesh/BlendshapePropertyBinding.h"
#include "Runtime/Graphics/Mesh/SpriteRendererAnimationBinding.h"
#include "Runtime/Graphics/RectTransform/RectTransformAnimationBinding.h"
#include "Runtime/Graphics/RendererAnimationBinding.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/DozuZerorarodAnimationBinding.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"
#include "Testing/LogCapture.h"

using namespace KorviEngine::Animation;
using animation_test::AnimatedComponent;
using animation_test::Hierarchy;

namespace animation_test
{
    // The macro names the three classes without qualification, and they belong to animation_test,
    // so it is expanded inside that namespace.
    IMPLEMENT_OBJECT_SERIALIZE(AnimatedComponent)
    IMPLEMENT_OBJECT_SERIALIZE(FirstSibling)
    IMPLEMENT_OBJECT_SERIALIZE(SecondSibling)
}

namespace
{
    // Computes the expected hashes with zlib directly, so path and attribute hashes are checked
    // against an independent source. The seed is 0 and strlen leaves the terminator out, so a hash
    // covers just the characters of the name.
    uint32_t Crc(const char* text) { return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), uInt(strlen(text)))); }

    // The other areas register their bindings while their classes start;
    // this program starts them before any animation interface exists, so
    // they register again here, with the module's interface installed.
    void RegisterTheAreasBindingsOnce()
    {
        // SetUp runs before each test of the fixture, but the registrations live in the one shared
        // cache, so the cleanup and start below run a single time per process.
        static bool s_Done = false;
        if (s_Done)
            return;
        s_Done = true;
        // Static, so the interface object outlives this function even though it is installed just
        // for the calls below.
        static AnivoraAnimation s_Animation;
        IAnimation* previous = GetIAnimation();
        SetIAnimation(&s_Animation);
        // Each area has already started once without an interface, so its cleanup comes first and
        // its initialisation then registers while s_Animation is installed. Keep the pairs in this
        // order and between the two SetIAnimation calls.
        CleanupBlendShapeAnimationBindingInterface();
        InitializeBlendShapeAnimationBindingInterface();
        CleanupRendererAnimationBindingInterface();
        InitializeRendererAnimationBindingInterface();
        CleanupSpriteRendererAnimationBindingInterface();
        InitializeSpriteRendererAnimationBindingInterface();
        CleanupDozuZerorarodAnimationBindingInterface();
        InitializeDozuZerorarodAnimationBindingInterface();
        CleanupLightAnimationBindingInterface();
        InitializeLightAnimationBindingInterface();
        CleanupRectTransformAnimationBindingInterface();
        InitializeRectTransformAnimationBindingInterface();
        // Puts back whatever interface was there before, null included, so the rest of the program
        // does not see the temporary one.
        SetIAnimation(previous);
    }

    // Makes the shared recording binding on first call and registers it for two classes. The
    // custom type is picked when a GenericBinding is made from strings, so a test that wants
    // "rec." attributes to resolve has to call this before Make. The counters in the object carry
    // over from test to test, which is why tests compare them with an earlier reading instead of a
    // fixed number.
    animation_test::RecordingBinding& Recording()
    {
        static animation_test::RecordingBinding* s_Binding = []
        {
            auto* binding = new animation_test::RecordingBinding();
            // The cache hands this raw pointer out again in bound curves, so the binding is
            // allocated once and stays alive until the process ends.
            GetGenericAnimationBindingCache().RegisterIAnimationBinding(animation_test::kAnimatedComponentClassID,
                                                                        animation_test::kRecordingCustomType, binding);
            // The animator's class too: muscles must still win over it.
            GetGenericAnimationBindingCache().RegisterIAnimationBinding(kAnimatorBindingClassID, animation_test::kRecordingCustomType, binding);
            return binding;
        }();
        return *s_Binding;
    }

    // Gives every test a started managed runtime, the registered component class, the areas'
    // bindings and an empty scene. Runtime, class and registrations are process-wide and made
    // once; googletest builds a new fixture object per test, so the scene alone is fresh each
    // time.
    class GenericBindingTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Called for its effect of bringing up the managed runtime; it goes first because the
            // cache checked below starts with it.
            MonoTest::Manager();
            AnimatedComponent::RegisterOnce();
            RegisterTheAreasBindingsOnce();
            // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to
            // dereference a missing cache.
            ASSERT_NE(nullptr, GetGenericAnimationBindingCachePtr()) << "the cache starts with the runtime";
        }

        // Builds a record from strings through CreateGenericBinding. The custom type and attribute
        // value are settled here, at creation, and not when the curve is bound, so registrations
        // made later do not alter a record already returned.
        GenericBinding Make(const char* path, int classID, const char* attribute, bool pptr = false, Object* script = nullptr)
        {
            GenericBinding binding;
            CreateGenericBinding(path, classID, PPtr<Object>(script), attribute, pptr, binding);
            return binding;
        }

        Hierarchy m_Scene;
    };
}

TEST_F(GenericBindingTest, TheOtherAreasCustomBindingsLandInTheCacheThroughTheModulesInterface)
{
    GenericAnimationBindingCache& cache = GetGenericAnimationBindingCache();
    struct Expected { int classID, customType; };
    // Pairs of class ID and custom type. Class 25 owns three custom types, so a match on the class
    // alone would not prove that each one is registered.
    const Expected expected[] = {{137, 20}, {25, 21}, {25, 22}, {25, 26}, {212, 23}, {114, 24}, {108, 25}, {224, 28}};
    for (const Expected& e : expected)
    {
        bool found = false;
        for (size_t i = 0; i < cache.GetRegistrationCount() && !found; i++)
        {
            // GetRegistration fills both numbers through references; they start at 0 for each
            // index, so a value from the previous entry cannot cause a match.
            int classID = 0, customType = 0;
            cache.GetRegistration(i, classID, customType);
            found = classID == e.classID && customType == e.customType;
        }
        EXPECT_TRUE(found) << e.classID << "/" << e.customType;
        // The list above is searched by pair, while this table is looked up by custom type alone,
        // so both ways into the cache have to agree.
        EXPECT_NE(nullptr, cache.GetCustomBinding(e.customType)) << e.customType;
    }

    // The light's intensity, as the demo's lamp is driven: a curve made from
    // strings binds through the light's custom binding and writes the light.
    GameObject& lamp = m_Scene.Make("Lamp", nullptr, "Light");
    const GenericBinding intensity = Make("", 108, "m_Intensity");
    // This 25 is a custom type, from the pair {108, 25}. It has nothing to do with class ID 25 in
    // the same table.
    EXPECT_EQ(25, intensity.customType);
    BoundCurve bound;
    ASSERT_EQ(kFloatTypeID, BindGeneric(intensity, lamp.GetComponentTransform(), bound));
    EXPECT_EQ(25, bound.bindType);
    EXPECT_EQ(lamp.QueryComponent<Light>(), bound.targetObject);
    // The false result does not mean that the write was skipped: the next two checks read 3.5 from
    // the light itself and back through the curve.
    EXPECT_FALSE(SetBoundCurveFloatValue(bound, 3.5F)) << "custom bindings never report a change";
    EXPECT_FLOAT_EQ(3.5F, lamp.QueryComponent<Light>()->GetIntensity());
    EXPECT_FLOAT_EQ(3.5F, GetBoundCurveFloatValue(bound));
}

TEST_F(GenericBindingTest, TheActiveStateBindsOnChildrenOnlyAndWritesTheGameObjectsOwnFlag)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& child = m_Scene.Make("Child", &root);
    const GenericBinding onRoot = Make("", 1, "m_IsActive");
    EXPECT_EQ(Crc("m_IsActive"), GetGenericAnimationBindingCache().GetIsActiveHash());
    BoundCurve untouched;
    // 99 is a marker that no successful bind in this test produces, so finding it afterwards shows
    // the refused bind wrote nothing to the record.
    untouched.bindType = 99;
    EXPECT_EQ(kBindResultNone, BindGeneric(onRoot, root.GetComponentTransform(), untouched));
    EXPECT_EQ(99, untouched.bindType) << "a refused game-object curve leaves the record alone";

    // BindGeneric is given the target transform directly. The record holds the path just as a
    // hash, so the test supplies the matching child itself.
    const GenericBinding onChild = Make("Child", 1, "m_IsActive");
    EXPECT_EQ(Crc("Child"), onChild.path);
    BoundCurve bound;
    ASSERT_EQ(kBoolTypeID, BindGeneric(onChild, child.GetComponentTransform(), bound));
    EXPECT_EQ(kBindTypeGameObjectActive, bound.bindType);
    EXPECT_EQ(&child, bound.targetObject);
    // The float is judged by its distance from zero, not its sign: 0.0005 switches the object off
    // and -1 switches it on. Reading back gives exactly 0 or 1, not the number written.
    EXPECT_FALSE(SetBoundCurveFloatValue(bound, 0.0005F));
    EXPECT_FALSE(child.IsSelfActive()) << "below the threshold is off";
    EXPECT_EQ(0.0F, GetBoundCurveFloatValue(bound));
    SetBoundCurveFloatValue(bound, -1.0F);
    EXPECT_TRUE(child.IsSelfActive());
    EXPECT_EQ(1.0F, GetBoundCurveFloatValue(bound));

    // Class 1 alone is not enough for a bind: another game-object attribute is refused even on the
    // child that accepted m_IsActive.
    const GenericBinding otherAttribute = Make("Child", 1, "m_Layer");
    EXPECT_EQ(kBindResultNone, BindGeneric(otherAttribute, child.GetComponentTransform(), bound));
}

TEST_F(GenericBindingTest, AnimatorCurvesNamingAMuscleBecomeMuscleBindingsBeforeAnyCustomBinding)
{
    // Fetched first so that a custom binding is registered for the animator class. Without it, the
    // unchanged counter below would prove nothing about which of the two is tried first.
    animation_test::RecordingBinding& recording = Recording();
    const int before = recording.generated;
    const GenericBinding muscle = Make("", 95, "RootQ.w");
    EXPECT_EQ(kMuscleCustomType, muscle.customType);
    // For a muscle the attribute field holds an index in place of the name's hash; RootQ.w gives
    // 13. The reference curve of the same name below keeps the CRC, so customType must be looked
    // at before attribute is interpreted.
    EXPECT_EQ(13u, muscle.attribute) << "the muscle's index";
    EXPECT_TRUE(IsMuscleBinding(muscle));
    EXPECT_EQ(before, recording.generated) << "the custom binding of the class is not asked";

    const GenericBinding reference = Make("", 95, "RootQ.w", true);
    EXPECT_EQ(0, reference.customType) << "an object-reference curve is never a muscle";
    EXPECT_EQ(Crc("RootQ.w"), reference.attribute);
    EXPECT_FALSE(IsMuscleBinding(reference));

    // This name is no muscle, so creation goes on to the class's custom binding, which accepts it
    // and supplies 7 as the attribute.
    const GenericBinding custom = Make("", 95, "rec.weight");
    EXPECT_EQ(animation_test::kRecordingCustomType, custom.customType);
    EXPECT_EQ(7u, custom.attribute) << "the custom binding's own value";

    GameObject& root = m_Scene.Make("Root");
    BoundCurve bound;
    // The root is made without naming an animator component, yet the bind still answers float. A
    // result other than kBindResultNone therefore does not promise that the record has a target.
    EXPECT_EQ(kFloatTypeID, BindGeneric(Make("", 95, "Speed"), root.GetComponentTransform(), bound)) << "parameters bind to values";
    EXPECT_EQ(0, bound.bindType) << "and leave the record alone";
}

TEST_F(GenericBindingTest, ComponentFieldsBindByTheirTypeTreeKindAndWriteInPlace)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& holder = m_Scene.Make("Holder", &root, "AnimatedComponent");
    // The downcast relies on the query by this exact class ID; the typed pointer is needed to
    // compare field addresses below.
    AnimatedComponent& component = *static_cast<AnimatedComponent*>(holder.QueryComponentImplementation(animation_test::kAnimatedComponentClassID));
    // Expected outcome of one bind. Refused rows expect bind type 0 and a null address, the state
    // of a fresh BoundCurve.
    struct Case { const char* attribute; bool pptr; int32_t result; int bindType; void* address; };
    // The rows cover the field kinds and both curve kinds. A vector binds one component at a time:
    // m_Vector.y has the address of that float inside the struct, while m_Vector as a whole is
    // refused.
    const Case cases[] = {
        {"m_Float", false, kFloatTypeID, kBindTypeFloat, &component.m_Float},
        {"m_Bool", false, kBoolTypeID, kBindTypeBool, &component.m_Bool},
        {"m_BoolByte", false, kBoolTypeID, kBindTypeBool, &component.m_BoolByte},
        {"m_Byte", false, kBindResultNone, 0, nullptr},     // a byte not marked as boolean
        {"m_Locked", false, kBindResultNone, 0, nullptr},   // marked as not animatable
        {"m_Vector.y", false, kFloatTypeID, kBindTypeFloat, &component.m_Vector.y},
        {"m_Vector", false, kBindResultNone, 0, nullptr},
        {"m_Reference", false, kBindResultNone, 0, nullptr},
        {"m_Missing", false, kBindResultNone, 0, nullptr},
        {"m_Float", true, kBindResultNone, 0, nullptr},     // a reference curve on a float field
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.attribute << (c.pptr ? " (reference)" : ""));
        const GenericBinding binding = Make("Holder", animation_test::kAnimatedComponentClassID, c.attribute, c.pptr);
        // A new record per row, so that nothing from an earlier successful bind can pass for the
        // result of a refused one.
        BoundCurve bound;
        const int32_t result = c.pptr ? BindPPtrGeneric(binding, holder.GetComponentTransform(), bound)
                                      : BindGeneric(binding, holder.GetComponentTransform(), bound);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.bindType, bound.bindType);
        EXPECT_EQ(c.address, bound.valueAddress);
        EXPECT_EQ(c.result == kBindResultNone ? nullptr : &component, bound.targetObject);
    }
    // Looked up by class ID after the binds above, which are what caused the record to be built. A
    // component record has no script class, which tells it apart from the records of scripts.
    const CachedComponentBindings* record = GetGenericAnimationBindingCache().GetComponentBindings(animation_test::kAnimatedComponentClassID);
    ASSERT_NE(nullptr, record) << "built on first use and kept";
    EXPECT_EQ(nullptr, record->scriptClass);
    // Starts at 1 to compare each entry with the one before. The strict comparison also rules out
    // two fields with the same hash, between which a binary search could not choose.
    for (uint32_t i = 1; i < record->count; i++)
        EXPECT_LT(record->bindings[i - 1].attributeHash, record->bindings[i].attributeHash) << "sorted for the binary search";

    // Bools store a byte: anything within 0.001 of zero is false.
    BoundCurve flag;
    ASSERT_EQ(kBoolTypeID, BindGeneric(Make("Holder", animation_test::kAnimatedComponentClassID, "m_BoolByte"), holder.GetComponentTransform(), flag));
    struct Write { float value; uint8_t stored; bool changed; };
    // The rows run in order on one byte that starts at 0, and changed compares with what the
    // previous row left. So -0.002 turns 0 into 1 and reports a change, 0.002 finds 1 already
    // there and does not, and 0.001, exactly on the threshold, turns it back to 0. Reordering the
    // rows changes the expected flags.
    const Write writes[] = {{0.0005F, 0, false}, {-0.002F, 1, true}, {0.002F, 1, false}, {0.001F, 0, true}, {-0.001F, 0, false}, {5.0F, 1, true}};
    for (const Write& w : writes)
    {
        EXPECT_EQ(w.changed, SetBoundCurveFloatValue(flag, w.value)) << w.value;
        EXPECT_EQ(w.stored, component.m_BoolByte) << w.value;
        EXPECT_EQ(float(w.stored), GetBoundCurveFloatValue(flag)) << w.value;
    }

    // Floats report a change when the stored value is not equal: NaN never is.
    BoundCurve speed;
    ASSERT_EQ(kFloatTypeID, BindGeneric(Make("Holder", animation_test::kAnimatedComponentClassID, "m_Float"), holder.GetComponentTransform(), speed));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(SetBoundCurveFloatValue(speed, 3.0F));
    EXPECT_FALSE(SetBoundCurveFloatValue(speed, 3.0F));
    // A NaN compares unequal to everything, itself included, so the second identical write reports
    // a change too. A curve that yields NaN thus counts as changed on each write.
    EXPECT_TRUE(SetBoundCurveFloatValue(speed, nan));
    EXPECT_TRUE(SetBoundCurveFloatValue(speed, nan));
    EXPECT_TRUE(std::isnan(component.m_Float));

    // Emptied first, so the single entry expected afterwards has to come from
    // BoundCurveValueAwakeGeneric: one awake, carrying the value 16.
    component.awakes.clear();
    BoundCurveValueAwakeGeneric(component);
    EXPECT_EQ(std::vector<int>{16}, component.awakes);
}

TEST_F(GenericBindingTest, CustomBindingsGetACandidateRecordAndClassesPastTheTablesBindNothing)
{
    // The recording binding has to be registered before Make, or "rec.glow" would not get its
    // custom type.
    animation_test::RecordingBinding& recording = Recording();
    GameObject& holder = m_Scene.Make("Holder", nullptr, "AnimatedComponent");
    Object* component = holder.QueryComponentImplementation(animation_test::kAnimatedComponentClassID);
    const GenericBinding custom = Make("", animation_test::kAnimatedComponentClassID, "rec.glow");
    ASSERT_EQ(animation_test::kRecordingCustomType, custom.customType);
    BoundCurve bound;
    EXPECT_EQ(kFloatTypeID, BindGeneric(custom, holder.GetComponentTransform(), bound));
    EXPECT_EQ(component, recording.boundTarget);
    EXPECT_EQ(animation_test::kRecordingCustomType, bound.bindType) << "custom curves carry their custom type";
    EXPECT_EQ(&recording, bound.customBinding);
    EXPECT_EQ(component, bound.targetObject);
    EXPECT_EQ(5, bound.GetCustomIndex());
    // The counter is shared by the whole process, so the check is for one more call than before.
    // The write returns false although the binding received it.
    const int sets = recording.sets;
    EXPECT_FALSE(SetBoundCurveFloatValue(bound, 0.75F));
    EXPECT_EQ(sets + 1, recording.sets);
    EXPECT_EQ(0.75F, GetBoundCurveFloatValue(bound));
    EXPECT_FALSE(SetBoundCurveIntValue(bound, 42));
    EXPECT_EQ(42, GetBoundCurveIntValue(bound));

    // Clips are outside data: a class ID or a custom type beyond the tables
    // binds nothing and is told once, however many curves carry it.
    GenericBinding farClass = Make("", 1, "m_Float");
    // The record is made from valid strings and then damaged by hand. That way the bind call
    // itself meets the out-of-range ID, as it would with a damaged clip.
    farClass.classID = 400;
    GenericBinding farCustom = custom;
    farCustom.customType = 30;
    // Capture starts before the loop: the message comes with the first refusal, and one that began
    // later would miss it.
    LogCapture log;
    for (int i = 0; i < 3; i++)
    {
        // Fresh per round and passed to three refused binds, so the bind type of 0 afterwards
        // covers all three.
        BoundCurve none;
        EXPECT_EQ(kBindResultNone, BindGeneric(farClass, holder.GetComponentTransform(), none));
        EXPECT_EQ(kBindResultNone, BindGeneric(farCustom, holder.GetComponentTransform(), none));
        EXPECT_EQ(kBindResultNone, BindPPtrGeneric(farCustom, holder.GetComponentTransform(), none));
        EXPECT_EQ(0, none.bindType);
    }
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("class ID 400 is beyond the binding tables")) << text;
    EXPECT_NE(std::string::npos, text.find("custom type 30 is beyond the binding tables")) << text;
    // The first and last occurrence being the same position means the message stands in the log a
    // single time, after three binds of the same record.
    EXPECT_EQ(text.find("class ID 400"), text.rfind("class ID 400")) << "once";

    // A registration past the custom table is refused, not written past it.
    const size_t registrations = GetGenericAnimationBindingCache().GetRegistrationCount();
    // 28 is the highest custom type the areas register, and 29 is already refused. An unchanged
    // count shows that the attempt left no entry behind.
    GetGenericAnimationBindingCache().RegisterIAnimationBinding(1, 29, &recording);
    EXPECT_EQ(registrations, GetGenericAnimationBindingCache().GetRegistrationCount());

    // The custom record stays valid, but a game object without the component gives it nothing to
    // act on. The curve still holds its earlier bind, so just the return value is checked.
    GameObject& bare = m_Scene.Make("Bare");
    EXPECT_EQ(kBindResultNone, BindGeneric(custom, bare.GetComponentTransform(), bound)) << "no component, no target";
}

TEST_F(GenericBindingTest, BindingsOrderTransformsFirstAndTreatBothRotationFormsAsOneValue)
{
    GenericBinding quaternion, euler, position, scale, otherPath;
    CreateTransformBinding("A", kBindTypeRotation, quaternion);
    CreateTransformBinding("A", kBindTypeEuler, euler);
    // Gives the Euler record a custom type that the quaternion record lacks, so the equality below
    // has to hold in spite of a real difference.
    euler.customType = kEulerCustomTypeBase + 4;
    CreateTransformBinding("A", kBindTypePosition, position);
    CreateTransformBinding("A", kBindTypeScale, scale);
    CreateTransformBinding("B", kBindTypeRotation, otherPath);
    EXPECT_EQ(Crc("A"), quaternion.path);
    EXPECT_EQ(4, quaternion.classID);
    EXPECT_TRUE(DoesBindingSupportConstantCurveOptimization(quaternion));

    const GenericBindingValueArrayUnique equal;
    const GenericBindingHashFunctor hash;
    EXPECT_TRUE(equal(quaternion, euler)) << "despite their custom types";
    // Records that compare equal must hash alike, or a hashed container would keep the two
    // rotation forms as separate entries.
    EXPECT_EQ(hash(quaternion), hash(euler));
    // The Euler record is hashed as a plain rotation: the path's CRC is combined by exclusive or
    // with 2 + 2 * 65536 = 131074. Its own bind type, 4, does not show in the result.
    EXPECT_EQ(size_t(Crc("A") ^ (2u + (2u << 16))), hash(euler));
    // Neither sorts before the other, so ordered containers and sorting treat the two forms as the
    // same key, in line with the equality functor.
    EXPECT_FALSE(quaternion < euler);
    EXPECT_FALSE(euler < quaternion);
    EXPECT_FALSE(equal(quaternion, position));
    EXPECT_FALSE(equal(quaternion, otherPath));

    const GenericBinding floatA = Make("A", animation_test::kAnimatedComponentClassID, "m_Float");
    const GenericBinding floatRef = Make("A", animation_test::kAnimatedComponentClassID, "m_Float", true);
    const GenericBinding active = Make("A", 1, "m_IsActive");
    // Deliberately out of order, and without the Euler record, whose place next to the quaternion
    // would be undefined because the two are equivalent.
    std::vector<GenericBinding> sorted = {floatRef, scale, floatA, active, otherPath, position, quaternion};
    std::sort(sorted.begin(), sorted.end());
    // Rotations of two paths go by path, unsigned.
    ASSERT_LT(Crc("B"), Crc("A"));
    // Transform curves sort by bind type before path: the position of A comes first, then the
    // rotations of B and A, then the scale of A. The hash of A is 0xD3D99E8B and that of B
    // 0x4AD0CF31; compared as signed numbers, A would be negative and the two rotations would
    // swap. The other classes follow, and a value curve precedes the reference curve of the same
    // field.
    const GenericBinding order[] = {position, otherPath, quaternion, scale, active, floatA, floatRef};
    ASSERT_EQ(7u, sorted.size());
    for (size_t i = 0; i < sorted.size(); i++)
        EXPECT_TRUE(equal(order[i], sorted[i])) << i;

    struct Count { int bindType, curves; };
    // Number of float curves per bind type: three for position, scale and Euler angles, four for a
    // quaternion, and one for the rest, including a custom type such as 20.
    const Count counts[] = {{0, 1}, {1, 3}, {2, 4}, {3, 3}, {4, 3}, {5, 1}, {9, 1}, {20, 1}};
    for (const Count& c : counts)
        EXPECT_EQ(c.curves, GetCurveCountForBindingType(uint32_t(c.bindType))) << c.bindType;
    EXPECT_TRUE(IsTransformType(4));
    EXPECT_TRUE(IsTransformType(224));
    EXPECT_FALSE(IsTransformType(1));
}

TEST(AnimationInPlaceAllocator, CarvesFrontToBackAndRefusesWhatDoesNotFitWithoutMovingTheCursor)
{
    // The offsets expected below hold just for a block that starts on a 64-byte boundary. With a
    // less strict base, the requests aligned to 16 and 64 could land elsewhere.
    alignas(64) uint8_t block[40];
    anivora::memory::InPlaceAllocator carver(block, sizeof(block));
    EXPECT_EQ(block, carver.Allocate(10, 4));
    // The first request leaves the cursor at 10. Rounding up to 16 and adding 8 bytes moves it to
    // 24.
    EXPECT_EQ(block + 16, carver.Allocate(8, 16)) << "rounded up to the alignment";
    const uint8_t* cursor = carver.GetCursor();
    // 24 + 17 = 41 is one byte more than the block holds. The cursor has to stay at 24, or the
    // later request for 16 bytes would fail.
    EXPECT_EQ(nullptr, carver.Allocate(17, 4)) << "past the end";
    EXPECT_EQ(cursor, carver.GetCursor());
    // A single byte would fit, but the next 64-byte boundary after 24 is at offset 64, beyond the
    // 40 bytes of the block.
    EXPECT_EQ(nullptr, carver.Allocate(1, 64)) << "alignment past the end";
    EXPECT_EQ(cursor, carver.GetCursor());
    // 24 is already a multiple of 8, and 24 + 16 = 40 uses the block up, so a request that ends
    // exactly at the end is accepted.
    EXPECT_EQ(block + 24, carver.Allocate(16, 8)) << "exactly to the end";
    carver.Deallocate(block);
    EXPECT_EQ(nullptr, carver.Allocate(1, 1)) << "giving back does nothing";
}

// --- script fields on the managed runtime

namespace
{
    class GenericBindingScriptTest : public GenericBindingTest
    {
    protected:
        // Builds a script component from code: create, reset, attach to the game object, assign
        // the script, and awaken last, once both owner and script are in place. Callers read the
        // managed instance straight after, so the steps must be finished on return.
        DozuZerorarod* AddScript(GameObject& gameObject, MonoScript& script)
        {
            // 114 is the class ID of script components, which is what makes the downcast valid.
            DozuZerorarod* component = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            component->Reset();
            GameObject::AddComponentInternal(gameObject, *component);
            component->SetScript(&script);
            component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return component;
        }
        MonoScript& Script(const char* className)
        {
            MonoScript* script = CreateMonoScriptFromScriptingType(MonoTest::TestClass(className));
            // googletest's ASSERT macros return without a value, so they do not compile in a
            // function that returns a reference; hence EXPECT here.
            EXPECT_NE(nullptr, script);
            return *script;
        }
    };
}

TEST_F(GenericBindingScriptTest, ScriptFieldsBindFromTheRuntimesLayoutAndReferencesAnswerTheirEngineClass)
{
    MonoScript& script = Script("AnimatedFields");
    GameObject& root = m_Scene.Make("Root");
    GameObject& holder = m_Scene.Make("Holder", &root);
    DozuZerorarod* component = AddScript(holder, script);
    ASSERT_NE(nullptr, component->GetInstance());
    MonoObject* instance = component->GetInstance();
    struct Case { const char* field; bool pptr; int32_t result; int bindType; };
    // A successful reference bind answers a class ID instead of a value type, so target gives 4.
    // The last row reaches the custom binding registered as {114, 24}, which is why its bind type
    // is 24 and not the one for bools.
    const Case cases[] = {
        {"speed", false, kFloatTypeID, kBindTypeFloat},
        {"flag", false, kBoolTypeID, kBindTypeBool},
        {"target", true, 4, kBindTypeObjectReference},   // a Transform reference answers the transform's class
        {"otherScript", true, kBindResultNone, 0},       // references to scripts are not animated
        {"plain", true, kBindResultNone, 0},             // no engine class behind it
        {"count", false, kBindResultNone, 0},
        {"target", false, kBindResultNone, 0},
        {"speed", true, kBindResultNone, 0},
        {"m_Enabled", false, kBoolTypeID, 24},            // the component's own flag, through the script binding
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.field << (c.pptr ? " (reference)" : ""));
        const GenericBinding binding = Make("Holder", 114, c.field, c.pptr, &script);
        BoundCurve bound;
        const int32_t result = c.pptr ? BindPPtrGeneric(binding, holder.GetComponentTransform(), bound)
                                      : BindGeneric(binding, holder.GetComponentTransform(), bound);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.bindType, bound.bindType);
        // The target is checked for successful binds alone; refused ones are covered by the result
        // and the bind type.
        if (c.result != kBindResultNone)
        {
            EXPECT_EQ(component, bound.targetObject);
        }
    }

    BoundCurve speed, flag;
    ASSERT_EQ(kFloatTypeID, BindGeneric(Make("Holder", 114, "speed", false, &script), holder.GetComponentTransform(), speed));
    ASSERT_EQ(kBoolTypeID, BindGeneric(Make("Holder", 114, "flag", false, &script), holder.GetComponentTransform(), flag));
    EXPECT_TRUE(SetBoundCurveFloatValue(speed, 2.5F));
    EXPECT_TRUE(SetBoundCurveFloatValue(flag, 1.0F));
    // Read from the managed instance by field name and not through the curve, so a wrong offset
    // cannot cancel itself out in a write and a read.
    EXPECT_EQ(2.5F, MonoTest::FieldOf<float>(instance, "speed"));
    EXPECT_EQ(true, MonoTest::FieldOf<MonoBoolean>(instance, "flag") != 0);

    // No script asset, or a script component without a managed instance: nothing.
    BoundCurve none;
    // The marker is expected to be gone afterwards, unlike with a refused game-object curve, which
    // keeps the 99. Callers cannot count on one behaviour for every kind of refusal.
    none.bindType = 99;
    EXPECT_EQ(kBindResultNone, BindGeneric(Make("Holder", 114, "speed"), holder.GetComponentTransform(), none));
    EXPECT_EQ(0, none.bindType) << "a failed script bind clears the bind type";

    // A subclass has a record of its own, its base's fields included.
    MonoScript& derivedScript = Script("AnimatedFieldsDerived");
    GameObject& other = m_Scene.Make("Other", &root);
    DozuZerorarod* derived = AddScript(other, derivedScript);
    BoundCurve extra, inherited;
    // Both curves name the derived script, so speed has to be found through the subclass's own
    // record although its base declares it.
    EXPECT_EQ(kFloatTypeID, BindGeneric(Make("Other", 114, "extra", false, &derivedScript), other.GetComponentTransform(), extra));
    EXPECT_EQ(kFloatTypeID, BindGeneric(Make("Other", 114, "speed", false, &derivedScript), other.GetComponentTransform(), inherited));
    SetBoundCurveFloatValue(inherited, -1.0F);
    EXPECT_EQ(-1.0F, MonoTest::FieldOf<float>(derived->GetInstance(), "speed"));
    EXPECT_EQ(2.5F, MonoTest::FieldOf<float>(instance, "speed")) << "the other instance keeps its value";
}

TEST_F(GenericBindingScriptTest, FieldsOfInlineStructuresBindByTheirDottedNamesAtAnyDepth)
{
    MonoScript& script = Script("AnimatedNested");
    GameObject& root = m_Scene.Make("Root");
    GameObject& holder = m_Scene.Make("Holder", &root);
    DozuZerorarod* component = AddScript(holder, script);
    ASSERT_NE(nullptr, component->GetInstance());
    struct Case { const char* field; int32_t result; float value; };
    // Names are full paths from the script class, so inner.weight fails where outer.inner.weight
    // binds. The accepted rows write values that differ from what the fields hold, since each
    // write must report a change. The final description then shows all four together, with before,
    // amount and the other two offsets still 0.
    const Case cases[] = {
        {"outer.level", kFloatTypeID, 2.5F},
        {"outer.inner.weight", kFloatTypeID, -0.75F},
        {"outer.inner.on", kBoolTypeID, 1.0F},
        {"offset.y", kFloatTypeID, 4.0F},        // an engine value type stored inline
        {"outer.skipped", kBindResultNone, 0.0F},  // an integer is not animated
        {"outer", kBindResultNone, 0.0F},
        {"nestedClass.amount", kBindResultNone, 0.0F},  // a separate object, left alone
        {"inner.weight", kBindResultNone, 0.0F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        BoundCurve bound;
        // The trace set above names the field, as a failed ASSERT ends the whole test and not just
        // this row.
        ASSERT_EQ(c.result, BindGeneric(Make("Holder", 114, c.field, false, &script), holder.GetComponentTransform(), bound));
        if (c.result != kBindResultNone)
        {
            EXPECT_EQ(component, bound.targetObject);
            EXPECT_TRUE(SetBoundCurveFloatValue(bound, c.value));
            EXPECT_EQ(c.value, GetBoundCurveFloatValue(bound));
        }
    }
    // Written exactly where the runtime keeps them, the neighbours untouched.
    EXPECT_EQ("before 0 level 2.5 weight -0.75 on True amount 0 offset 0 4 0", MonoTest::Describe("AnimatedNested", component->GetInstance()));
}

TEST_F(GenericBindingScriptTest, AReferenceStoredIntoAScriptSurvivesTheMovingCollectorAndReadsBackAsItsInstanceID)
{
    MonoScript& script = Script("AnimatedFields");
    GameObject& root = m_Scene.Make("Root");
    GameObject& holder = m_Scene.Make("Holder", &root);
    GameObject& aimed = m_Scene.Make("Aimed", &root);
    DozuZerorarod* component = AddScript(holder, script);
    BoundCurve target;
    ASSERT_EQ(4, BindPPtrGeneric(Make("Holder", 114, "target", true, &script), holder.GetComponentTransform(), target));
    // Reference curves carry instance IDs, so the store has to turn this number into a managed
    // object and the read has to turn it back.
    const int id = aimed.GetComponentTransform().GetInstanceID();
    // The transform has no wrapper yet: the store makes a young one, which
    // only the barrier tells the collector about.
    EXPECT_TRUE(SetBoundCurveIntValue(target, id));
    // The second store finds the same managed object already in the field, so no change is
    // reported and no second wrapper replaces the first.
    EXPECT_FALSE(SetBoundCurveIntValue(target, id)) << "the same wrapper again";
    // Collects generation 0 twice and then generation 1, so the wrapper gets the chance to move
    // out of the young generation before the older one is collected. If the store had not told the
    // collector about the field, the reference could be left pointing at the old place.
    for (int i = 0; i < 3; i++)
        scripting_gc_collect(i == 2 ? 1 : 0);
    EXPECT_EQ(id, GetBoundCurveIntValue(target));
    // Read again after the collections, because a pointer taken earlier might name the wrapper's
    // former address.
    MonoObject* stored = MonoTest::FieldOf<MonoObject*>(component->GetInstance(), "target");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(id, Scripting::GetInstanceIDFor(stored));
    // Instance ID 0 stands for no object: the field becomes a managed null and reads back as 0.
    // Going from an object to null counts as a change.
    EXPECT_TRUE(SetBoundCurveIntValue(target, 0));
    EXPECT_EQ(nullptr, MonoTest::FieldOf<MonoObject*>(component->GetInstance(), "target"));
    EXPECT_EQ(0, GetBoundCurveIntValue(target));
}

TEST_F(GenericBindingScriptTest, ADomainReloadDropsTheScriptRecordsAndTheNextBindRebuildsThem)
{
    MonoScript& script = Script("AnimatedFields");
    GameObject& holder = m_Scene.Make("Holder", nullptr, "AnimatedComponent");
    DozuZerorarod* component = AddScript(holder, script);
    GenericAnimationBindingCache& cache = GetGenericAnimationBindingCache();
    BoundCurve field;
    // Makes sure the component record exists before the reload; otherwise its presence afterwards
    // would say nothing about it being kept.
    ASSERT_EQ(kFloatTypeID, BindGeneric(Make("", animation_test::kAnimatedComponentClassID, "m_Float"), holder.GetComponentTransform(), field));
    BoundCurve bound;
    ASSERT_EQ(kFloatTypeID, BindGeneric(Make("", 114, "speed", false, &script), holder.GetComponentTransform(), bound));
    // Script records are keyed by the managed class of the instance, where component records are
    // keyed by class ID.
    ScriptingClassPtr klass = scripting_object_get_class(component->GetInstance());
    ASSERT_NE(nullptr, cache.GetScriptBindings(klass));
    // Classes bound by earlier tests may be counted as well, so the check at the end asks for at
    // least one and not for an exact number.
    const size_t before = cache.GetScriptBindingsCount();
    // The notification is sent to the cache directly, while the component and its instance stay in
    // use; the bind below works on the same object.
    cache.DidReloadDomain();
    EXPECT_EQ(0u, cache.GetScriptBindingsCount());
    EXPECT_EQ(nullptr, cache.GetScriptBindings(klass));
    EXPECT_NE(nullptr, cache.GetComponentBindings(animation_test::kAnimatedComponentClassID)) << "component records stay";
    BoundCurve again;
    ASSERT_EQ(kFloatTypeID, BindGeneric(Make("", 114, "speed", false, &script), holder.GetComponentTransform(), again));
    // The rebuilt record has to lead to the same field of the same instance. The count of 1 then
    // shows that just the class bound again came back.
    EXPECT_EQ(bound.valueAddress, again.valueAddress);
    EXPECT_EQ(1u, cache.GetScriptBindingsCount());
    EXPECT_LE(1u, before);
}

TEST_F(GenericBindingTest, ABaseClassBindingNeverAppliesOneDerivedClassesFieldOffsetsToAnother)
{
    // A curve on the behaviour base class finds each game object's first
    // behaviour: two siblings keep the field at different offsets.
    using animation_test::FirstSibling;
    using animation_test::SecondSibling;
    // Registration is process-wide, so a repeated run of the test must not register the two
    // classes again.
    if (Object::ClassIDToRTTI(animation_test::kFirstSiblingClassID) == nullptr)
    {
        FirstSibling::RegisterClass();
        SecondSibling::RegisterClass();
        // Runs after both registrations, so that the inheritance data includes the new classes.
        // The binds below look for the behaviour base class and depend on the siblings being
        // recognised as derived from it.
        Object::IsDerivedFromImpl::Init();
    }
    GameObject& first = m_Scene.Make("First", nullptr, "FirstSibling");
    GameObject& second = m_Scene.Make("Second", nullptr, "SecondSibling");
    // One record, carrying the base class ID, serves both objects. With no custom type it goes
    // through the field offsets, and these have to come from the component found and not from the
    // class the record names.
    const GenericBinding value = Make("", Behaviour::GetClassIDStatic(), "m_Value");
    ASSERT_EQ(0, value.customType);
    BoundCurve onFirst, onSecond;
    ASSERT_EQ(kFloatTypeID, BindGeneric(value, first.GetComponentTransform(), onFirst));
    // Bound second on purpose: offsets kept under the base class after the first bind would give
    // an address that is wrong for this sibling.
    ASSERT_EQ(kFloatTypeID, BindGeneric(value, second.GetComponentTransform(), onSecond));
    EXPECT_EQ(&first.QueryComponent<FirstSibling>()->m_Value, onFirst.valueAddress);
    EXPECT_EQ(&second.QueryComponent<SecondSibling>()->m_Value, onSecond.valueAddress);
    SetBoundCurveFloatValue(onSecond, 4.0F);
    EXPECT_EQ(4.0F, second.QueryComponent<SecondSibling>()->m_Value);
}

TEST_F(GenericBindingTest, ToolConversionsFindTheAnimatedObjectAndAskTheCustomBindingForItsPropertyPath)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& holder = m_Scene.Make("Holder", &root, "AnimatedComponent");
    GenericAnimationBindingCache& cache = GetGenericAnimationBindingCache();
    EditorCurveBinding editor;
    editor.path = "Holder";
    editor.attribute = "m_Float";
    struct Case { int classID; Object* expected; };
    // Class 1 answers the game object itself, 4 its transform, and other classes the matching
    // component, or null when the object has none. The attribute stays m_Float throughout, even
    // for classes without such a field, so path and class alone decide the outcome.
    const Case cases[] = {{1, &holder}, {animation_test::kAnimatedComponentClassID, holder.QueryComponentImplementation(animation_test::kAnimatedComponentClassID)},
                          {4, &holder.GetComponentTransform()}, {108, nullptr}, {114, nullptr}};
    for (const Case& c : cases)
    {
        editor.classID = c.classID;
        EXPECT_EQ(c.expected, GenericAnimationBindingCache::FindAnimatedObject(root, editor)) << c.classID;
    }
    // The class ID left by the loop does not matter here, since the path already fails to name a
    // child of the root.
    editor.path = "Missing";
    EXPECT_EQ(nullptr, GenericAnimationBindingCache::FindAnimatedObject(root, editor));

    // A plain field has no custom binding to ask; the recording one answers "".
    editor.path = "Holder";
    editor.classID = animation_test::kAnimatedComponentClassID;
    EXPECT_EQ("", cache.CurveAttributeToSerializedPath(root, editor));
    editor.attribute = "rec.glow";
    // Registered before the question is asked, so the empty answer comes from the recording
    // binding and not from the lack of one.
    Recording();
    EXPECT_EQ("", cache.CurveAttributeToSerializedPath(root, editor));
    // The opposite direction starts from the component itself, so it needs neither root nor path.
    // An empty string is again the answer for a plain field.
    EXPECT_EQ("", cache.SerializedPropertyPathToCurveAttribute(*holder.QueryComponentImplementation(animation_test::kAnimatedComponentClassID), "m_Float"));
}
