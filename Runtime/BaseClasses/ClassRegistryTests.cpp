/*
 * Checks the process-wide class registry against a hand-written table of the player's classes. The
 * table is compared in both directions with what is registered, and its base links are walked to
 * work out the expected derivation answers independently of the registry's own table. The
 * remaining tests cover IDs and names that no class holds, lists of derived classes, registering
 * the same ID twice and casts that depend on the class. The registry must be filled before the
 * first test runs, and it is shared by the tests, so some of them allow for classes or flags that
 * an earlier test has changed.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <algorithm>
#include <set>
#include <string>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/PPtr.h"

namespace
{
    // One row of the table below. The rows refer to each other by ID, so following baseID from row
    // to row gives the whole chain up to Object.
    struct ExpectedClass
    {
        const char* name;
        ClassIDType classID;
        // -1 marks the root, which only the Object row uses. No row has the ID -1, so a walk over
        // the bases ends there.
        ClassIDType baseID;
        bool isAbstract;
        bool isSealed;
    };

    // The player's classes as the file format and the engine know them.
    const ExpectedClass kExpectedClasses[] = {
// name, class ID, base class ID (-1 none), abstract, sealed
    {"Object", 0, -1, true, false},
    {"GameObject", 1, 18, false, false},
    {"Component", 2, 18, false, false},
    {"LevelGameManager", 3, 9, true, false},
    {"Transform", 4, 2, false, false},
    {"TimeManager", 5, 6, false, false},
    {"GlobalGameManager", 6, 9, true, false},
    {"Behaviour", 8, 2, true, false},
    {"GameManager", 9, 0, true, false},
    {"AudioManager", 11, 6, false, false},
    {"ParticleAnimator", 12, 2, false, false},
    {"InputManager", 13, 6, false, false},
    {"EllipsoidParticleEmitter", 15, 88, false, false},
    {"EditorExtension", 18, 0, false, false},
    {"Physics2DSettings", 19, 6, false, false},
    {"Camera", 20, 8, false, true},
    {"Material", 21, 130, false, false},
    {"MeshRenderer", 23, 25, false, true},
    {"Renderer", 25, 2, true, false},
    {"ParticleRenderer", 26, 25, false, false},
    {"Texture", 27, 130, true, false},
    {"Texture2D", 28, 27, false, false},
    {"SceneSettings", 29, 3, false, false},
    {"GraphicsSettings", 30, 6, false, false},
    {"MeshFilter", 33, 2, false, false},
    {"OcclusionPortal", 41, 2, false, false},
    {"Mesh", 43, 130, false, false},
    {"Skybox", 45, 8, false, false},
    {"QualitySettings", 47, 6, false, false},
    {"Shader", 48, 49, false, false},
    {"TextAsset", 49, 130, false, false},
    {"Rigidbody2D", 50, 2, false, true},
    {"Collider2D", 53, 8, true, false},
    {"Rigidbody", 54, 2, false, true},
    {"PhysicsManager", 55, 6, false, false},
    {"Collider", 56, 2, true, false},
    {"Joint", 57, 2, true, false},
    {"CircleCollider2D", 58, 53, false, true},
    {"HingeJoint", 59, 57, false, true},
    {"PolygonCollider2D", 60, 53, false, true},
    {"BoxCollider2D", 61, 53, false, true},
    {"PhysicsMaterial2D", 62, 130, false, false},
    {"MeshCollider", 64, 56, false, true},
    {"BoxCollider", 65, 56, false, true},
    {"EdgeCollider2D", 68, 53, false, true},
    {"ComputeShader", 72, 130, false, false},
    {"AnimationClip", 74, 207, false, false},
    {"ConstantForce", 75, 8, false, false},
    {"WorldParticleCollider", 76, 2, false, false},
    {"TagManager", 78, 6, false, false},
    {"AudioListener", 81, 180, false, false},
    {"AudioSource", 82, 180, false, false},
    {"AudioClip", 83, 271, false, false},
    {"RenderTexture", 84, 27, false, false},
    {"MeshParticleEmitter", 87, 88, false, false},
    {"ParticleEmitter", 88, 2, true, false},
    {"Cubemap", 89, 28, false, false},
    {"Avatar", 90, 130, false, false},
    {"AnimatorController", 91, 93, false, false},
    {"GUILayer", 92, 8, false, false},
    {"RuntimeAnimatorController", 93, 130, true, false},
    {"ScriptMapper", 94, 6, false, false},
    {"Animator", 95, 320, false, false},
    {"TrailRenderer", 96, 25, false, false},
    {"DelayedCallManager", 98, 6, false, false},
    {"TextMesh", 102, 2, false, false},
    {"RenderSettings", 104, 3, false, false},
    {"Light", 108, 8, false, true},
    {"CGProgram", 109, 49, false, false},
    {"Animation", 111, 8, false, true},
    {"DozuZerorarod", 114, 8, false, true},
    {"MonoScript", 115, 49, false, false},
    {"MonoManager", 116, 6, false, false},
    {"Texture3D", 117, 27, false, false},
    {"Projector", 119, 8, false, false},
    {"LineRenderer", 120, 25, false, false},
    {"Flare", 121, 130, false, false},
    {"Halo", 122, 8, false, false},
    {"LensFlare", 123, 8, false, false},
    {"FlareLayer", 124, 8, false, false},
    {"HaloLayer", 125, 8, false, false},
    {"NavMeshAreas", 126, 6, false, false},
    {"Font", 128, 130, false, false},
    {"PlayerSettings", 129, 6, false, false},
    {"NamedObject", 130, 18, true, false},
    {"GUITexture", 131, 133, false, false},
    {"GUIText", 132, 133, false, false},
    {"GUIElement", 133, 8, true, false},
    {"PhysicMaterial", 134, 130, false, false},
    {"SphereCollider", 135, 56, false, true},
    {"CapsuleCollider", 136, 56, false, true},
    {"SkinnedMeshRenderer", 137, 25, false, false},
    {"FixedJoint", 138, 57, false, true},
    {"BuildSettings", 141, 6, false, false},
    {"AssetBundle", 142, 130, false, false},
    {"CharacterController", 143, 56, false, true},
    {"CharacterJoint", 144, 57, false, true},
    {"SpringJoint", 145, 57, false, true},
    {"WheelCollider", 146, 56, false, true},
    {"ResourceManager", 147, 6, false, false},
    {"NetworkView", 148, 8, false, false},
    {"NetworkManager", 149, 6, false, false},
    {"PreloadData", 150, 130, false, false},
    {"ConfigurableJoint", 153, 57, false, true},
    {"TerrainCollider", 154, 56, false, false},
    {"MasterServerInterface", 155, 6, false, false},
    {"TerrainData", 156, 130, false, false},
    {"LightmapSettings", 157, 3, false, false},
    {"AudioReverbFilter", 164, 181, false, false},
    {"AudioHighPassFilter", 165, 181, false, false},
    {"AudioChorusFilter", 166, 181, false, false},
    {"AudioReverbZone", 167, 8, false, false},
    {"AudioEchoFilter", 168, 181, false, false},
    {"AudioLowPassFilter", 169, 181, false, false},
    {"AudioDistortionFilter", 170, 181, false, false},
    {"SparseTexture", 171, 27, false, false},
    {"AudioBehaviour", 180, 8, true, false},
    {"AudioFilter", 181, 8, true, false},
    {"WindZone", 182, 8, false, false},
    {"Cloth", 183, 8, false, true},
    {"SubstanceArchive", 184, 130, false, false},
    {"ProceduralMaterial", 185, 21, false, false},
    {"ProceduralTexture", 186, 27, false, false},
    {"Texture2DArray", 187, 27, false, false},
    {"OffMeshLink", 191, 8, false, false},
    {"OcclusionArea", 192, 2, false, false},
    {"Tree", 193, 2, false, true},
    {"NavMeshAgent", 195, 8, false, false},
    {"NavMeshSettings", 196, 3, false, false},
    {"ParticleSystem", 198, 2, false, true},
    {"ParticleSystemRenderer", 199, 25, false, true},
    {"ShaderVariantCollection", 200, 130, false, false},
    {"LODGroup", 205, 2, false, false},
    {"Motion", 207, 130, true, false},
    {"NavMeshObstacle", 208, 8, false, false},
    {"SpriteRenderer", 212, 25, false, true},
    {"Sprite", 213, 130, false, false},
    {"ReflectionProbe", 215, 8, false, true},
    {"Terrain", 218, 8, false, false},
    {"LightProbeGroup", 220, 8, false, false},
    {"AnimatorOverrideController", 221, 93, false, false},
    {"CanvasRenderer", 222, 2, false, true},
    {"Canvas", 223, 8, false, true},
    {"RectTransform", 224, 4, false, true},
    {"CanvasGroup", 225, 8, false, true},
    {"BillboardAsset", 226, 130, false, true},
    {"BillboardRenderer", 227, 25, false, true},
    {"SpeedTreeWindAsset", 228, 130, false, false},
    {"AnchoredJoint2D", 229, 230, true, false},
    {"Joint2D", 230, 8, true, false},
    {"SpringJoint2D", 231, 229, false, true},
    {"DistanceJoint2D", 232, 229, false, true},
    {"HingeJoint2D", 233, 229, false, true},
    {"SliderJoint2D", 234, 229, false, true},
    {"WheelJoint2D", 235, 229, false, true},
    {"BaseVideoTexture", 237, 27, true, false},
    {"NavMeshData", 238, 130, false, false},
    {"AudioMixer", 240, 130, false, false},
    {"PhysicsUpdateBehaviour2D", 246, 8, true, false},
    {"ConstantForce2D", 247, 246, false, true},
    {"Effector2D", 248, 8, true, false},
    {"AreaEffector2D", 249, 248, false, true},
    {"PointEffector2D", 250, 248, false, true},
    {"PlatformEffector2D", 251, 248, false, true},
    {"SurfaceEffector2D", 252, 248, false, true},
    {"BuoyancyEffector2D", 253, 248, false, true},
    {"RelativeJoint2D", 254, 230, false, true},
    {"FixedJoint2D", 255, 229, false, true},
    {"FrictionJoint2D", 256, 229, false, true},
    {"TargetJoint2D", 257, 230, false, true},
    {"LightProbes", 258, 130, false, false},
    {"LightProbeProxyVolume", 259, 8, false, true},
    {"SampleClip", 271, 130, false, false},
    {"AudioMixerSnapshot", 272, 130, false, false},
    {"AudioMixerGroup", 273, 130, false, false},
    {"AssetBundleManifest", 290, 130, false, false},
    {"RuntimeInitializeOnLoadManager", 300, 6, false, false},
    {"DirectorPlayer", 320, 8, true, false},
    };
    // Taken from the array, so it follows added or removed rows by itself. The first test compares
    // it with a literal 178, so a change to the table has to be made in both places.
    const size_t kExpectedClassCount = sizeof(kExpectedClasses) / sizeof(kExpectedClasses[0]);

    // The test classes of this executable take the IDs 309 to 319 and 321 to 326.
    bool IsTestClass(ClassIDType id) { return (id >= 309 && id < 320) || (id > 320 && id < 350); }

    // Linear search by ID. An ID without a row gives null, and that includes the -1 above Object,
    // which is what ends the loop in ExpectedDerives.
    const ExpectedClass* FindExpected(ClassIDType id)
    {
        for (const ExpectedClass& c : kExpectedClasses)
            if (c.classID == id)
                return &c;
        return nullptr;
    }

    // Derivation by walking the expected bases.
    bool ExpectedDerives(ClassIDType derived, ClassIDType base)
    {
        // The walk starts at the class itself, so a class counts as derived from itself. Camera
        // against Component goes 20, 8, 2 and answers true at the third step; Camera against
        // Transform goes 20, 8, 2, 18, 0, then -1 finds no row and the answer is false. The base
        // links must not form a circle, or the loop would not end.
        for (const ExpectedClass* c = FindExpected(derived); c != nullptr; c = FindExpected(c->baseID))
            if (c->classID == base)
                return true;
        return false;
    }
}

TEST(ClassRegistry, HoldsEveryClassOfThePlayerWithItsNameBaseAndFlags)
{
    // Guards against a row lost or added by accident. The later checks take their expectations
    // from the table, so they could not notice a class missing from both the table and the
    // registry.
    ASSERT_EQ(178u, kExpectedClassCount);
    dynamic_array<ClassIDType> registered(kMemTempAlloc);
    Object::GetAllRegisteredClassIDs(registered);
    // Test classes are filtered out, because they are registered in the same process but have no
    // row. ID 320 falls between the two test ranges and is kept, since DirectorPlayer holds it.
    std::set<ClassIDType> engineClasses;
    for (ClassIDType id : registered)
        if (!IsTestClass(id))
            engineClasses.insert(id);
    // Catches an engine class that is registered but has no row. The loop below covers the other
    // direction, a row that is not registered, so together the two sides must hold the same
    // classes.
    EXPECT_EQ(kExpectedClassCount, engineClasses.size());

    for (const ExpectedClass& c : kExpectedClasses)
    {
        // Adds the class name to a failure message inside the loop, which would otherwise not tell
        // which row failed.
        SCOPED_TRACE(c.name);
        const RTTI* rtti = Object::ClassIDToRTTI(c.classID);
        // ASSERT rather than EXPECT, because the checks below read through the pointer.
        ASSERT_NE(nullptr, rtti);
        EXPECT_STREQ(c.name, Object::ClassIDToString(c.classID));
        // Name and ID must lead to each other, so two classes sharing one name would fail here for
        // at least one of them.
        EXPECT_EQ(c.classID, Object::StringToClassID(c.name));
        // The root reports 0, its own ID, as its super class and not the -1 of its row. -1 is the
        // answer for an unregistered ID, as DerivationEdgeCases checks. Object therefore expects
        // 0, and Camera expects 8.
        EXPECT_EQ(c.baseID < 0 ? 0 : c.baseID, Object::GetSuperClassID(c.classID));
        // Since the super class ID of the root is 0, just as it is for a direct child such as
        // GameManager, the null base pointer is what tells the two apart.
        EXPECT_EQ(c.baseID < 0, rtti->base == nullptr);
        EXPECT_EQ(c.isAbstract, rtti->isAbstract);
        EXPECT_EQ(c.isSealed, Object::IsClassIDSealed(c.classID));
        // The network view marks itself deprecated when its class starts,
        // which an earlier test of the process may have done.
        if (std::strcmp(c.name, "NetworkView") != 0)
        {
            EXPECT_FALSE(Object::IsClassIDDeprecated(c.classID));
        }
        // Strictly less: the maximum is an exclusive bound, so it has to be at least 321 for
        // DirectorPlayer with ID 320 to pass.
        EXPECT_LT(c.classID, Object::GetMaxClassID());
        // Abstract classes are never produced.
        if (c.isAbstract)
        {
            EXPECT_EQ(nullptr, Object::Produce(c.classID, 0, kMemBaseObject, kCreateObjectDefault));
        }
    }
}

// Compares 178 times 178, that is 31684 pairs, including each class with itself, where true is
// expected. ASSERT stops at the first mismatch, since one wrong base could otherwise report a
// failure for a great many pairs.
TEST(ClassRegistry, DerivationAnswersMatchTheBaseChainsForEveryPair)
{
    for (const ExpectedClass& derived : kExpectedClasses)
        for (const ExpectedClass& base : kExpectedClasses)
            ASSERT_EQ(ExpectedDerives(derived.classID, base.classID), Object::IsDerivedFromClassID(derived.classID, base.classID))
                << derived.name << " from " << base.name;
}

TEST(ClassRegistry, DerivationEdgeCases)
{
    // The text says what a row stands for and is printed when the row fails.
    struct Case { ClassIDType derived; ClassIDType base; bool expected; const char* what; };
    // Covers both sides of the query with IDs that no class holds: 7 is a gap inside the table,
    // 327 and above lie past its end, and -1 lies before its start. The row with 7 twice matters
    // because a registered class does derive from itself, so a plain comparison of the two IDs
    // would give the wrong answer here.
    const Case cases[] = {
        {114, 8, true, "script component is a Behaviour"},
        {8, 114, false, "not the other way"},
        {224, 4, true, "RectTransform is a Transform"},
        {7, 0, false, "unregistered class derives from nothing"},
        {0, 7, false, "nothing derives from an unregistered class"},
        {7, 7, false, "not even from itself"},
        {0xFFFF, 0, false, "class ID from a file beyond the table"},
        {0, 0xFFFF, false, "base beyond the table"},
        {-1, 0, false, "negative"},
        {327, 0, false, "first ID past the table"},
        {338, 0, false, "well past the table"},
        {kTestLeafID, kTestBaseID, true, "test classes registered at start-up"},
        {kTestLeafID, 18, true, "through the built base"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Object::IsDerivedFromClassID(c.derived, c.base)) << c.what;

    // The highest slot of the table that no class holds: test classes of this
    // program may be registered there by the tests that ran before.
    ClassIDType lastFree = 326;
    // Goes down from the last slot until it meets a free one. With 326 and 325 taken and 324 free,
    // it stops at 324. The check against 0 keeps the search from going below the table.
    while (lastFree > 0 && Object::IsClassIDRegistered(lastFree))
        lastFree--;
    // Each query has to cope with a gap, a free slot near the end, the first ID past the end, two
    // far larger IDs and a negative one. An answer read from beyond the table could be anything,
    // so the expected values are fixed.
    for (ClassIDType unknown : {7, lastFree, 327, 0xFFFF, -1, 100000})
    {
        // -1 and not 0, because 0 is a valid answer that names Object.
        EXPECT_EQ(-1, Object::GetSuperClassID(unknown)) << unknown;
        EXPECT_FALSE(Object::IsClassIDSealed(unknown)) << unknown;
        EXPECT_FALSE(Object::IsClassIDDeprecated(unknown)) << unknown;
        EXPECT_EQ(nullptr, Object::ClassIDToRTTI(unknown));
        // The name must be a real string even for an unknown ID: EXPECT_STREQ treats a null
        // pointer as different from any string, so returning null would fail.
        EXPECT_STREQ("", Object::ClassIDToString(unknown));
    }
}

TEST(ClassRegistry, NamesAndDerivedClassLists)
{
    // The plain lookup respects case, so the lower-case spelling finds nothing, while the lookup
    // on the next line accepts it. A miss is -1, since 0 would mean Object.
    EXPECT_EQ(-1, Object::StringToClassID("gameobject"));
    EXPECT_EQ(1, Object::StringToClassIDCaseInsensitive("gameobject"));
    EXPECT_EQ(224, Object::StringToClassIDCaseInsensitive("RECTTRANSFORM"));
    EXPECT_EQ(-1, Object::StringToClassIDCaseInsensitive("NoSuchClass"));
    // The same miss has to come out when the name is passed as a std::string.
    EXPECT_EQ(-1, Object::StringToClassID(std::string("NoSuchClass")));

    dynamic_array<ClassIDType> colliders(kMemTempAlloc);
    // With true as the last argument, abstract classes are left out, so Collider itself (56) is
    // missing from the result.
    Object::FindAllDerivedClasses(56, colliders, true);
    // These are the seven rows of the table with base 56. The vectors are compared element by
    // element, so the ascending order is part of what is expected.
    EXPECT_EQ((std::vector<ClassIDType>{64, 65, 135, 136, 143, 146, 154}), std::vector<ClassIDType>(colliders.begin(), colliders.end()));
    dynamic_array<ClassIDType> withAbstract(kMemTempAlloc);
    // With false, abstract classes stay in. The list then begins with the class that was asked
    // about, and its size is the seven colliders plus Collider, so 8.
    Object::FindAllDerivedClasses(56, withAbstract, false);
    EXPECT_EQ(56, withAbstract[0]);
    EXPECT_EQ(8u, withAbstract.size());
}

TEST(ClassRegistry, RegisteringAClassRegistersItsBaseFirst)
{
    // The test environment handed the classes over in ascending ID; the leaf
    // was registered directly here before anything else would have been.
    EXPECT_NE(nullptr, Object::ClassIDToRTTI(kTestDerivedID));
    // The leaf must point to its direct base and not to one further up the chain, which shows that
    // the base's record was there to link to.
    EXPECT_EQ(kTestDerivedID, Object::GetSuperClassID(kTestLeafID));
    EXPECT_TRUE(Object::IsClassIDSealed(kTestLeafID));
}

TEST(ClassRegistry, SecondRegistrationOfAClassIDIsReportedAndTheLaterFunctionsWin)
{
    // Has to exist before the call below, so that the message is logged while the capture is
    // active.
    ConsoleCapture console;
    // Passes the class's own register function again, because the later functions replace the
    // stored ones for the rest of the process. Another function here would stay in the callback
    // table for the tests that follow.
    RegisterInitializeClassCallback(kTestAbstractID, &TestAbstractObject::RegisterClass, nullptr, nullptr, nullptr);
    EXPECT_TRUE(console.Contains("ClassID: 312 is already registered. ClassID's have to be unique")) << console.Text();
    // A second record for a registered ID is ignored silently.
    RTTI other = {};
    // The record is a local variable, so the test relies on the registry not keeping its address,
    // which would dangle once the test returns.
    Object::RegisterClass(kTestAbstractID, &other, nullptr, "Impostor", 4, nullptr, false, false);
    // Both directions are checked: the ID keeps its first name, and the rejected name has not
    // entered the name lookup.
    EXPECT_STREQ("TestAbstractObject", Object::ClassIDToString(kTestAbstractID));
    EXPECT_EQ(-1, Object::StringToClassID("Impostor"));
}

TEST(ClassRegistry, DynamicPPtrCastChecksTheCachedClass)
{
    Object* base = NewTestObject<TestBaseObject>();
    Object* leaf = NewTestObject<TestLeafObject>();
    // The object's real class decides, not the static type: both pointers are Object*, yet the
    // base object is no TestDerivedObject and gives null, while the leaf on the next line passes.
    EXPECT_EQ(nullptr, dynamic_pptr_cast<TestDerivedObject*>(base));
    EXPECT_EQ(leaf, dynamic_pptr_cast<TestDerivedObject*>(leaf));
    EXPECT_EQ(leaf, dynamic_pptr_cast<EditorExtension*>(leaf));
    // The static_cast gives the null pointer a type from which the template can be chosen. A null
    // object must come back as null without its class being read.
    EXPECT_EQ(nullptr, dynamic_pptr_cast<TestDerivedObject*>(static_cast<Object*>(nullptr)));
    // Starts from an instance ID instead of a pointer, so the object has to be found by that ID
    // before its class can be checked.
    EXPECT_EQ(leaf, dynamic_pptr_cast<TestLeafObject*>(PPtr<Object>(leaf->GetInstanceID())));
    DestroySingleObject(base);
    DestroySingleObject(leaf);
}
