// The animation module's registration: its classes and script exports in
// their order, the interfaces its start-up installs and its clean-up takes
// back (leaving one it did not install), a full callback array refusing the
// module with its text, the skinning-matrix job without an animated pose,
// and the module's profiler markers.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationModule.h"
#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Modules/ModuleBindingExports.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace animation_module_test
{
    // Does nothing but take up slots in the full-array test. The initialize and clean-up arrays
    // take the same function type, so it fills both.
    void FillerInit() {}
    void FillerClasses(ClassRegistrationContext&) {}

    // The least that counts as an animation interface; being a different type and object, it can
    // be told apart from the module's own.
    class ForeignAnimation : public IAnimation
    {
    public:
        void RegisterIAnimationBinding(int, int, IAnimationBinding*) override {}
    };
}

using namespace animation_module_test;

TEST(AnimationModule, ClassesAndScriptExportsComeInTheModulesOrder)
{
    std::vector<std::string> classes;
    // Joining name and ID lets one comparison check the names, the IDs and their order together.
    for (const AnimationModuleClass& entry : kAnimationModuleClasses)
        classes.push_back(entry.name + std::string(" ") + std::to_string(entry.classID));
    EXPECT_EQ((std::vector<std::string>{"Animation 111", "AnimationClip 74", "RuntimeAnimatorController 93", "AnimatorController 91", "Animator 95",
                                        "Avatar 90", "Motion 207", "AnimatorOverrideController 221"}),
              classes);
    // Every class of the module is known once the engine has started, the
    // ones not built yet through their rows.
    ASSERT_TRUE(StartEngineClassesOnce());
    for (const AnimationModuleClass& entry : kAnimationModuleClasses)
    {
        // Asserted first, so an unregistered class ends the test here instead of being asked for
        // its name.
        ASSERT_NE(nullptr, Object::ClassIDToRTTI(entry.classID)) << entry.name;
        EXPECT_EQ(std::string(entry.name), Object::ClassIDToString(entry.classID));
    }
    // 221 is AnimatorOverrideController and 93 is RuntimeAnimatorController, its base.
    EXPECT_TRUE(Object::IsDerivedFromClassID(221, 93));

    std::vector<std::string> exports;
// The export list is a macro that applies its argument to each area. Here the argument turns the
// area into text, so Avatar becomes "ExportAvatarBindings" and the order is checked without
// calling any export.
#define KORVI_NAME_OF_EXPORT(AREA) exports.push_back("Export" #AREA "Bindings");
    KORVI_BINDING_EXPORTS_Animation(KORVI_NAME_OF_EXPORT)
#undef KORVI_NAME_OF_EXPORT
    EXPECT_EQ((std::vector<std::string>{"ExportRuntimeAnimatorControllerBindings", "ExportAnimatorBindings", "ExportAnimatorUtilityBindings",
                                        "ExportAnimatorControllerParameterBindings", "ExportAnimationsBindings", "ExportAvatarBuilderBindings",
                                        "ExportAvatarBindings", "ExportAnimatorOverrideControllerBindings", "ExportAnimationPlayableBindings",
                                        "ExportAnimationMixerPlayableBindings", "ExportAnimationLayerMixerPlayableBindings",
                                        "ExportAnimationClipPlayableBindings", "ExportAnimatorControllerPlayableBindings",
                                        "ExportCustomAnimationPlayableBindings", "ExportHumanPoseHandlerBindings"}),
              exports);
}

