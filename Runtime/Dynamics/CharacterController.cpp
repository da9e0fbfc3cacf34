/*
 * Moves an upright kit capsule through the scene by explicit displacements and writes the result
 * back to the transform. One controller manager, one filter and one hit report are shared by all
 * components; each component owns its controller and contact filter. Create needs the manager to
 * exist and replaces any earlier controller. Move runs the kit's sweep, during which hits are only
 * recorded, then sends them as messages and finally updates velocity and transform. SimpleMove and
 * built-in root motion add gravity through m_VerticalSpeed and end in Move. Without a controller,
 * most setters just store their value for the next Create.
 */
#include "Runtime/Dynamics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using namespace korvipx;

namespace
{
// Floor for both the radius and the cylinder length, so a zero scale still describes a capsule.
const float kControllerMinExtent = 1e-5f;
PxControllerManager* s_ControllerManager = nullptr;
// Shared by all moves. Hits gather in s_HitReport only while a kit move runs; Move empties it
// straight afterwards.
ControllerFilterCallback s_ControllerFilter;
ControllerHitReport s_HitReport;
// The components holding a kit controller: they forget it when the manager
// goes (it releases every controller it made).
std::vector<CharacterController*> s_WithController;

// Does no harm when the component isn't in the list.
void ForgetControllerHolder(CharacterController* controller)
{
    s_WithController.erase(std::remove(s_WithController.begin(), s_WithController.end(), controller), s_WithController.end());
}

Collider* ControllerHitCollider(const PxShape* shape)
{
    return shape != nullptr ? static_cast<Collider*>(shape->userData) : nullptr;
}

// Registered in InitializeClass; the receiver is taken to be a CharacterController because the
// handler is registered under that class ID.
void ControllerOnAnimatorMove(void* receiver, int, MessageData& data)
{
    static_cast<CharacterController*>(receiver)->ApplyRootMotionBuiltin(data.GetData<RootMotionData>());
}

bool ControllerFiniteVector(const Vector3f& v) { return IsFiniteVector(v); }
} // namespace

// --- Filters and hit report ---

PxQueryHitType::Enum ControllerContactFilter::preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*, PxHitFlags&)
{
    // The sweep starts inside the controller's own shape, which would otherwise block it.
    if (shape == m_Shape)
        return PxQueryHitType::eNONE;
    // Without both shapes there is no filter data to compare, so the hit counts as solid.
    if (shape == nullptr || m_Shape == nullptr)
        return PxQueryHitType::eBLOCK;
    const PxFilterData own = m_Shape->getQueryFilterData();
    const PxFilterData other = shape->getQueryFilterData();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // Two separate exclusions are asked for: one by the low byte of word0 on each side, one by the
    // complete filter data of the pair. Either is enough to let the controller pass.
    if (manager != nullptr &&
        (manager->GetIgnoreCollision(static_cast<int>(own.word0 & 0xFF), static_cast<int>(other.word0 & 0xFF)) ||
         PhysicsManager::GetIgnoreCollision(&own, &other)))
        return PxQueryHitType::eNONE;
    // Never the controller's own game object or what hangs below it.
    Collider* self = Collider::WordsToPointer(own.word1, own.word3);
    Collider* candidate = Collider::WordsToPointer(other.word1, other.word3);
    if (self != nullptr && candidate != nullptr && candidate->GetGameObjectPtr() != nullptr)
    {
        // Climbs from the candidate to its root and compares transforms by address. A collider on
        // a child of the controller's object is skipped; one on its parent still blocks, because
        // the climb from there never meets this transform.
        const Transform* mine = &self->GetComponentTransform();
        for (const Transform* t = &candidate->GetComponentTransform(); t != nullptr; t = t->GetParent())
            if (t == mine)
                return PxQueryHitType::eNONE;
    }
    return PxQueryHitType::eBLOCK;
}

