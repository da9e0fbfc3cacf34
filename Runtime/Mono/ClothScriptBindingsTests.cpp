// The cloth's script API on the real runtime, driven from the C# of
// ClothScripts.cs on a cloth made from a 10 x 10 grid on a skinned mesh
// renderer in the simulating kit: every plain property through its engine
// setter (clamps and their texts included) and back, the obsolete
// self-collision pair that does nothing even on a destroyed cloth, the
// vertex and normal snapshots, the coefficient block in and out with its
// length check, the capsule and sphere-pair lists with destroyed and null
// elements, and the fade and motion calls.
#include <gtest/gtest.h>
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/LogCapture.h"

using Korvi::Cloth;
using Korvi::ClothConstrainCoefficients;

namespace
{
    // Particles along each side of the test cloth, so 100 in all. Several expectations spell that
    // out as literals, such as the text "100:" and the wrong counts 99 and 101, and have to change
    // together with this number.
    const int kGrid = 10;

    // Each test makes a native cloth, hands its script object to a method of ClothScripts through
    // Call, and compares the returned text with what the native getters hold. Game objects are
    // tracked by the base fixture in m_Objects, while the meshes made by Grid are tracked here in
    // m_Meshes.
    class ClothScriptBindingsTest : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            // The managed runtime comes first, so it is there before any object of the test can
            // need a script object.
            MonoTest::Manager();
            PhysicsTest::SetUp();
            // The playing flag is global to the process. Its old value is kept so that TearDown
            // can put it back for tests that run later.
            m_WasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(true);
        }
        void TearDown() override
        {
            // The base goes first and the meshes follow, so no grid is destroyed while a renderer
            // of the test still refers to it.
            PhysicsTest::TearDown();
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
            SetIsWorldPlaying(m_WasPlaying);
        }

        // A kGrid x kGrid grid 0.1 apart hanging in the xy plane, normals +z.
        Mesh& Grid()
        {
            std::vector<Vector3f> positions, normals;
            std::vector<uint16_t> indices;
            for (int j = 0; j < kGrid; j++)
                for (int i = 0; i < kGrid; i++)
                {
                    // Vertices are stored row by row, so column i of row j has index i + j *
                    // kGrid. Index 11 is column 1 of row 1 at (0.1, -0.1, 0), a position the
                    // snapshot test relies on.
                    positions.push_back(Vector3f(0.1f * i, -0.1f * j, 0));
                    normals.push_back(Vector3f(0, 0, 1));
                }
            // Both loops stop one short of the edge, because each cell also uses the vertex to its
            // right and the one below. That gives 9 x 9 cells, two triangles each, 486 indices in
            // all.
            for (int j = 0; j + 1 < kGrid; j++)
                for (int i = 0; i + 1 < kGrid; i++)
                {
                    // The corners of one cell: a, b to its right, c below a, d below b. The first
                    // cell is 0, 1, 10, 11 and yields the triangles 0, 10, 1 and 1, 10, 11, which
                    // by the right-hand rule both face +z like the normals.
                    const uint16_t a = uint16_t(i + j * kGrid), b = uint16_t(a + 1), c = uint16_t(a + kGrid), d = uint16_t(c + 1);
                    for (uint16_t v : {a, c, b, b, c, d})
                        indices.push_back(v);
                }
            Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            mesh->SetVertices(positions.data(), positions.size());
            mesh->SetNormals(normals.data(), normals.size());
            mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
            mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
            // The mesh belongs to the fixture from here on. The caller gets a plain reference, and
            // TearDown destroys the mesh.
            m_Meshes.push_back(mesh);
            return *mesh;
        }

        // The cloth component is added last, when the renderer already has its mesh and has been
        // told it is visible. The tests count on the kit cloth existing as soon as this returns.
        Cloth& MakeCloth()
        {
            GameObject& gameObject = MakeObject("Flag", "SkinnedMeshRenderer");
            SkinnedMeshRenderer& renderer = *gameObject.QueryComponent<SkinnedMeshRenderer>();
            renderer.SetMesh(&Grid());
            renderer.BecameVisible();
            return *static_cast<Cloth*>(AddComponent(gameObject, "Cloth"));
        }

        // T has to be the engine class that the component name stands for, since the queried
        // pointer is dereferenced at once. The object name matters too: the scripts report
        // colliders by it.
        template<class T>
        T& MakeCollider(const char* name, const char* component, const Vector3f& position)
        {
            GameObject& gameObject = MakeObject(name, component);
            gameObject.GetComponentTransform().SetPosition(position);
            return *gameObject.QueryComponent<T>();
        }

        // Destroys one of the test's objects before the test ends.
        void Destroy(GameObject& gameObject)
        {
            // Taken off the list before it is destroyed, so that m_Objects never holds a pointer
            // to a deleted object.
            m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), &gameObject), m_Objects.end());
            DestroyObjectHighLevel(&gameObject, true);
        }

        // A null object becomes a null reference, which is how the collider lists get their null
        // elements.
        static void* Wrap(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }
        // Script objects, strings and arrays are passed as the pointer itself, value types as the
        // address of a variable. An exception raised in the script arrives as text too, for
        // example "NullReferenceException: ...", so tests compare it like any other result.
        static std::string Call(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("ClothScripts", method, std::move(args));
        }
        // A managed array of the engine class's script class, null elements where given.
        template<class T>
        static MonoArray* Colliders(const std::vector<T*>& colliders)
        {
            // The element class is read from the first collider, so the list must not be empty and
            // must not start with null. Nulls further on are fine.
            MonoClass* klass = mono_object_get_class(reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(colliders[0])));
            MonoArray* array = mono_array_new(mono_domain_get(), klass, colliders.size());
            // References are stored with mono_array_setref rather than by a raw write, so the
            // garbage collector learns of them.
            for (size_t i = 0; i < colliders.size(); i++)
                mono_array_setref(array, i, reinterpret_cast<MonoObject*>(Wrap(colliders[i])));
            return array;
        }

        std::vector<Mesh*> m_Meshes;

    private:
        bool m_WasPlaying = false;
    };
}