// Works on the interfaces of the running engine, not on copies, so the test ends by installing
// them again for the tests after it.
TEST(AnimationModule, StartUpInstallsTheInterfacesAndCleanUpTakesBackOnlyItsOwn)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    // The engine's start-up ran the module's: both are in place.
    ASSERT_NE(nullptr, dynamic_cast<KorviEngine::Animation::AnivoraAnimation*>(GetIAnimation()));
    EXPECT_EQ(&DoCalculateAnimatorSkinMatrices, gCalculateAnimatorSkinMatricesFunc);
    IAnimation* installed = GetIAnimation();
    InstallAnimationInterfaces();
    EXPECT_EQ(installed, GetIAnimation()) << "a second start-up keeps the first";

    RemoveAnimationInterfaces();
    EXPECT_EQ(nullptr, GetIAnimation());
    EXPECT_EQ(nullptr, gCalculateAnimatorSkinMatricesFunc);
    // With nothing installed, a second removal must go through without deleting anything.
    RemoveAnimationInterfaces();

    // Another interface in place: start-up leaves it, clean-up does not free it.
    ForeignAnimation foreign;
    // This object lives on the stack, so clean-up trying to delete it would be a serious error,
    // not just a wrong result.
    SetIAnimation(&foreign);
    // Finds an interface in place and creates none, so the module has nothing recorded as its own
    // and the removal below leaves the foreign one.
    InstallAnimationInterfaces();
    EXPECT_EQ(&foreign, GetIAnimation());
    RemoveAnimationInterfaces();
    EXPECT_EQ(&foreign, GetIAnimation());
    // Needed before the object goes out of scope, and also because the last install would
    // otherwise keep it and create nothing.
    SetIAnimation(nullptr);

    InstallAnimationInterfaces();
    EXPECT_NE(nullptr, dynamic_cast<KorviEngine::Animation::AnivoraAnimation*>(GetIAnimation()));
    EXPECT_EQ(&DoCalculateAnimatorSkinMatrices, gCalculateAnimatorSkinMatricesFunc);
}

TEST(AnimationModule, FullCallbackArraysRefuseTheModuleWithTheirText)
{
    ModuleManager& manager = ModuleManager::Get();
    // The engine's own callbacks are already in these arrays, so the counts are noted to show at
    // the end that only the fillers were removed.
    const int initBefore = manager.m_InitializeCallbacks.GetNumRegistered();
    const int classesBefore = manager.m_ClassRegistrations.GetNumRegistered();
    const int cleanupBefore = manager.m_CleanupCallbacks.GetNumRegistered();
    // Fills whatever room is left. The assertion inside also keeps the loop from running forever
    // should a registration be refused early.
    while (manager.m_InitializeCallbacks.GetNumRegistered() < CallbackArray::kMaxCallback)
        ASSERT_TRUE(manager.m_InitializeCallbacks.Register(&FillerInit));
    while (manager.m_ClassRegistrations.GetNumRegistered() < CallbackArray::kMaxCallback)
        ASSERT_TRUE(manager.m_ClassRegistrations.Register(&FillerClasses));
    while (manager.m_CleanupCallbacks.GetNumRegistered() < CallbackArray::kMaxCallback)
        ASSERT_TRUE(manager.m_CleanupCallbacks.Register(&FillerInit));
    {
        LogCapture log;
        RegisterModule_Animation();
        // One message for each of the three arrays, which shows that the module goes on after the
        // first refusal.
        EXPECT_EQ(3u, log.Count("Callback registration failed. Increase kMaxCallback.")) << log.Text();
    }
    EXPECT_EQ(CallbackArray::kMaxCallback, manager.m_InitializeCallbacks.GetNumRegistered());
    // The filler was registered many times over, so it is taken out repeatedly until none is left;
    // the engine's callbacks stay.
    while (manager.m_InitializeCallbacks.IsRegistered(&FillerInit))
        manager.m_InitializeCallbacks.Unregister(&FillerInit);
    while (manager.m_ClassRegistrations.IsRegistered(&FillerClasses))
        manager.m_ClassRegistrations.Unregister(&FillerClasses);
    while (manager.m_CleanupCallbacks.IsRegistered(&FillerInit))
        manager.m_CleanupCallbacks.Unregister(&FillerInit);
    EXPECT_EQ(initBefore, manager.m_InitializeCallbacks.GetNumRegistered());
    EXPECT_EQ(classesBefore, manager.m_ClassRegistrations.GetNumRegistered());
    EXPECT_EQ(cleanupBefore, manager.m_CleanupCallbacks.GetNumRegistered());
}

TEST(AnimationModule, TheSkinMatricesJobGivesRestMatricesWithoutAnAnimatedPoseAndFreesItsTask)
{
    Matrix4x4f out[3];
    // Starts the matrices away from identity, so the check below passes only if the job has
    // written all three.
    for (Matrix4x4f& m : out)
        m.SetTranslate(Vector3f(5, 5, 5));
    static const uint16_t bones[3] = {0, 2, 1};
    // Allocated and not deleted here, because the job takes the task over and frees it.
    CalculateSkinMatricesTask* task = KORVI_NEW(CalculateSkinMatricesTask, kMemTempJobAlloc);
    *task = CalculateSkinMatricesTask{nullptr, bones, 0, 3, nullptr, false, out};
    LogCapture log;
    DoCalculateAnimatorSkinMatrices(task);
    EXPECT_EQ(1u, log.Count("no animated pose. thread failure."));
    for (const Matrix4x4f& m : out)
        EXPECT_TRUE(m.IsIdentity());
    // A null task must be accepted as well.
    DoCalculateAnimatorSkinMatrices(nullptr);
}

