// The 2D physics settings: stored form, clamps, the tunables they feed and
// the layer collision matrix.
#include "Runtime/Physics2D/Physics2DSettings.h"
#include <cmath>
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The constructor and Reset() both start from this vector. A stored gravity that is not finite
    // leaves whatever m_Gravity already held, so a freshly built object falls back to this one.
    const Vector2f kDefaultGravity(0.0f, -9.81f);
    // One bit per layer, set when the pair collides. New matrix rows start with this value, and
    // GetLayerCollisionMask() answers it for a layer out of range.
    const uint32_t kAllLayers = 0xFFFFFFFFu;
    const int kLastLayer = Physics2DSettings::kNumLayers - 1;
    const float kMinContactArrowScale = 0.1f;
    const float kMaxContactArrowScale = 1.0f;
    // The ceiling for m_MinPenetrationForPenalty alone; the other tunables stop at kMaxTunable.
    // Both the row table in ApplyConsistency() and the setter macro use it, so a loaded value and
    // a scripted one obey the same limit.
    const float kMaxPenetrationForPenalty = 1.0f;

    // One source for the constructor, Reset() and the fallbacks in ApplyConsistency(). The two
    // angular values and the rotation speed are in degrees, and UpdateBox2DProperties() converts
    // them. Iteration counts, flags and colours are not held here: they are spelled out in both
    // the constructor and Reset(), and a change to one needs the same change in the other.
    struct Defaults
    {
        float velocityThreshold = 1.0f;
        float maxLinearCorrection = 0.2f;
        float maxAngularCorrection = 8.0f;
        float maxTranslationSpeed = 100.0f;
        float maxRotationSpeed = 360.0f;
        float minPenetrationForPenalty = 0.01f;
        float baumgarteScale = 0.2f;
        float baumgarteTimeOfImpactScale = 0.75f;
        float timeToSleep = 0.5f;
        float linearSleepTolerance = 0.01f;
        float angularSleepTolerance = 2.0f;
        float contactArrowScale = 0.2f;
    };
    const Defaults kDefaults;

    // Guards two things at once: the index into the matrix and the shift 1u << layer, which is
    // undefined for a negative count or one of 32 and more.
    bool ValidLayer(int layer) { return layer >= 0 && layer <= kLastLayer; }
}

