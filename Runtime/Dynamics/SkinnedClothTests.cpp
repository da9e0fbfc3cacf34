// The Cloth component on a real skinned mesh renderer (grids and a cube
// built in code, skinned on the CPU without bones), stepped as the player
// loop's cloth slot does: creation and its failures, particles and the
// vertex remap, the setters' clamps, wake-ups, fades, colliders (with a
// destroyed one), mesh swaps, the stored form through both readers, the
// clothing scene's life, and the solver seen through the component (hanging,
// limits, collisions, sleep, following the root bone).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"

using Korvi::Cloth;
using Korvi::ClothConstrainCoefficients;
using Korvi::ClothSphereColliderPair;

namespace
{
// The usual step of these tests, sixty frames a second. A count of 60 frames is therefore one
// second of cloth time.
const float kFrame = 1.0f / 60.0f;

// One skinned vertex as the renderer's cloth buffer holds it.
struct ClothVertex
{
    // Position and normal lie next to each other without padding, 24 bytes in all. Buffer copies
    // the renderer's raw bytes into this struct, so the two layouts must stay the same.
    Vector3f position;
    Vector3f normal;
};

// The fixture runs the world in playing mode and owns the meshes its helpers build. Game objects
// made through MakeObject belong to the base, which destroys them before the meshes they draw.
class ClothTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // The flag belongs to the whole process, so the old value is kept and TearDown puts it
        // back for the tests that follow.
        m_WasPlaying = IsWorldPlaying();
        SetIsWorldPlaying(true);
    }

    void TearDown() override
    {
        // The base goes first: its game objects hold renderers that still refer to the meshes.
        // Destroying a mesh earlier would take it away from a live renderer and cloth.
        PhysicsTest::TearDown();
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
        m_Meshes.clear();
        SetIsWorldPlaying(m_WasPlaying);
    }

    Mesh& NewMeshOf(const std::vector<Vector3f>& positions, const std::vector<Vector3f>& normals, const std::vector<uint16_t>& indices)
    {
        Mesh* mesh = NewMesh();
        mesh->SetName("Cloth");
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetNormals(normals.data(), normals.size());
        mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        // Vertices, normals and indices are all in place before the mesh is awakened. The fixture
        // keeps the mesh in its list, so callers get a reference and must not destroy it.
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Meshes.push_back(mesh);
        return *mesh;
    }

    // An n x n grid `spacing` apart, vertex (i, j) at index i + j n: hanging
    // from y = 0 in the xy plane (row j at y = -j spacing), or lying flat
    // in the xz plane (row j at z = j spacing). Two triangles per square.
    Mesh& NewGrid(int n, float spacing, bool flat = false)
    {
        std::vector<Vector3f> positions, normals;
        std::vector<uint16_t> indices;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
            {
                positions.push_back(flat ? Vector3f(i * spacing, 0, j * spacing) : Vector3f(i * spacing, -j * spacing, 0));
                normals.push_back(flat ? Vector3f(0, 1, 0) : Vector3f(0, 0, 1));
            }
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++)
            {
                // For n = 3 and the square at i = 1, j = 1 the corners are a = 4, b = 5, c = 7 and
                // d = 8, which gives the triangles 4, 7, 5 and 5, 7, 8. In both layouts this order
                // faces along the normals set above.
                const uint16_t a = uint16_t(i + j * n), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(a + n + 1);
                for (uint16_t v : {a, c, b, b, c, d})
                    indices.push_back(v);
            }
        return NewMeshOf(positions, normals, indices);
    }

    // A unit cube with each corner listed once per face: 24 vertices over
    // 8 positions.
    Mesh& NewCube()
    {
        std::vector<Vector3f> positions, normals;
        std::vector<uint16_t> indices;
        for (int axis = 0; axis < 3; axis++)
            for (int side = -1; side <= 1; side += 2)
            {
                // Each face starts its own run of four vertices, so its six indices count from
                // here. No vertex is shared between faces; joining them is left to the cloth.
                const uint16_t first = uint16_t(positions.size());
                for (int corner = 0; corner < 4; corner++)
                {
                    Vector3f p, n;
                    p[axis] = 0.5f * side;
                    n[axis] = float(side);
                    // The four corners go round the face: (-, -), (+, -), (+, +), (-, +) on the
                    // two other axes. The indices 0, 1, 2 and 0, 2, 3 rely on that order to cover
                    // the square without overlap.
                    p[(axis + 1) % 3] = (corner == 1 || corner == 2) ? 0.5f : -0.5f;
                    p[(axis + 2) % 3] = corner >= 2 ? 0.5f : -0.5f;
                    positions.push_back(p);
                    normals.push_back(n);
                }
                for (uint16_t i : {0, 1, 2, 0, 2, 3})
                    indices.push_back(uint16_t(first + i));
            }
        return NewMeshOf(positions, normals, indices);
    }

    // A visible skinned renderer of the mesh at the pose, and its cloth.
    Cloth& MakeCloth(Mesh& mesh, const Vector3f& position = Vector3f::zero, const Quaternionf& rotation = Quaternionf::identity())
    {
        GameObject& gameObject = MakeObject("Flag", "SkinnedMeshRenderer");
        gameObject.GetComponentTransform().SetPositionAndRotation(position, rotation);
        SkinnedMeshRenderer& renderer = *gameObject.QueryComponent<SkinnedMeshRenderer>();
        renderer.SetMesh(&mesh);
        // A renderer skins for its cloth only while it is visible, and no camera exists here to
        // make it so. Without this call the cloth would get no buffer.
        renderer.BecameVisible();
        // The cloth is added last because adding it already makes the kit cloth, for which the
        // renderer must have its mesh.
        return *static_cast<Cloth*>(AddComponent(gameObject, "Cloth"));
    }

    static SkinnedMeshRenderer& Renderer(Cloth& cloth) { return *cloth.GetGameObject().QueryComponent<SkinnedMeshRenderer>(); }
    static Transform& Root(Cloth& cloth) { return cloth.GetGameObject().GetComponentTransform(); }

    // Pins the particles of the given vertices (coefficient 0) and makes
    // the kit cloth again, so the solver knows them as fixed.
    static void Pin(Cloth& cloth, const std::vector<int>& vertices, float maxDistance = 0.0f)
    {
        // The whole array is copied and changed, since SetCoefficients takes a bare pointer and
        // reads one entry per particle. Entries are found through the vertex remap because
        // vertices at one place share a particle. A maxDistance other than 0 limits the particles
        // instead of pinning them.
        dynamic_array<ClothConstrainCoefficients> coefficients(cloth.GetCoefficients());
        for (int v : vertices)
            coefficients[cloth.GetVertexRemap()[v]].maxDistance = maxDistance;
        cloth.SetCoefficients(coefficients.data());
        cloth.Create();
    }
    // The vertex indices of row j in an n x n grid: Row(4, 0) is 0, 1, 2, 3 and Row(3, 1) is 3, 4,
    // 5.
    static std::vector<int> Row(int n, int j)
    {
        std::vector<int> row;
        for (int i = 0; i < n; i++)
            row.push_back(i + j * n);
        return row;
    }

    // One frame as the player runs it: late behaviours, then the cloth slot.
    void Frame(const std::vector<Cloth*>& cloths, float delta = kFrame)
    {
        // The time step is set first because both halves use it: LateUpdate moves the fade on by
        // it, and the cloth slot steps the solver with it. The slot runs once for all cloths,
        // after each has passed on its settings.
        GetTimeManager().SetDeltaTimeHack(delta);
        for (Cloth* cloth : cloths)
            cloth->LateUpdate();
        manager->SkinnedClothUpdate();
    }
    void Frames(Cloth& cloth, int count, float delta = kFrame)
    {
        for (int i = 0; i < count; i++)
            Frame({&cloth}, delta);
    }

    // The particles in the cloth's frame, and in the world.
    static std::vector<Vector3f> Particles(const Cloth& cloth)
    {
        std::vector<Vector3f> out;
        // The kit lends its particle memory under a lock. The positions are copied out and the
        // lock is given back before returning, so the next step or read finds the cloth unlocked.
        korvipx::PxClothParticleData* data = cloth.GetPxCloth()->lockParticleData();
        for (unsigned i = 0; i < cloth.GetNumParticles(); i++)
            out.push_back(Vector3f(data->particles[i].pos.x, data->particles[i].pos.y, data->particles[i].pos.z));
        data->unlock();
        return out;
    }
    static std::vector<Vector3f> WorldParticles(const Cloth& cloth)
    {
        // The solver keeps its particles relative to the cloth's pose. This applies the kit's
        // pose, not the transform's; the two can differ until the cloth has run a frame.
        const korvipx::PxTransform pose = cloth.GetPxCloth()->getGlobalPose();
        std::vector<Vector3f> out;
        for (const Vector3f& p : Particles(cloth))
        {
            const korvipx::PxVec3 w = pose.transform(korvipx::PxVec3(p.x, p.y, p.z));
            out.push_back(Vector3f(w.x, w.y, w.z));
        }
        return out;
    }
    // The renderer's cloth buffer as vertices.
    static std::vector<ClothVertex> Buffer(Cloth& cloth)
    {
        const dynamic_array<uint8_t>& bytes = Renderer(cloth).GetClothVertices();
        std::vector<ClothVertex> out(bytes.size() / sizeof(ClothVertex));
        // An empty buffer, as before the first skinning, gives no vertices and skips the copy,
        // whose source could then be a null pointer.
        if (!out.empty())
            memcpy(out.data(), bytes.data(), out.size() * sizeof(ClothVertex));
        return out;
    }

    SphereCollider& MakeSphere(const Vector3f& center, float radius)
    {
        GameObject& gameObject = MakeObject("Ball", "SphereCollider");
        gameObject.GetComponentTransform().SetPosition(center);
        SphereCollider& sphere = *gameObject.QueryComponent<SphereCollider>();
        sphere.SetRadius(radius);
        return sphere;
    }

    // The object's stored form, as the streamed writer puts it.
    static dynamic_array<uint8_t> StreamedBytes(Object& object)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(object, bytes);
        return bytes;
    }

    // Destroys one of the test's objects before the test ends.
    void Destroy(GameObject& gameObject)
    {
        // Taken off the fixture's list before it is destroyed, or TearDown would destroy the
        // object a second time.
        m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), &gameObject), m_Objects.end());
        DestroyObjectHighLevel(&gameObject, true);
    }

    std::vector<Mesh*> m_Meshes;

