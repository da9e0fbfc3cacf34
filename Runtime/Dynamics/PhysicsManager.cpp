// The physics manager's settings, stored form and layer collision matrix.
#include "Runtime/Dynamics/PhysicsManager.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    const Vector3f kDefaultGravity(0.0f, -9.81f, 0.0f);
    const float kDefaultBounceThreshold = 2.0f;
    const int kMinSolverIterations = 1;
    const int kMaxSolverIterations = 255;
    // One bit per layer, all 32 set: a row with this value collides with every layer.
    const uint32_t kAllLayersCollide = 0xFFFFFFFFu;

}

// The settings start at their defaults before any stored data is read. SetupDefaultMaterial runs
// here while no default material has been assigned, so the kit's first material starts with the
// built-in friction and bounce; AwakeFromLoad calls it again once Transfer has filled the
// reference.
PhysicsManager::PhysicsManager(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Gravity(kDefaultGravity),
      m_SleepThreshold(0.005f),
      m_DefaultContactOffset(kDefaultContactOffset),
      m_BounceThreshold(kDefaultBounceThreshold),
      m_QueriesHitTriggers(true),
      m_EnableAdaptiveForce(false),
      m_TransformMessageEnabled(true),
      m_DefaultSolverIterations(kDefaultSolverIterations),
      m_DefaultSolverVelocityIterations(kDefaultSolverVelocityIterations),
      m_ColliderClassIDs(kMemPhysics),
      m_SmoothedClothDeltaTime(0.0f),
      m_LayerCollisionMatrix(kNumLayers, kAllLayersCollide),
      m_SimulatedTime(0.0),
      m_RigidbodyClassPresent(Object::ClassIDToRTTI(Rigidbody::GetClassIDStatic()) != nullptr),
      m_SimulationCount(0)
{
    if (GetDynamicsSDK() != nullptr)
    {
        SetupDefaultMaterial();
        CreateReports();
        // Every non-abstract class derived from Collider (56) is listed.
        const int kColliderClassID = 56;
        // The derived classes are looked up only if the Collider class is registered; otherwise
        // the list stays empty.
        if (Object::ClassIDToRTTI(kColliderClassID) != nullptr)
        {
            dynamic_array<ClassIDType> derived(kMemTempAlloc);
            Object::FindAllDerivedClasses(kColliderClassID, derived, true);
            for (ClassIDType classID : derived)
                m_ColliderClassIDs.push_back(classID);
        }
    }
}

PhysicsManager::~PhysicsManager()
{
}

// Reading and writing share this path. The checked settings go through locals that start at the
// current values, so a property missing from the data leaves its setting as it was. The order of
// the calls is part of the stored form and has to stay the same for both directions.
template<class TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    const int kHideInInspector = 2048;

    Vector3f gravity = m_Gravity;
    transfer.Transfer(gravity, "m_Gravity", kHideInInspector);
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial", kHideInInspector);
    float bounce = m_BounceThreshold;
    transfer.Transfer(bounce, "m_BounceThreshold", kHideInInspector);

    float sleepThreshold = m_SleepThreshold;
    transfer.Transfer(sleepThreshold, "m_SleepThreshold");
    // The answer concerns the latest Transfer call only, so it must be taken before the next
    // property is transferred.
    const bool sleepPresent = transfer.DidReadLastProperty();
    float contactOffset = m_DefaultContactOffset;
    transfer.Transfer(contactOffset, "m_DefaultContactOffset");
    const bool offsetPresent = transfer.DidReadLastProperty();
    int32_t iterations = m_DefaultSolverIterations;
    transfer.Transfer(iterations, "m_SolverIterationCount");
    const bool iterationsPresent = transfer.DidReadLastProperty();
    int32_t velocityIterations = m_DefaultSolverVelocityIterations;
    transfer.Transfer(velocityIterations, "m_SolverVelocityIterations");
    const bool velocityPresent = transfer.DidReadLastProperty();

    // Version 1 data holds the same flag under another name.
    if (transfer.IsOldVersion(1))
        transfer.Transfer(m_QueriesHitTriggers, "m_RaycastsHitTriggers");
    else
        transfer.Transfer(m_QueriesHitTriggers, "m_QueriesHitTriggers");
    transfer.Transfer(m_EnableAdaptiveForce, "m_EnableAdaptiveForce");
    // The two bools before this may end off a word boundary; the padding keeps the matrix that
    // follows aligned, and reader and writer must agree on it.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");

    // Gravity and bounce go straight into the members here, without touching the scene or waking
    // bodies; AwakeFromLoad hands them to the scene afterwards.
    if (transfer.IsReading())
    {
        // Stored data never puts a non-finite value into the scene; the
        // setters below refuse or clamp the rest as scripts would see.
        if (IsFiniteVector(gravity))
            m_Gravity = gravity;
        if (std::isfinite(bounce) && bounce >= 0.0f)
            m_BounceThreshold = bounce;
        if (sleepPresent)
            SetSleepThreshold(sleepThreshold);
        if (offsetPresent)
            SetDefaultContactOffset(contactOffset);
        if (iterationsPresent)
            SetDefaultSolverIterations(iterations);
        if (velocityPresent)
            SetDefaultSolverVelocityIterations(velocityIterations);
        // A short matrix gets all-set rows (its stored rows kept), a long
        // one loses the rows no layer can name: the filter reads 32 rows.
        m_LayerCollisionMatrix.resize(kNumLayers, kAllLayersCollide);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(PhysicsManager)

void PhysicsManager::ApplyGravityAndBounce()
{
    if (PxScene* scene = GetDynamicsScene())
    {
        scene->setGravity(ToPx(m_Gravity));
        scene->setBounceThresholdVelocity(m_BounceThreshold);
    }
}

// Transfer changes members only, so this is the step that makes loaded settings take effect in the
// scene and in the kit's first material.
void PhysicsManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (GetDynamicsSDK() == nullptr)
        return;
    ApplyGravityAndBounce();
    SetupDefaultMaterial();
}

void PhysicsManager::SetupDefaultMaterial()
{
    // The cast gives null when the reference is unset or does not lead to a PhysicMaterial, and
    // the built-in values below are used instead. The return after the copy keeps those values
    // from overwriting it.
    if (PhysicMaterial* material = dynamic_pptr_cast<PhysicMaterial*>(m_DefaultMaterial))
    {
        material->CopyMaterialToDefault();
        return;
    }
    if (PxMaterial* first = GetDefaultPxMaterial())
    {
        first->setDynamicFriction(0.6f);
        first->setStaticFriction(0.6f);
        first->setRestitution(0.0f);
    }
}

void PhysicsManager::SetDefaultMaterial(PPtr<PhysicMaterial> material)
{
    m_DefaultMaterial = material;
    SetupDefaultMaterial();
}

// The default material is known only by its position, index 0 in the kit's list, so whichever
// material the kit lists first is the one SetupDefaultMaterial rewrites. One pointer is asked for,
// and any count other than 1 means there is none.
PxMaterial* PhysicsManager::GetDefaultPxMaterial()
{
    PxPhysics* sdk = GetDynamicsSDK();
    PxMaterial* first = nullptr;
    if (sdk == nullptr || sdk->getMaterials(&first, 1, 0) != 1)
        return nullptr;
    return first;
}

void PhysicsManager::Reset()
{
    Super::Reset();
    if (GetDynamicsSDK() == nullptr)
        return;
    ClearTriggerStates();
    // These assignments reach the members only; ApplyGravityAndBounce is what carries gravity and
    // bounce to the scene.
    m_Gravity = kDefaultGravity;
    m_BounceThreshold = kDefaultBounceThreshold;
    m_LayerCollisionMatrix.resize(kNumLayers, kAllLayersCollide);
    m_DefaultSolverIterations = kDefaultSolverIterations;
    m_DefaultSolverVelocityIterations = kDefaultSolverVelocityIterations;
}

void PhysicsManager::MainThreadCleanup()
{
    // Each pass unlinks the first node, so the list is asked for its beginning again rather than
    // stepping an iterator that the removal has made stale. The nodes are unlinked, not deleted.
    while (!m_InterpolatedBodies.empty())
        m_InterpolatedBodies.begin()->RemoveFromList();
    for (List<RigidbodyListNode>& list : m_SortedBodies)
        while (!list.empty())
            list.begin()->RemoveFromList();
    while (!m_SetupErrors.empty())
        m_SetupErrors.begin()->RemoveMsg();
    ClearTriggerStates();
    CleanupReports();
    Super::MainThreadCleanup();
}

void PhysicsManager::SetGravity(const Vector3f& gravity)
{
    if (!IsFiniteVector(gravity))
    {
        ErrorString("Gravity must be finite");
        return;
    }
    // An unchanged value must not reach WakeUpScene below, or a script that sets the same gravity
    // every frame would keep all bodies from sleeping.
    if (gravity.x == m_Gravity.x && gravity.y == m_Gravity.y && gravity.z == m_Gravity.z)
        return;
    m_Gravity = gravity;
    if (PxScene* scene = GetDynamicsScene())
    {
        scene->setGravity(ToPx(gravity));
        // A sleeping body is not simulated, so without this it would stay at rest under the new
        // gravity.
        WakeUpScene();
    }
}

void PhysicsManager::SetBounceThreshold(float threshold)
{
    if (GetDynamicsSDK() == nullptr || threshold == m_BounceThreshold || !std::isfinite(threshold))
        return;
    m_BounceThreshold = threshold;
    if (PxScene* scene = GetDynamicsScene())
        scene->setBounceThresholdVelocity(threshold);
}

void PhysicsManager::SetDefaultContactOffset(float offset)
{
    if (GetDynamicsSDK() == nullptr)
        return;
    // Written so that NaN fails the test too.
    if (!(offset > 0.0f) || !std::isfinite(offset))
    {
        ErrorString("The default contact offset must be greater than zero");
        return;
    }
    // Only the default is stored; no existing shape is changed here.
    m_DefaultContactOffset = offset;
}

void PhysicsManager::SetSleepThreshold(float threshold)
{
    if (GetDynamicsSDK() == nullptr || !std::isfinite(threshold))
        return;
    m_SleepThreshold = threshold;
}

void PhysicsManager::SetDefaultSolverIterations(int iterations)
{
    // Out-of-range counts are clamped, not refused: 0 becomes 1 and 1000 becomes 255.
    if (GetDynamicsSDK() != nullptr)
        m_DefaultSolverIterations = std::min(std::max(iterations, kMinSolverIterations), kMaxSolverIterations);
}

void PhysicsManager::SetDefaultSolverVelocityIterations(int iterations)
{
    if (GetDynamicsSDK() != nullptr)
        m_DefaultSolverVelocityIterations = std::min(std::max(iterations, kMinSolverIterations), kMaxSolverIterations);
}

// --- Layer collision matrix ---

namespace
{
    // Passing this check makes both numbers valid as row indices and as shift counts; shifting a
    // 32-bit value by 32 or more is undefined.
    bool CheckLayers(int layer1, int layer2)
    {
        if (layer1 < 0 || layer1 >= PhysicsManager::kNumLayers || layer2 < 0 || layer2 >= PhysicsManager::kNumLayers)
        {
            ErrorStringMsg("layer numbers must be between 0 and %d", PhysicsManager::kNumLayers - 1);
            return false;
        }
        return true;
    }

}

uint32_t PhysicsManager::GetLayerCollisionMask(int layer) const
{
    // A bad layer gets an empty mask, which collides with nothing, and no error is logged.
    if (layer < 0 || layer >= kNumLayers)
        return 0;
    return m_LayerCollisionMatrix[layer];
}

bool PhysicsManager::GetIgnoreCollision(int layer1, int layer2) const
{
    if (!CheckLayers(layer1, layer2))
        return false;
    // A clear bit means ignored. With row 8 at 0xFFFFFDFF, bit 9 is clear, so layers 8 and 9
    // ignore each other.
    return (m_LayerCollisionMatrix[layer1] & (1u << layer2)) == 0;
}

void PhysicsManager::IgnoreCollision(int layer1, int layer2, bool ignore)
{
    if (!CheckLayers(layer1, layer2))
        return;
    // The state is judged from row layer1 only, as stored data may hold
    // asymmetric rows.
    if (GetIgnoreCollision(layer1, layer2) == ignore)
        return;
    // Both rows change so that the pair reads the same from either side. Ignoring 8 and 9 in a
    // full matrix leaves row 8 at 0xFFFFFDFF and row 9 at 0xFFFFFEFF. When both layers are the
    // same, the two lines touch the same bit.
    if (ignore)
    {
        m_LayerCollisionMatrix[layer1] &= ~(1u << layer2);
        m_LayerCollisionMatrix[layer2] &= ~(1u << layer1);
    }
    else
    {
        m_LayerCollisionMatrix[layer1] |= 1u << layer2;
        m_LayerCollisionMatrix[layer2] |= 1u << layer1;
    }

    // The matrix is already updated, so without a scene the change is still kept. With one, the
    // kit holds on to the filter result of pairs it already tracks, and these must be filtered
    // again to follow the new rows.
    PxScene* scene = GetDynamicsScene();
    if (scene == nullptr)
        return;
    const PxU32 selection = PxActorTypeSelectionFlag::eRIGID_STATIC | PxActorTypeSelectionFlag::eRIGID_DYNAMIC;
    const PxU32 actorCount = scene->getNbActors(selection);
    PhysicsPointerList<PxActor> actors(actorCount);
    scene->getActors(selection, actors.data, actorCount);
    for (PxU32 i = 0; i < actorCount; i++)
    {
        PxRigidDynamic* dynamic = actors.data[i]->is<PxRigidDynamic>();
        // Static actors can be skipped because two statics never form a simulated pair. A static
        // on one layer meeting a dynamic on the other is caught from the dynamic's side, as both
        // layers are tested below.
        if (dynamic == nullptr)
            continue;
        const PxU32 shapeCount = dynamic->getNbShapes();
        PhysicsPointerList<PxShape> shapes(shapeCount);
        dynamic->getShapes(shapes.data, shapeCount);
        for (PxU32 s = 0; s < shapeCount; s++)
        {
            // The layer sits in the low 8 bits of word0; the mask drops whatever the higher bits
            // hold.
            const int layer = static_cast<int>(shapes.data[s]->getSimulationFilterData().word0 & 0xFF);
            if (layer == layer1 || layer == layer2)
            {
                // The reset covers the whole actor, so one matching shape is enough and the rest
                // need no look.
                scene->resetFiltering(*dynamic);
                break;
            }
        }
    }
}

PhysicsManager& GetPhysicsManager()
{
    // The cast is unchecked and relies on this context slot holding a PhysicsManager.
    return static_cast<PhysicsManager&>(GetManagerFromContext(ManagerContext::kPhysicsManager));
}

PhysicsManager* GetPhysicsManagerPtr()
{
    // A null pointer stays null through the cast, so callers can test the result.
    return static_cast<PhysicsManager*>(GetManagerPtrFromContext(ManagerContext::kPhysicsManager));
}