// Fills the fields only. Box2D's globals keep their previous values until AwakeFromLoad(), Reset()
// or an accepted setter pushes these.
Physics2DSettings::Physics2DSettings(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_LayerCollisionMatrix(kNumLayers, kAllLayers),
      m_Gravity(kDefaultGravity),
      m_VelocityIterations(8),
      m_PositionIterations(3),
      m_VelocityThreshold(kDefaults.velocityThreshold),
      m_MaxLinearCorrection(kDefaults.maxLinearCorrection),
      m_MaxAngularCorrection(kDefaults.maxAngularCorrection),
      m_MaxTranslationSpeed(kDefaults.maxTranslationSpeed),
      m_MaxRotationSpeed(kDefaults.maxRotationSpeed),
      m_MinPenetrationForPenalty(kDefaults.minPenetrationForPenalty),
      m_BaumgarteScale(kDefaults.baumgarteScale),
      m_BaumgarteTimeOfImpactScale(kDefaults.baumgarteTimeOfImpactScale),
      m_TimeToSleep(kDefaults.timeToSleep),
      m_LinearSleepTolerance(kDefaults.linearSleepTolerance),
      m_AngularSleepTolerance(kDefaults.angularSleepTolerance),
      m_QueriesHitTriggers(true),
      m_QueriesStartInColliders(true),
      m_ChangeStopsCallbacks(false),
      m_AlwaysShowColliders(false),
      m_ShowColliderSleep(true),
      m_ShowColliderContacts(false),
      m_ContactArrowScale(kDefaults.contactArrowScale),
      m_ColliderAwakeColor(145.0f / 255.0f, 244.0f / 255.0f, 139.0f / 255.0f, 192.0f / 255.0f),
      m_ColliderAsleepColor(145.0f / 255.0f, 244.0f / 255.0f, 139.0f / 255.0f, 92.0f / 255.0f),
      m_ColliderContactColor(1.0f, 0.0f, 1.0f, 175.0f / 255.0f)
{
}

Physics2DSettings::~Physics2DSettings()
{
}

// Serves reading and writing alike, so the order of the calls is the order of the stored fields.
// Only gravity passes through a local copy; the rest go straight into their members and are
// repaired afterwards.
template<class TransferFunction>
void Physics2DSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Has to come before the IsOldVersion() test below, which picks the stored names of the query
    // flags.
    transfer.SetVersion(kSerializeVersion);
    // Read into copies: the stored values pass the clamps before they are
    // the settings (a non-finite stored value keeps the field's own).
    Vector2f gravity = m_Gravity;
    // When writing, the copy still equals m_Gravity, so the current value is what gets stored.
    transfer.Transfer(gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_VelocityIterations, "m_VelocityIterations");
    transfer.Transfer(m_PositionIterations, "m_PositionIterations");
    transfer.Transfer(m_VelocityThreshold, "m_VelocityThreshold");
    transfer.Transfer(m_MaxLinearCorrection, "m_MaxLinearCorrection");
    transfer.Transfer(m_MaxAngularCorrection, "m_MaxAngularCorrection");
    transfer.Transfer(m_MaxTranslationSpeed, "m_MaxTranslationSpeed");
    transfer.Transfer(m_MaxRotationSpeed, "m_MaxRotationSpeed");
    transfer.Transfer(m_MinPenetrationForPenalty, "m_MinPenetrationForPenalty");
    transfer.Transfer(m_BaumgarteScale, "m_BaumgarteScale");
    transfer.Transfer(m_BaumgarteTimeOfImpactScale, "m_BaumgarteTimeOfImpactScale");
    transfer.Transfer(m_TimeToSleep, "m_TimeToSleep");
    transfer.Transfer(m_LinearSleepTolerance, "m_LinearSleepTolerance");
    transfer.Transfer(m_AngularSleepTolerance, "m_AngularSleepTolerance");
    // Version 1 data stores the two query flags under m_Raycasts... names. Both branches fill the
    // same members, so only the name looked up differs.
    if (transfer.IsOldVersion(1))
    {
        transfer.Transfer(m_QueriesHitTriggers, "m_RaycastsHitTriggers");
        transfer.Transfer(m_QueriesStartInColliders, "m_RaycastsStartInColliders");
    }
    else
    {
        transfer.Transfer(m_QueriesHitTriggers, "m_QueriesHitTriggers");
        transfer.Transfer(m_QueriesStartInColliders, "m_QueriesStartInColliders");
    }
    transfer.Transfer(m_ChangeStopsCallbacks, "m_ChangeStopsCallbacks");
    // The flags before this take a byte each, so the stream is padded back to its alignment before
    // the matrix. Removing or moving this call changes the stored layout of what follows.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");

    if (transfer.IsReading())
    {
        // One bad component rejects the whole vector: a stored (NaN, -5) read into a new object
        // leaves (0, -9.81), not (0, -5).
        if (std::isfinite(gravity.x) && std::isfinite(gravity.y))
            m_Gravity = gravity;
        else
            KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Physics2DSettings: the stored m_Gravity is not finite; (%g, %g) is kept",
                                m_Gravity.x, m_Gravity.y);
        // Runs after the last field is read, since it checks them all in one pass. It does not
        // touch Box2D; AwakeFromLoad() does that with the repaired values.
        ApplyConsistency();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Physics2DSettings)

bool Physics2DSettings::ClampInto(float& field, float value, float low, float high, const char* name)
{
    // Infinity is refused like NaN, not clamped to the high limit. The false answer tells the
    // tunable setters that nothing changed and no push is needed.
    if (!std::isfinite(value))
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Physics2DSettings: %s cannot be %g; %g is kept", name, value, field);
        return false;
    }
    // A finite value out of range is clamped without a warning: a contact arrow scale of 5 is
    // stored as 1, and 0 as 0.1.
    field = ClampFinite(value, low, high, field);
    return true;
}