TEST_F(ClothScriptBindingsTest, EveryPropertyGoesThroughItsEngineSetterAndReadsBackWhatTheEngineStores)
{
    Cloth& cloth = MakeCloth();
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    struct Case
    {
        const char* property;
        float value;
        // The text the script returns after setting and reading. The acceleration vectors are
        // built from the one float as v, -v, 2v, so 1.5 reads "1.5,-1.5,3". The two continuous
        // collision properties each print both of them, their own first.
        const char* readBack;
        const char* logged;  // "" when nothing is logged
    };
    // The rows run in order on one cloth, and the last row of a property leaves the value that the
    // native checks after the loop expect. The stretching stiffness, for instance, goes to 0 and
    // then to 0.5, and 0.5 is checked.
    const Case cases[] = {
        {"sleepThreshold", 0.25f, "0.25", ""},
        {"sleepThreshold", -1, "0", "value must be greater than or equal to 0"},
        {"bendingStiffness", 2, "1", "value must be smaller than or equal to 1"},
        {"stretchingStiffness", 0, "0", "value must be greater than 0"},
        {"stretchingStiffness", 0.5f, "0.5", ""},
        {"damping", 2, "1", "value must be smaller than or equal to 1"},
        {"friction", -0.5f, "0", "value must be greater than or equal to 0"},
        {"collisionMassScale", 3, "3", ""},
        {"worldVelocityScale", 4, "4", ""},
        {"worldAccelerationScale", -3, "-3", ""},
        {"clothSolverFrequency", 0.5f, "1", "value must be greater than or equal to 1"},
        {"externalAcceleration", 1.5f, "1.5,-1.5,3", ""},
        {"randomAcceleration", 2, "2,-2,4", ""},
        {"useGravity", 0, "False", ""},
        {"enableTethers", 0, "False", ""},
        {"enableContinuousCollision", 0, "False 0", ""},
        // Any value but 0 is on, read back as 1.
        {"useContinuousCollision", 0.5f, "1 True", ""},
        {"useVirtualParticles", 0, "0", ""},
        {"useVirtualParticles", 0.5f, "1", ""},
        {"enabled", 0, "False", ""},
        {"enabled", 1, "True", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        std::string name = c.property;
        // A new capture for each row, so a message logged by one case cannot satisfy or spoil the
        // next.
        LogCapture log;
        // A copy that is not const, because the argument list holds void* and needs the address of
        // a writable float.
        float value = c.value;
        EXPECT_EQ(c.readBack, Call("SetAndRead", {Wrap(&cloth), mono_string_new(mono_domain_get(), c.property), &value}));
        if (*c.logged != 0)
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
    }
    // The engine holds what the scripts read.
    EXPECT_EQ(cloth.GetSleepThreshold(), 0.0f);
    EXPECT_EQ(cloth.GetBendingStiffness(), 1.0f);
    EXPECT_EQ(cloth.GetStretchingStiffness(), 0.5f);
    EXPECT_EQ(cloth.GetDamping(), 1.0f);
    EXPECT_EQ(cloth.GetFriction(), 0.0f);
    EXPECT_EQ(cloth.GetCollisionMassScale(), 3.0f);
    EXPECT_EQ(cloth.GetWorldVelocityScale(), 4.0f);
    EXPECT_EQ(cloth.GetWorldAccelerationScale(), -3.0f);
    EXPECT_EQ(cloth.GetSolverFrequency(), 1.0f);
    EXPECT_EQ(cloth.GetExternalAcceleration(), Vector3f(1.5f, -1.5f, 3));
    EXPECT_EQ(cloth.GetRandomAcceleration(), Vector3f(2, -2, 4));
    EXPECT_FALSE(cloth.GetUseGravity());
    EXPECT_FALSE(cloth.GetUseTethers());
    // The row for enableContinuousCollision switched this off and the later one for
    // useContinuousCollision switched it on again: both script properties work on this one engine
    // flag.
    EXPECT_TRUE(cloth.GetUseContinuousCollision());
    EXPECT_TRUE(cloth.GetUseVirtualParticles());
    EXPECT_TRUE(cloth.GetEnabled());
    EXPECT_EQ(cloth.GetPxCloth()->getSolverFrequency(), 1.0f) << "the kit cloth has the clamped value too";
}

TEST_F(ClothScriptBindingsTest, SelfCollisionDoesNothingAndADestroyedClothRaisesOnlyWhereItIsUnwrapped)
{
    Cloth& cloth = MakeCloth();
    EXPECT_EQ("False", Call("SelfCollision", {Wrap(&cloth)}));

    GameObject& post = MakeObject("Post", "CapsuleCollider");
    MonoArray* capsules = Colliders<CapsuleCollider>({post.QueryComponent<CapsuleCollider>()});
    // The handles keep the script object and the array alive across the destruction. They don't
    // pin, so the pointers are fetched again from the handles afterwards. The cloth must be
    // wrapped before it is destroyed, while the native reference is still valid.
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(Wrap(&cloth)), false);
    const uint32_t arrayHandle = mono_gchandle_new(reinterpret_cast<MonoObject*>(capsules), false);
    DestroyObjectHighLevel(&cloth, true);
    void* dead = mono_gchandle_get_target(handle);
    capsules = reinterpret_cast<MonoArray*>(mono_gchandle_get_target(arrayHandle));
    EXPECT_EQ("False", Call("SelfCollision", {dead}));
    // The cloth is dead and the array is null, yet the message names the array: the null check on
    // the argument comes before the cloth is unwrapped.
    EXPECT_EQ("NullReferenceException: capsuleColliders array is null", Call("Capsules", {dead, nullptr}));
    EXPECT_EQ("NullReferenceException: sphereColliders array is null", Call("SpherePairs", {dead, nullptr}));
    // Every other member unwraps first.
    bool normals = false;
    const std::string vertices = Call("Vertices", {dead, &normals});
    // rfind with position 0 asks whether the text starts with the exception's name. The rest of
    // the message is left open.
    EXPECT_EQ(vertices.rfind("NullReferenceException", 0), 0u) << vertices;
    const std::string withArray = Call("Capsules", {dead, capsules});
    EXPECT_EQ(withArray.rfind("NullReferenceException", 0), 0u) << withArray;
    mono_gchandle_free(handle);
    mono_gchandle_free(arrayHandle);
}