// The rows follow the order of kAnimationModuleMarkers and are compared index by index, so a
// reordered table fails even if its markers are right. Five rows expect a warning; the
// mixing-transform and modify-clip rows expect none despite the rebuild text in their names.
TEST(AnimationModule, MarkersCarryTheirNamesGroupsAndRebuildWarnings)
{
    struct Row { const char* name; int group; bool warning; };
    // Sized by the shared count, so raising the count without adding a row leaves a null name
    // here, and the comparison fails.
    const Row rows[kAnimationModuleMarkerCount] = {
        {"Animation.RebuildInternalState", kGroupAnimation, false},
        {"Animation.Update", kGroupAnimation, false},
        {"Animation.Sample", kGroupAnimation, false},
        {"Animation.DestroyAnimationClip [Triggers RebuildInternalState]", kGroupAnimation, true},
        {"Animation.AddClip [Triggers RebuildInternalState]", kGroupAnimation, true},
        {"Animation.RemoveClip [Triggers RebuildInternalState]", kGroupAnimation, true},
        {"Animation.Clone [Triggers RebuildInternalState]", kGroupAnimation, true},
        {"Animation.Deactivate [Triggers RebuildInternalState]", kGroupAnimation, true},
        {"ValidateBoundCurves", kGroupAnimation, false},
        {"Animation.AddMixingTransform [Triggers RebuildInternalState]", kGroupAnimation, false},
        {"Animation.RemoveMixingTransform [Triggers RebuildInternalState]", kGroupAnimation, false},
        {"Animation.ModifyAnimationClip [Triggers RebuildInternalState]", kGroupAnimation, false},
        {"AvatarBuilder.BuildAvatar", kGroupAnimation, false},
        {"GameObject.SampleAnimation", kGroupAnimation, false},
        {"MeshSkinning.CalculateSkinningMatrices", kGroupRendering, false},
        {"AnimatorControllerPlayable.PrepareFrame", kGroupAnimation, false},
    };
    for (int i = 0; i < kAnimationModuleMarkerCount; i++)
    {
        EXPECT_STREQ(rows[i].name, kAnimationModuleMarkers[i]->name);
        EXPECT_EQ(rows[i].group, kAnimationModuleMarkers[i]->group) << rows[i].name;
        EXPECT_EQ(rows[i].warning, kAnimationModuleMarkers[i]->isWarning) << rows[i].name;
    }
    std::vector<std::string> animator;
    for (const ProfilerInformation& marker : kAnimatorMarkers)
    {
        animator.push_back(marker.name);
        // The animator's markers have no exceptions: all are in the animation group and none is a
        // warning, so no table of expectations is needed.
        EXPECT_EQ(kGroupAnimation, marker.group);
        EXPECT_FALSE(marker.isWarning);
    }
    // Order counts here as well, because AnimatorMarker falls back to the first entry.
    EXPECT_EQ((std::vector<std::string>{"Animators.Update", "Animators.ApplyOnAnimatorMove", "Animators.FireAnimationEventsAndBehaviours",
                                        "Animators.DirtySceneObjects", "Animators.PrepareFirstPass", "Animators.PrepareSecondPass",
                                        "Animators.ProcessAnimationsJob", "Animators.RetargeterJob", "Animators.IKJob", "Animators.WriteJob",
                                        "Animator.Initialize", "Animator.SetupAvatarDataSet", "Animator.SetupControllerDataSet",
                                        "Animator.ProcessAnimations", "Animator.EvaluateRetargeter", "Animator.EvaluateIK",
                                        "Animator.WriteAnimatedValues", "Animator.FireAnimationEvents", "Animator.FireStateMachineBehaviours",
                                        "Animator.ApplyBuiltinRootMotion", "Animator.ApplyOnAnimatorMove"}),
              animator);
}
