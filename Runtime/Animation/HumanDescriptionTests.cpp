// The human description between the native and the scripts' layouts, on the
// real managed runtime: a round trip of every field (and the root-motion
// name the scripts do not carry), null arrays, and the 32-bit
// use-default-values flag read as the Parts' rule.
#include <gtest/gtest.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>
#include "Runtime/Animation/HumanDescription.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"

namespace
{
    // Gives each test a running managed runtime and the animation module's script classes.
    class HumanDescriptionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Called for its effect of bringing the runtime up, which has to come before the class
            // table is fetched.
            MonoTest::Manager();
            m_Classes = GetAnimationScriptingClassesPtr();
            // A fatal failure in SetUp keeps the test body from running, so the tests can use
            // these pointers without checking them again.
            ASSERT_NE(nullptr, m_Classes);
            ASSERT_NE(nullptr, m_Classes->humanDescription);
            ASSERT_NE(nullptr, m_Classes->humanBone);
            ASSERT_NE(nullptr, m_Classes->skeletonBone);
        }
        // A boxed managed description: its storage is what the conversions take.
        MonoObject* NewDescription() { return mono_object_new(mono_domain_get(), m_Classes->humanDescription); }
        const AnimationScriptingClasses* m_Classes = nullptr;
    };

    // Gives nearly every field a value other than its default, so a dropped field shows up in the
    // comparison. The second bone and the second skeleton entry keep the defaults for their limits
    // and pose, which puts both states of each flag into one round trip.
    HumanDescription Sample()
    {
        HumanDescription d;
        HumanBone hips("Hips");
        hips.boneName = "pelvis";
        hips.limit.min = Vector3f(-10.0F, -20.0F, -30.0F);
        hips.limit.max = Vector3f(10.0F, 20.0F, 30.0F);
        hips.limit.value = Vector3f(1.0F, 2.0F, 3.0F);
        hips.limit.length = 0.25F;
        hips.limit.modified = true;
        HumanBone head("Head");
        head.boneName = "head \xC3\xA9";  // UTF-8 survives the script string
        d.human = {hips, head};
        SkeletonBone root;
        root.name = "Root";
        root.position = Vector3f(0.0F, 0.1F, 0.2F);
        // A unit quaternion: 0.36 + 0.64 = 1.
        root.rotation = Quaternionf(0.0F, 0.6F, 0.0F, 0.8F);
        root.scale = Vector3f(2.0F, 2.0F, 2.0F);
        root.transformModified = true;
        SkeletonBone pelvis;
        pelvis.name = "pelvis";
        d.skeleton = {root, pelvis};
        d.armTwist = 0.1F;
        d.foreArmTwist = 0.2F;
        d.upperLegTwist = 0.3F;
        d.legTwist = 0.4F;
        d.armStretch = 0.5F;
        d.legStretch = 0.6F;
        d.feetSpacing = 0.7F;
        d.hasTranslationDoF = true;
        d.rootMotionBoneName = "Mover";
        return d;
    }
}

TEST_F(HumanDescriptionTest, EveryFieldButTheRootMotionNameSurvivesTheScriptLayout)
{
    const HumanDescription in = Sample();
    MonoObject* managed = NewDescription();
    // Unboxing yields the address just past the object header, which is the storage the
    // conversions expect.
    ASSERT_TRUE(HumanDescriptionToMono(in, mono_object_unbox(managed)));
    // A collection between the two halves: the arrays and strings were
    // stored where the collector sees them.
    mono_gc_collect(mono_gc_max_generation());

    HumanDescription out;
    // Filled in beforehand, so that an overwrite by the conversion would be noticed.
    out.rootMotionBoneName = "Kept";
    ASSERT_TRUE(HumanDescriptionFromMono(mono_object_unbox(managed), out));
    EXPECT_EQ("Kept", out.rootMotionBoneName) << "the script layout has no root-motion name";
    ASSERT_EQ(2u, out.human.size());
    for (size_t i = 0; i < 2; i++)
    {
        const HumanBone& a = in.human[i];
        const HumanBone& b = out.human[i];
        // Comparisons are exact, floats included, because the conversions copy values without any
        // arithmetic.
        EXPECT_EQ(a.boneName, b.boneName);
        EXPECT_EQ(a.humanName, b.humanName);
        EXPECT_EQ(a.limit.min, b.limit.min);
        EXPECT_EQ(a.limit.max, b.limit.max);
        EXPECT_EQ(a.limit.value, b.limit.value);
        EXPECT_EQ(a.limit.length, b.limit.length);
        EXPECT_EQ(a.limit.modified, b.limit.modified);
    }
    ASSERT_EQ(2u, out.skeleton.size());
    for (size_t i = 0; i < 2; i++)
    {
        const SkeletonBone& a = in.skeleton[i];
        const SkeletonBone& b = out.skeleton[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.rotation.x, b.rotation.x);
        EXPECT_EQ(a.rotation.y, b.rotation.y);
        EXPECT_EQ(a.rotation.z, b.rotation.z);
        EXPECT_EQ(a.rotation.w, b.rotation.w);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.transformModified, b.transformModified);
    }
    EXPECT_EQ(0.1F, out.armTwist);
    EXPECT_EQ(0.2F, out.foreArmTwist);
    EXPECT_EQ(0.3F, out.upperLegTwist);
    EXPECT_EQ(0.4F, out.legTwist);
    EXPECT_EQ(0.5F, out.armStretch);
    EXPECT_EQ(0.6F, out.legStretch);
    EXPECT_EQ(0.7F, out.feetSpacing);
    EXPECT_TRUE(out.hasTranslationDoF);
}