private:
    bool m_WasPlaying = false;
};

// The same fixture on the recording backend, for the tests that look for kit calls by their text
// or count them. Tests of the solver's movement use ClothTest instead.
class RecordedClothTest : public ClothTest
{
protected:
    korvipx::PxKitBackend Backend() const override { return korvipx::PxKitBackend::eRECORDING; }
};

// --- Creation ---

TEST_F(ClothTest, CreationFailuresGiveTheirTextsAndLeaveNoKitCloth)
{
    struct Case
    {
        const char* name;
        // The lambdas that fill this name their return type. A lambda without one would return the
        // cloth by value instead of a reference to it.
        std::function<Cloth&()> make;
        const char* text;
        LogType type;
    } cases[] = {
        {"no renderer", [&]() -> Cloth& {
             // (Adding a cloth adds its renderer: this one comes on its own.)
             Cloth& cloth = *static_cast<Cloth*>(Object::Produce(Cloth::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
             // AwakeFromLoad is held back until the component is on its object, so the creation
             // attempt runs with a game object but without a renderer.
             cloth.Reset();
             GameObject::AddComponentInternal(MakeObject("Bare", nullptr), cloth);
             cloth.AwakeFromLoad(kDefaultAwakeFromLoad);
             return cloth;
         },
         "Cannot initialize Cloth: Missing SkinnedMeshRenderer component", LogType_Error},
        {"unreadable mesh", [&]() -> Cloth& {
             Mesh& mesh = NewGrid(3, 0.1f);
             mesh.SetReadableAndKeepFlags(false, true, true);
             return MakeCloth(mesh);
         }, "Cannot initialize Cloth: Unable to extract collision mesh", LogType_Error},
        {"no fabric", [&]() -> Cloth& {
             // The recorder is told to fail the next call of this name, so it must be armed right
             // before the cloth is made.
             korvipx::PxKitRecorder::failNext("PxClothFabricCreate");
             return MakeCloth(NewGrid(3, 0.1f));
         }, "Cannot initialize Cloth: Could not create PhysX PxClothFabric", LogType_Error},
        {"no kit cloth", [&]() -> Cloth& {
             korvipx::PxKitRecorder::failNext("createCloth");
             return MakeCloth(NewGrid(3, 0.1f));
         }, "Cannot initialize Cloth: Could not create PhysX PxCloth", LogType_Error},
        {"every particle pinned", [&]() -> Cloth& {
             // This cloth is created normally at first, and Pin then makes it again with all nine
             // vertices of the 3 x 3 grid fixed. That second creation is the one that must give
             // up.
             Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
             std::vector<int> all;
             for (int v = 0; v < 9; v++)
                 all.push_back(v);
             // Keeps the message of the creation inside Pin away from the checks, which look at
             // one more Create call of their own.
             LogCapture quiet;
             Pin(cloth, all);
             (void)quiet;
             return cloth;
         }, "All cloth particles are fixed so the Cloth component is not initialized", LogType_Log},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Cloth* cloth = &c.make();
        // Having every particle fixed is a state a user may choose, so its message must be a plain
        // log entry. The other cases are errors, whose text is looked for in what the creation
        // logged.
        if (c.type == LogType_Log)
        {
            // (The pinning makes the cloth again: its own log is the one.)
            LogCapture again;
            cloth->Create();
            EXPECT_NE(again.Text().find(c.text), std::string::npos) << again.Text();
            ASSERT_EQ(CapturedLogTypes().size(), 1u);
            EXPECT_EQ(CapturedLogTypes()[0], LogType_Log) << "a plain log entry, not an error";
        }
        else
        {
            const std::string text = log.Text();
            ASSERT_NE(text.find(c.text), std::string::npos) << text;
            // The second search starts one character after the first hit, so finding nothing means
            // that the text occurs exactly once.
            EXPECT_EQ(text.find(c.text, text.find(c.text) + 1), std::string::npos) << "said once";
        }
        // However creation failed, the component stays on its object and holds no kit cloth.
        // Callers have to be ready for null here.
        EXPECT_EQ(cloth->GetPxCloth(), nullptr);
        // A frame with the failed cloth does nothing more.
        LogCapture frame;
        // A failed cloth still gets its LateUpdate and the cloth slot. Neither may try the
        // creation again, which would repeat a "Could not" text each frame.
        Frame({cloth});
        EXPECT_EQ(frame.Text().find("Could not"), std::string::npos);
    }
}

TEST_F(RecordedClothTest, AFailedKitClothTakesItsFabricAlong)
{
    korvipx::PxKitRecorder::failNext("createCloth");
    LogCapture log;
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    EXPECT_EQ(cloth.GetPxCloth(), nullptr);
    // The fabric is made before the cloth, so when createCloth fails the component already owns
    // one. It must let go of it, and nothing may have been added to the clothing scene.
    EXPECT_EQ(CountLogged("createCloth("), 1u);
    EXPECT_EQ(CountLogged("PxClothFabric::release()"), 1u) << "no fabric is left behind";
    EXPECT_EQ(CountLogged("addActor("), 0u);
}

TEST_F(ClothTest, TheCubesTwentyFourVerticesShareEightParticlesAndTheReadBackWritesAllOfThem)
{
    Cloth& cloth = MakeCloth(NewCube(), Vector3f(0, 5, 0));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    EXPECT_EQ(cloth.GetNumParticles(), 8u);
    EXPECT_EQ(cloth.GetNumMeshVertices(), 24u);
    ASSERT_EQ(cloth.GetVertexRemap().size(), 24u);
    // Vertices at the same place share their particle.
    Mesh& mesh = *Renderer(cloth).GetMesh();
    dynamic_array<Vector3f> corners(kMemTempAlloc);
    corners.resize_uninitialized(24);
    mesh.ExtractVertexArray(corners.begin());
    // The test goes through all 576 pairs in both directions: equal corners must share a particle,
    // and different corners must not. Merging too much would fail it as well as merging too
    // little.
    for (int a = 0; a < 24; a++)
        for (int b = 0; b < 24; b++)
            EXPECT_EQ(corners[a] == corners[b], cloth.GetVertexRemap()[a] == cloth.GetVertexRemap()[b]) << a << " " << b;

    // Ten frames are enough for the cloth to fade in, so the buffer holds the particle places
    // themselves, without a share of the skinning. That is why the positions below can be compared
    // exactly.
    Frames(cloth, 10);
    const std::vector<ClothVertex> written = Buffer(cloth);
    const std::vector<Vector3f> particles = Particles(cloth);
    ASSERT_EQ(written.size(), 24u);
    for (int v = 0; v < 24; v++)
    {
        EXPECT_EQ(written[v].position, particles[cloth.GetVertexRemap()[v]]) << v;
        // Free fall over a sixth of a second is about 0.14, well past the 0.01 asked for. A vertex
        // that the read-back left out would still be at its skinned height.
        EXPECT_LT(written[v].position.y, corners[v].y - 0.01f) << v << ": the falling cube's place, not the skinned one";
        EXPECT_NEAR(Magnitude(written[v].normal), 1.0f, 1e-4f) << v;
    }
}

TEST_F(ClothTest, TrianglesWithTwoEqualCornersAreLeftOut)
{
    const std::vector<Vector3f> positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(2, 0, 0)};
    const std::vector<Vector3f> normals(5, Vector3f(0, 0, 1));
    // The first triangle names vertex 1 twice and has no area. The second, 2, 3, 4, is sound. Just
    // the three indices of the second may remain, translated from vertices to particles.
    Cloth& cloth = MakeCloth(NewMeshOf(positions, normals, {0, 1, 1, 2, 3, 4}));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    const dynamic_array<uint16_t>& indices = cloth.GetIndices();
    ASSERT_EQ(indices.size(), 3u);
    const dynamic_array<uint16_t>& remap = cloth.GetVertexRemap();
    EXPECT_EQ(indices[0], remap[2]);
    EXPECT_EQ(indices[1], remap[3]);
    EXPECT_EQ(indices[2], remap[4]);
}

// --- Settings ---

TEST_F(RecordedClothTest, SettersClampWithTheirTextsAndPassTheValueOn)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    const float nan = std::nanf("");
    struct Case
    {
        const char* name;
        std::function<void()> set;
        std::function<float()> get;
        // The value the getter must give back after clamping, which is also the number expected in
        // the kit call.
        float stored;
        const char* text;  // "" when the value is taken
        const char* kit;   // the kit call the value makes
    } cases[] = {
        {"stretch 0", [&] { cloth.SetStretchingStiffness(0); }, [&] { return cloth.GetStretchingStiffness(); }, 0, "value must be greater than 0", "setStretchConfig(1, 0, 1, 1, 1)"},
        {"stretch 2", [&] { cloth.SetStretchingStiffness(2); }, [&] { return cloth.GetStretchingStiffness(); }, 1, "value must be smaller than or equal to 1", "setStretchConfig(2, 1, 1, 1, 1)"},
        {"bending NaN", [&] { cloth.SetBendingStiffness(nan); }, [&] { return cloth.GetBendingStiffness(); }, 0, "value must be greater than or equal to 0", "setStretchConfig(3, 0, 1, 1, 1)"},
        {"bending 0.25", [&] { cloth.SetBendingStiffness(0.25f); }, [&] { return cloth.GetBendingStiffness(); }, 0.25f, "", "setStretchConfig(3, 0.25, 1, 1, 1)"},
        {"solver 0.5", [&] { cloth.SetSolverFrequency(0.5f); }, [&] { return cloth.GetSolverFrequency(); }, 1, "value must be greater than or equal to 1", "setSolverFrequency(1)"},
        {"damping 2", [&] { cloth.SetDamping(2); }, [&] { return cloth.GetDamping(); }, 1, "value must be smaller than or equal to 1", "setDampingCoefficient((1, 1, 1))"},
        {"damping -1", [&] { cloth.SetDamping(-1); }, [&] { return cloth.GetDamping(); }, 0, "value must be greater than or equal to 0", "setDampingCoefficient((0, 0, 0))"},
        {"friction 3", [&] { cloth.SetFriction(3); }, [&] { return cloth.GetFriction(); }, 1, "value must be smaller than or equal to 1", "setFrictionCoefficient(1)"},
        {"collision mass -2", [&] { cloth.SetCollisionMassScale(-2); }, [&] { return cloth.GetCollisionMassScale(); }, 0, "value must be greater than or equal to 0", "setCollisionMassScale(0)"},
        {"sleep NaN", [&] { cloth.SetSleepThreshold(nan); }, [&] { return cloth.GetSleepThreshold(); }, 0, "value must be greater than or equal to 0", "setSleepLinearVelocity(0)"},
        {"acceleration scale -3", [&] { cloth.SetWorldAccelerationScale(-3); }, [&] { return cloth.GetWorldAccelerationScale(); }, -3, "", "setInertiaScale(-3)"},
    };
    // A refused value is moved to the nearest bound and still sent on. NaN fails the lower
    // comparison and ends at that bound, 0. Stretch 0 is complained about yet stored as 0, and the
    // acceleration scale has no bounds, so -3 passes without a message.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so a call left over from the row before cannot satisfy this one.
        korvipx::PxKitRecorder::clear();
        LogCapture log;
        c.set();
        EXPECT_EQ(c.get(), c.stored);
        if (*c.text != 0)
            EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
        else
            EXPECT_TRUE(CapturedLogTypes().empty()) << log.Text();
        EXPECT_TRUE(Logged(c.kit)) << (KitLog().empty() ? std::string() : KitLog().back());
    }
    // The flags go to the kit as they are.
    korvipx::PxKitRecorder::clear();
    // Gravity is stored as a use and the kit knows a disable, so false here has to arrive as 1.
    // The other three settings keep their sense and arrive as 0.
    cloth.SetUseGravity(false);
    cloth.SetUseContinuousCollision(false);
    cloth.SetUseVirtualParticles(false);
    cloth.SetUseTethers(false);
    EXPECT_TRUE(Logged("PxCloth::setActorFlag(" + std::to_string(int(korvipx::PxActorFlag::eDISABLE_GRAVITY)) + ", 1)"));
    EXPECT_TRUE(Logged("setClothFlag(" + std::to_string(int(korvipx::PxClothFlag::eSWEPT_CONTACT)) + ", 0)"));
    EXPECT_TRUE(Logged("setVirtualParticles(0, 1)"));
    EXPECT_TRUE(Logged("setTetherConfig(0, 1)"));
}

