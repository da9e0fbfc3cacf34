// The physics manager's frame work: the fixed step (simulate, write poses
// back in hierarchy order), interpolation and extrapolation between steps,
// the reset before the first step of a frame, the cloth update, setup
// errors and statistics.
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using namespace korvipx;

// Lets FixedUpdate see that vehicles still need a step even when the scene has no dynamic actors.
bool PhysicsVehiclesPending();

namespace
{
    // A single completion serves the main scene, so it has to be prepared again before each
    // simulate.
    CompletionTask s_MainSceneCompletion;
    // The velocity-change listeners' bit of the supported-message flags.
    const int kSupportsVelocityChange = 0x20;
    const int kLastSortDepth = PhysicsManager::kMaxSortDepth - 1;

    const uint16_t kStepProfilerGroup = 3;
    const ProfilerInformation gSimulate("Physics.Simulate", kStepProfilerGroup);
    const ProfilerInformation gProcessing("Physics.Processing", kStepProfilerGroup);
    const ProfilerInformation gFetchResults("Physics.FetchResults", kStepProfilerGroup);
    const ProfilerInformation gUpdateBodies("Physics.UpdateBodies", kStepProfilerGroup);
    const ProfilerInformation gStoreInterpolationPoses("Physics.StoreInterpolationPoses", kStepProfilerGroup);
    const ProfilerInformation gUpdateVehicles("Physics.UpdateVehicles", kStepProfilerGroup);
    const ProfilerInformation gInterpolation("Physics.Interpolation", kStepProfilerGroup);
    const ProfilerInformation gProcessingCloth("Physics.ProcessingCloth", kStepProfilerGroup);
    const ProfilerInformation gUpdateCloth("Physics.UpdateCloth", kStepProfilerGroup);
}

int PhysicsManager::AddBody(int depth, RigidbodyListNode& node)
{
    // The last bucket takes everything that is too deep. For a last index L, depth L - 1 is stored
    // as it is, while L and above log the error and land in L, where parents are no longer kept
    // ahead of children.
    if (depth > kLastSortDepth - 1)
    {
        ErrorString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kLastSortDepth;
    }
    depth = std::max(depth, 0);
    m_SortedBodies[depth].push_back(node);
    // The depth really used is returned, since it can differ from the one passed in and names the
    // list that holds the node.
    return depth;
}

void PhysicsManager::AddInterpolationInfo(RigidbodyInterpolationInfo& info)
{
    m_InterpolatedBodies.push_back(info);
}

void PhysicsManager::SetTransformMessageEnabled(bool enable)
{
    // The colliders do not hear of the poses the step writes back; bodies
    // read the recorded state (a kinematic or sleeping one still follows).
    m_TransformMessageEnabled = enable;
    // The flag above is set even when there is no message handler to switch.
    if (MessageHandler* handler = GameObject::GetMessageHandlerPtr())
        for (int classID : m_ColliderClassIDs)
            handler->SetMessageEnabled(classID, kTransformChanged.messageID, enable);
}

// Needed by Update: the blended poses it writes are for display only, and a body that heard of
// them would take them for real moves.
void PhysicsManager::SetRigidbodyTransformMessageEnabled(bool enable)
{
    m_RigidbodyTransformMessagesEnabled = enable;
    if (MessageHandler* handler = GameObject::GetMessageHandlerPtr())
        handler->SetMessageEnabled(Rigidbody::GetClassIDStatic(), kTransformChanged.messageID, enable);
}

void PhysicsManager::WakeUpScene()
{
    for (List<RigidbodyListNode>& list : m_SortedBodies)
        for (RigidbodyListNode& node : list)
            if (PxRigidDynamic* actor = node->GetActor())
                actor->wakeUp();
}

void PhysicsManager::GetPerformanceStats(PhysicsStats& stats)
{
    // Cleared first, so a caller gets zeros when there is no scene.
    stats = PhysicsStats();
    PxScene* scene = GetDynamicsScene();
    if (scene == nullptr)
        return;
    PxSimulationStatistics kit;
    scene->getSimulationStatistics(kit);
    const int active = static_cast<int>(kit.nbActiveDynamicBodies + kit.nbActiveKinematicBodies);
    stats.activeRigidbodies = active;
    stats.sleepingRigidbodies = static_cast<int>(kit.nbDynamicBodies) - active;
    // The kit layer sums the discrete, modified and trigger pairs of every
    // geometry pair into one total (continuous pairs are not in it).
    stats.numberOfShapePairs = static_cast<int>(kit.nbDiscreteContactPairsTotal);
    stats.numberOfStaticColliders = static_cast<int>(kit.nbStaticBodies);
    stats.numberOfDynamicColliders = static_cast<int>(kit.nbDynamicBodies);
}