TEST_F(HumanDescriptionTest, NullArraysGiveEmptyLists)
{
    // A new managed object is zeroed, so its flag and tuning values are zero as well.
    MonoObject* managed = NewDescription();  // both arrays null
    // Starts from a filled description, so the empty lists and zeros checked below can only come
    // from the conversion: armTwist, for one, has to go from 0.1 to 0.
    HumanDescription out = Sample();
    ASSERT_TRUE(HumanDescriptionFromMono(mono_object_unbox(managed), out));
    EXPECT_TRUE(out.human.empty());
    EXPECT_TRUE(out.skeleton.empty());
    EXPECT_FALSE(out.hasTranslationDoF);
    EXPECT_EQ(0.0F, out.armTwist);
}

// Writes the flag directly into the managed array element, because the native side can only
// produce 0 or 1 and the other values matter too.
TEST_F(HumanDescriptionTest, OnlyAUseDefaultValuesOfOneKeepsTheDefaultLimits)
{
    HumanDescription in;
    in.human.assign(1, HumanBone("Spine"));
    MonoObject* managed = NewDescription();
    ASSERT_TRUE(HumanDescriptionToMono(in, mono_object_unbox(managed)));
    MonoArray* human = MonoTest::FieldOf<MonoArray*>(managed, "human");
    ASSERT_NE(nullptr, human);
    MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(human));
    // Address of element 0 inside the array, not of a copy, so a write through it changes what the
    // next conversion reads.
    char* element = mono_array_addr_with_size(human, mono_array_element_size(arrayClass), 0);
    MonoClassField* limitField = mono_class_get_field_from_name(m_Classes->humanBone, "limit");
    MonoClass* limitClass = mono_class_from_mono_type(mono_field_get_type(limitField));
    MonoClassField* flagField = mono_class_get_field_from_name(limitClass, "m_UseDefaultValues");
    ASSERT_NE(nullptr, flagField);
    // Each of the two field offsets counts an object header, so the header is subtracted twice:
    // once for the limit within the bone, once for the flag within the limit.
    int32_t* flag = reinterpret_cast<int32_t*>(element + mono_field_get_offset(limitField) - sizeof(MonoObject) +
                                               mono_field_get_offset(flagField) - sizeof(MonoObject));
    // Checks the outgoing direction before the loop below overwrites the flag.
    EXPECT_EQ(1, *flag) << "a limit not modified goes out as use-default-values 1";

    struct Case { int32_t flag; bool modified; };
    // Values other than 0 and 1 are included to tell the "exactly 1" rule from a plain zero test:
    // 2 must read as modified, although it is nonzero just like 1.
    const Case cases[] = {{1, false}, {0, true}, {2, true}, {-1, true}};
    for (const Case& c : cases)
    {
        *flag = c.flag;
        HumanDescription out;
        ASSERT_TRUE(HumanDescriptionFromMono(mono_object_unbox(managed), out));
        ASSERT_EQ(1u, out.human.size());
        EXPECT_EQ(c.modified, out.human[0].limit.modified) << c.flag;
        // The name has to come through whatever the flag holds.
        EXPECT_EQ("Spine", out.human[0].humanName);
        EXPECT_EQ("", out.human[0].boneName);
    }
}