TEST_F(RecordedClothTest, OnlyANewAccelerationOrWindWakesTheCloth)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    // One frame first, so that whatever the fresh cloth does in its first update is over and not
    // counted as a wake-up of the first row.
    Frame({&cloth});
    struct Case
    {
        const char* name;
        std::function<void()> set;
        size_t wakes;
    } cases[] = {
        {"the same external acceleration", [&] { cloth.SetExternalAcceleration(Vector3f::zero); }, 0},
        {"the same random acceleration", [&] { cloth.SetRandomAcceleration(Vector3f::zero); }, 0},
        {"the same velocity scale", [&] { cloth.SetWorldVelocityScale(cloth.GetWorldVelocityScale()); }, 0},
        {"a new external acceleration", [&] { cloth.SetExternalAcceleration(Vector3f(1, 0, 0)); }, 1},
        {"the same again", [&] { cloth.SetExternalAcceleration(Vector3f(1, 0, 0)); }, 0},
        {"a new random acceleration", [&] { cloth.SetRandomAcceleration(Vector3f(0, 0, 2)); }, 1},
        {"a new velocity scale", [&] { cloth.SetWorldVelocityScale(2); }, 1},
    };
    // The rows build on each other: "the same again" repeats the acceleration set by the row
    // before it and must count 0. The wake-up may come from the setter or from LateUpdate, and
    // both lie within the counted span.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        korvipx::PxKitRecorder::clear();
        c.set();
        cloth.LateUpdate();
        EXPECT_EQ(CountLogged("PxCloth::wakeUp()"), c.wakes);
    }
}

// The suspension's sleep belongs to the kit cloth it put to sleep: a cloth
// enabled while its object was inactive, and made again on activation, is
// woken by a new acceleration like any other.
TEST_F(RecordedClothTest, AClothMadeAgainAfterASuspendedOneIsWokenByANewAcceleration)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    Frame({&cloth});
    // Disabling suspends the kit cloth, and deactivating the object does away with that cloth.
    // When the component is enabled in between, there is nothing to resume, so the suspension must
    // not be carried over to the cloth made on activation.
    cloth.SetEnabled(false);
    cloth.GetGameObject().Deactivate();
    cloth.SetEnabled(true);
    cloth.GetGameObject().Activate();
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    // The count has to be back at 0; a cloth that still took itself for suspended would not answer
    // the new acceleration.
    EXPECT_EQ(0, cloth.GetSuspendCount());
    korvipx::PxKitRecorder::clear();
    cloth.SetExternalAcceleration(Vector3f(1, 0, 0));
    cloth.LateUpdate();
    EXPECT_EQ(CountLogged("PxCloth::wakeUp()"), 1u);
}

TEST_F(RecordedClothTest, TheRandomAccelerationDrawsThreeNumbersOfTheSharedGeneratorEachFrame)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    cloth.SetExternalAcceleration(Vector3f(0, 0, 10));
    cloth.SetRandomAcceleration(Vector3f(1, 2, 4));
    for (int frame = 0; frame < 3; frame++)
    {
        // A copy of the generator is set to the shared state before the update and predicts the
        // numbers. They are drawn in separate initialisers, whose order the language fixes: x,
        // then y, then z.
        Rand expected;
        expected.SetState(Korvi::gClothRand.GetState());
        const float u1 = expected.GetFloat(), u2 = expected.GetFloat(), u3 = expected.GetFloat();
        cloth.LateUpdate();
        const korvipx::PxVec3 a = cloth.GetPxCloth()->getExternalAcceleration();
        // Each axis gets the external part plus the random part times 1 - 2u, so it swings evenly
        // to both sides. For z a draw of 0.25 gives 10 + 4 * 0.5 = 12.
        EXPECT_FLOAT_EQ(a.x, 1.0f * (1.0f - 2.0f * u1));
        EXPECT_FLOAT_EQ(a.y, 2.0f * (1.0f - 2.0f * u2));
        EXPECT_FLOAT_EQ(a.z, 10.0f + 4.0f * (1.0f - 2.0f * u3));
        // The draws advance the state, so equal states afterwards mean equal counts. One draw too
        // many would shift the numbers of every cloth that comes later.
        EXPECT_EQ(Korvi::gClothRand.GetState().w, expected.GetState().w) << "three draws, no more";
    }
}

// A process of its own: no cloth has drawn from the generator yet.
TEST(ClothRandFreshProcessTest, TheSharedGeneratorStartsFromSeedOne)
{
    // The state is read before anything is drawn, because Get moves the generator on. The last
    // check then compares the first number with that of a fresh generator of seed 1.
    const RandState state = Korvi::gClothRand.GetState();
    EXPECT_EQ(state.x, 1u);
    EXPECT_EQ(state.y, 0x6C078966u);
    EXPECT_EQ(state.z, 0x714ACB3Fu);
    EXPECT_EQ(state.w, 0xDBFFE6DCu);
    Rand seeded(1);
    EXPECT_EQ(Korvi::gClothRand.Get(), seeded.Get());
}

// --- Enabling and fading ---

