// A scene: one discrete dynamics world with a dynamic-tree broadphase,
// stepped once per simulate; the filter shader decides shape pairs, and the
// reports come from diffing the touching shape pairs of consecutive steps.
#include <algorithm>
#include <utility>
#include <LinearMath/btAlignedAllocator.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include "External/PhysX/PxKitCloth.h"
#include "External/PhysX/PxKitSceneImpl.h"

extern ContactAddedCallback gContactAddedCallback;

namespace korvipx
{
namespace kit
{
bool ContactAddedCallbackOfLayer(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int p0, int i0, const btCollisionObjectWrapper* w1, int p1, int i1);
bool ChildPairAllowedOfLayer(const btCollisionShape* s0, const btCollisionShape* s1);
extern KitScene* g_SteppingScene;

namespace
{


// The step itself, run through the engine's dispatcher.
class StepTask final : public PxBaseTask
{
public:
    explicit StepTask(KitScene& s) : m_Scene(s) {}
    void run() override { m_Scene.Step(); }
    const char* getName() const override { return "korvipx.Step"; }
private:
    KitScene& m_Scene;
};
} // namespace

namespace
{
// Bounds that go on meeting are offered to the pair cache again in every
// step they move; a pair it holds has had the filter shader's answer (every
// change of an answer takes the pair out with its objects), so only new
// pairs are asked about.
class KitPairCache final : public btHashedOverlappingPairCache
{
public:
    btBroadphasePair* addOverlappingPair(btBroadphaseProxy* a, btBroadphaseProxy* b) override
    {
        if (btBroadphasePair* held = findPair(a, b))
            return held;
        return btHashedOverlappingPairCache::addOverlappingPair(a, b);
    }
};
} // namespace

KitScene::KitScene(KitPhysics& physics, const PxSceneDesc& desc)
    : m_Physics(physics), m_Desc(desc), m_Gravity(desc.gravity), m_Bounce(desc.bounceThresholdVelocity), m_Callback(desc.simulationEventCallback)
{
    if (Recording())
        return;
    m_Config = BulletNew<btDefaultCollisionConfiguration>();
    m_Dispatcher = BulletNew<btCollisionDispatcher>(m_Config);
    m_PairCache = BulletNew<KitPairCache>();
    m_Broadphase = BulletNew<btDbvtBroadphase>(m_PairCache);
    m_Solver = BulletNew<btSequentialImpulseConstraintSolver>();
    m_World = BulletNew<btDiscreteDynamicsWorld>(m_Dispatcher, m_Broadphase, m_Solver, m_Config);
    m_World->setGravity(Bt(m_Gravity));
    m_World->getPairCache()->setOverlapFilterCallback(this);
    m_World->getSolverInfo().m_restitutionVelocityThreshold = m_Bounce;
    gContactAddedCallback = ContactAddedCallbackOfLayer;
    gCompoundChildShapePairCallback = ChildPairAllowedOfLayer;
    m_Records.Reserve(m_ForgetSeparatedAt);
    m_Touching.Reserve(m_ForgetSeparatedAt);
}

KitScene::~KitScene()
{
    BulletDelete(m_World);
    BulletDelete(m_Solver);
    BulletDelete(m_Broadphase);
    BulletDelete(m_PairCache);
    BulletDelete(m_Dispatcher);
    BulletDelete(m_Config);
}

void KitScene::release()
{
    Untrack(this);
    KIT_RECORD("PxScene::release()");
    RemoveJointsFromWorld(*this);
    // Every pair goes: forgetting them at once keeps this linear.
    m_Records.clear();
    m_Touching.clear();
    m_ManifoldTouches.clear();
    m_Provisional.clear();
    while (!m_Actors.empty())
        removeActor(*m_Actors.back()->m_Interface, false);
    while (!m_Cloths.empty())
        removeActor(*m_Cloths.back(), false);
    Delete(this);
}

void KitScene::setGravity(const PxVec3& g)
{
    KIT_RECORD("setGravity(" + Str(g) + ")");
    KIT_REFUSE_IF(!g.isFinite(), "PxScene::setGravity");
    m_Gravity = g;
    if (m_World)
    {
        m_World->setGravity(Bt(g));
        for (ActorCore* a : m_Actors)
            if (a->m_Body && (a->m_ActorFlags & PxActorFlag::eDISABLE_GRAVITY))
                a->m_Body->setGravity(btVector3(0, 0, 0));
    }
}

void KitScene::setBounceThresholdVelocity(PxReal v)
{
    KIT_RECORD("setBounceThresholdVelocity(" + Str(v) + ")");
    KIT_REFUSE_IF(!Finite(v) || v <= 0, "PxScene::setBounceThresholdVelocity");
    m_Bounce = v;
    if (m_World)
        m_World->getSolverInfo().m_restitutionVelocityThreshold = v;
}

void KitScene::setSimulationEventCallback(PxSimulationEventCallback* callback, PxU32 client)
{
    KIT_RECORD(std::string("setSimulationEventCallback(") + Str(callback) + ", " + std::to_string(client) + ")");
    m_Callback = callback;
}

// ---------------------------------------------------------------------------
void KitScene::addActor(PxActor& actor)
{
    KIT_RECORD("addActor(" + std::to_string(actor.getType()) + ")");
    if (AddClothToScene(*this, actor))
        return;
    ActorCore* core = CoreOf(actor);
    if (!core || core->m_Scene)
        return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxScene::addActor: the actor is in a scene already");
    core->m_Scene = this;
    m_Actors.push_back(core);
    ++(core->m_Dynamic ? m_DynamicActors : m_StaticActors);
    core->RebuildShapes();
    if (core->m_Body)
        core->m_WasSleeping = core->m_Body->getActivationState() == ISLAND_SLEEPING;
}

void KitScene::removeActor(PxActor& actor, bool)
{
    KIT_RECORD("removeActor(" + std::to_string(actor.getType()) + ")");
    if (RemoveClothFromScene(*this, actor))
        return;
    ActorCore* core = CoreOf(actor);
    if (!core || core->m_Scene != this)
        return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxScene::removeActor: the actor is not in this scene");
    core->RemoveFromWorld();
    ForgetShapes(*core);
    core->m_Scene = nullptr;
    m_Actors.erase(std::remove(m_Actors.begin(), m_Actors.end(), core), m_Actors.end());
    --(core->m_Dynamic ? m_DynamicActors : m_StaticActors);
    auto drop = [&](std::vector<PxActor*, Allocator<PxActor*>>& v) { v.erase(std::remove(v.begin(), v.end(), &actor), v.end()); };
    drop(m_Woken), drop(m_Slept), drop(m_Active);
}

PxActor** KitScene::getActiveActors(PxU32& nbActorsOut)
{
    nbActorsOut = PxU32(m_Active.size());
    return m_Active.data();
}

namespace
{
bool Selected(const ActorCore& a, PxU32 selection)
{
    return (selection & (a.m_Dynamic ? PxActorTypeSelectionFlag::eRIGID_DYNAMIC : PxActorTypeSelectionFlag::eRIGID_STATIC)) != 0;
}
} // namespace

PxU32 KitScene::getNbActors(PxU32 selection) const
{
    PxU32 n = (selection & PxActorTypeSelectionFlag::eCLOTH) ? PxU32(m_Cloths.size()) : 0;
    if (selection & PxActorTypeSelectionFlag::eRIGID_DYNAMIC)
        n += m_DynamicActors;
    if (selection & PxActorTypeSelectionFlag::eRIGID_STATIC)
        n += m_StaticActors;
    return n;
}

PxU32 KitScene::getActors(PxU32 selection, PxActor** buffer, PxU32 bufferSize, PxU32 startIndex) const
{
    PxU32 seen = 0, n = 0;
    for (const ActorCore* a : m_Actors)
        if (Selected(*a, selection) && seen++ >= startIndex && n < bufferSize)
            buffer[n++] = a->m_Interface;
    if (selection & PxActorTypeSelectionFlag::eCLOTH)
        for (PxActor* cloth : m_Cloths)
            if (seen++ >= startIndex && n < bufferSize)
                buffer[n++] = cloth;
    return n;
}

void KitScene::ForgetShapes(const ActorCore& actor, const KitShape* only)
{
    auto removed = [&](const KitShape* s) { return only ? s == only : s->m_Actor == &actor; };
    auto mine = [&](const ShapePairKey& k) { return removed(k.a) || removed(k.b); };
    ++m_FilterEpoch;
    for (auto it = m_Records.begin(); it != m_Records.end();)
        it = mine(it->first) ? m_Records.erase(it) : std::next(it);
    for (auto it = m_Touching.begin(); it != m_Touching.end();)
    {
        if (!mine(it->first))
        {
            ++it;
            continue;
        }
        // A touching trigger pair is told lost, as one whose shape went
        // away; the receiver only names the shapes, it never reads them.
        const PairRecord& r = it->second.record;
        if (r.trigger && (r.flags & PxPairFlag::eNOTIFY_TOUCH_LOST))
        {
            const bool firstIsTrigger = it->first.a->IsTrigger();
            KitShape* trigger = firstIsTrigger ? it->first.a : it->first.b;
            KitShape* other = firstIsTrigger ? it->first.b : it->first.a;
            PxTriggerPair tp;
            tp.triggerShape = trigger;
            tp.otherShape = other;
            // The actor of a removed shape may be gone by the report.
            tp.triggerActor = removed(trigger) ? nullptr : trigger->getActor();
            tp.otherActor = removed(other) ? nullptr : other->getActor();
            tp.status = PxPairFlag::eNOTIFY_TOUCH_LOST;
            tp.flags = PxU8((removed(trigger) ? PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER : 0) | (removed(other) ? PxTriggerPairFlag::eREMOVED_SHAPE_OTHER : 0));
            m_RemovedTriggers.push_back(tp);
        }
        it = m_Touching.erase(it);
    }
}

void KitScene::resetFiltering(PxActor& actor)
{
    KIT_RECORD("resetFiltering(" + std::to_string(actor.getType()) + ")");
    ActorCore* core = CoreOf(actor);
    if (!core || core->m_Scene != this)
        return KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxScene::resetFiltering: the actor is not in this scene");
    // Taking the actor out and back drops its cached pairs; the next step
    // finds them again and asks the filter shader anew. Touching pairs stay
    // known, so a pair the shader keeps reports persists, not found again.
    // The bodies of the dropped pairs wake, so that one asleep on a collider
    // it now ignores falls through it at once.
    ++m_FilterEpoch;
    std::vector<ActorCore*, Allocator<ActorCore*>> partners(1, core);
    for (auto it = m_Records.begin(); it != m_Records.end();)
    {
        ActorCore* a = it->first.a->m_Actor;
        ActorCore* b = it->first.b->m_Actor;
        if (a != core && b != core)
        {
            ++it;
            continue;
        }
        partners.push_back(a == core ? b : a);
        it = m_Records.erase(it);
    }
    core->RemoveFromWorld();
    core->AddToWorld();
    for (ActorCore* a : partners)
        if (a->m_Body && !a->m_Kinematic)
            a->m_Body->activate(true);
}

// ---------------------------------------------------------------------------
// Filtering.
const PairRecord* KitScene::Decide(KitShape* a, KitShape* b)
{
    // Query-only shapes, two triggers and two shapes of one actor never meet.
    const PxU8 collides = PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eTRIGGER_SHAPE;
    if (a->m_Actor == b->m_Actor || !(a->m_Flags & collides) || !(b->m_Flags & collides) || (a->IsTrigger() && b->IsTrigger()))
        return nullptr;
    // Kinematic bodies and static shapes meet one another only through a
    // trigger: neither is moved by the solver, so between their solid shapes
    // there is no contact to solve or report.
    auto movedBySolver = [](const KitShape* s) { return s->m_Actor->m_Dynamic && !s->m_Actor->m_Kinematic; };
    if (!a->IsTrigger() && !b->IsTrigger() && !movedBySolver(a) && !movedBySolver(b))
        return nullptr;
    ShapePairKey key = MakeKey(a, b);
    auto it = m_Records.find(key);
    if (it == m_Records.end())
    {
        PairRecord r = AskFilterShader(key);
        if (!m_InStep)
        {
            r.provisional = true;
            m_Provisional.push_back(key);
        }
        it = m_Records.try_emplace(key).first;
        it->second = r;
    }
    return it->second.Kept() ? &it->second : nullptr;
}

PairRecord KitScene::AskFilterShader(const ShapePairKey& key) const
{
    PairRecord r;
    r.trigger = key.a->IsTrigger() || key.b->IsTrigger();
    PxFilterData fa = key.a->m_SimFilter, fb = key.b->m_SimFilter;
    r.filter = m_Desc.filterShader(key.a->m_Actor->Attributes(*key.a), fa, key.b->m_Actor->Attributes(*key.b), fb, r.flags,
                                   m_Desc.filterShaderData, m_Desc.filterShaderDataSize);
    KIT_RECORD("filterShader(" + std::to_string(key.a->m_Actor->Attributes(*key.a)) + ", " + Str(fa) + ", " +
               std::to_string(key.b->m_Actor->Attributes(*key.b)) + ", " + Str(fb) + ") = " + std::to_string(r.filter) + ", " + std::to_string(r.flags));
    return r;
}

void KitScene::ConfirmProvisionalPairs()
{
    if (m_Provisional.empty())
        return;
    // A shape's filter data is usually set right after it enters the scene:
    // the answer given before that would hold for as long as the pair does.
    std::vector<ActorCore*, Allocator<ActorCore*>> refresh;
    for (const ShapePairKey& key : m_Provisional)
    {
        auto it = m_Records.find(key);
        if (it == m_Records.end() || !it->second.provisional)
            continue;
        const PairRecord again = AskFilterShader(key);
        if (again.filter == it->second.filter && again.flags == it->second.flags && again.trigger == it->second.trigger)
        {
            it->second.provisional = false;
            continue;
        }
        m_Records.erase(it);
        ++m_FilterEpoch;
        refresh.push_back(key.a->m_Actor);
        refresh.push_back(key.b->m_Actor);
    }
    m_Provisional.clear();
    std::sort(refresh.begin(), refresh.end());
    refresh.erase(std::unique(refresh.begin(), refresh.end()), refresh.end());
    // Out of the broadphase and back: the pair is kept or dropped by the new answer.
    for (ActorCore* actor : refresh)
    {
        actor->RemoveFromWorld();
        actor->AddToWorld();
    }
}

namespace
{
// The broadphase entry that stands for a shape: its own, or its body's.
const btBroadphaseProxy* BroadphaseProxyOf(const KitShape* shape)
{
    const ActorCore* actor = shape->m_Actor;
    const btCollisionObject* object = shape->m_Object ? shape->m_Object
                                      : !actor                                           ? nullptr
                                      : actor->m_TriggerObject && shape->IsTrigger()      ? actor->m_TriggerObject
                                                                                         : actor->m_Body;
    return object ? object->getBroadphaseHandle() : nullptr;
}
} // namespace

void KitScene::ForgetSeparatedPairs()
{
    if (Recording() || m_Records.size() < m_ForgetSeparatedAt)
        return;
    ++m_FilterEpoch;
    for (auto it = m_Records.begin(); it != m_Records.end();)
    {
        const btBroadphaseProxy* a = BroadphaseProxyOf(it->first.a);
        const btBroadphaseProxy* b = BroadphaseProxyOf(it->first.b);
        const bool overlapping = a && b && TestAabbAgainstAabb2(a->m_aabbMin, a->m_aabbMax, b->m_aabbMin, b->m_aabbMax);
        it = overlapping || it->second.provisional ? std::next(it) : m_Records.erase(it);
    }
    m_ForgetSeparatedAt = std::max<size_t>(64, 2 * m_Records.size());
    // Up to the next forgetting, new pairs take entries made now (a touching
    // pair has a decision, so the touches stay within the same number).
    m_Records.Reserve(m_ForgetSeparatedAt);
    m_Touching.Reserve(m_ForgetSeparatedAt);
}

namespace
{
template <class F>
void ForEachShape(btCollisionObject* o, F f)
{
    if (o->getUserIndex() == kObjectIsShape)
        f(static_cast<KitShape*>(o->getUserPointer()));
    else if (o->getUserIndex() == kObjectIsActor || o->getUserIndex() == kObjectIsTriggers)
    {
        const ActorCore* actor = static_cast<ActorCore*>(o->getUserPointer());
        for (KitShape* s : actor->m_Shapes)
            if (actor->InObject(*s, *o))
                f(s);
    }
}
} // namespace

bool KitScene::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const
{
    if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) || !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
        return false;
    auto* o0 = static_cast<btCollisionObject*>(p0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(p1->m_clientObject);
    if (o0->getUserIndex() == kObjectIsQuery || o1->getUserIndex() == kObjectIsQuery)
        return true;
    KitScene* self = const_cast<KitScene*>(this);
    bool any = false;
    ForEachShape(o0, [&](KitShape* a) {
        ForEachShape(o1, [&](KitShape* b) {
            if (self->Decide(a, b))
                any = true;
        });
    });
    return any;
}

// ---------------------------------------------------------------------------
// Stepping.
void KitScene::simulate(PxReal elapsedTime, PxBaseTask* completionTask, void*, PxU32, bool controlSimulation)
{
    KIT_RECORD("simulate(" + Str(elapsedTime) + ", " + Str(completionTask) + ", " + std::to_string(controlSimulation) + ")");
    if (!Finite(elapsedTime) || elapsedTime <= 0)
        return KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxScene::simulate: the time step must be positive and finite");
    m_Dt = elapsedTime;
    StepTask step(*this);
    m_Desc.cpuDispatcher->submitTask(step);
    if (completionTask)
        m_Desc.cpuDispatcher->submitTask(*completionTask);
}

namespace
{
// A point of a manifold for its shape pair, oriented as the pair's key, at
// the end of the step's list. A pair's points stay together: when another
// pair's came after its last (the shapes of one body take turns in one
// manifold), its own move to the end first.
void AddPoints(Touch& t, std::vector<PxContactPairPoint, Allocator<PxContactPairPoint>>& list, const btPersistentManifold& m, int j, bool swapped)
{
    if (t.pointCount >= PX_MAX_PAIR_CONTACTS)
        return;
    if (t.pointCount == 0)
        t.firstPoint = PxU32(list.size());
    else if (t.firstPoint + t.pointCount != list.size())
    {
        const size_t from = t.firstPoint;
        t.firstPoint = PxU32(list.size());
        list.reserve(list.size() + t.pointCount + 1);
        for (PxU32 k = 0; k < t.pointCount; ++k)
            list.push_back(list[from + k]);
    }
    const btManifoldPoint& p = m.getContactPoint(j);
    // Written in place: a copy built beside it would be read back at once.
    list.emplace_back();
    PxContactPairPoint& c = list.back();
    // The normal points from the second shape of the pair to the first.
    btVector3 n = swapped ? -p.m_normalWorldOnB : p.m_normalWorldOnB;
    c.position = Px(swapped ? p.getPositionWorldOnA() : p.getPositionWorldOnB());
    c.normal = Px(n);
    c.separation = p.getDistance();
    c.impulse = Px(n * p.getAppliedImpulse());
    c.internalFaceIndex0 = PX_INVALID_FACE_INDEX;
    c.internalFaceIndex1 = PX_INVALID_FACE_INDEX;
    ++t.pointCount;
}
} // namespace

Touch& KitScene::Touched(const ShapePairKey& key, const PairRecord& record)
{
    auto found = m_Touching.try_emplace(key);
    Touch& t = found.first->second;
    if (t.seen != m_StepIndex)
    {
        t.shapes[0] = key.a, t.shapes[1] = key.b;
        t.actors[0] = key.a->getActor(), t.actors[1] = key.b->getActor();
        t.record = record;
        t.ClearPoints();
        t.isNew = found.second;
        t.seen = m_StepIndex;
    }
    return t;
}

Touch* KitScene::TouchedInStep(KitShape* a, KitShape* b, const btPersistentManifold* manifold, ManifoldTouch& remembered)
{
    const ShapePairKey key = MakeKey(a, b);
    // The manifold's last pair, unless the entry was erased (it names no
    // pair then) or serves another pair now.
    Touch* held = remembered.manifold == manifold && remembered.touch && remembered.touch->shapes[0] == key.a && remembered.touch->shapes[1] == key.b
                      ? remembered.touch
                      : nullptr;
    bool isNew = false;
    if (!held)
    {
        auto found = m_Touching.try_emplace(key);
        held = &found.first->second;
        isNew = found.second;
        if (isNew || held->epoch != m_FilterEpoch)
        {
            // A pair still in the broadphase whose decision was forgotten
            // (its bounds parted and met again in between) is asked again.
            const PairRecord* record = Decide(a, b);
            if (!record)
            {
                if (isNew)
                    m_Touching.erase(found.first);
                return nullptr;
            }
            held->record = *record;
            held->epoch = m_FilterEpoch;
        }
        held->shapes[0] = key.a, held->shapes[1] = key.b;
        held->actors[0] = key.a->getActor(), held->actors[1] = key.b->getActor();
        remembered.manifold = manifold;
        remembered.touch = held;
    }
    Touch& t = *held;
    if (t.seen == m_StepIndex)
        return &t;
    if (t.epoch != m_FilterEpoch)
    {
        const PairRecord* record = Decide(a, b);
        if (!record)
            return nullptr;
        t.record = *record;
        t.epoch = m_FilterEpoch;
    }
    t.ClearPoints();
    t.isNew = isNew;
    t.seen = m_StepIndex;
    return &t;
}

void KitScene::Step()
{
    m_InStep = true;
    ConfirmProvisionalPairs();
    ++m_StepIndex;
    m_Contacts.clear();
    m_ContactPoints.clear();
    m_Triggers.clear();
    m_Triggers.swap(m_RemovedTriggers);
    m_BrokenJoints.clear();
    m_NewPairs = m_LostPairs = 0;
    m_Active.clear();
    if (Recording())
    {
        // The fake asks the filter shader about every pair of shapes of
        // different actors (not two statics) and reports each kept pair as
        // touching with the scripted number of points.
        for (size_t i = 0; i < m_Actors.size(); ++i)
            for (size_t j = i + 1; j < m_Actors.size(); ++j)
            {
                if (!m_Actors[i]->m_Dynamic && !m_Actors[j]->m_Dynamic)
                    continue;
                for (KitShape* a : m_Actors[i]->m_Shapes)
                    for (KitShape* b : m_Actors[j]->m_Shapes)
                        if (const PairRecord* record = Decide(a, b))
                            if (ScriptedContactsPerPair() > 0)
                            {
                                Touch& t = Touched(MakeKey(a, b), *record);
                                t.firstPoint = PxU32(m_ContactPoints.size());
                                t.pointCount = PxU32(ScriptedContactsPerPair());
                                m_ContactPoints.resize(m_ContactPoints.size() + t.pointCount);
                            }
            }
        for (ActorCore* a : m_Actors)
            if (a->m_Dynamic && !static_cast<const PxRigidDynamic*>(a->m_Interface)->isSleeping())
                m_Active.push_back(a->m_Interface);
    }
    else
    {
        g_SteppingScene = this;
        // Materials changed since the last step: which objects combine
        // through the callback may have changed with them.
        const PxU32 materialChanges = g_MaterialChanges.load(std::memory_order_relaxed);
        if (materialChanges != m_MaterialChangesSeen)
        {
            m_MaterialChangesSeen = materialChanges;
            for (ActorCore* a : m_Actors)
                a->ApplyMaterials();
        }
        // Kinematic targets hold for this step, and their velocity makes them push.
        for (ActorCore* a : m_Actors)
        {
            if (!a->m_Body || !a->m_Kinematic)
                continue;
            if (a->m_HasTarget)
            {
                btTransform from = a->m_Body->getWorldTransform();
                btTransform to = Bt(a->m_Target * a->m_CMassLocal);
                btVector3 lin, ang;
                btTransformUtil::calculateVelocity(from, to, m_Dt, lin, ang);
                a->m_Body->setWorldTransform(to);
                a->m_Body->setLinearVelocity(lin);
                a->m_Body->setAngularVelocity(ang);
                a->m_HasTarget = false;
                a->PlaceTriggerObject();
            }
            a->m_Body->setInterpolationWorldTransform(a->m_Body->getWorldTransform());
        }
        SyncJoints(*this);
        m_World->stepSimulation(m_Dt, 0, m_Dt);
        CollectJointBreaks(*this);
        // One pass over the bodies after the step: triggers follow, spins are
        // capped, and sleep and wake are noted.
        constexpr size_t kActorsAhead = 4;
        for (size_t i = 0; i < m_Actors.size(); ++i)
        {
            // Each actor and body lies on its own: the next ones are fetched
            // while this one is looked at.
            if (i + kActorsAhead < m_Actors.size())
            {
                const ActorCore* ahead = m_Actors[i + kActorsAhead];
                __builtin_prefetch(ahead);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + sizeof(ActorCore) - 1);
            }
            ActorCore* a = m_Actors[i];
            if (!a->m_Body)
                continue;
            if (a->m_TriggerObject)
                a->PlaceTriggerObject();
            if (!a->m_Kinematic)
            {
                const PxReal maxW = a->m_MaxAngularVelocity;
                const btVector3 w = a->m_Body->getAngularVelocity();
                if (w.length2() > maxW * maxW)
                    a->m_Body->setAngularVelocity(w * (maxW / w.length()));
            }
            const bool sleeping = a->m_Body->getActivationState() == ISLAND_SLEEPING;
            if (sleeping != a->m_WasSleeping && (a->m_ActorFlags & PxActorFlag::eSEND_SLEEP_NOTIFIES))
                (sleeping ? m_Slept : m_Woken).push_back(a->m_Interface);
            a->m_WasSleeping = sleeping;
            if (!sleeping && a->m_Dynamic)
                m_Active.push_back(a->m_Interface);
        }
        g_SteppingScene = nullptr;

        const int count = m_Dispatcher->getNumManifolds();
        // The dispatcher's own array, read once (its accessor is virtual).
        btPersistentManifold* const* const manifolds = count > 0 ? m_Dispatcher->getInternalManifoldPointer() : nullptr;
        if (m_ManifoldTouches.size() < size_t(count))
            m_ManifoldTouches.resize(size_t(count));
        // The manifolds lie wherever the dispatcher's pool put them and the
        // step has left few of them in the cache: the ones a few places on
        // are fetched while this one is read, first the end of a manifold,
        // with its objects and point count, then the points it has.
        constexpr int kCountAhead = 8, kPointsAhead = 4;
        // The manifold's members after its points: two objects, the count,
        // two companion ids, an index and two thresholds.
        constexpr size_t kTailBytes = 2 * sizeof(void*) + 6 * sizeof(int);
        for (int i = 0; i < count; ++i)
        {
            if (i + kCountAhead < count)
            {
                // The objects and the count follow the points.
                const btPersistentManifold* ahead = manifolds[i + kCountAhead];
                const char* tail = reinterpret_cast<const char*>(ahead) + sizeof(btPersistentManifold) - kTailBytes;
                __builtin_prefetch(tail);
                __builtin_prefetch(tail + kTailBytes - 1);
            }
            if (i + kPointsAhead < count)
            {
                const btPersistentManifold* ahead = manifolds[i + kPointsAhead];
                // And the touch it named last time, which the pass updates.
                if (const Touch* t = m_ManifoldTouches[size_t(i + kPointsAhead)].touch)
                {
                    __builtin_prefetch(t);
                    __builtin_prefetch(reinterpret_cast<const char*>(t) + sizeof(Touch) - 1);
                }
                for (int j = 0; j < ahead->getNumContacts(); ++j)
                {
                    const char* point = reinterpret_cast<const char*>(&ahead->getContactPoint(j));
                    for (size_t line = 0; line < sizeof(btManifoldPoint); line += 64)
                        __builtin_prefetch(point + line);
                }
            }
            const btPersistentManifold* m = manifolds[i];
            const int points = m->getNumContacts();
            if (points == 0)
                continue;
            // Points of one manifold mostly share their shapes: look the pair
            // up again only when they change.
            KitShape* lastA = nullptr;
            KitShape* lastB = nullptr;
            Touch* touch = nullptr;
            // An object of one shape names it for every point.
            ManifoldTouch& memo = m_ManifoldTouches[size_t(i)];
            if (memo.objects[0] != m->getBody0() || memo.objects[1] != m->getBody1() || memo.shapesEpoch != m_FilterEpoch)
            {
                memo.objects[0] = m->getBody0(), memo.objects[1] = m->getBody1();
                memo.lone[0] = ActorCore::LoneShapeOf(m->getBody0());
                memo.lone[1] = ActorCore::LoneShapeOf(m->getBody1());
                memo.shapesEpoch = m_FilterEpoch;
            }
            KitShape* const loneA = memo.lone[0];
            KitShape* const loneB = memo.lone[1];
            for (int j = 0; j < points; ++j)
            {
                const btManifoldPoint& p = m->getContactPoint(j);
                if (p.getDistance() > m->getContactProcessingThreshold())
                    continue;
                KitShape* a = loneA ? loneA : ActorCore::ShapeOf(m->getBody0(), p.m_index0);
                KitShape* b = loneB ? loneB : ActorCore::ShapeOf(m->getBody1(), p.m_index1);
                if (!a || !b)
                    continue;
                if (a != lastA || b != lastB)
                {
                    lastA = a, lastB = b;
                    touch = TouchedInStep(a, b, m, memo);
                }
                // Only pairs that report their points keep them.
                if (touch && (touch->record.flags & PxPairFlag::eNOTIFY_CONTACT_POINTS))
                    AddPoints(*touch, m_ContactPoints, *m, j, touch->shapes[0] != a);
            }
        }
    }