bool ControllerFilterCallback::filter(const PxController& a, const PxController& b)
{
    CharacterController* first = static_cast<CharacterController*>(a.getUserData());
    CharacterController* second = static_cast<CharacterController*>(b.getUserData());
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // True means the two controllers collide. That is also the answer when a component, its game
    // object or the manager can't be found.
    if (first == nullptr || second == nullptr || manager == nullptr || first->GetGameObjectPtr() == nullptr || second->GetGameObjectPtr() == nullptr)
        return true;
    const uint32_t layer0 = first->GetGameObject().GetLayer(), layer1 = second->GetGameObject().GetLayer();
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined. For
    // layer1 = 8 the bit tested is 256 in layer0's mask.
    if (layer0 > 31 || layer1 > 31 || (manager->GetLayerCollisionMask(static_cast<int>(layer0)) & (1u << layer1)) == 0)
        return false;
    // The layers have already allowed the pair, and without shapes there are no finer exclusions
    // to look up.
    if (first->GetShape() == nullptr || second->GetShape() == nullptr)
        return true;
    const PxFilterData d0 = first->GetShape()->getQueryFilterData(), d1 = second->GetShape()->getQueryFilterData();
    return !manager->GetIgnoreCollision(static_cast<int>(d0.word0 & 0xFF), static_cast<int>(d1.word0 & 0xFF)) &&
           !PhysicsManager::GetIgnoreCollision(&d0, &d1);
}

void ControllerHitReport::onShapeHit(const PxControllerShapeHit& hit)
{
    onHit(hit, ControllerHitCollider(hit.shape));
}

void ControllerHitReport::onControllerHit(const PxControllersHit& hit)
{
    // The other controller's component is itself a collider, so receivers get it in the same way
    // as an ordinary shape's collider.
    onHit(hit, hit.other != nullptr ? static_cast<CharacterController*>(hit.other->getUserData()) : nullptr);
}

void ControllerHitReport::onHit(const PxControllerHit& hit, Collider* collider)
{
    CharacterController* mover = hit.controller != nullptr ? static_cast<CharacterController*>(hit.controller->getUserData()) : nullptr;
    // Nothing is recorded for an object without a handler for the message, which spares Move from
    // building script objects nobody receives.
    if (mover == nullptr || mover->GetGameObjectPtr() == nullptr || !mover->GetGameObject().WillHandleMessage(kControllerColliderHit))
        return;
    // Copied out by value, because the hit is delivered after the kit's move has returned. World
    // positions are narrowed from double to float here.
    RecordedControllerColliderHit record;
    record.collider = collider;
    record.point = Vector3f(static_cast<float>(hit.worldPos.x), static_cast<float>(hit.worldPos.y), static_cast<float>(hit.worldPos.z));
    record.normal = FromPx(hit.worldNormal);
    record.moveDirection = FromPx(hit.dir);
    record.moveLength = hit.length;
    m_Hits.push_back(record);
}

// --- Life cycle ---

CharacterController::CharacterController(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode)
    , m_Controller(nullptr)
    , m_MinMoveDistance(0.001f)
    , m_SkinWidth(0.08f)
    , m_SlopeLimit(45.0f)
    , m_StepOffset(0.3f)
    , m_Height(2.0f)
    , m_Radius(0.3f)
    , m_Center(Vector3f::zero)
    , m_DetectCollisions(true)
    , m_VerticalSpeed(0.0f)
    , m_Velocity(Vector3f::zero)
    , m_LastGroundedMotion(Vector3f::zero)
    , m_CollisionFlags(0)
    , m_TimeOfLastMove(0.0)
    , m_EnableOverlapRecovery(true)
{
    m_IsTrigger = false;
}

// Objects are deleted on the batch-delete thread: the holder list is left
// on the main thread, by Cleanup (from MainThreadCleanup) or when the
// manager goes, never here.
CharacterController::~CharacterController()
{
}

template<class TransferFunction>
void CharacterController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    const int kHideInInspector = 2048;
    transfer.Transfer(m_Height, "m_Height", kHideInInspector);
    transfer.Transfer(m_Radius, "m_Radius", kHideInInspector);
    transfer.Transfer(m_SlopeLimit, "m_SlopeLimit", kHideInInspector);
    transfer.Transfer(m_StepOffset, "m_StepOffset", kHideInInspector);
    transfer.Transfer(m_SkinWidth, "m_SkinWidth", kHideInInspector);
    transfer.Transfer(m_MinMoveDistance, "m_MinMoveDistance");
    transfer.Transfer(m_Center, "m_Center");
    // Version 1 data is capped at 45 degrees: a stored 60 becomes 45, while 30 stays as it is.
    if (transfer.IsOldVersion(1))
        m_SlopeLimit = std::min(m_SlopeLimit, 45.0f);
}