int Physics2DSettings::ClampIterations(int iterations, const char* name)
{
    // Only the upper limit is logged. Zero and negative counts are raised to 1 silently, so at
    // least one iteration remains.
    if (iterations > kMaxIterations)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Physics2DSettings: %s of %d is more than %d; %d is used", name, iterations,
                            static_cast<int>(kMaxIterations), static_cast<int>(kMaxIterations));
        return kMaxIterations;
    }
    return iterations < 1 ? 1 : iterations;
}

// Shared by Transfer() and CheckConsistency(). It repairs the members in place, and running it
// again on repaired values changes nothing.
void Physics2DSettings::ApplyConsistency()
{
    // A non-finite stored value gives the default: the transfer has already
    // overwritten the old one.
    struct Row
    {
        // A reference to the member itself: the rows are const, yet writing through field still
        // changes the settings object.
        float& field;
        float fallback;
        float high;
        const char* name;
    };
    // Each row's high limit has to match the one given to that field's setter below, or a value
    // accepted from script would change after a save and load.
    const Row rows[] = {
        {m_VelocityThreshold, kDefaults.velocityThreshold, kMaxTunable, "m_VelocityThreshold"},
        {m_MaxLinearCorrection, kDefaults.maxLinearCorrection, kMaxTunable, "m_MaxLinearCorrection"},
        {m_MaxAngularCorrection, kDefaults.maxAngularCorrection, kMaxTunable, "m_MaxAngularCorrection"},
        {m_MaxTranslationSpeed, kDefaults.maxTranslationSpeed, kMaxTunable, "m_MaxTranslationSpeed"},
        {m_MaxRotationSpeed, kDefaults.maxRotationSpeed, kMaxTunable, "m_MaxRotationSpeed"},
        {m_MinPenetrationForPenalty, kDefaults.minPenetrationForPenalty, kMaxPenetrationForPenalty, "m_MinPenetrationForPenalty"},
        {m_BaumgarteScale, kDefaults.baumgarteScale, kMaxTunable, "m_BaumgarteScale"},
        {m_BaumgarteTimeOfImpactScale, kDefaults.baumgarteTimeOfImpactScale, kMaxTunable, "m_BaumgarteTimeOfImpactScale"},
        {m_TimeToSleep, kDefaults.timeToSleep, kMaxTunable, "m_TimeToSleep"},
        {m_LinearSleepTolerance, kDefaults.linearSleepTolerance, kMaxTunable, "m_LinearSleepTolerance"},
        {m_AngularSleepTolerance, kDefaults.angularSleepTolerance, kMaxTunable, "m_AngularSleepTolerance"},
    };
    for (const Row& row : rows)
    {
        // Tested before the clamp so that a stored infinity becomes the default instead of the
        // limit, and so that it is logged.
        if (!std::isfinite(row.field))
        {
            // Logged before the assignment, because row.field is the member and would otherwise
            // already show the fallback.
            KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Physics2DSettings: %s cannot be %g; %g is used", row.name, row.field,
                                row.fallback);
            row.field = row.fallback;
        }
        // For finite values only the range matters: a stored m_MinPenetrationForPenalty of 3 comes
        // out as 1.
        row.field = ClampFinite(row.field, kMinTunable, row.high, row.fallback);
    }
    // The arrow scale is kept out of the table because it has its own lower limit, where the rows
    // all share kMinTunable. A bad value is replaced here without a warning.
    if (!std::isfinite(m_ContactArrowScale))
        m_ContactArrowScale = kDefaults.contactArrowScale;
    m_ContactArrowScale = ClampFinite(m_ContactArrowScale, kMinContactArrowScale, kMaxContactArrowScale, kDefaults.contactArrowScale);
    m_VelocityIterations = ClampIterations(m_VelocityIterations, "m_VelocityIterations");
    m_PositionIterations = ClampIterations(m_PositionIterations, "m_PositionIterations");
    // The contact filter reads rows 0-31 for every contact: a short stored
    // matrix gets all-set rows, a long one loses the rows no layer names.
    m_LayerCollisionMatrix.resize(kNumLayers, kAllLayers);
}

void Physics2DSettings::CheckConsistency()
{
    Super::CheckConsistency();
    ApplyConsistency();
}