void PhysicsManager::LogSetupError(SetupError& error)
{
    std::string description = GetSceneHierarchyPathDescriptive(error.collider);
    if (error.hasMesh)
    {
        // The asset path is empty in the player.
        const TempString assetPath = "Mesh asset path \"\"";
        const TempString meshName = TempString("Mesh name \"") + error.meshName.c_str() + "\"";
        description = ConcatWithSeparator(ConcatWithSeparator(description.c_str(), ", ", assetPath), " ", meshName).c_str();
    }
    const TempString text = ConcatWithSeparator(error.message.c_str(), " ", description.c_str());
    // The collider's instance ID ties the log entry to the object at fault.
    LogRepeatingStringWithFlags(text.c_str(), error.isWarning ? kScriptingWarning : kScriptingError, GetObjectInstanceID(error.collider));
}

void PhysicsManager::FixedUpdate()
{
    const float deltaTime = GetTimeManager().GetFixedDeltaTime();
    // Advances even if the step ends early below for lack of a scene or of anything to simulate.
    m_SimulatedTime += deltaTime;

    for (SetupError& error : m_SetupErrors)
        LogSetupError(error);
    // RemoveMsg has to take the error out of the list, or this loop would not end.
    while (!m_SetupErrors.empty())
        m_SetupErrors.begin()->RemoveMsg();

    PxScene* scene = GetDynamicsScene();
    if (GetDynamicsSDK() == nullptr || scene == nullptr)
        return;

    // The poses before this step, for the frames until the next one.
    {
        PROFILER_AUTO(gStoreInterpolationPoses, nullptr);
        for (RigidbodyInterpolationInfo& info : m_InterpolatedBodies)
        {
            info.disabled = false;
            info.writtenPoseValid = false;
            // Only interpolation blends from an older pose; extrapolation starts at the current
            // one. This must come before simulate, which moves the actors.
            if (info.body->GetInterpolation() == kInterpolate)
                if (PxRigidDynamic* actor = info.body->GetActor())
                {
                    const PxTransform pose = actor->getGlobalPose();
                    info.position = FromPx(pose.p);
                    info.rotation = FromPx(pose.q);
                }
        }
    }

    // With no dynamic actors and no vehicles waiting, the step would change nothing, unless a
    // connected visual debugger wants its frames. The write-back and the reports are skipped as
    // well.
    if (scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC) == 0 && !PhysicsVehiclesPending() && !GetPvdConnectionEnabled())
        return;

    {
        PROFILER_AUTO(gUpdateVehicles, nullptr);
        UpdateVehicles(deltaTime);
    }

    // Prepared before simulate, because worker threads may signal it as soon as the step starts.
    s_MainSceneCompletion.Prepare();
    {
        PROFILER_AUTO(gSimulate, nullptr);
        scene->simulate(deltaTime, &s_MainSceneCompletion, nullptr, 0, true);
    }
    {
        PROFILER_AUTO(gProcessing, nullptr);
        // The main thread helps with queued jobs instead of idling. When no job is left to take it
        // stops, and the blocking fetch below waits for the rest.
        while (!s_MainSceneCompletion.IsDone())
            if (!ExecuteOneJobQueueJob())
                break;
    }
    {
        PROFILER_AUTO(gFetchResults, nullptr);
        // The kit calls onContact, onTrigger and the other report callbacks from inside this
        // fetch. They only record; ProcessRecordedReports sends the messages further down.
        scene->fetchResults(true);
    }
    m_SimulationCount++;

    SetTransformMessageEnabled(false);
    {
        PROFILER_AUTO(gUpdateBodies, nullptr);
        // Only the bodies awake after the step can have moved (a body a
        // script moved or pushed is awake until the step puts it to sleep):
        // the kit lists them, and they are written back parents first.
        PxU32 activeCount = 0;
        PxActor* const* active = scene->getActiveActors(activeCount);
        int deepest = -1;
        for (PxU32 i = 0; i < activeCount; ++i)
        {
            Rigidbody* body = static_cast<Rigidbody*>(active[i]->userData);
            // Leaves out actors without a body, bodies that now own a different actor, and bodies
            // outside the sorted lists, whose depth could not serve as an index below.
            if (body == nullptr || body->GetActor() != active[i] || !body->IsSortedForWriteBack())
                continue;
            const int depth = body->GetSortedDepth();
            m_AwakeByDepth[depth].push_back(body);
            deepest = std::max(deepest, depth);
        }
        // Parents first, because moving a parent's transform carries its children along. A child
        // written afterwards ends at its own world pose; written before, it would be dragged off
        // it. With no awake bodies deepest stays -1 and nothing runs.
        for (int depth = 0; depth <= deepest; ++depth)
        {
            for (Rigidbody* awake : m_AwakeByDepth[depth])
            {
                Rigidbody& body = *awake;
                PxRigidDynamic* actor = body.GetActor();
                m_WriteBackVisits++;
                // Done before the pose is read, so that any change it makes to the actor is part
                // of what gets written back.
                if (body.GetConstraints() != 0)
                    body.ApplyConstraints();
                // This body's pose came from its transform in the first place, so there is nothing
                // to write back.
                if (body.GetIsKinematic() && body.IsKinematicPoseFromTransform())
                    continue;
                const PxTransform pose = actor->getGlobalPose();
                GameObject& gameObject = body.GetGameObject();
                gameObject.GetComponentTransform().SetPositionAndRotation(FromPx(pose.p), FromPx(pose.q));
                // Kept after the transform's own message, which may forget it.
                if (RigidbodyInterpolationInfo* info = body.GetInterpolationInfo())
                {
                    // Lets Update blend towards this pose without asking the kit for it each
                    // frame.
                    info->writtenPosition = FromPx(pose.p);
                    info->writtenRotation = FromPx(pose.q);
                    info->writtenPoseValid = true;
                }
                if ((gameObject.GetSupportedMessages() & kSupportsVelocityChange) != 0)
                {
                    Vector3f velocity = FromPx(actor->getLinearVelocity());
                    MessageData data;
                    // Points at a local variable, so receivers may use the velocity only during
                    // the call.
                    data.SetData(&velocity, kMessageParameterVelocityChange);
                    gameObject.SendMessageAny(kDidVelocityChange, data);
                }
            }
            m_AwakeByDepth[depth].resize_uninitialized(0);
        }
    }
    // Must come before the reports: a receiver that moves an object needs the colliders to hear of
    // it.
    SetTransformMessageEnabled(true);

    ProcessRecordedReports();
    // All walks over the trigger sets are over here, so the marked entries can really be removed.
    ExecuteDeferredTriggerErase();
}