TEST_F(ClothTest, AClothToldToFadeOutBeforeItFadedInIsDisabledAtTheNextLateUpdate)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    ASSERT_EQ(cloth.GetFade(), 0.0f) << "a new cloth fades in from 0";
    // The fade-out is given half a second, but the fade is already 0, so there is nothing to fade
    // and the next LateUpdate must disable the cloth.
    cloth.SetEnabledFading(false, 0.5f);
    cloth.LateUpdate();
    EXPECT_FALSE(cloth.GetEnabled());
    EXPECT_EQ(cloth.GetFade(), 0.0f);
}

TEST_F(ClothTest, FadingOutDisablesTheClothOnceTheFadeReachesZero)
{
    struct Case
    {
        float fadeTime;
        int lateUpdates;  // until the cloth is disabled
    } cases[] = {{0.0f, 1}, {-1.0f, 1}, {std::nanf(""), 1}, {0.1f, 4}};
    // A fade time of 0, below 0 or NaN gives no usable rate, and the cloth goes at the first
    // update. With 0.1 and steps of 0.03 the fade runs 0.7, 0.4, 0.1 and then 0, so the fourth
    // update disables it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fadeTime);
        Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
        ASSERT_NE(cloth.GetPxCloth(), nullptr);
        GetTimeManager().SetDeltaTimeHack(0.03f);
        // Fully faded in first.
        for (int i = 0; i < 10; i++)
            cloth.LateUpdate();
        // The number of updates below is counted from a full fade; starting lower would end
        // sooner.
        ASSERT_EQ(cloth.GetFade(), 1.0f);
        cloth.SetEnabledFading(false, c.fadeTime);
        EXPECT_TRUE(cloth.GetEnabled()) << "not before the next late update";
        // All updates but the last: the cloth stays enabled and its fade above 0. For the three
        // rows with a count of 1 this loop does not run.
        for (int i = 1; i < c.lateUpdates; i++)
        {
            cloth.LateUpdate();
            EXPECT_TRUE(cloth.GetEnabled()) << i;
            EXPECT_GT(cloth.GetFade(), 0.0f);
        }
        cloth.LateUpdate();
        EXPECT_FALSE(cloth.GetEnabled());
        EXPECT_EQ(cloth.GetFade(), 0.0f);
        EXPECT_EQ(Renderer(cloth).GetCloth(), nullptr) << "the renderer draws its own skinning again";
        EXPECT_TRUE(cloth.GetPxCloth()->isSleeping()) << "a disabled cloth is suspended";

        // Fading in enables it at once and starts from nothing.
        cloth.SetEnabledFading(true, 0.3f);
        EXPECT_TRUE(cloth.GetEnabled());
        EXPECT_EQ(Renderer(cloth).GetCloth(), static_cast<ISkinnedCloth*>(&cloth));
        EXPECT_FALSE(cloth.GetPxCloth()->isSleeping());
        // Ten steps of 0.03 make up the 0.3 asked for, so one update brings the fade to 0.1. A
        // fade that had kept its old value would be higher.
        cloth.LateUpdate();
        EXPECT_NEAR(cloth.GetFade(), 0.1f, 1e-6f);
    }
}

TEST_F(ClothTest, WhileFadingTheDrawnVerticesBlendTheSkinnedAndTheSimulatedPlaces)
{
    Mesh& mesh = NewGrid(4, 0.1f, true);
    Cloth& cloth = MakeCloth(mesh);
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    // Disabled and then faded in, so that the fade starts from 0 with the chosen time of one
    // second instead of the one a new cloth uses.
    cloth.SetEnabled(false);
    cloth.SetEnabledFading(true, 1.0f);
    for (int frame = 1; frame <= 20; frame++)
    {
        Frame({&cloth}, 0.02f);
        const float fade = cloth.GetFade();
        // Each frame adds 0.02 / 1, which makes 0.4 after the twentieth. The cloth is thus still
        // fading during the whole loop, and both shares count in each comparison.
        ASSERT_NEAR(fade, 0.02f * frame, 1e-5f);
        // A drawn vertex is the skinned place times 1 - fade plus the particle times fade. With a
        // skinned y of 0 the first part drops out: at a fade of 0.4 a particle at -0.5 is drawn at
        // -0.2.
        const std::vector<Vector3f> particles = Particles(cloth);
        const std::vector<ClothVertex> drawn = Buffer(cloth);
        for (int v = 0; v < 16; v++)
        {
            // The flat grid's skinned place is y = 0.
            const float expected = fade * particles[cloth.GetVertexRemap()[v]].y;
            EXPECT_NEAR(drawn[v].position.y, expected, 1e-5f) << frame << " " << v;
        }
    }
    // Guards the loop above, which would also pass if nothing had moved and both sides were 0.
    EXPECT_LT(Particles(cloth)[0].y, -0.05f) << "the particles fell meanwhile";
}

// --- Colliders ---

TEST_F(ClothTest, SpherePairsAndCapsulesBecomeTheKitsSpheresAndCapsules)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f), Vector3f(1, 2, 3));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    SphereCollider& a = MakeSphere(Vector3f(1, 1, 3), 0.5f);
    SphereCollider& b = MakeSphere(Vector3f(2, 2, 3), 0.25f);
    GameObject& capsuleObject = MakeObject("Capsule", "CapsuleCollider");
    capsuleObject.GetComponentTransform().SetPosition(Vector3f(1, 2, 4));
    CapsuleCollider& capsule = *capsuleObject.QueryComponent<CapsuleCollider>();
    capsule.SetRadius(0.5f);
    // The height includes both caps: half of 3 less the radius of 0.5 puts the end spheres 1 from
    // the centre. Direction 0 lays them along x.
    capsule.SetHeight(3.0f);
    capsule.SetDirection(0);
    GameObject& boxObject = MakeObject("Box", "BoxCollider");
    // The foreign pointer is typed as a sphere but carries the box's instance ID. It must resolve
    // to nothing and not be taken for a sphere.
    const PPtr<SphereCollider> none, foreign(boxObject.QueryComponent<Collider>()->GetInstanceID());
    const PPtr<SphereCollider> pa(&a), pb(&b);
    typedef dynamic_array<ClothSphereColliderPair> Pairs;
    typedef dynamic_array<PPtr<CapsuleCollider>> Capsules;
    struct Case
    {
        const char* name;
        std::vector<ClothSphereColliderPair> pairs;
        std::vector<PPtr<CapsuleCollider>> capsules;
        unsigned spheres, kitCapsules;
    } cases[] = {
        {"one sphere named twice", {{pa, pa}}, {}, 1, 0},
        {"one sphere and nothing", {{pa, none}}, {}, 1, 0},
        {"two spheres", {{pa, pb}}, {}, 2, 1},
        {"two spheres twice", {{pa, pb}, {pb, pa}}, {}, 2, 1},
        {"a capsule collider", {}, {PPtr<CapsuleCollider>(&capsule)}, 2, 1},
        {"a foreign object", {{foreign, foreign}}, {PPtr<CapsuleCollider>(boxObject.QueryComponent<Collider>()->GetInstanceID())}, 0, 0},
        {"all", {{pa, pb}, {pa, pa}}, {PPtr<CapsuleCollider>(&capsule)}, 4, 2},
    };
    // Equal spheres and equal pairs are merged, in either order: {a, b} with {b, a} gives 2
    // spheres and 1 capsule. In the last row the pair's 2 spheres and the capsule's 2 ends make 4,
    // with one kit capsule for each, and {a, a} adds none.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pairs pairs(kMemTempAlloc);
        pairs.assign(c.pairs.begin(), c.pairs.end());
        Capsules capsules(kMemTempAlloc);
        capsules.assign(c.capsules.begin(), c.capsules.end());
        // Each setter replaces its own list and leaves the other alone, so both are called for
        // each row, with an empty list where the row has none.
        cloth.SetCapsuleColliders(capsules);
        cloth.SetSphereColliders(pairs);
        EXPECT_EQ(cloth.GetCollisionSpheres().size(), c.spheres);
        EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionSpheres(), c.spheres);
        EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), c.kitCapsules);
    }
    // The spheres in the root's frame: sphere a lies one below the root,
    // the capsule's ends 1 to either side of its centre along x.
    const dynamic_array<Vector4f>& spheres = cloth.GetCollisionSpheres();
    // The last row is still set here. The pairs' spheres come before the capsules' ends in the
    // list, although the capsules were set first. The fourth component is the radius.
    EXPECT_EQ(spheres[0], Vector4f(0, -1, 0, 0.5f));
    EXPECT_EQ(spheres[1], Vector4f(1, 0, 0, 0.25f));
    // The capsule's centre is (1, 2, 4) in the world and (0, 0, 1) from the root at (1, 2, 3), so
    // its ends are at (1, 0, 1) and (-1, 0, 1).
    EXPECT_NEAR(spheres[2].x, 1.0f, 1e-5f);
    EXPECT_NEAR(spheres[3].x, -1.0f, 1e-5f);
    EXPECT_NEAR(spheres[2].z, 1.0f, 1e-5f);
    EXPECT_EQ(spheres[2].w, 0.5f);
}