    // The difference of the touching sets makes the reports.
    auto report = [&](const ShapePairKey& key, const Touch& touch, bool withPoints, PxU16 event) {
        const PairRecord& r = touch.record;
        if (event == PxPairFlag::eNOTIFY_TOUCH_FOUND)
            ++m_NewPairs;
        if (event == PxPairFlag::eNOTIFY_TOUCH_LOST)
            ++m_LostPairs;
        if (!(r.flags & event))
            return;
        if (r.trigger)
        {
            if (event == PxPairFlag::eNOTIFY_TOUCH_PERSISTS)
                return;
            PxTriggerPair tp;
            bool firstIsTrigger = key.a->IsTrigger();
            tp.triggerShape = firstIsTrigger ? key.a : key.b;
            tp.otherShape = firstIsTrigger ? key.b : key.a;
            tp.triggerActor = tp.triggerShape->getActor();
            tp.otherActor = tp.otherShape->getActor();
            tp.status = PxPairFlag::Enum(event);
            m_Triggers.push_back(tp);
            return;
        }
        m_Contacts.emplace_back();
        ContactReport& c = m_Contacts.back();
        c.header.actors[0] = touch.actors[0];
        c.header.actors[1] = touch.actors[1];
        c.pair.shapes[0] = key.a;
        c.pair.shapes[1] = key.b;
        c.pair.events = event;
        if (withPoints && (r.flags & PxPairFlag::eNOTIFY_CONTACT_POINTS))
        {
            // The points stay where the step put them.
            if (touch.pointCount > 0)
                c.firstPoint = touch.firstPoint;
            c.pair.contactCount = PxU16(touch.pointCount);
            if (r.flags & PxPairFlag::eSOLVE_CONTACT)
                c.pair.flags |= PxContactPairFlag::eINTERNAL_HAS_IMPULSES;
        }
    };
    PxU32 touching = 0;
    for (auto it = m_Touching.begin(); it != m_Touching.end();)
    {
        if (it->second.seen == m_StepIndex)
        {
            ++touching;
            report(it->first, it->second, true, it->second.isNew ? PxPairFlag::eNOTIFY_TOUCH_FOUND : PxPairFlag::eNOTIFY_TOUCH_PERSISTS);
            ++it;
        }
        else
        {
            report(it->first, it->second, false, PxPairFlag::eNOTIFY_TOUCH_LOST);
            it = m_Touching.erase(it);
        }
    }
    m_TouchingPairs = touching;
    SimulateCloths(*this, m_Dt);
    ForgetSeparatedPairs();
    m_Stepped = true;
    m_InStep = false;
}

bool KitScene::fetchResults(bool block, PxU32* errorState)
{
    KIT_RECORD("fetchResults(" + std::to_string(block) + ")");
    if (errorState)
        *errorState = 0;
    if (!m_Stepped)
        return false;
    m_Stepped = false;
    if (!m_Callback)
        return true;
    // Point lists are final now: the pairs can refer to them.
    for (ContactReport& c : m_Contacts)
        c.pair.points = m_ContactPoints.data() + c.firstPoint;
    if (!m_Woken.empty())
        m_Callback->onWake(m_Woken.data(), PxU32(m_Woken.size()));
    if (!m_Slept.empty())
        m_Callback->onSleep(m_Slept.data(), PxU32(m_Slept.size()));
    m_Woken.clear(), m_Slept.clear();
    if (!m_BrokenJoints.empty())
        m_Callback->onConstraintBreak(m_BrokenJoints.data(), PxU32(m_BrokenJoints.size()));
    m_BrokenJoints.clear();
    for (const ContactReport& c : m_Contacts)
        m_Callback->onContact(c.header, &c.pair, 1);
    if (!m_Triggers.empty())
        m_Callback->onTrigger(m_Triggers.data(), PxU32(m_Triggers.size()));
    return true;
}

void KitScene::getSimulationStatistics(PxSimulationStatistics& stats) const
{
    stats = PxSimulationStatistics();
    for (const ActorCore* a : m_Actors)
    {
        if (a->m_Dynamic)
        {
            ++stats.nbDynamicBodies;
            bool awake = a->m_Body ? a->m_Body->getActivationState() != ISLAND_SLEEPING : true;
            if (awake)
                ++(a->m_Kinematic ? stats.nbActiveKinematicBodies : stats.nbActiveDynamicBodies);
        }
        else
            ++stats.nbStaticBodies;
        for (const KitShape* s : a->m_Shapes)
            ++stats.nbShapes[s->getGeometryType()];
    }
    stats.nbDiscreteContactPairsTotal = m_TouchingPairs;
    stats.nbNewPairs = m_NewPairs;
    stats.nbLostPairs = m_LostPairs;
}
} // namespace kit
} // namespace korvipx