TEST_F(ClothScriptBindingsTest, VerticesAndNormalsAreNewCopiesOfTheParticlesAndEmptyWithoutAKitCloth)
{
    Cloth& cloth = MakeCloth();
    ASSERT_EQ(cloth.GetNumParticles(), unsigned(kGrid * kGrid));
    for (bool normals : {false, true})
    {
        SCOPED_TRACE(normals ? "normals" : "vertices");
        // A reference to the engine's own array, against which the managed copy is compared
        // element by element.
        const dynamic_array<Vector3f>& engine = normals ? cloth.GetNormals() : cloth.GetVertices();
        MonoArray* first = reinterpret_cast<MonoArray*>(ScriptApiTest::CallScript("ClothScripts", "Particles", {Wrap(&cloth), &normals}));
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(mono_array_length(first), engine.size());
        for (size_t i = 0; i < engine.size(); i++)
            EXPECT_EQ(mono_array_get(first, Vector3f, i), engine[i]) << i;
        // A snapshot: each read is an array of its own.
        MonoArray* second = reinterpret_cast<MonoArray*>(ScriptApiTest::CallScript("ClothScripts", "Particles", {Wrap(&cloth), &normals}));
        EXPECT_NE(first, second);
    }
    EXPECT_EQ(cloth.GetVertices()[kGrid + 1], Vector3f(0.1f, -0.1f, 0));
    EXPECT_EQ(cloth.GetNormals()[kGrid + 1], Vector3f(0, 0, 1));

    // Without a renderer there is no kit cloth: empty arrays, not null.
    Cloth* bare = nullptr;
    {
        LogCapture quiet;  // ("Missing SkinnedMeshRenderer component")
        bare = static_cast<Cloth*>(AddComponent(MakeObject("Bare", nullptr), "Cloth", nullptr));
    }
    ASSERT_EQ(bare->GetPxCloth(), nullptr);
    for (bool normals : {false, true})
        EXPECT_EQ("0", Call("Vertices", {Wrap(bare), &normals}));
}

