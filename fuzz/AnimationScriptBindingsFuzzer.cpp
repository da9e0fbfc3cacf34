// What scripts hand the Animator and animation-playable bindings, on the
// real managed runtime over an animator running the controller tests'
// two-state controller: parameter names of any UTF-16 (lone surrogates and
// NULs included) by name and by hash, layer, state, goal, hint and bone
// numbers of any value, jumps to any state, and playable handles of any
// node and version (never made, null, of a destroyed playable, of a mixer
// or a clip playable, live). A name made of ASCII must hash as its bytes;
// a handle that is not a live controller playable must be refused with an
// exception and never followed.
//
// First byte: the operation; the rest feeds its arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationPlayableBindings.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorBindings.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/anivora/Crc32.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    typedef FuzzQueryBytes Bytes;

    // The objects every input shares. Nothing here destroys them, so parameters, states and
    // weights set by one input are still there for the next.
    struct Scene
    {
        Animator* animator;
        AnimatorController* controller;
        AnimationClip* clip;
    };

    // Every call produces a new object and resets it before handing it out, so two calls for the
    // same type give two separate assets. The caller gets a reference and this code never destroys
    // the object.
    template<class T>
    T& Asset()
    {
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        return *object;
    }

    // The static is filled by the lambda on the first call, and later calls return the same scene.
    // Both entry points at the end of the file pass this function, so whichever reaches it first
    // does the building.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            // The managed runtime and the message handlers are set up before the first asset, game
            // object or component is made.
            FuzzStartManagedRuntimeOnce("korvi-fuzz-animation-script-bindings");
            GameObject::InitializeMessageHandlers();
            Scene s;
            s.clip = &Asset<AnimationClip>();
            AnimationClip& b = Asset<AnimationClip>();
            // The two curves mirror each other: at t = 0.25 clip A gives 0.25 and clip B gives
            // 0.75.
            controller_test::MakeCurveClip(*s.clip, "A", [](float t) { return t; }, 1.0F);
            controller_test::MakeCurveClip(b, "B", [](float t) { return 1.0F - t; }, 1.0F);
            s.controller = &Asset<AnimatorController>();
            controller_test::BuildTwoStateController(*s.controller, *s.clip, b, controller_test::kOneLayer, controller_test::kExitTime, 0.25F);
            GameObject& rig = CreateGameObject("Rig", "Transform", nullptr);
            s.animator = static_cast<Animator*>(AddComponent(rig, Animator::GetClassIDStatic(), nullptr, nullptr));
            s.animator->SetRuntimeAnimatorController(s.controller);
            // The controller is assigned before this call. Without a prepared animator the steps
            // would have nothing to run on, so failure ends the process.
            if (!s.animator->Prepare())
                abort();
            return s;
        }();
        return scene;
    }

    // A managed string of the input's UTF-16 units (null for a count byte of 255).
    ScriptingStringPtr Name(Bytes& in, std::vector<uint16_t>& units)
    {
        // A count of 255 returns null before units is touched, so callers pass an empty vector.
        // Other counts are taken modulo 40, giving at most 39 units: 45 makes a name of 5.
        const uint8_t count = in.Byte();
        if (count == 255)
            return nullptr;
        units.clear();
        // Wide names spend two input bytes on each unit and can hold any 16-bit value. Narrow ones
        // keep the low seven bits, so 0xC1 becomes 0x41 and the name is sure to be ASCII.
        const bool wide = in.Byte() & 1;
        for (int i = 0; i < count % 40; i++)
            units.push_back(wide ? uint16_t(in.Byte() << 8 | in.Byte()) : uint16_t(in.Byte() & 0x7F));
        // The length is passed explicitly, so a NUL inside the name does not end it.
        return reinterpret_cast<ScriptingStringPtr>(mono_string_new_utf16(mono_domain_get(), units.data(), int32_t(units.size())));
    }

    void Parameters(Bytes& in, Scene& s)
    {
        std::vector<uint16_t> units;
        ICallString name(Name(in, units));
        ScriptingExceptionRecord exception;
        const int hash = AnimatorBindings::StringToHash(name, exception);
        // A null name must hash to 0.
        if (name.IsNull() && hash != 0)
            abort();
        // A null name leaves units empty, which the loop below would let through as ASCII, so it
        // is ruled out here. An empty but non-null name still counts and is compared with the CRC
        // of no bytes.
        bool ascii = !name.IsNull();
        std::string bytes;
        for (uint16_t u : units)
        {
            // One unit of 0x80 or more clears the flag for good. The narrowing in the next line
            // may then lose bits, 0x141 becoming 0x41, but those bytes are compared only when the
            // flag is still set.
            ascii = ascii && u < 0x80;
            bytes.push_back(char(u));
        }
        // The binding returns a signed int, so a hash with its top bit set is negative until it is
        // cast back for the comparison.
        if (ascii && uint32_t(hash) != anivora::crc32(bytes.data(), bytes.size()))
            abort();
        Animator& a = *s.animator;
        const float value = in.Float();
        // About half the inputs reuse the name's own hash, so the calls by id and by name aim at
        // the same parameter; the rest take any integer.
        const int id = in.Byte() & 1 ? hash : in.Int();
        switch (in.Byte() % 6)
        {
            case 0: AnimatorBindings::SetFloatString(a, name, value, exception); break;
            case 1: AnimatorBindings::SetIntegerString(a, name, in.Int(), exception); break;
            case 2: AnimatorBindings::SetBoolString(a, name, in.Byte() & 1, exception); break;
            case 3: AnimatorBindings::SetTriggerString(a, name, exception); break;
            case 4: AnimatorBindings::SetFloatStringDamp(a, name, value, in.Float(), in.Float(), exception); break;
            default: AnimatorBindings::SetFloatID(a, id, value, exception); break;
        }
        // The getters ask for float, integer and bool whatever the setter above wrote, so reads of
        // the wrong type are covered. All these calls share one exception record, tested once
        // after the last of them.
        AnimatorBindings::GetFloatString(a, name, exception);
        AnimatorBindings::GetIntegerID(a, id, exception);
        AnimatorBindings::GetBoolString(a, name, exception);
        AnimatorBindings::IsParameterControlledByCurveString(a, name, exception);
        AnimatorBindings::GetLayerIndex(a, name, exception);
        // Parameter misuse never raises.
        if (exception.IsSet())
            abort();
        // What the controller holds must stay readable.
        AnimatorBindings::GetParameters(a, exception);
        a.UpdateWithDelta(0.02F);
    }

    void Indices(Bytes& in, Scene& s)
    {
        Animator& a = *s.animator;
        ScriptingExceptionRecord exception;
        // Either any integer or one of -1, 0 and 1, which keeps many inputs on or right beside the
        // first layer.
        const int layer = in.Byte() & 1 ? in.Int() : int(in.Byte() % 3) - 1;
        // The alternative to a random number is the CRC-32 of A or B, the names given to the two
        // clips.
        const int state = in.Byte() & 1 ? in.Int() : int(anivora::crc32(in.Byte() & 1 ? "A" : "B"));
        AnimatorBindings::StateInfo(a, layer, in.Int());
        AnimatorBindings::TransitionInfo(a, layer);
        AnimatorBindings::GetCurrentAnimatorClipInfo(a, layer, exception);
        AnimatorBindings::GetNextAnimatorClipInfo(a, layer, exception);
        AnimatorBindings::GetLayerName(a, layer, exception);
        a.GetLayerWeight(layer);
        a.SetLayerWeight(layer, in.Float());
        a.HasState(layer, state);
        a.IsInTransition(layer);
        if (in.Byte() & 1)
            a.GotoState(layer, state, in.Float(), in.Float(), 0.0F);
        else
            a.GotoStateInFixedTime(layer, state, in.Float(), in.Float(), 0.0F);
        const int goal = in.Int();
        a.SetGoalPosition(goal, Vector3f(in.Float(), in.Float(), in.Float()));
        a.GetGoalRotation(goal);
        a.SetGoalWeightPosition(goal, in.Float());
        a.SetHintPosition(in.Int(), Vector3f(in.Float(), 0.0F, 0.0F));
        a.GetHintWeightPosition(in.Int());
        a.SetTarget(in.Int(), in.Float());
        AnimatorBindings::GetBoneTransform(a, in.Int(), exception);
        a.SetBoneLocalRotation(in.Int(), Quaternionf::identity());
        AnimatorBindings::ResolveHash(a, in.Int(), exception);
        // Out-of-range layers, bones and hashes must be answered without raising; the binding
        // calls above share this one record.
        if (exception.IsSet())
            abort();
        // A zero step runs the update without moving time on, after the jump and goal changes made
        // above.
        a.UpdateWithDelta(in.Byte() & 1 ? 0.0F : 0.05F);
        // Back to a layer weight the next input starts from.
        a.SetLayerWeight(0, 1.0F);
    }

    void Handles(Bytes& in, Scene& s)
    {
        using namespace AnimationPlayableBindings;
        // Exceptions from creating the playables are kept apart from those of the calls under
        // test, and are not examined.
        ScriptingExceptionRecord made;
        HPlayable live, other;
        // The playable is created with a null controller. Its handle still counts as valid below,
        // so the controller calls must answer without raising even though no controller was given.
        CreateController(ScriptingObjectOfType<RuntimeAnimatorController>(nullptr), live, made);
        const uint8_t kind = in.Byte() % 3;
        if (kind == 0)
            CreateMixer(other, made);
        else if (kind == 1)
            CreateLayerMixer(other, made);
        else
            CreateClip(ScriptingObjectOfType<AnimationClip>(nullptr), other, made);
        HPlayable handle;
        bool valid = false;
        switch (in.Byte() % 5)
        {
            case 0: break;  // never made
            case 1: handle.version = in.Word(); break;  // null node
            case 2: handle = other; break;  // another kind
            // The version moves on by 1 to 256, so even an input byte of 0 makes the handle differ
            // from the live one.
            case 3: handle = live, handle.version += 1 + in.Byte(); break;  // stale
            default: handle = live, valid = true; break;
        }
        std::vector<uint16_t> units;
        ICallString name(Name(in, units));
        const int layer = in.Int();
        // One record for each call, so an exception from one cannot hide that a later call failed
        // to raise.
        ScriptingExceptionRecord e[12];
        GetLayerCount(handle, e[0]);
        GetLayerName(handle, layer, e[1]);
        GetCurrentStateInfo(handle, layer, e[2]);
        GetCurrentClipInfo(handle, layer, e[3]);
        Play(handle, in.Int(), layer, in.Float(), e[4]);
        SetFloatString(handle, name, in.Float(), e[5]);
        GetBoolID(handle, in.Int(), e[6]);
        IsParameterControlledByCurveString(handle, name, e[7]);
        GetParameters(handle, e[8]);
        HasState(handle, layer, in.Int(), e[9]);
        GetSpeed(handle, e[10]);
        SetApplyFootIK(handle, true, e[11]);
        // The first ten records belong to controller calls. Equality is the failure in both
        // directions: an exception on the valid handle, or none on a refused one. Records 10 and
        // 11 belong to the clip calls and stay out of this loop.
        for (int i = 0; i < 10; i++)
            if (e[i].IsSet() == valid)
                abort();
        // The clip members take only a clip playable.
        if (!e[10].IsSet() && !(kind == 2 && handle.node == other.node && handle.version == other.version))
            abort();
        // Both playables are retired before the next input, or each run would leave two behind.
        // The target is fetched while the handle is still valid; raising the node's version then
        // makes existing handles stale, and the pending destruction runs after the loop.
        for (HPlayable* h : {&live, &other})
            if (Playable* p = h->IsValid() ? h->node->target : nullptr)
            {
                p->ScheduleForDestruction();
                h->node->version++;
            }
        DirectorManager::DestroyPendingPlayables();
        (void)s;
    }
}

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first input byte chooses among these entries, so reordering them changes which step a
    // saved input runs.
    static void (*const kSteps[])(Bytes&, Scene&) = {&Parameters, &Indices, &Handles};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