TEST_F(ClothTest, ADestroyedColliderLeavesAPointAtTheRootUntilTheCollidersAreSetUpAgain)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f), Vector3f(1, 2, 3));
    SphereCollider& a = MakeSphere(Vector3f(1, 1, 3), 0.5f);
    SphereCollider& b = MakeSphere(Vector3f(2, 2, 3), 0.25f);
    dynamic_array<ClothSphereColliderPair> pairs(kMemTempAlloc);
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(&a), PPtr<SphereCollider>(&b)));
    cloth.SetSphereColliders(pairs);
    ASSERT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), 1u);
    // The per-frame update fills in the places of the known spheres but does not change their
    // number. The lost one becomes a sphere of radius 0 at the root's origin, because removing it
    // would shift the indices by which the kit capsule finds its ends.
    Destroy(a.GetGameObject());
    Frame({&cloth});
    const dynamic_array<Vector4f>& spheres = cloth.GetCollisionSpheres();
    ASSERT_EQ(spheres.size(), 2u) << "the capsule keeps its sphere indices";
    EXPECT_EQ(spheres[0], Vector4f(0, 0, 0, 0));
    EXPECT_EQ(spheres[1], Vector4f(1, 0, 0, 0.25f));
    EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionSpheres(), 2u);
    EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), 1u);
    // Setting the colliders up again builds the list anew. With one sphere of the pair left there
    // is no capsule to make.
    cloth.SetupColliders();
    EXPECT_EQ(cloth.GetCollisionSpheres().size(), 1u);
    EXPECT_EQ(cloth.GetPxCloth()->getNbCollisionCapsules(), 0u);
}

// --- Meshes and the stored form ---

TEST_F(ClothTest, AnotherMeshDropsTheCoefficientsAndTheSameMeshKeepsThem)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    // A limit of 0.5 marks the coefficients, so keeping them can be told from resetting them,
    // which would give FLT_MAX.
    Pin(cloth, Row(3, 0), 0.5f);
    ASSERT_EQ(cloth.GetCoefficients()[cloth.GetVertexRemap()[0]].maxDistance, 0.5f);
    Mesh& same = *Renderer(cloth).GetMesh();
    Renderer(cloth).SetMesh(&same);
    Frame({&cloth});
    EXPECT_EQ(cloth.GetCoefficients()[cloth.GetVertexRemap()[0]].maxDistance, 0.5f);

    // The other grid has nine vertices too, so a check of the count alone would keep the old
    // coefficients. They have to go because the mesh is a different one.
    Mesh& other = NewGrid(3, 0.2f);
    Renderer(cloth).SetMesh(&other);
    ASSERT_NE(cloth.GetPxCloth(), nullptr) << "made again for the new mesh";
    ASSERT_EQ(cloth.GetCoefficients().size(), 9u);
    for (const ClothConstrainCoefficients& c : cloth.GetCoefficients())
        EXPECT_EQ(c.maxDistance, FLT_MAX);
    // Vertex 8 is the last corner of the 3 x 3 grid, at x = 2 * 0.2 = 0.4; the first mesh had it
    // at 0.2.
    EXPECT_NEAR(cloth.GetVertices()[cloth.GetVertexRemap()[8]].x, 0.4f, 1e-5f) << "the new mesh's particles";
}

// Part of a cloth's stored form, under the names the Cloth uses. The safe reader matches fields by
// name, so settings left out here stay as the receiving cloth has them. The members have no
// defaults: create it with a full initialiser list.
struct StoredClothSettings
{
    static const char* GetTypeString() { return "Cloth"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(stretching, "m_StretchingStiffness");
        transfer.Transfer(damping, "m_Damping");
        transfer.Transfer(external, "m_ExternalAcceleration");
        transfer.Transfer(velocityScale, "m_WorldVelocityScale");
        transfer.Transfer(solver, "m_SolverFrequency");
        transfer.Transfer(coefficients, "m_Coefficients");
    }
    float stretching, damping;
    Vector3f external;
    float velocityScale, solver;
    std::vector<ClothConstrainCoefficients> coefficients;
};

TEST_F(ClothTest, DamagedStoredSettingsGoThroughTheSettersChecks)
{
    const float nan = std::nanf(""), inf = INFINITY;
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    ASSERT_NE(cloth.GetPxCloth(), nullptr);
    // In member order: a NaN stretching, a damping of 7, an acceleration with a NaN in it, an
    // infinite velocity scale and a solver frequency of -5. The setters would not have let these
    // in.
    StoredClothSettings stored{nan, 7, Vector3f(nan, 0, 0), inf, -5, {}};
    for (int i = 0; i < 9; i++)
        stored.coefficients.push_back(ClothConstrainCoefficients{i == 0 ? nan : (i == 1 ? inf : -inf), nan});
    ReadStoredThroughSafeReader(stored, cloth);
    LogCapture log;
    // The values are read as they stand and checked here, after loading. That is when the messages
    // come, so the log capture starts just before.
    cloth.AwakeFromLoad(kDefaultAwakeFromLoad);
    for (const char* text : {"value must be greater than 0", "value must be smaller than or equal to 1", "value must be greater than or equal to 1"})
        EXPECT_NE(log.Text().find(text), std::string::npos) << text;
    // Numbers outside their range go to the nearest bound, as with the setters. An acceleration
    // that is not finite becomes zero as a whole, and the infinite velocity scale becomes 0.5.
    EXPECT_EQ(cloth.GetStretchingStiffness(), 0.0f);
    EXPECT_EQ(cloth.GetDamping(), 1.0f);
    EXPECT_EQ(cloth.GetSolverFrequency(), 1.0f);
    EXPECT_EQ(cloth.GetExternalAcceleration(), Vector3f::zero);
    EXPECT_EQ(cloth.GetWorldVelocityScale(), 0.5f);
    const dynamic_array<ClothConstrainCoefficients>& c = cloth.GetCoefficients();
    EXPECT_EQ(c[0].maxDistance, FLT_MAX) << "a NaN limit is no limit";
    EXPECT_EQ(c[1].maxDistance, FLT_MAX);
    // An infinite limit keeps its sign and becomes the largest finite number, so minus infinity
    // does not turn into "no limit".
    EXPECT_EQ(c[2].maxDistance, -FLT_MAX);
    EXPECT_EQ(c[0].collisionSphereDistance, FLT_MAX);
    // And the solver keeps finite particles through frames of it.
    Frames(cloth, 5);
    for (const Vector3f& p : Particles(cloth))
        EXPECT_TRUE(IsFiniteVector(p));
    for (const ClothVertex& v : Buffer(cloth))
        EXPECT_TRUE(IsFiniteVector(v.position) && IsFiniteVector(v.normal));
}

TEST_F(ClothTest, StoredCoefficientsOfAnotherCountAreDropped)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    StoredClothSettings stored{1, 0, Vector3f::zero, 0.5f, 120, {}};
    // Four entries for nine particles, each with a distance of 0. Had they been used for the first
    // four particles, those would be pinned, and the FLT_MAX checks below would show it.
    stored.coefficients.resize(4, ClothConstrainCoefficients{0.0f, 0.0f});
    ReadStoredThroughSafeReader(stored, cloth);
    LogCapture log;
    cloth.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(log.Text().find("Number of coefficients must match number of vertices!"), std::string::npos) << log.Text();
    ASSERT_EQ(cloth.GetCoefficients().size(), 9u);
    for (const ClothConstrainCoefficients& c : cloth.GetCoefficients())
        EXPECT_EQ(c.maxDistance, FLT_MAX);
    // The wrong count costs the coefficients and not the cloth, which is still made with all its
    // particles free.
    EXPECT_NE(cloth.GetPxCloth(), nullptr);
}