IMPLEMENT_OBJECT_SERIALIZE(CharacterController)

void CharacterController::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kAnimatorMoveBuiltin, &ControllerOnAnimatorMove, kMessageParameterAnimatorMoveBuiltin);
}

// Does nothing when a manager exists or there is no scene yet, so it may be called repeatedly.
void CharacterController::CreateControllerManager()
{
    if (s_ControllerManager == nullptr)
        if (PxScene* scene = GetDynamicsScene())
            s_ControllerManager = PxCreateControllerManager(*scene);
}

void CharacterController::CleanupControllerManager()
{
    if (s_ControllerManager == nullptr)
        return;
    // The manager releases every controller it made: their components
    // forget them first.
    std::vector<CharacterController*> holders;
    // Swapping empties the shared list in one step, and the loop then works on a private copy.
    holders.swap(s_WithController);
    for (CharacterController* c : holders)
    {
        // With the pointer cleared, a later Cleanup can't release a controller that the manager
        // has already released.
        c->m_Controller = nullptr;
        c->m_Shape = nullptr;
        c->m_ContactFilter.setCharacterControllerShape(nullptr);
    }
    s_ControllerManager->release();
    s_ControllerManager = nullptr;
}

// Replaces an existing manager with one for the current scene. The components lose their
// controllers here and stay without one until their Create runs again.
void CharacterController::UpdateControllerManager()
{
    if (s_ControllerManager == nullptr)
        return;
    CleanupControllerManager();
    CreateControllerManager();
}

PxControllerManager* CharacterController::GetControllerManager() { return s_ControllerManager; }

void CharacterController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Outside data: sizes and limits that cannot describe a capsule are
    // refused by the kit and reported by the validation.
    m_IsTrigger = false;
    Super::AwakeFromLoad(mode);
}

void CharacterController::Reset()
{
    Super::Reset();
    // The fields are written directly, not through the setters, so these lines don't touch an
    // existing controller. The values match those of the constructor.
    m_MinMoveDistance = 0.001f;
    m_SkinWidth = 0.08f;
    m_SlopeLimit = 45.0f;
    m_StepOffset = 0.3f;
    m_Height = 2.0f;
    m_Radius = 0.3f;
    m_Center = Vector3f::zero;
    m_IsTrigger = false;
}

void CharacterController::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalBounds(GetGameObject(), bounds))
    {
        const Vector3f& c = bounds.GetCenter();
        const Vector3f& e = bounds.GetExtent();
        // Measures from the local origin to the far side of the bounds. Bounds centred on the
        // origin with extents (0.5, 1, 0.5) give radius 0.5 and height 2.
        SetRadius(std::max(c.x + e.x, c.z + e.z));
        SetHeight(2.0f * (c.y + e.y));
    }
    else
    {
        SetRadius(0.5f);
        SetHeight(2.0f);
    }
}

// --- Geometry ---

Vector2f CharacterController::GetGlobalExtents() const
{
    // Without a game object there is no transform to ask, so the unscaled size is used.
    const Vector3f s = GetGameObjectPtr() != nullptr ? GetComponentTransform().GetWorldScaleLossy() : Vector3f::one;
    float radius = std::max(std::fabs(s.x), std::fabs(s.z)) * m_Radius;
    // The result is the cylinder between the caps: height 2 and radius 0.3 at scale 1 give 2 - 0.6
    // = 1.4. Sideways scale uses the larger of X and Z, since the capsule is round.
    float height = std::max(std::fabs(s.y * m_Height), kControllerMinExtent) - 2.0f * radius;
    // Written as a negated comparison so that NaN, which fails any comparison, also falls to the
    // minimum.
    if (!(radius >= kControllerMinExtent))
        radius = kControllerMinExtent;
    if (!(height >= kControllerMinExtent))
        height = kControllerMinExtent;
    return Vector2f(radius, height);
}