TEST_F(ClothScriptBindingsTest, CoefficientsCrossAsOneBlockAndOnlyAnArrayOfTheClothsCountReplacesThem)
{
    Cloth& cloth = MakeCloth();
    ASSERT_EQ(cloth.GetCoefficients().size(), size_t(kGrid * kGrid));
    // Builds the expected text of an untouched cloth: the count, a colon, then " max,max" for each
    // particle, as both limits start at the largest float.
    std::string unlimited = "100:";
    for (int i = 0; i < kGrid * kGrid; i++)
        unlimited += " max,max";
    EXPECT_EQ(unlimited, Call("Coefficients", {Wrap(&cloth)}));

    // One too few, a negative count, none and one too many. A mismatch is only logged, so the
    // script call still ends with "ok".
    for (int count : {99, -1, 0, 101})
    {
        SCOPED_TRACE(count);
        LogCapture log;
        EXPECT_EQ("ok", Call("SetCoefficients", {Wrap(&cloth), &count}));
        EXPECT_NE(log.Text().find("Number of coefficients must match number of vertices!"), std::string::npos) << log.Text();
        // The script would have written 5 / 10 = 0.5 here, so the untouched maximum shows that the
        // refused array left nothing behind.
        EXPECT_EQ(cloth.GetCoefficients()[5].maxDistance, FLT_MAX);
    }
    int count = kGrid * kGrid;
    {
        LogCapture log;
        EXPECT_EQ("ok", Call("SetCoefficients", {Wrap(&cloth), &count}));
        EXPECT_EQ(log.Text(), "");
    }
    ASSERT_EQ(cloth.GetCoefficients().size(), size_t(kGrid * kGrid));
    // The script fills element i with i / 10 and i, so element 37 holds 3.7 and 37. Different
    // values in the two fields would reveal swapped fields or a shifted block.
    for (int i = 0; i < kGrid * kGrid; i++)
    {
        EXPECT_EQ(cloth.GetCoefficients()[size_t(i)].maxDistance, i / 10.0f) << i;
        EXPECT_EQ(cloth.GetCoefficients()[size_t(i)].collisionSphereDistance, float(i)) << i;
    }
    const std::string read = Call("Coefficients", {Wrap(&cloth)});
    // The space that ends the prefix closes the third entry, so "0.2,2" cannot be matched by a
    // longer number such as "0.2,20".
    EXPECT_EQ(read.rfind("100: 0,0 0.1,1 0.2,2 ", 0), 0u) << read.substr(0, 60);
}

TEST_F(ClothScriptBindingsTest, CapsuleListsKeepADestroyedElementAsNoReferenceAndTheClothSetsUpItsCapsules)
{
    Cloth& cloth = MakeCloth();
    CapsuleCollider& a = MakeCollider<CapsuleCollider>("CapsuleA", "CapsuleCollider", Vector3f(0, -1, 0));
    CapsuleCollider& gone = MakeCollider<CapsuleCollider>("CapsuleGone", "CapsuleCollider", Vector3f(0, -2, 0));
    CapsuleCollider& b = MakeCollider<CapsuleCollider>("CapsuleB", "CapsuleCollider", Vector3f(0, -3, 0));
    // The array is filled while the second collider still lives, so that element is a real script
    // object whose native side disappears afterwards, unlike the last element, which is null from
    // the start.
    MonoArray* capsules = Colliders<CapsuleCollider>({&a, &gone, &b, nullptr});
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(capsules), false);
    Destroy(gone.GetGameObject());
    capsules = reinterpret_cast<MonoArray*>(mono_gchandle_get_target(handle));

    EXPECT_EQ("CapsuleA null CapsuleB null", Call("Capsules", {Wrap(&cloth), capsules}));
    // Lost and null elements keep their places with instance id 0. The list isn't closed up, so
    // CapsuleB stays at index 2.
    ASSERT_EQ(cloth.GetCapsuleColliders().size(), 4u);
    EXPECT_EQ(cloth.GetCapsuleColliders()[0], PPtr<CapsuleCollider>(&a));
    EXPECT_EQ(cloth.GetCapsuleColliders()[1].GetInstanceID(), 0);
    EXPECT_EQ(cloth.GetCapsuleColliders()[2], PPtr<CapsuleCollider>(&b));
    EXPECT_EQ(cloth.GetCapsuleColliders()[3].GetInstanceID(), 0);
    // Two capsules of two spheres each reach the kit.
    EXPECT_EQ(cloth.GetCollisionSpheres().size(), 4u);
    EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), 2u);

    EXPECT_EQ("NullReferenceException: capsuleColliders array is null", Call("Capsules", {Wrap(&cloth), nullptr}));
    EXPECT_EQ(cloth.GetCapsuleColliders().size(), 4u) << "a null array changes nothing";
    mono_gchandle_free(handle);
}