TEST_F(ClothTest, TheStoredFormComesBackThroughTheBinaryReader)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    SphereCollider& a = MakeSphere(Vector3f(0, -1, 0), 0.5f);
    // The numbers from here on have exact float forms, so the copy can be compared without a
    // tolerance.
    cloth.SetStretchingStiffness(0.75f);
    cloth.SetBendingStiffness(0.5f);
    cloth.SetUseTethers(false);
    cloth.SetDamping(0.25f);
    cloth.SetExternalAcceleration(Vector3f(1, 2, 3));
    cloth.SetRandomAcceleration(Vector3f(4, 5, 6));
    cloth.SetWorldVelocityScale(3);
    cloth.SetWorldAccelerationScale(0.125f);
    cloth.SetFriction(0.0625f);
    cloth.SetCollisionMassScale(2);
    cloth.SetUseContinuousCollision(false);
    cloth.SetSolverFrequency(240);
    cloth.SetSleepThreshold(0.5f);
    // Pin goes through the coefficients and makes the cloth again; the limit of 0.25 shows below
    // that the per-particle values travel too.
    Pin(cloth, {0, 1}, 0.25f);
    dynamic_array<ClothSphereColliderPair> pairs(kMemTempAlloc);
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(&a), PPtr<SphereCollider>()));
    cloth.SetSphereColliders(pairs);

    dynamic_array<uint8_t> bytes = StreamedBytes(cloth);
    Cloth& copy = *static_cast<Cloth*>(AddComponent(MakeObject("Copy", nullptr), "Cloth", nullptr));
    // The copy keeps its own game object (the stream's first reference, 12
    // bytes): otherwise it would name the original's, which the fixture
    // destroys first.
    const dynamic_array<uint8_t> own = StreamedBytes(copy);
    // The first reference must be there in full before its 12 bytes are copied over the
    // original's.
    ASSERT_GE(own.size(), 12u);
    memcpy(bytes.data(), own.data(), 12);
    {
        LogCapture quiet;  // (the copy has no renderer)
        ASSERT_TRUE(ReadObjectFromVector(copy, bytes));
    }
    EXPECT_EQ(copy.GetStretchingStiffness(), 0.75f);
    EXPECT_EQ(copy.GetBendingStiffness(), 0.5f);
    EXPECT_FALSE(copy.GetUseTethers());
    EXPECT_EQ(copy.GetDamping(), 0.25f);
    EXPECT_EQ(copy.GetExternalAcceleration(), Vector3f(1, 2, 3));
    EXPECT_EQ(copy.GetRandomAcceleration(), Vector3f(4, 5, 6));
    EXPECT_EQ(copy.GetWorldVelocityScale(), 3.0f);
    EXPECT_EQ(copy.GetWorldAccelerationScale(), 0.125f);
    EXPECT_EQ(copy.GetFriction(), 0.0625f);
    EXPECT_EQ(copy.GetCollisionMassScale(), 2.0f);
    EXPECT_FALSE(copy.GetUseContinuousCollision());
    // Not set above, so it must arrive as the default, true, beside flags that were switched off.
    // A flag read from the wrong place would show here.
    EXPECT_TRUE(copy.GetUseVirtualParticles());
    EXPECT_EQ(copy.GetSolverFrequency(), 240.0f);
    EXPECT_EQ(copy.GetSleepThreshold(), 0.5f);
    ASSERT_EQ(copy.GetCoefficients().size(), 9u);
    for (size_t i = 0; i < 9; i++)
    {
        EXPECT_EQ(copy.GetCoefficients()[i].maxDistance, cloth.GetCoefficients()[i].maxDistance) << i;
        EXPECT_EQ(copy.GetCoefficients()[i].collisionSphereDistance, cloth.GetCoefficients()[i].collisionSphereDistance) << i;
    }
    ASSERT_EQ(copy.GetSphereColliders().size(), 1u);
    // The pair's first reference must name the same sphere again.
    EXPECT_EQ(copy.GetSphereColliders()[0].first, PPtr<SphereCollider>(&a));
    EXPECT_TRUE(copy.GetCapsuleColliders().empty());
}

// Writes the seeds of fuzz/ClothFuzzer: the mode byte (bit 0 the other
// byte order, bit 1 the safe reader, bit 2 a mesh swap, bit 3 a fade-out),
// then the cloth's bytes. Collider references 1 to 4 name the fuzzer's
// fixed colliders (two spheres, a capsule, a box).
TEST_F(ClothTest, DISABLED_WriteClothFuzzSeeds)
{
    // The seeds carry the cloth's bytes without a type tree, so an empty array is passed. Being
    // named DISABLED_, the test writes its files only when disabled tests are asked for.
    const dynamic_array<uint8_t> noTree(kMemTempAlloc);
    const auto write = [&](const std::string& name, uint8_t mode, const dynamic_array<uint8_t>& bytes) {
        WriteFuzzSeedForTests("ClothFuzzer", name, mode, noTree, bytes);
    };
    Cloth& plain = MakeCloth(NewGrid(6, 0.1f));
    const dynamic_array<uint8_t> plainBytes = StreamedBytes(plain);
    // The offsets patched below.
    const auto at = [&](size_t offset) {
        float f;
        memcpy(&f, plainBytes.data() + offset, 4);
        return f;
    };
    // These checks protect the patches at the end: each offset must hold the default expected
    // there. If the stored form gains or loses a field, the test stops here instead of writing
    // damage into the wrong setting.
    ASSERT_EQ(at(16), 1.0f);
    ASSERT_EQ(at(56), 0.5f);
    ASSERT_EQ(at(76), 120.0f);
    ASSERT_EQ(at(80), 0.1f);
    int32_t count;
    memcpy(&count, plainBytes.data() + 84, 4);
    // The 6 x 6 grid has 36 particles, so this number at offset 84 shows where the coefficients
    // begin.
    ASSERT_EQ(count, 36);
    write("default", 0, plainBytes);
    write("default-safe", 2, plainBytes);

    // The fuzzer's 6 x 6 grid, hanging from its top row, in the wind, with
    // a sphere pair, a pair of one sphere twice, a box where a sphere
    // belongs, a missing sphere and the capsule.
    Cloth& flag = MakeCloth(NewGrid(6, 0.1f));
    Pin(flag, Row(6, 0));
    flag.SetExternalAcceleration(Vector3f(0, 0, 3));
    flag.SetRandomAcceleration(Vector3f(1, 0, 1));
    flag.SetDamping(0.1f);
    flag.SetBendingStiffness(0.5f);
    dynamic_array<ClothSphereColliderPair> pairs(kMemTempAlloc);
    // References are made from plain numbers, without any object behind them. The cloth stores
    // them as given, and they get their meaning once the fuzzer's own colliders carry those
    // numbers.
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(1), PPtr<SphereCollider>(2)));
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(1), PPtr<SphereCollider>(1)));
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(4), PPtr<SphereCollider>(2)));
    pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(99999), PPtr<SphereCollider>(1)));
    flag.SetSphereColliders(pairs);
    dynamic_array<PPtr<CapsuleCollider>> capsules(kMemTempAlloc);
    capsules.push_back(PPtr<CapsuleCollider>(3));
    // Number 1 is a sphere for the fuzzer, so the capsule list holds an object of the wrong kind
    // as well.
    capsules.push_back(PPtr<CapsuleCollider>(1));
    flag.SetCapsuleColliders(capsules);
    write("flag", 0, StreamedBytes(flag));
    write("flag-safe", 2, StreamedBytes(flag));
    // (Read in the other byte order: every value scrambled.)
    write("flag-other-byte-order", 1, StreamedBytes(flag));
    // The same bytes again under other mode bits: 4 asks for the mesh swap and 8 for the fade-out.
    write("flag-mesh-swap", 4, StreamedBytes(flag));
    write("flag-fade-out", 8, StreamedBytes(flag));

    // Coefficients of another count, and NaN and infinite settings and
    // coefficients (patched in: the setters would not store them).
    Cloth& other = MakeCloth(NewGrid(4, 0.1f));
    // A 4 x 4 grid stores 16 coefficients, while the fuzzer's cloth has 36 particles, which leads
    // to the path that drops them.
    Pin(other, {0});
    write("sixteen-coefficients", 0, StreamedBytes(other));
    dynamic_array<uint8_t> damaged = StreamedBytes(flag);
    // game object (12), enabled (4), then the settings from offset 16.
    const size_t floats[] = {16, 20, 28, 32, 44, 56, 60, 64, 68, 76, 80};
    const float nan = std::nanf(""), inf = INFINITY;
    // Even places in the list get NaN and odd ones infinity: offset 16 is NaN, 20 infinite, 28
    // NaN, and so on.
    for (size_t i = 0; i < sizeof floats / sizeof floats[0]; i++)
        memcpy(damaged.data() + floats[i], i % 2 ? &inf : &nan, 4);
    // The first coefficients (after their count at 84).
    memcpy(damaged.data() + 88, &nan, 4);
    // A coefficient takes 8 bytes, the maximum distance and then the collision sphere distance.
    // Offsets 88 and 92 are therefore the first particle's pair, and 96 is the second particle's
    // maximum distance.
    memcpy(damaged.data() + 92, &inf, 4);
    memcpy(damaged.data() + 96, &inf, 4);
    write("damaged-settings", 0, damaged);
    write("damaged-settings-safe", 2, damaged);
}

// --- The clothing scene and the renderer ---

TEST_F(ClothTest, TheClothSlotMakesNoSceneWithoutClothAndReleasesItWhenTheLastClothGoes)
{
    // The slot runs in every frame, also where no cloth exists, and must not create a scene just
    // by being called.
    manager->SkinnedClothUpdate();
    EXPECT_EQ(PhysicsManager::GetClothingSceneIfMade(), nullptr);
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    korvipx::PxScene* scene = PhysicsManager::GetClothingSceneIfMade();
    ASSERT_NE(scene, nullptr);
    EXPECT_NE(scene, GetDynamicsScene()) << "a world of its own";
    EXPECT_EQ(scene->getNbActors(korvipx::PxActorTypeSelectionFlag::eCLOTH), 1u);
    GetTimeManager().SetDeltaTimeHack(0.02f);
    manager->SkinnedClothUpdate();
    // The first step takes the frame's time as it is, having no earlier value to smooth with. The
    // next mixes in one hundredth of the new time: 0.0198 + 0.0004 = 0.0202.
    EXPECT_EQ(manager->GetSmoothedClothDeltaTime(), 0.02f);
    GetTimeManager().SetDeltaTimeHack(0.04f);
    manager->SkinnedClothUpdate();
    EXPECT_FLOAT_EQ(manager->GetSmoothedClothDeltaTime(), 0.99f * 0.02f + 0.01f * 0.04f);
    // Destroying the cloth's object takes its actor out of the scene; after one more slot the
    // empty scene has to be gone.
    Destroy(cloth.GetGameObject());
    manager->SkinnedClothUpdate();
    EXPECT_EQ(PhysicsManager::GetClothingSceneIfMade(), nullptr);
}