void PhysicsManager::Update()
{
    if (!m_RigidbodyClassPresent)
        return;
    PROFILER_AUTO(gInterpolation, nullptr);
    SetTransformMessageEnabled(false);
    SetRigidbodyTransformMessageEnabled(false);

    const TimeManager& time = GetTimeManager();
    // Time since the last fixed step. With 0.005 s elapsed and a step of 0.02 s, t is 0.25: a
    // quarter of the way from the pose before the step to the pose after it. A zero step length
    // shows the newest pose.
    const double elapsed = time.GetDynamicClock().currentTime - time.GetFixedTime();
    const double fixedDelta = time.GetFixedDeltaTime();
    double t = fixedDelta > 0.0 ? elapsed / fixedDelta : 1.0;
    t = std::min(std::max(t, 0.0), 1.0);
    const float blend = static_cast<float>(t);
    // Extrapolation uses the elapsed seconds as they are, without the clamp applied to the blend.
    const float ahead = static_cast<float>(elapsed);

    for (RigidbodyInterpolationInfo& info : m_InterpolatedBodies)
    {
        if (info.disabled)
            continue;
        Rigidbody& body = *info.body;
        PxRigidDynamic* actor = body.GetActor();
        if (actor == nullptr)
            continue;
        // The pose the step wrote back stands while nothing moved the actor
        // since (it was awake then, and only the step or Sleep puts it to
        // sleep); otherwise the kit is asked.
        Vector3f current;
        Quaternionf currentRotation;
        if (info.writtenPoseValid)
        {
            current = info.writtenPosition;
            currentRotation = info.writtenRotation;
        }
        else
        {
            // A sleeping actor does not move, so its transform can keep the pose it has.
            if (actor->isSleeping())
                continue;
            const PxTransform pose = actor->getGlobalPose();
            current = FromPx(pose.p);
            currentRotation = FromPx(pose.q);
        }
        Vector3f position;
        Quaternionf rotation;
        if (body.GetInterpolation() == kInterpolate)
        {
            // Runs from the pose stored before the step to the one after it, so the display trails
            // the simulation by up to one step.
            position = (1.0f - blend) * info.position + blend * current;
            rotation = Slerp(info.rotation, currentRotation, blend);
        }
        else if (body.GetInterpolation() == kExtrapolate)
        {
            position = current + ahead * FromPx(actor->getLinearVelocity());
            const Vector3f omega = FromPx(actor->getAngularVelocity());
            const float w = Magnitude(omega);
            Quaternionf delta = Quaternionf::identity();
            // Guards the division by w below; a body that hardly spins keeps its rotation.
            if (w > Vector3f::epsilon)
            {
                // A quaternion holds half the angle. A spin of 2 rad/s about y over 0.01 s turns
                // by 0.02, so half is 0.01 and delta is about (0, 0.01, 0, 0.99995).
                const float half = ahead * w * 0.5f;
                const Vector3f axis = omega * (std::sin(half) / w);
                delta = NormalizeSafe(Quaternionf(axis.x, axis.y, axis.z, std::cos(half)));
            }
            // The angular velocity is in world space, so the turn is applied from the left.
            rotation = delta * currentRotation;
        }
        else
            continue;
        body.GetTransform().SetPositionAndRotation(position, rotation);
    }

    // Both switches must be back on before this returns, or later transform changes would not
    // reach the bodies and colliders.
    SetRigidbodyTransformMessageEnabled(true);
    SetTransformMessageEnabled(true);
}