// Repeats the constructor's values by hand, so a new field or a changed default must be entered in
// both places.
void Physics2DSettings::Reset()
{
    Super::Reset();
    m_Gravity = kDefaultGravity;
    // An empty reference: no default material is assigned.
    m_DefaultMaterial = PPtr<PhysicsMaterial2DStoredName>();
    m_VelocityIterations = 8;
    m_PositionIterations = 3;
    m_VelocityThreshold = kDefaults.velocityThreshold;
    m_MaxLinearCorrection = kDefaults.maxLinearCorrection;
    m_MaxAngularCorrection = kDefaults.maxAngularCorrection;
    m_MaxTranslationSpeed = kDefaults.maxTranslationSpeed;
    m_MaxRotationSpeed = kDefaults.maxRotationSpeed;
    m_MinPenetrationForPenalty = kDefaults.minPenetrationForPenalty;
    m_BaumgarteScale = kDefaults.baumgarteScale;
    m_BaumgarteTimeOfImpactScale = kDefaults.baumgarteTimeOfImpactScale;
    m_TimeToSleep = kDefaults.timeToSleep;
    m_LinearSleepTolerance = kDefaults.linearSleepTolerance;
    m_AngularSleepTolerance = kDefaults.angularSleepTolerance;
    m_QueriesHitTriggers = true;
    m_QueriesStartInColliders = true;
    m_ChangeStopsCallbacks = false;
    m_AlwaysShowColliders = false;
    m_ShowColliderSleep = true;
    m_ShowColliderContacts = false;
    m_ContactArrowScale = kDefaults.contactArrowScale;
    m_ColliderAwakeColor = ColorRGBAf(145.0f / 255.0f, 244.0f / 255.0f, 139.0f / 255.0f, 192.0f / 255.0f);
    m_ColliderAsleepColor = ColorRGBAf(145.0f / 255.0f, 244.0f / 255.0f, 139.0f / 255.0f, 92.0f / 255.0f);
    m_ColliderContactColor = ColorRGBAf(1.0f, 0.0f, 1.0f, 175.0f / 255.0f);
    // assign() replaces the contents and the size together, so earlier ignored pairs are forgotten
    // and every layer pair collides again.
    m_LayerCollisionMatrix.assign(kNumLayers, kAllLayers);
    UpdateBox2DProperties();
}

// The point where loaded values reach Box2D. Transfer() has already clamped them, so what is
// pushed here is finite and in range.
void Physics2DSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateBox2DGravity();
    UpdateBox2DProperties();
}

// Copies the tunables into Box2D's global variables, which are shared by everything that uses the
// library in this process. All are written each time, even when a single setter changed one.
void Physics2DSettings::UpdateBox2DProperties()
{
    // Must be read before the next line overwrites the global, or the comparison at the end would
    // find no change.
    const float oldThreshold = b2_velocityThreshold;
    b2_velocityThreshold = m_VelocityThreshold;
    b2_maxLinearCorrection = m_MaxLinearCorrection;
    // Box2D works in radians: the default 8 degrees becomes about 0.14.
    b2_maxAngularCorrection = m_MaxAngularCorrection * PhysicsUtility2D::kDegreesToRadians;
    b2_maxTranslation = m_MaxTranslationSpeed;
    // Box2D keeps the limit and its square as separate values, so they must be set together: 100
    // gives 10000.
    b2_maxTranslationSquared = m_MaxTranslationSpeed * m_MaxTranslationSpeed;
    b2_maxRotation = m_MaxRotationSpeed * PhysicsUtility2D::kDegreesToRadians;
    // Squares the radian value just stored, not the degrees in the field: 360 degrees is about
    // 6.283, and its square about 39.48.
    b2_maxRotationSquared = b2_maxRotation * b2_maxRotation;
    b2_polygonRadius = m_MinPenetrationForPenalty;
    b2_baumgarte = m_BaumgarteScale;
    b2_toiBaugarte = m_BaumgarteTimeOfImpactScale;
    b2_timeToSleep = m_TimeToSleep;
    b2_linearSleepTolerance = m_LinearSleepTolerance;
    b2_angularSleepTolerance = m_AngularSleepTolerance * PhysicsUtility2D::kDegreesToRadians;
    // The existing world is only visited when the threshold really differs, so changing another
    // tunable skips this step. Without a world the global alone is set.
    if (oldThreshold != b2_velocityThreshold)
        if (b2World* world = GetPhysicsWorld2D())
            ApplyVelocityThreshold(*world);
}