Vector3f CharacterController::GetWorldCenterPosition() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

AABB CharacterController::GetBounds() const
{
    if (m_Shape == nullptr)
        return Collider::GetBounds();
    const Vector2f e = GetGlobalExtents();
    // The capsule is upright whatever the transform's rotation, so no turning is needed. Radius
    // 0.3 and cylinder 1.4 give a vertical half extent of 0.3 + 0.7 = 1.
    return AABB(GetWorldCenterPosition(), Vector3f(e.x, e.x + e.y * 0.5f, e.x));
}

bool CharacterController::ArePropertiesValidExplainErrors()
{
    // Checks don't stop at the first failure, so one call reports all the problems it finds. A
    // warning makes the result false just as an error does.
    bool valid = true;
    const int id = GetInstanceID();
    if (m_SlopeLimit > 90.0f)
    {
        DebugStringToFile("Slope Limit must be smaller than 90 degrees.", 0, __FILE__, __LINE__, kError, id);
        valid = false;
    }
    if (m_SlopeLimit < 0.0f)
    {
        DebugStringToFile("Slope Limit should be positive or zero, clamping to zero.", 0, __FILE__, __LINE__, kScriptingWarning, id);
        valid = false;
    }
    // The negated form also catches NaN, here and for the step offset.
    if (!(m_SkinWidth > 0.0f))
    {
        DebugStringToFile("Skin Width must be positive.", 0, __FILE__, __LINE__, kError, id);
        valid = false;
    }
    if (!(m_StepOffset > 0.0f))
    {
        DebugStringToFile("Step Offset must be positive.", 0, __FILE__, __LINE__, kError, id);
        valid = false;
    }
    const Vector2f e = GetGlobalExtents();
    // Compared with the full scaled height, caps included: 1.4 + 2 * 0.3 = 2 for the default size.
    if (m_StepOffset > e.y + 2.0f * e.x)
    {
        const std::string text = Format("Step Offset must be less or equal to %g + %g * 2", e.y, e.x);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, id);
        valid = false;
    }
    return valid;
}