// Replaces the blended display poses from Update with the actors' real ones, so that a step and
// the scripts around it start from simulated positions.
void PhysicsManager::ResetInterpolatedTransformPosition()
{
    PROFILER_AUTO(gInterpolation, nullptr);
    for (RigidbodyInterpolationInfo& info : m_InterpolatedBodies)
    {
        PxRigidDynamic* actor = info.body->GetActor();
        if (actor == nullptr || actor->isSleeping())
            continue;
        const PxTransform pose = actor->getGlobalPose();
        // Sent without notification, since a body that heard of it would treat its own pose as a
        // move from outside.
        info.body->GetTransform().SetPositionAndRotationWithoutNotification(FromPx(pose.p), FromPx(pose.q));
    }
}

namespace
{
    CompletionTask s_ClothingSceneCompletion;
    // Static, so one set of passes serves every manager. Either pass may be null and is then
    // skipped.
    PhysicsManager::ClothRendererPasses s_ClothRendererPasses;
}

void PhysicsManager::SetClothRendererPasses(const ClothRendererPasses& passes)
{
    s_ClothRendererPasses = passes;
}

void PhysicsManager::SkinnedClothUpdate()
{
    UpdateCloths();
    FinishUpdatingCloths();
}

void PhysicsManager::UpdateCloths()
{
    const float delta = GetTimeManager().GetDeltaTime();
    // Zero marks an average with no value yet and is replaced by the first frame time. After that
    // each frame counts for one hundredth: 0.020 followed by a frame of 0.030 gives 0.0201.
    m_SmoothedClothDeltaTime = m_SmoothedClothDeltaTime == 0.0f ? delta : 0.99f * m_SmoothedClothDeltaTime + 0.01f * delta;
    PxScene* scene = GetClothingSceneIfMade();
    if (scene == nullptr)
        return;
    PROFILER_AUTO(gUpdateCloth, nullptr);
    // The skin pass runs ahead of the simulation, which can then start from the renderers' current
    // skinning.
    if (s_ClothRendererPasses.skin != nullptr)
        s_ClothRendererPasses.skin(m_ClothRenderers);
    // The scene is given up once its last cloth is gone.
    if (scene->getNbActors(PxActorTypeSelectionFlag::eCLOTH) > 0)
        SimulateClothingScene(*scene);
    else
        ReleaseClothingScene();
}

void PhysicsManager::SimulateClothingScene(PxScene& scene)
{
    const float delta = GetTimeManager().GetDeltaTime();
    // While the world is paused or no time has passed, the cloth is not stepped.
    if (IsWorldPlaying() && delta > 0.0f)
    {
        s_ClothingSceneCompletion.Prepare();
        scene.simulate(delta, &s_ClothingSceneCompletion, nullptr, 0, true);
        PROFILER_AUTO(gProcessingCloth, nullptr);
        while (!s_ClothingSceneCompletion.IsDone())
            if (!ExecuteOneJobQueueJob())
                break;
    }
    scene.fetchResults(true);
    const PxU32 count = scene.getNbActors(PxActorTypeSelectionFlag::eCLOTH);
    PhysicsPointerList<PxActor> actors(count);
    // The loop goes by the number of actors actually listed, not by the count asked for.
    const PxU32 listed = scene.getActors(PxActorTypeSelectionFlag::eCLOTH, actors.data, count);
    for (PxU32 i = 0; i < listed; i++)
        if (ISkinnedCloth* cloth = static_cast<ISkinnedCloth*>(actors.data[i]->userData))
            cloth->ReadBackSkinnedBuffers();
}

// Runs even when UpdateCloths left early for lack of a scene, so the renderers collected for this
// frame are still uploaded and the list starts empty for the next one.
void PhysicsManager::FinishUpdatingCloths()
{
    PROFILER_AUTO(gUpdateCloth, nullptr);
    // The cloth jobs ran inline: there is no fence to wait for.
    if (s_ClothRendererPasses.upload != nullptr && !m_ClothRenderers.empty())
        s_ClothRendererPasses.upload(m_ClothRenderers);
    m_ClothRenderers.clear();
}