void Physics2DSettings::UpdateBox2DGravity()
{
    b2World* world = GetPhysicsWorld2D();
    // Without a world the value simply stays in m_Gravity.
    if (world == nullptr)
        return;
    // The call below needs its leading :: because the member SetGravity(const Vector2f&) would
    // otherwise hide the free function that takes a world.
    const b2Vec2 gravity(m_Gravity.x, m_Gravity.y);
    ::SetGravity(*world, gravity);
    // With no gravity there is no new pull on resting bodies, so sleeping ones are left asleep.
    if (gravity.x == 0.0f && gravity.y == 0.0f)
        return;
    // Box2D does not integrate sleeping bodies, so they would ignore the new gravity until
    // something else woke them. Static and kinematic bodies and those with a gravity scale of 0
    // are not moved by gravity and are skipped.
    for (b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && body->GetGravityScale() != 0.0f && !body->IsAwake())
            body->SetAwake(true);
}

void Physics2DSettings::SetGravity(const Vector2f& gravity)
{
    // Either component being non-finite refuses the whole vector, and the world is not touched.
    if (!std::isfinite(gravity.x) || !std::isfinite(gravity.y))
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Physics2DSettings: gravity cannot be (%g, %g); (%g, %g) is kept", gravity.x,
                            gravity.y, m_Gravity.x, m_Gravity.y);
        return;
    }
    m_Gravity = gravity;
    UpdateBox2DGravity();
}

// Neither iteration setter pushes anything: Box2D takes these counts as arguments of the world
// step, not as globals.
void Physics2DSettings::SetVelocityIterations(int iterations) { m_VelocityIterations = ClampIterations(iterations, "m_VelocityIterations"); }
void Physics2DSettings::SetPositionIterations(int iterations) { m_PositionIterations = ClampIterations(iterations, "m_PositionIterations"); }