void CharacterController::Create(const Rigidbody*)
{
    if (GetGameObjectPtr() == nullptr)
        return;
    PxCapsuleControllerDesc desc;
    // The kit takes the cosine of the steepest walkable slope: 45 degrees gives about 0.707. Past
    // 90 degrees the cosine turns negative and is held at 0.
    desc.slopeLimit = std::max(0.0f, std::cos(m_SlopeLimit * 2.0f * 3.14159265f / 360.0f));
    desc.contactOffset = m_SkinWidth;
    desc.stepOffset = m_StepOffset;
    const Vector2f extents = GetGlobalExtents();
    desc.radius = extents.x;
    desc.height = extents.y;
    const Vector3f centre = GetWorldCenterPosition();
    desc.position = PxExtendedVec3(centre.x, centre.y, centre.z);
    desc.material = PhysicsManager::GetDefaultPxMaterial();
    desc.climbingMode = PxCapsuleClimbingMode::eCONSTRAINED;
    desc.registerDeletionListener = true;
    desc.reportCallback = &s_HitReport;
    // The way back from a kit controller to its component; the controller filter and the hit
    // report both depend on it.
    desc.userData = this;

    // The old controller goes before the new description is judged. If the kit refuses the
    // description, the component is left without a controller, and Move returns 0 until a later
    // Create succeeds.
    Cleanup();
    if (!desc.isValid())
    {
        // A refusal that none of the component's own checks can explain still gets logged.
        if (ArePropertiesValidExplainErrors())
            DebugStringToFile("Uncaught error", 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    if (s_ControllerManager == nullptr)
        return;
    m_Controller = static_cast<PxCapsuleController*>(s_ControllerManager->createController(desc));
    if (m_Controller == nullptr)
        return;
    // Joined only once a controller exists, and left again in Cleanup, so that
    // CleanupControllerManager can reach each holder.
    s_WithController.push_back(this);
    PxShape* shape = nullptr;
    // The controller's actor supplies the shape that the Collider base class works with; one
    // pointer is asked for because the array has one place.
    m_Controller->getActor()->getShapes(&shape, 1);
    m_Shape = shape;
    if (m_Shape != nullptr)
    {
        // Lets hits on this shape be traced back to the component. The layer and the collision
        // switch are then applied again, as the shape is new and carries neither from its
        // predecessor.
        m_Shape->userData = this;
        SetupLayer();
        SetDisableCollision(!m_DetectCollisions);
    }
    // The filter has to follow the new shape, or the next move would no longer recognise its own
    // capsule.
    m_ContactFilter.setCharacterControllerShape(m_Shape);
}

void CharacterController::Cleanup()
{
    if (m_Controller != nullptr)
    {
        // Leaves the holder list whether or not the kit still exists, so the list can't keep a
        // component that has no controller.
        ForgetControllerHolder(this);
        // The kit may be gone already (class cleanup released all it owned).
        if (GetDynamicsSDK() != nullptr)
            m_Controller->release();
    }
    m_Controller = nullptr;
    m_Shape = nullptr;
    m_ContactFilter.setCharacterControllerShape(nullptr);
}

void CharacterController::ScaleChanged()
{
    if (m_Controller == nullptr)
        return;
    // Radius and cylinder length are set together because the length depends on the scaled radius.
    const Vector2f e = GetGlobalExtents();
    m_Controller->setRadius(e.x);
    m_Controller->setHeight(e.y);
}

void CharacterController::TransformChanged(int changeMask)
{
    if (m_Controller == nullptr)
        return;
    if (changeMask & kScaleChanged)
        ScaleChanged();
    if (changeMask & kPositionChanged)
    {
        const Vector3f p = GetWorldCenterPosition();
        m_Controller->setPosition(PxExtendedVec3(p.x, p.y, p.z));
        // Being placed somewhere else ends the current fall. Move keeps this method from running
        // for its own transform write, so gravity still builds up from one move to the next.
        m_VerticalSpeed = 0.0f;
    }
    // A rotation leaves the capsule upright.
}

// --- Moves ---

int CharacterController::Move(const Vector3f& displacement)
{
    // Refused before anything changes: flags, velocity and time of the last move keep their
    // values.
    if (m_Controller == nullptr || !ControllerFiniteVector(displacement))
        return 0;
    const PxExtendedVec3 oldPosition = m_Controller->getPosition();
    m_Controller->invalidateCache();

    const PxFilterData filterData = m_Shape != nullptr ? m_Shape->getQueryFilterData() : PxFilterData();
    PxControllerFilters filters;
    // The filters keep the address of this local, so it has to live until the kit's move returns.
    filters.mFilterData = &filterData;
    filters.mFilterCallback = &m_ContactFilter;
    filters.mFilterFlags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER;
    filters.mCCTFilterCallback = &s_ControllerFilter;

    PhysicsManager* manager = GetPhysicsManagerPtr();
    const double now = manager != nullptr ? manager->GetSimulatedTime() : 0.0;
    // Zero on the first move. After that it is the simulated time since the last one: 10.02 after
    // 10.00 gives 0.02. The subtraction is done in double, so precision isn't lost when the time
    // is large.
    const float elapsed = m_TimeOfLastMove > 0.0 ? static_cast<float>(now - m_TimeOfLastMove) : 0.0f;
    m_TimeOfLastMove = now;

    // The controller filter and the hit report are called back from inside this call; scripts are
    // not run from the hit report.
    const PxControllerCollisionFlags flags = m_Controller->move(ToPx(displacement), m_MinMoveDistance, elapsed, filters, nullptr);

    // The records are taken over first: a move made by a receiver starts
    // with an empty list.
    std::vector<RecordedControllerColliderHit> hits;
    hits.swap(s_HitReport.m_Hits);
    if (!hits.empty())
    {
        // Receivers may destroy objects, yet the loop reads m_Controller after each message.
        // Immediate destruction is therefore off while they run, and the earlier setting is put
        // back on both ways out, which keeps nested moves correct.
        const bool previous = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        for (const RecordedControllerColliderHit& hit : hits)
        {
            MessageData data;
            data.SetScriptingObject(ConvertControllerColliderHitToMono(*this, hit));
            SendMessageAny(kControllerColliderHit, data);
            // A receiver destroyed or disabled the controller: the move ends
            // without touching the transform.
            if (m_Controller == nullptr)
            {
                SetDisableImmediateDestruction(previous);
                return flags;
            }
        }
        SetDisableImmediateDestruction(previous);
    }

    m_CollisionFlags = flags;
    // Landing stops the fall; without this, gravity would go on adding up while the controller
    // stands on the ground.
    if ((flags & PxControllerCollisionFlag::eCOLLISION_DOWN) && m_VerticalSpeed < 0.0f)
        m_VerticalSpeed = 0.0f;
    const PxExtendedVec3 newPosition = m_Controller->getPosition();
    // Velocity reflects the distance really covered, not the one asked for: 0.1 units at an
    // inverse delta of 50 give 5 units per second, and a move stopped by a wall gives less.
    const double invDelta = GetTimeManager().GetInvDeltaTime();
    m_Velocity = Vector3f(static_cast<float>((newPosition.x - oldPosition.x) * invDelta), static_cast<float>((newPosition.y - oldPosition.y) * invDelta),
                          static_cast<float>((newPosition.z - oldPosition.z) * invDelta));
    // A move too long for its frame to say as a float speed records none.
    if (!IsFiniteVector(m_Velocity))
        m_Velocity = Vector3f::zero;

    MessageHandler& handler = GameObject::GetMessageHandler();
    // Writing the transform would otherwise send the change back to TransformChanged, which would
    // reposition the controller and clear m_VerticalSpeed. The message is switched off for the
    // whole class, so it has to be switched on again right after the write.
    handler.SetMessageEnabled(GetClassIDStatic(), kTransformChanged.messageID, false);
    // The kit's position is the capsule's centre, so m_Center is passed along to place the
    // transform's origin correctly.
    GetComponentTransform().SetPositionWithLocalOffset(
        Vector3f(static_cast<float>(newPosition.x), static_cast<float>(newPosition.y), static_cast<float>(newPosition.z)), m_Center);
    handler.SetMessageEnabled(GetClassIDStatic(), kTransformChanged.messageID, true);
    return static_cast<int>(flags);
}

bool CharacterController::SimpleMove(const Vector3f& speed)
{
    if (!ControllerFiniteVector(speed))
        return IsGrounded();
    const float dt = GetTimeManager().GetDeltaTime();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const float g = manager != nullptr ? manager->GetGravity().y : 0.0f;
    // Gravity adds up over calls: from rest, with g = -9.81 and dt = 0.02, the speed becomes
    // -0.1962 and this frame's fall about -0.0039. Move clears it on landing.
    m_VerticalSpeed += dt * g;
    Vector3f motion;
    if (IsGrounded())
    {
        // The caller's Y is ignored. In the air the caller has no steering either: the horizontal
        // speed of the last grounded call is kept, so a jump off a ledge follows its course.
        motion = Vector3f(speed.x, m_VerticalSpeed, speed.z);
        m_LastGroundedMotion = motion;
    }
    else
        motion = Vector3f(m_LastGroundedMotion.x, m_VerticalSpeed, m_LastGroundedMotion.z);
    // Speeds are per second while Move takes a displacement for this frame.
    Move(motion * dt);
    // Asked again because the move may have changed it.
    return IsGrounded();
}

void CharacterController::ApplyRootMotionBuiltin(RootMotionData* data)
{
    if (data == nullptr || !GetEnabled())
        return;
    const float dt = GetTimeManager().GetDeltaTime();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    m_VerticalSpeed += dt * (manager != nullptr ? manager->GetGravity().y : 0.0f);
    const float w = std::min(1.0f, std::max(0.0f, data->gravityWeight));
    Vector3f motion = data->deltaPosition;
    // Blends the animation's vertical step with the fall by gravity weight, held to 0..1. With w =
    // 0.25, an animated step of 0.04 and a fall of -0.02, the result is 0.03 - 0.005 = 0.025. The
    // animation's delta is already per frame, so just the speed is multiplied by dt.
    motion.y = motion.y * (1.0f - w) + m_VerticalSpeed * dt * w;
    Move(motion);
    GetComponentTransform().SetRotation(data->targetRotation);
    // Tells the sender of the message that the root motion has been dealt with here.
    data->didApply = true;
}

// --- Setters ---

void CharacterController::SetCenter(const Vector3f& center)
{
    if (!ControllerFiniteVector(center))
        return;
    m_Center = center;
    // A new centre is applied by building the controller again at the new position; SetSlopeLimit
    // works the same way. Without a controller, the value waits for the next Create.
    if (m_Controller != nullptr)
        Create(nullptr);
}

void CharacterController::SetSlopeLimit(float limit)
{
    if (!std::isfinite(limit))
        return;
    m_SlopeLimit = limit;
    if (m_Controller != nullptr)
        Create(nullptr);
}

void CharacterController::SetStepOffset(float offset)
{
    // NaN would pass both range tests below, so it is refused first. Infinity is not: it is
    // reported and cut to the height, as 3 is cut to 2 for a height of 2.
    if (std::isnan(offset))
        return;
    if (offset < 0.0f)
    {
        DebugStringToFile("Step offset can't be negative", 0, __FILE__, __LINE__, kError, GetInstanceID());
        offset = 0.0f;
    }
    if (offset > m_Height)
    {
        DebugStringToFile("Step offset can't be greater than the height of the character controller", 0, __FILE__, __LINE__, kError, GetInstanceID());
        offset = m_Height;
    }
    m_StepOffset = offset;
    if (m_Controller != nullptr)
        m_Controller->setStepOffset(offset);
}

void CharacterController::SetSkinWidth(float width)
{
    if (std::isnan(width))
        return;
    if (width < 0.0f)
    {
        DebugStringToFile("Skin width can't be negative", 0, __FILE__, __LINE__, kError, GetInstanceID());
        width = 0.0f;
    }
    // A negative width has become 0 by now, and that is what both the field and the controller
    // receive.
    m_SkinWidth = width;
    if (m_Controller != nullptr)
        m_Controller->setContactOffset(width);
}

void CharacterController::SetMinMoveDistance(float distance)
{
    if (std::isfinite(distance))
        m_MinMoveDistance = distance;
}

void CharacterController::SetRadius(float radius)
{
    if (!std::isfinite(radius))
        return;
    m_Radius = radius;
    if (m_Controller != nullptr)
    {
        // A new radius also changes the cylinder: at height 2, going from 0.3 to 0.5 shortens it
        // from 1.4 to 1. SetHeight goes through the same calculation, so the minimum sizes hold
        // there too.
        const Vector2f e = GetGlobalExtents();
        m_Controller->setRadius(e.x);
        m_Controller->setHeight(e.y);
    }
}

void CharacterController::SetHeight(float height)
{
    if (!std::isfinite(height))
        return;
    m_Height = height;
    if (m_Controller != nullptr)
    {
        const Vector2f e = GetGlobalExtents();
        m_Controller->setRadius(e.x);
        m_Controller->setHeight(e.y);
    }
}

void CharacterController::SetDetectCollisions(bool detect)
{
    // Stored even without a controller; Create applies it to the new shape.
    m_DetectCollisions = detect;
    if (m_Controller != nullptr && m_Shape != nullptr)
        SetDisableCollision(!detect);
}

void CharacterController::SetEnableOverlapRecovery(bool enable)
{
    m_EnableOverlapRecovery = enable;
    // The switch sits on the shared manager, so the last call decides for all controllers, not
    // just for this one.
    if (s_ControllerManager != nullptr)
        s_ControllerManager->setOverlapRecoveryModule(enable);
}

void CharacterController::SetIsTrigger(bool trigger)
{
    if (trigger)
        DebugStringToFile("A Character Controller cannot be a trigger.", 0, __FILE__, __LINE__, kError, GetInstanceID());
    // Stays false whatever is asked; loading and both resets keep to the same rule.
    m_IsTrigger = false;
}

void RegisterClass_CharacterController()
{
    // Unlike the box and capsule, this class also passes InitializeClass, which registers the root
    // motion handler.
    RegisterInitializeClassCallback(CharacterController::GetClassIDStatic(), &CharacterController::RegisterClass,
                                    &CharacterController::InitializeClass, nullptr, nullptr);
}