TEST_F(ClothScriptBindingsTest, SpherePairsCrossWithBothReferencesAndASharedColliderMakesNoCapsule)
{
    Cloth& cloth = MakeCloth();
    SphereCollider& a = MakeCollider<SphereCollider>("BallA", "SphereCollider", Vector3f(0, -1, 0.5f));
    SphereCollider& b = MakeCollider<SphereCollider>("BallB", "SphereCollider", Vector3f(1, -1, 0.5f));
    SphereCollider& gone = MakeCollider<SphereCollider>("BallGone", "SphereCollider", Vector3f(2, -1, 0.5f));
    // A flat list read two at a time: (a, b), (a, null), (b, b) and (gone, a). The last pair loses
    // its first collider when that one is destroyed below.
    MonoArray* spheres = Colliders<SphereCollider>({&a, &b, &a, nullptr, &b, &b, &gone, &a});
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(spheres), false);
    Destroy(gone.GetGameObject());
    spheres = reinterpret_cast<MonoArray*>(mono_gchandle_get_target(handle));

    EXPECT_EQ("BallA+BallB BallA+null BallB+BallB null+BallA", Call("SpherePairs", {Wrap(&cloth), spheres}));
    ASSERT_EQ(cloth.GetSphereColliders().size(), 4u);
    EXPECT_EQ(cloth.GetSphereColliders()[0].first, PPtr<SphereCollider>(&a));
    EXPECT_EQ(cloth.GetSphereColliders()[0].second, PPtr<SphereCollider>(&b));
    EXPECT_EQ(cloth.GetSphereColliders()[1].second.GetInstanceID(), 0);
    EXPECT_EQ(cloth.GetSphereColliders()[3].first.GetInstanceID(), 0);
    // Two distinct spheres; only the pair of two different ones is a capsule.
    EXPECT_EQ(cloth.GetCollisionSpheres().size(), 2u);
    // Only (a, b) counts. The second and fourth pairs have one sphere each, and the third names
    // the same sphere twice.
    EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), 1u);

    EXPECT_EQ("NullReferenceException: sphereColliders array is null", Call("SpherePairs", {Wrap(&cloth), nullptr}));
    EXPECT_EQ(cloth.GetSphereColliders().size(), 4u);
    mono_gchandle_free(handle);
}

TEST_F(ClothScriptBindingsTest, FadingOutFromAScriptWithTimeZeroDisablesTheClothAtItsNextLateUpdate)
{
    Cloth& cloth = MakeCloth();
    // Faded in first (a made cloth fades in over a tenth of a second).
    const float previousDelta = GetTimeManager().GetDeltaTime();
    // Three updates of 0.05 s make 0.15 s, past the tenth of a second the fade-in takes. The time
    // manager is global, so its delta is put back before the assertion, which would leave the test
    // early on failure.
    GetTimeManager().SetDeltaTimeHack(0.05f);
    for (int i = 0; i < 3; i++)
        cloth.LateUpdate();
    GetTimeManager().SetDeltaTimeHack(previousDelta);
    ASSERT_EQ(cloth.GetFade(), 1.0f);
    float time = 0;
    EXPECT_EQ("ok", Call("FadeOut", {Wrap(&cloth), &time}));
    // The call itself only moves the target. The cloth stays enabled until a late update acts on
    // the finished fade.
    EXPECT_EQ(cloth.GetTargetFade(), 0.0f);
    EXPECT_TRUE(cloth.GetEnabled());
    cloth.LateUpdate();
    EXPECT_FALSE(cloth.GetEnabled());
}