// Generates one setter per tunable. #FIELD turns the member's name into the text used in the
// warning. SetMinPenetrationForPenalty(2.5f) stores 1 and pushes it; a NaN is logged, the old
// value stays and nothing is pushed.
#define KORVI_PHYSICS2D_TUNABLE_SETTER(NAME, FIELD, HIGH)              \
    void Physics2DSettings::NAME(float value)                         \
    {                                                                 \
        if (ClampInto(FIELD, value, kMinTunable, HIGH, #FIELD))       \
            UpdateBox2DProperties();                                  \
    }
KORVI_PHYSICS2D_TUNABLE_SETTER(SetVelocityThreshold, m_VelocityThreshold, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetMaxLinearCorrection, m_MaxLinearCorrection, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetMaxAngularCorrection, m_MaxAngularCorrection, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetMaxTranslationSpeed, m_MaxTranslationSpeed, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetMaxRotationSpeed, m_MaxRotationSpeed, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetMinPenetrationForPenalty, m_MinPenetrationForPenalty, kMaxPenetrationForPenalty)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetBaumgarteScale, m_BaumgarteScale, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetBaumgarteTOIScale, m_BaumgarteTimeOfImpactScale, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetTimeToSleep, m_TimeToSleep, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetLinearSleepTolerance, m_LinearSleepTolerance, kMaxTunable)
KORVI_PHYSICS2D_TUNABLE_SETTER(SetAngularSleepTolerance, m_AngularSleepTolerance, kMaxTunable)
#undef KORVI_PHYSICS2D_TUNABLE_SETTER

void Physics2DSettings::SetContactArrowScale(float value)
{
    // The result is not needed: no Box2D value depends on the arrow scale, so there is nothing to
    // push.
    ClampInto(m_ContactArrowScale, value, kMinContactArrowScale, kMaxContactArrowScale, "contact arrow scale");
}

// Changes both rows so that the pair reads the same from either side. Ignoring layers 8 and 3 in a
// full matrix leaves row 8 as 0xFFFFFFF7 and row 3 as 0xFFFFFEFF. With layerA equal to layerB, the
// same bit is written twice, which does no harm.
void Physics2DSettings::IgnoreLayerCollision(int layerA, int layerB, bool ignore)
{
    // Both layers are checked before anything is written, so a bad one leaves the matrix
    // unchanged.
    if (!ValidLayer(layerA) || !ValidLayer(layerB))
    {
        ErrorStringMsg("Failed IgnoreLayerCollision : layer numbers must be between 0 and %d", kLastLayer);
        return;
    }
    const uint32_t bitB = 1u << layerB;
    const uint32_t bitA = 1u << layerA;
    if (ignore)
    {
        m_LayerCollisionMatrix[layerA] &= ~bitB;
        m_LayerCollisionMatrix[layerB] &= ~bitA;
    }
    else
    {
        m_LayerCollisionMatrix[layerA] |= bitB;
        m_LayerCollisionMatrix[layerB] |= bitA;
    }
}

bool Physics2DSettings::GetIgnoreLayerCollision(int layerA, int layerB) const
{
    if (!ValidLayer(layerA) || !ValidLayer(layerB))
    {
        ErrorStringMsg("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and %d", kLastLayer);
        // A layer out of range is reported as not ignored.
        return false;
    }
    // The matrix stores which layers collide, so a cleared bit means the pair is ignored; hence
    // the test against 0.
    return (m_LayerCollisionMatrix[layerA] & (1u << layerB)) == 0;
}

void Physics2DSettings::SetLayerCollisionMask(int layer, uint32_t mask)
{
    if (!ValidLayer(layer))
    {
        ErrorStringMsg("Failed SetLayerCollisionMask : layer numbers must be between 0 and %d", kLastLayer);
        return;
    }
    // Replaces the row instead of merging into it: a mask of 0x5 leaves only bits 0 and 2 set,
    // whatever was there before.
    m_LayerCollisionMatrix[layer] = mask;
}

uint32_t Physics2DSettings::GetLayerCollisionMask(int layer) const
{
    if (!ValidLayer(layer))
    {
        ErrorStringMsg("Failed GetLayerCollisionMask : layer numbers must be between 0 and %d", kLastLayer);
        return kAllLayers;
    }
    return m_LayerCollisionMatrix[layer];
}

void Physics2DSettings::InitializeClass()
{
    // Data stored under the older name m_DeleteStopsCallbacks is read into m_ChangeStopsCallbacks,
    // so Transfer() only has to ask for the new name.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_DeleteStopsCallbacks", "m_ChangeStopsCallbacks");
    CallbackArray& destroyed = GlobalCallbacks::Get().didDestroyWorld;
    // Keeps a repeated initialization from registering the callback twice, which would run
    // RecreatePhysicsWorld2D more than once for each destroyed world.
    if (!destroyed.IsRegistered(&RecreatePhysicsWorld2D))
        destroyed.Register(&RecreatePhysicsWorld2D);
    InitializePhysicsManager2D();
}

void Physics2DSettings::CleanupClass()
{
    CleanupPhysicsManager2D();
}

Physics2DSettings& GetPhysics2DSettings()
{
    // The cast is unchecked: it relies on this context slot holding a Physics2DSettings and
    // nothing else.
    return static_cast<Physics2DSettings&>(GetManagerFromContext(ManagerContext::kPhysics2DSettings));
}

Physics2DSettings* GetPhysics2DSettingsPtr()
{
    // static_cast keeps a null pointer null, so a caller can test the result.
    return static_cast<Physics2DSettings*>(GetManagerPtrFromContext(ManagerContext::kPhysics2DSettings));
}

// Only hands over the function pointers; InitializeClass() and CleanupClass() are not run by this
// function itself. The nullptr leaves one callback slot unused.
void RegisterClass_Physics2DSettings()
{
    RegisterInitializeClassCallback(Physics2DSettings::GetClassIDStatic(), &Physics2DSettings::RegisterClass,
                                    &Physics2DSettings::InitializeClass, nullptr, &Physics2DSettings::CleanupClass);
}