TEST_F(ClothTest, OnlyVisibleRenderersAreSkinnedForTheirClothAndAStaleBufferIsNotWritten)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f, true));
    Frames(cloth, 8);
    // While the fade is below 1 the drawn vertex is a blend, and the exact comparison at the end
    // of this test would not hold.
    ASSERT_EQ(cloth.GetFade(), 1.0f) << "faded in: the drawn places are the particles";
    ASSERT_EQ(Buffer(cloth).size(), 9u);
    // Mark the buffer, hide the renderer: the clothing scene steps, the
    // cloth has no buffer of this frame to write into.
    dynamic_array<uint8_t>& bytes = const_cast<dynamic_array<uint8_t>&>(Renderer(cloth).GetClothVertices());
    // A byte pattern that neither skinning nor the read-back would leave behind. One changed byte
    // is enough to show that someone wrote to the buffer.
    std::fill(bytes.begin(), bytes.end(), uint8_t(0x7F));
    Renderer(cloth).BecameInvisible();
    const std::vector<Vector3f> before = Particles(cloth);
    Frame({&cloth});
    // Being hidden stops the skinning and the writing, not the simulation.
    EXPECT_NE(Particles(cloth)[4], before[4]) << "the cloth went on falling";
    for (uint8_t byte : Renderer(cloth).GetClothVertices())
        ASSERT_EQ(byte, 0x7F);
    Renderer(cloth).BecameVisible();
    Frame({&cloth});
    // With the renderer visible again, the very next frame must skin, hand over a fresh buffer and
    // read the particles back into it.
    EXPECT_EQ(Buffer(cloth)[4].position, Particles(cloth)[cloth.GetVertexRemap()[4]]);
}

TEST_F(ClothTest, ThePhysicsServiceHandsTheSkinnedBufferToTheClothAndReadsBackWhenAsked)
{
    Cloth& cloth = MakeCloth(NewGrid(3, 0.1f));
    Frames(cloth, 8);
    ASSERT_EQ(cloth.GetFade(), 1.0f);
    // From here on only this buffer reaches the cloth.
    Renderer(cloth).BecameInvisible();
    std::vector<ClothVertex> buffer(9);
    // The buffer's grid has the mesh's x and y but lies at z = 0.5, so these vertices can be told
    // from the mesh's own. Both vectors are 12 bytes long, so the stride is the size of the
    // struct.
    for (int v = 0; v < 9; v++)
        buffer[v] = ClothVertex{Vector3f(0.1f * (v % 3), -0.1f * (v / 3), 0.5f), Vector3f(0, 0, 1)};
    const std::vector<ClothVertex> skinned = buffer;
    IPhysics& physics = *GetIPhysics();

    // Read back at once: the particles' places.
    physics.SetUpSkinnedBuffersOnSkinnedCloth(cloth, buffer.data(), &buffer[0].normal, nullptr, sizeof(ClothVertex), true);
    std::vector<Vector3f> particles = Particles(cloth);
    for (int v = 0; v < 9; v++)
        EXPECT_EQ(buffer[v].position, particles[cloth.GetVertexRemap()[v]]) << v;
    // Shows that the read-back really wrote: without it the loop above could pass on places that
    // happened to agree.
    EXPECT_NE(buffer[4].position, skinned[4].position);

    // Not read back: the buffer keeps the skinning until the clothing step.
    buffer = skinned;
    // With false as the last argument the cloth just remembers the buffer. It must stay alive
    // until UpdateCloths has written the particles into it.
    physics.SetUpSkinnedBuffersOnSkinnedCloth(cloth, buffer.data(), &buffer[0].normal, nullptr, sizeof(ClothVertex), false);
    EXPECT_EQ(buffer[4].position, skinned[4].position);
    GetTimeManager().SetDeltaTimeHack(kFrame);
    manager->UpdateCloths();
    particles = Particles(cloth);
    for (int v = 0; v < 9; v++)
        EXPECT_EQ(buffer[v].position, particles[cloth.GetVertexRemap()[v]]) << v;
    // Closes the step begun by UpdateCloths. The particles are compared before it, so the
    // write-back must already have been done by UpdateCloths.
    manager->FinishUpdatingCloths();
}

// --- The solver through the component ---

TEST_F(ClothTest, AFlatGridPinnedAlongOneEdgeHangsItsLengthBelowTheEdge)
{
    const int n = 16;
    const float spacing = 0.1f;
    // Flat (xz) at a turned, moved root: the cloth swings down in the world.
    Cloth& cloth = MakeCloth(NewGrid(n, spacing, true), Vector3f(2, 3, 4), AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.5f));
    Pin(cloth, Row(n, 0));
    // Damping lets the swing die down within the time given, and a little bending stiffness lets
    // the sheet fold over the pinned edge.
    cloth.SetDamping(0.1f);
    cloth.SetBendingStiffness(0.1f);
    // (The kit cloth takes the root's pose at its first frame.)
    Frame({&cloth});
    const std::vector<Vector3f> start = WorldParticles(cloth);
    // Ten seconds of cloth time, so that the comparison is made on a hanging cloth and not on a
    // swinging one.
    Frames(cloth, 600);
    const std::vector<Vector3f> settled = WorldParticles(cloth);
    const dynamic_array<uint16_t>& remap = cloth.GetVertexRemap();
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(Magnitude(settled[remap[i]] - start[remap[i]]), 0.0f, 1e-4f) << "pinned particle " << i;
    // The rest lengths from the mesh.
    std::vector<Vector3f> meshPositions(n * n), rest(cloth.GetNumParticles());
    Renderer(cloth).GetMesh()->ExtractVertexArray(meshPositions.data());
    // Rest places are sorted by particle, since the index list below names particles and not
    // vertices.
    for (int v = 0; v < n * n; v++)
        rest[remap[v]] = meshPositions[v];
    float worst = 0;
    const dynamic_array<uint16_t>& indices = cloth.GetIndices();
    // Each triangle's three edges are compared with their rest length, corner e with the next one
    // round. An edge of 0.1 that settled at 0.104 gives 0.04 and passes. Shortened edges give
    // negative values and do not count.
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int e = 0; e < 3; e++)
        {
            const uint16_t a = indices[t + e], b = indices[t + (e + 1) % 3];
            const float restLength = Magnitude(rest[b] - rest[a]);
            worst = std::max(worst, Magnitude(settled[b] - settled[a]) / restLength - 1.0f);
        }
    EXPECT_LE(worst, 0.05f) << "no edge stretched more than 5%";
    // Fifteen squares of 0.1 make 1.5, so each column's bottom may be off by 0.075, both in height
    // and sideways.
    const float length = (n - 1) * spacing;
    for (int i = 0; i < n; i++)
    {
        // Column i starts at vertex i and ends at i + 240, the same column in the last row. The
        // two are compared in the world, where down is -y whatever the root's turn.
        const Vector3f top = settled[remap[i]], bottom = settled[remap[i + (n - 1) * n]];
        EXPECT_NEAR(top.y - bottom.y, length, 0.05f * length) << i;
        EXPECT_NEAR(Magnitude(Vector2f(top.x - bottom.x, top.z - bottom.z)), 0.0f, 0.05f * length) << i;
    }
    // And the drawn vertices are the particles, in the root's frame.
    const std::vector<ClothVertex> drawn = Buffer(cloth);
    const std::vector<Vector3f> local = Particles(cloth);
    for (int v = 0; v < n * n; v++)
        ASSERT_EQ(drawn[v].position, local[remap[v]]) << v;
}

TEST_F(ClothTest, AMaximumDistanceHoldsAParticleWithinItOfItsSkinnedPlace)
{
    const int n = 6;
    const float spacing = 0.1f;
    Mesh& mesh = NewGrid(n, spacing, true);
    Cloth& cloth = MakeCloth(mesh, Vector3f(0, 1, 0));
    Pin(cloth, Row(n, 0));
    // The far corner may stray 0.05, the middle of the far row not at all.
    const int corner = n * n - 1, middle = (n - 1) * n + n / 2;
    // Starts from the coefficients that Pin stored, so the top row stays fixed. The new limits are
    // set without another Create: a kit cloth already running must take them over.
    dynamic_array<ClothConstrainCoefficients> coefficients(cloth.GetCoefficients());
    coefficients[cloth.GetVertexRemap()[corner]].maxDistance = 0.05f;
    coefficients[cloth.GetVertexRemap()[middle]].maxDistance = 0.0f;
    cloth.SetCoefficients(coefficients.data());
    Frames(cloth, 120);
    const std::vector<Vector3f> particles = Particles(cloth);
    // The skinned places are computed from the grid's layout in the root's frame, which is also
    // the frame of Particles. The root's height of 1 therefore does not enter.
    const std::vector<ClothVertex> skinned = [&] {
        std::vector<ClothVertex> out(n * n);
        for (int v = 0; v < n * n; v++)
            out[v].position = Vector3f((v % n) * spacing, 0, (v / n) * spacing);
        return out;
    }();
    EXPECT_LE(Magnitude(particles[cloth.GetVertexRemap()[corner]] - skinned[corner].position), 0.05f + 1e-4f);
    // Gravity pulls the corner to the edge of its allowed sphere. A corner that was simply pinned
    // would pass the upper limit but fail this one.
    EXPECT_GE(Magnitude(particles[cloth.GetVertexRemap()[corner]] - skinned[corner].position), 0.04f) << "and uses its freedom";
    EXPECT_LE(Magnitude(particles[cloth.GetVertexRemap()[middle]] - skinned[middle].position), 1e-4f);
    // Vertex 24, the first of the last row but one. It has neither a pin nor a limit, so it shows
    // that the limits above did not hold the whole cloth up.
    const int free = (n - 2) * n;
    EXPECT_LT(particles[cloth.GetVertexRemap()[free]].y, -0.1f) << "an unlimited particle hangs";
}

TEST_F(ClothTest, AFallingClothStaysOutsideSphereAndCapsuleColliders)
{
    const int n = 12;
    const float spacing = 0.1f;
    struct Case
    {
        const char* name;
        bool capsule;
    } cases[] = {{"sphere", false}, {"capsule", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Above the collider, turned: the colliders come in the root's frame.
        Cloth& cloth = MakeCloth(NewGrid(n, spacing, true), Vector3f(-0.55f, 2, -0.55f), AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), 0.1f));
        cloth.SetDamping(0.1f);
        const Vector3f center(0, 1.5f, 0);
        const float radius = 0.3f;
        const Vector3f axis(1, 0, 0);
        // The sphere is treated as a capsule of length 0, so one distance formula serves both
        // cases.
        const float halfLength = c.capsule ? 0.4f : 0.0f;
        if (c.capsule)
        {
            GameObject& object = MakeObject("Capsule", "CapsuleCollider");
            object.GetComponentTransform().SetPosition(center);
            CapsuleCollider& capsule = *object.QueryComponent<CapsuleCollider>();
            capsule.SetRadius(radius);
            // The height counts the caps: 2 * (0.4 + 0.3) = 1.4.
            capsule.SetHeight(2 * (halfLength + radius));
            capsule.SetDirection(0);
            dynamic_array<PPtr<CapsuleCollider>> capsules(kMemTempAlloc);
            capsules.push_back(PPtr<CapsuleCollider>(&capsule));
            cloth.SetCapsuleColliders(capsules);
        }
        else
        {
            dynamic_array<ClothSphereColliderPair> pairs(kMemTempAlloc);
            pairs.push_back(ClothSphereColliderPair(PPtr<SphereCollider>(&MakeSphere(center, radius)), PPtr<SphereCollider>()));
            cloth.SetSphereColliders(pairs);
        }
        // The smallest distance over all frames and particles, so a particle that dips into the
        // collider for a single frame is caught as well.
        float closest = FLT_MAX;
        for (int frame = 0; frame < 120; frame++)
        {
            Frame({&cloth});
            for (const Vector3f& p : WorldParticles(cloth))
            {
                // The nearest point on the capsule's axis: the distance along it is cut to -0.4 to
                // 0.4, and beyond that the cap's centre counts. For the sphere it is cut to 0, the
                // centre itself.
                const float along = std::max(-halfLength, std::min(halfLength, Dot(p - center, axis)));
                closest = std::min(closest, Magnitude(p - (center + along * axis)));
            }
        }
        // A tenth of a centimetre of sinking in is allowed. The check after it asks that the cloth
        // came within 0.05 of the surface, since a cloth that missed the collider would also stay
        // outside.
        EXPECT_GE(closest, radius - 1e-3f);
        EXPECT_LT(closest, radius + 0.05f) << "the cloth lies on the collider";
        // Removed before the next round, so that each case has the clothing scene to itself.
        Destroy(cloth.GetGameObject());
    }
}

TEST_F(ClothTest, AStillClothFallsAsleepAndANewAccelerationWakesIt)
{
    Cloth& cloth = MakeCloth(NewGrid(4, 0.1f));
    Pin(cloth, Row(4, 0));
    int frames = 0;
    // The limit of 120 frames, two seconds, ends the loop if the cloth never comes to rest; the
    // check after it then fails instead of the test hanging.
    while (!cloth.GetPxCloth()->isSleeping() && frames < 120)
    {
        Frame({&cloth});
        frames++;
    }
    EXPECT_TRUE(cloth.GetPxCloth()->isSleeping()) << "a hanging cloth at rest sleeps";
    Frame({&cloth});
    EXPECT_TRUE(cloth.GetPxCloth()->isSleeping()) << "a frame of the same skinning does not wake it";
    cloth.SetExternalAcceleration(Vector3f(0, 0, 5));
    // The setter stores the acceleration and LateUpdate passes it to the kit, so the cloth is
    // awake before any step is run.
    cloth.LateUpdate();
    EXPECT_FALSE(cloth.GetPxCloth()->isSleeping());
    const std::vector<Vector3f> before = Particles(cloth);
    Frames(cloth, 10);
    // The same particle is compared with itself, so no vertex remap is needed.
    EXPECT_GT(Particles(cloth)[15].z, before[15].z + 0.01f) << "blown along z";
}

TEST_F(ClothTest, TheClothFollowsItsRootAndFeelsItsMotionByTheScales)
{
    const int n = 6;
    const float spacing = 0.1f;
    struct Case
    {
        const char* name;
        float velocityScale, accelerationScale;
        bool trails;
    } cases[] = {
        {"neither", 0, 0, false},
        {"the acceleration", 0, 1, true},
        {"the velocity", 1, 0, true},
    };
    // With both scales at 0 the solver must not notice the root's motion at all. Each of the two
    // others turns on one kind of inertia, which has to be enough by itself to make the bottom
    // trail.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Cloth& cloth = MakeCloth(NewGrid(n, spacing), Vector3f(0, 5, 0));
        Pin(cloth, Row(n, 0));
        cloth.SetDamping(0.2f);
        cloth.SetWorldVelocityScale(c.velocityScale);
        cloth.SetWorldAccelerationScale(c.accelerationScale);
        // A second of hanging first, so that the places taken next are those of a cloth at rest
        // and not of one still settling.
        Frames(cloth, 60);
        const std::vector<Vector3f> still = Particles(cloth);
        // The root sets off along x at 3 per second.
        float trail = 0;
        for (int frame = 1; frame <= 30; frame++)
        {
            // The root jumps straight to its speed: 0.05 per frame, 1.5 after thirty frames.
            Root(cloth).SetPosition(Vector3f(3.0f * kFrame * frame, 5, 0));
            Frame({&cloth});
            const std::vector<Vector3f> now = Particles(cloth);
            const int bottom = cloth.GetVertexRemap()[(n - 1) * n + n / 2];
            // Particles are relative to the root, which moves along +x, so lagging shows as a
            // negative x. The largest lag is kept because the cloth may have swung back by the
            // last frame.
            trail = std::min(trail, now[bottom].x - still[bottom].x);
        }
        const std::vector<Vector3f> world = WorldParticles(cloth);
        EXPECT_NEAR(world[cloth.GetVertexRemap()[0]].x, 3.0f * kFrame * 30, 1e-4f) << "the pinned corner moved with the root";
        if (c.trails)
            EXPECT_LT(trail, -0.02f) << "the bottom lagged behind the root";
        else
            EXPECT_GT(trail, -1e-3f) << "the whole cloth moved with its frame";
        Destroy(cloth.GetGameObject());
    }
}
}  // namespace

namespace
{
// A kit cloth made again (the object activated once more, the renderer's
// mesh swapped) starts at the identity pose like the first one: its first
// frame must move it to the root bone without the solver feeling the jump.
TEST_F(ClothTest, AClothMadeAgainIsTeleportedToItsRootInsteadOfFlungThere)
{
    // Both ways of making the cloth again use the same grid, so one formula for the rest places
    // serves both cases.
    const int n = 6;
    const float spacing = 0.1f;
    struct Case
    {
        const char* name;
        std::function<void(Cloth&)> makeAgain;
    } cases[] = {
        {"the object activated again",
         [](Cloth& cloth) {
             // Deactivating drops the kit cloth, and activating makes a new one from the same
             // mesh. The component stays the same throughout.
             cloth.GetGameObject().Deactivate();
             cloth.GetGameObject().Activate();
         }},
        {"the renderer given another mesh",
         [this, spacing](Cloth& cloth) { Renderer(cloth).SetMesh(&NewGrid(n, spacing)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The root is 20 away from the origin. If the solver felt the move from the identity pose,
        // the particles would be thrown far beyond the limit checked below.
        Cloth& cloth = MakeCloth(NewGrid(n, spacing), Vector3f(20, 5, 0));
        Frames(cloth, 30);
        c.makeAgain(cloth);
        // A single frame, the very one in which the new kit cloth is moved to the root. After more
        // frames the fall itself would hide the difference.
        Frame({&cloth});
        ASSERT_NE(cloth.GetPxCloth(), nullptr);
        // One frame of falling from the skinned places moves no particle
        // further than a few millimetres.
        const std::vector<Vector3f> world = WorldParticles(cloth);
        const std::vector<ClothVertex> skinned = Buffer(cloth);
        float furthest = 0;
        for (int i = 0; i < n * n; i++)
        {
            // The world place of vertex i without any falling: for i = 8 and n = 6 it is column 2,
            // row 1, so (20.2, 4.9, 0).
            const Vector3f rest = Vector3f(20, 5, 0) + Vector3f(float(i % n) * spacing, -float(i / n) * spacing, 0);
            furthest = std::max(furthest, Magnitude(world[cloth.GetVertexRemap()[i]] - rest));
        }
        // One frame of free fall is about 9.81 / 3600 = 0.003, so 0.01 leaves room for it and for
        // nothing like a jump.
        EXPECT_LT(furthest, 0.01f);
        EXPECT_EQ(skinned.size(), size_t(n * n));
        Destroy(cloth.GetGameObject());
    }
}
}  // namespace
