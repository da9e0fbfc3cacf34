// What scripts hand the particle system bindings, on the real managed
// runtime and the real particle module: particle arrays of any length or
// none with any size, emission counts up to 2^31 - 1 with any template
// flags under any particle limit, burst and mesh arrays of any length and
// size, curve and colour values of any mode and constants (NaN and
// infinities too) with or without their curves, and sub-emitter indices of
// any value. Arrays a body fills start as markers: a read changes at most
// what it may, a system never holds more particles than its limit allows,
// and only slots 0 and 1 of a sub-emitter kind are ever written.
//
// First byte: the operation; the rest feeds its arguments.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemScriptBindings.h"
#include "Runtime/ParticleSystem/ParticleSystemScriptCurves.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/ManagedGenericList.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace ParticleSystemScriptBindings;
    // The steps below draw their arguments from this one reader in sequence, so adding, removing
    // or reordering a draw changes what the bytes after it mean for an existing input.
    typedef FuzzQueryBytes Bytes;
    // A broken rule names its line before the process ends.
    [[noreturn]] void FuzzFail(int line)
    {
        fprintf(stderr, "ParticleScriptBindingsFuzzer: the check at line %d failed\n", line);
        abort();
    }
    // The longest particle array that Length can ask for; Bursts and Meshes reduce the same draw
    // further with a remainder.
    const int kMaxLength = 700;
    // Arrays are filled with this before a binding may write to them. -7 is exact in a float, so a
    // plain != tells touched from untouched; a binding that happens to write -7 looks untouched,
    // which can only make a count of changes too low.
    const float kMarker = -7.0F;

    // Plain pointers to the objects the steps share. Nothing here deletes them, and a step must
    // not destroy one, since later calls get the same pointers.
    struct Scene
    {
        ParticleSystem* system;
        ParticleSystem* child;
        ParticleSystemRenderer* renderer;
        Mesh* meshes[3];
    };

    // Builds the scene on the first call and returns that same scene afterwards. What a step
    // changes on the system therefore stays on it, so a step that needs a known start has to set
    // it itself, as Emission does with Clear and SubEmitters with a fresh SubModule.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            // The managed runtime comes first: the scripting class table checked at the end of
            // this block and the wrappers the steps ask for depend on it.
            FuzzStartManagedRuntimeOnce("korvi-fuzz-particle-script-bindings");
            Scene s;
            GameObject& holder = CreateGameObject("Particles", "Transform", "ParticleSystem", nullptr);
            s.system = holder.QueryComponent<ParticleSystem>();
            // The renderer is not in the list of components asked for above; it is expected to
            // arrive with the particle system, and the check below stops the run if it did not.
            s.renderer = holder.QueryComponent<ParticleSystemRenderer>();
            s.child = CreateGameObject("Child", "Transform", "ParticleSystem", nullptr).QueryComponent<ParticleSystem>();
            for (Mesh*& mesh : s.meshes)
                mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            if (s.system == nullptr || s.renderer == nullptr || GetParticleSystemScriptingClasses().particleSystemParticle == nullptr)
                FuzzFail(__LINE__);
            return s;
        }();
        return scene;
    }

    // For the bindings that take a typed wrapper; the others are given the result of
    // ScriptingWrapperFor directly. A null system is passed in on purpose by SubEmitters, to stand
    // for no child.
    ScriptingObjectOfType<ParticleSystem> Wrapped(ParticleSystem* system)
    {
        return ScriptingObjectOfType<ParticleSystem>(Scripting::ScriptingWrapperFor(system));
    }
    // The remainder is 0 to 701, so the result runs from -1 (no array) through 0 (an empty one) to
    // 700. A word of 702 gives -1 again.
    int Length(Bytes& in) { return static_cast<int>(in.Word() % (kMaxLength + 2)) - 1; }
    // A size argument drawn without regard to the real array length, so that the two disagree
    // often.
    int Size(Bytes& in)
    {
        // The edges come up by name: 4 and 5 sit on either side of the limit of four that Bursts
        // and Meshes check, and the last two are the largest and smallest int. First bytes from 7
        // up take a word instead and give -8 to 1015.
        const int sizes[] = {-1, 0, 1, 4, 5, 0x7FFFFFFF, static_cast<int>(0x80000000u)};
        const uint8_t pick = in.Byte();
        return pick < 7 ? sizes[pick] : static_cast<int>(in.Word() % 1024) - 8;
    }

    // A particle array of the length (negative: none), every word the marker.
    ScriptingArrayPtr MarkedParticles(int length)
    {
        // A null array and an array of length 0 are different inputs to a binding, so both are
        // kept possible.
        if (length < 0)
            return nullptr;
        ScriptingArrayPtr array =
            scripting_array_new(GetParticleSystemScriptingClasses().particleSystemParticle, sizeof(ParticleSystemParticle), size_t(length));
        // Each record is filled as a row of floats, whatever its fields are, so that any field can
        // serve as the mark.
        for (int i = 0; i < length; i++)
        {
            float* words = static_cast<float*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemParticle)));
            for (size_t w = 0; w < sizeof(ParticleSystemParticle) / sizeof(float); w++)
                words[w] = kMarker;
        }
        return array;
    }
    // Counts the records whose first float is no longer the marker. Only that one word is
    // compared, so the result is a lower bound: a record altered elsewhere is not counted. Callers
    // therefore test only that it does not exceed the number the binding reported. A NaN written
    // there counts as changed, because NaN differs from everything.
    int ChangedParticles(ScriptingArrayPtr array)
    {
        int changed = 0;
        for (int i = 0; i < scripting_array_length_safe(array); i++)
            changed += static_cast<const float*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemParticle)))[0] != kMarker;
        return changed;
    }

    void CheckLimit(ParticleSystem& system)
    {
        // The limit is raised to 0 before the cast: a limit of -4 turned straight into size_t
        // would be a huge number and the check could never fail.
        if (system.GetParticleCount() > size_t(std::max(system.GetInitialModule().maxNumParticles, 0)))
            FuzzFail(__LINE__);
    }

    void Particles(Bytes& in, Scene& s)
    {
        ParticleSystem& system = *s.system;
        // Gives -4 to 1195, so the limit can fall below zero as well as below or above the array
        // lengths of up to 700.
        system.SetMaxNumParticles(static_cast<int>(in.Word() % 1200) - 4);
        ScriptingExceptionRecord exception;
        const int length = Length(in);
        ScriptingArrayPtr array = MarkedParticles(length);
        if (in.Byte() & 1)
        {
            // With no array the length is -1 and the loop does not run, so the null array is never
            // indexed.
            for (int i = 0; i < length; i++)
            {
                auto& p = *static_cast<ParticleSystemParticle*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemParticle)));
                p.position = in.Vector();
                p.startSize = in.Vector();
                p.startLifetime = in.Float();
                p.remainingLifetime = in.Float();
            }
            SetParticles(Scripting::ScriptingWrapperFor(&system), array, Size(in), exception);
            // The bound is the array's real length, not the size passed in: with 3 records and a
            // size of 0x7FFFFFFF the system may hold at most 3 particles.
            if (system.GetParticleCount() > size_t(std::max(length, 0)))
                FuzzFail(__LINE__);
            return;
        }
        // This path puts no particles in; it reads whatever the system holds at this point into an
        // array of unrelated length.
        const int read = GetParticles(Scripting::ScriptingWrapperFor(&system), array, exception);
        if (read < 0 || read > std::max(length, 0) || ChangedParticles(array) > read)
            FuzzFail(__LINE__);
    }

    void Emission(Bytes& in, Scene& s)
    {
        ParticleSystem& system = *s.system;
        // A lowered limit keeps the particles a system already has: start empty.
        system.Clear();
        // Gives -4 to 2995. The emission count is drawn separately and can be far above this or
        // negative.
        system.SetMaxNumParticles(static_cast<int>(in.Word() % 3000) - 4);
        system.GetShapeModule().SetEnabled(in.Byte() & 1);
        system.SetSimulationSpace(in.Byte() & 1);
        ScriptingExceptionRecord exception;
        const int count = Size(in);
        switch (in.Byte() % 3)
        {
            case 0: Emit(Wrapped(&system), count, exception); break;
            case 1:
            {
                ParticleSystemParticle particle = {};
                particle.startSize = in.Vector();
                particle.angularVelocity = in.Vector();
                particle.startLifetime = in.Float();
                particle.remainingLifetime = in.Float();
                EmitOld(Scripting::ScriptingWrapperFor(&system), particle, exception);
                // The same struct is looked at again after the call, so this tests what the
                // binding left in it. A NaN in either lifetime makes the comparison false and
                // passes.
                if (particle.remainingLifetime > particle.startLifetime)
                    FuzzFail(__LINE__);
                break;
            }
            default:
            {
                ParticleSystemEmitParams params;
                params.particle.position = in.Vector();
                params.particle.velocity = in.Vector();
                params.particle.startSize = in.Vector();
                params.particle.axisOfRotation = in.Vector();
                params.particle.startLifetime = in.Float();
                // Walks ten bools in a row starting at positionSet, so it depends on the layout of
                // ParticleSystemEmitParams: the flags must stay adjacent, with positionSet first.
                // Bit f of the word sets flag f; 5, for example, sets the first and the third.
                bool* flags = &params.positionSet;
                const uint32_t bits = in.Word();
                for (int f = 0; f < 10; f++)
                    flags[f] = (bits >> f) & 1;
                EmitWithParams(Scripting::ScriptingWrapperFor(&system), params, count, exception);
                break;
            }
        }
        CheckLimit(system);
    }

    void Bursts(Bytes& in, Scene& s)
    {
        ScriptingExceptionRecord exception;
        ParticleSystemEmissionData& data = s.system->GetEmissionModule().data;
        // The remainder keeps the sign in C++, so -1 stays -1 and still means no array, while 700
        // becomes 4. The result is -1 to 11, on both sides of the limit of four bursts.
        const int length = Length(in) % 12;
        // The class is looked up in the image that holds the particle class; the slash is Mono's
        // way to name a nested type.
        ScriptingClassPtr burstClass = mono_class_from_name(mono_class_get_image(GetParticleSystemScriptingClasses().particleSystemParticle),
                                                            "KorviEngine", "ParticleSystem/Burst");
        if (burstClass == nullptr)
            FuzzFail(__LINE__);
        ScriptingArrayPtr array = length >= 0 ? scripting_array_new(burstClass, sizeof(ParticleSystemScriptBurst), size_t(length)) : nullptr;
        for (int i = 0; i < std::max(length, 0); i++)
        {
            auto& burst = *static_cast<ParticleSystemScriptBurst*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemScriptBurst)));
            burst.time = in.Byte() & 1 ? in.Float() : kMarker;
            // The cast keeps the low 16 bits, so 0x12345 becomes 0x2345. Nothing orders the two
            // counts, and the minimum may exceed the maximum.
            burst.minCount = uint16_t(in.Word());
            burst.maxCount = uint16_t(in.Word());
        }
        // Any int may stand in the count before the binding runs, negative ones included, and both
        // paths below must still report a count within their limits.
        if (in.Byte() & 1)
            data.burstCount = in.Int();  // damaged data
        if (in.Byte() & 1)
        {
            Emission_SetBursts(Wrapped(s.system), array, Size(in), exception);
            if (data.burstCount < 0 || data.burstCount > 4 || data.burstCount > std::max(length, 0))
                FuzzFail(__LINE__);
            return;
        }
        // The times are put back to the marker, because the loop above gave some of them other
        // values and those would be counted as changed by the read.
        for (int i = 0; i < std::max(length, 0); i++)
            static_cast<ParticleSystemScriptBurst*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemScriptBurst)))->time = kMarker;
        const int read = Emission_GetBursts(Wrapped(s.system), array, exception);
        int changed = 0;
        for (int i = 0; i < std::max(length, 0); i++)
            changed += static_cast<ParticleSystemScriptBurst*>(scripting_array_element_ptr(array, i, sizeof(ParticleSystemScriptBurst)))->time != kMarker;
        // Three bounds hold together: no more than four bursts, no more than the array has room
        // for, and no more records changed than reported. A length of 2 allows a result of at most
        // 2 even if the stored count was larger.
        if (read < 0 || read > 4 || read > std::max(length, 0) || changed > read)
            FuzzFail(__LINE__);
    }

    void Meshes(Bytes& in, Scene& s)
    {
        ScriptingExceptionRecord exception;
        const int length = Length(in) % 10;
        // The element class is taken from the wrapper of a real mesh, so the array has the type
        // that its elements have.
        ScriptingClassPtr meshClass = mono_object_get_class(reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(s.meshes[0])));
        ScriptingArrayPtr array = length >= 0 ? scripting_array_new(meshClass, sizeof(ScriptingObjectPtr), size_t(length)) : nullptr;
        for (int i = 0; i < std::max(length, 0); i++)
        {
            // Picks 0 to 2 name a mesh and 3 leaves a null element, so the array can hold gaps and
            // the same mesh more than once.
            const uint8_t pick = in.Byte() % 4;
            SetScriptingArrayObjectElement(array, i, pick < 3 ? Scripting::ScriptingWrapperFor(s.meshes[pick]) : nullptr);
        }
        if (in.Byte() & 1)
            Renderer_SetMeshes(*s.renderer, array, Size(in), exception);
        else if (Renderer_GetMeshes(*s.renderer, array, exception) > std::max(length, 0))
            FuzzFail(__LINE__);
        // Checked after a read as well as after a write, so the count has to be within four on
        // either path.
        if (s.renderer->GetMeshCount() > 4)
            FuzzFail(__LINE__);
    }

    // A managed curve or colour value as a boxed struct, its fields at the
    // table's offsets filled from the input; the system's size curve and
    // colour take it and give it back.
    void Values(Bytes& in, Scene& s)
    {
        const ParticleSystemScriptingClasses& c = GetParticleSystemScriptingClasses();
        if (!c.minMaxCurveComplete || !c.minMaxGradientComplete)
            FuzzFail(__LINE__);
        const bool gradient = in.Byte() & 1;
        // mono_object_new returns zeroed memory and runs no constructor, so a reference field not
        // filled below is null. The unboxed pointer leads into this object and is only good while
        // the object lives.
        MonoObject* boxed = mono_object_new(mono_domain_get(), gradient ? c.minMaxGradient : c.minMaxCurve);
        unsigned char* bytes = static_cast<unsigned char*>(mono_object_unbox(boxed));
        // Half the time a small value from 0 to 4, otherwise any int, so that modes outside the
        // known range reach the conversion too.
        const int32_t mode = in.Byte() & 1 ? int32_t(in.Byte() % 5) : in.Int();
        // Makes a new managed curve or none on each call, and null comes up for about a third of
        // the bytes. The native curve is reached through the managed object's pointer field and
        // belongs to that object, so it is filled in place and not freed here.
        auto curve = [&]() -> ScriptingObjectPtr {
            if (in.Byte() % 3 == 0)
                return nullptr;
            ScriptingObjectPtr managed = NewScriptingAnimationCurve(AnimationCurve());
            AnimationCurve& native = *ScriptingObjectWithIntPtrField<AnimationCurve>(managed).GetPtr();
            KeyframeTpl<float> keys[4];
            // 0 to 4 keys in the order drawn, with no sorting by time. With 0 the new curve is
            // left as it was made.
            const int n = in.Byte() % 5;
            for (int k = 0; k < n; k++)
                keys[k] = KeyframeTpl<float>(in.Float(), in.Float(), in.Float(), in.Float());
            if (n > 0)
                native.Assign(keys, keys + n);
            return managed;
        };
        if (gradient)
        {
            std::memcpy(bytes + c.gradientMode, &mode, 4);
            ColorRGBAf colors[2] = {ColorRGBAf(in.Float(), in.Float(), in.Float(), in.Float()), ColorRGBAf(in.Float(), in.Float(), in.Float(), in.Float())};
            std::memcpy(bytes + c.gradientColorMin, &colors[0], sizeof(ColorRGBAf));
            std::memcpy(bytes + c.gradientColorMax, &colors[1], sizeof(ColorRGBAf));
            // A reference stored in a managed object has to go through the write barrier, so that
            // the collector learns of it; the memcpy used for the plain values would not tell it.
            if (in.Byte() & 1)
                mono_gc_wbarrier_generic_store(bytes + c.gradientMax, reinterpret_cast<MonoObject*>(NewScriptingGradient(GradientNEW())));
            MinMaxGradient& stored = s.system->GetColorModule().gradient;
            // The value goes into the system's own colour module, back into the same box, and is
            // then evaluated from the native side, so all three see the result of one conversion.
            ScriptToMinMaxGradient(*reinterpret_cast<ScriptingMinMaxGradient*>(bytes), stored);
            MinMaxGradientToScript(stored, *reinterpret_cast<ScriptingMinMaxGradient*>(bytes));
            Evaluate(stored, in.Float(), in.Byte());
            return;
        }
        // A braced list is evaluated from left to right, so the multiplier, the minimum and the
        // maximum are always drawn in that order.
        const float constants[3] = {in.Float(), in.Float(), in.Float()};
        std::memcpy(bytes + c.curveMode, &mode, 4);
        std::memcpy(bytes + c.curveMultiplier, &constants[0], 4);
        std::memcpy(bytes + c.curveConstantMin, &constants[1], 4);
        std::memcpy(bytes + c.curveConstantMax, &constants[2], 4);
        // The two calls make separate curves, so one end can be null while the other has keys.
        mono_gc_wbarrier_generic_store(bytes + c.curveMin, reinterpret_cast<MonoObject*>(curve()));
        mono_gc_wbarrier_generic_store(bytes + c.curveMax, reinterpret_cast<MonoObject*>(curve()));
        MinMaxCurve& stored = s.system->GetSizeModule().curves.curve;
        ScriptToMinMaxCurve(*reinterpret_cast<ScriptingMinMaxCurve*>(bytes), stored);
        // Modes 0, 1 and 2 may store any scalar; for any other value, such as 3 or -1, the stored
        // scalar must not be below 0.001. A NaN scalar passes, as the comparison is then false.
        if (mode != 0 && mode != 1 && mode != 2 && stored.scalar < 0.001F)
            FuzzFail(__LINE__);
        MinMaxCurveToScript(stored, *reinterpret_cast<ScriptingMinMaxCurve*>(bytes));
        Evaluate(stored, in.Float(), in.Float());
    }

    void SubEmitters(Bytes& in, Scene& s)
    {
        ScriptingExceptionRecord exception;
        SubModule& sub = s.system->GetSubModule();
        // Emptied first, so that a slot found filled below can only have been filled by this call.
        // The assignment is in place, so the reference stays good.
        sub = SubModule();
        // Half the time -1 to 2, which covers both valid indices and the neighbour on each side;
        // otherwise any int.
        const int index = in.Byte() & 1 ? int(in.Byte() % 4) - 1 : in.Int();
        const int kind = in.Byte() % 3;
        ScriptingObjectOfType<ParticleSystem> child = Wrapped(in.Byte() & 1 ? s.child : nullptr);
        if (kind == 0)
            SubEmitters_SetBirth(Wrapped(s.system), index, child, exception);
        else if (kind == 1)
            SubEmitters_SetCollision(Wrapped(s.system), index, child, exception);
        else
            SubEmitters_SetDeath(Wrapped(s.system), index, child, exception);
        // Listed by kind and then by index, so that slot number is kind * 2 + index: kind 1 with
        // index 1 is 3, subEmitterCollision1. The check below depends on this order.
        const PPtr<ParticleSystem> slots[6] = {sub.subEmitterBirth, sub.subEmitterBirth1, sub.subEmitterCollision, sub.subEmitterCollision1,
                                               sub.subEmitterDeath, sub.subEmitterDeath1};
        // The test on index is needed beside the slot number: kind 0 with index 2 also works out
        // to slot 2, which belongs to the next kind, and must count as a failure.
        for (int i = 0; i < 6; i++)
            if (slots[i].GetInstanceID() != 0 && (i != kind * 2 + index || (index != 0 && index != 1)))
                FuzzFail(__LINE__);
        SubEmitters_GetBirth(Wrapped(s.system), index, exception);
        // Leaves no link to the child behind on the shared system.
        sub = SubModule();
    }
}

namespace
{
    // A script's List<ParticleSystem.Particle> of any capacity and count
    // (made from native code as scripts would make it) read from and written
    // to a system's trigger lists, which name live particles, dead ones and
    // indices past the end, under any event type, offset and count. A read
    // leaves the list's count at the type's list size within its array, the
    // array of particles; a write never changes how many particles live.
    void TriggerLists(Bytes& in, Scene& s)
    {
        // Looked up once and kept, as the list class for the particle type does not change between
        // calls.
        static MonoClass* const listClass = ManagedListClassOf(GetParticleSystemScriptingClasses().particleSystemParticle);
        if (listClass == nullptr)
            FuzzFail(__LINE__);
        ParticleSystem& system = *s.system;
        system.Clear();
        // Well above the 39 particles made below at most, so the limit plays no part in this step.
        system.SetMaxNumParticles(1000);
        ScriptingExceptionRecord exception;
        const int alive = int(in.Byte() % 40);
        ScriptingArrayPtr records = MarkedParticles(alive);
        for (int i = 0; i < alive; i++)
        {
            // Only the lifetimes are replaced, with a positive time left that is below the start
            // value; the other fields keep the marker.
            auto& p = *static_cast<ParticleSystemParticle*>(scripting_array_element_ptr(records, i, sizeof(ParticleSystemParticle)));
            p.startLifetime = 2.0F;
            p.remainingLifetime = 1.0F;
        }
        SetParticles(Scripting::ScriptingWrapperFor(&system), records, alive, exception);
        // Asked of the system instead of using alive, so the later comparison rests on what was
        // really stored.
        const size_t living = system.GetParticleCount();
        TriggerModule& trigger = system.GetTriggerModule();
        trigger.SetEnabled(in.Byte() & 1);
        // The order ties each setting to events.lists[t] in the loop below: inside 0, outside 1,
        // enter 2, exit 3.
        int* const actions[4] = {&trigger.inside, &trigger.outside, &trigger.enter, &trigger.exit};
        TriggerEvents& events = system.GetParticles().triggerEvents;
        for (int t = 0; t < 4; t++)
        {
            *actions[t] = in.Byte() % 3;
            events.lists[t].clear();
            const int entries = int(in.Byte() % 50);
            // Either any 32-bit value or one from 0 to living + 2. With 5 living particles that is
            // 0 to 7, where 5, 6 and 7 are just past the end. Entries may repeat.
            for (int e = 0; e < entries; e++)
                events.lists[t].push_back(in.Byte() & 1 ? in.Word() : uint32_t(in.Byte() % (living + 3)));
        }

        ScriptingObjectPtr list = nullptr;
        ScriptingArrayPtr items = nullptr;
        if (in.Byte() % 8 != 0)
        {
            list = NewManagedList(listClass);
            const int capacity = int(in.Word() % 80);
            items = MarkedParticles(capacity);
            const ManagedLayout& layout = GetManagedLayout();
            char* base = reinterpret_cast<char*>(list);
            // The array reference is set with the barrier, while the size below is a plain int32
            // and can be copied. The size is drawn from 0 to the capacity, so the list is one that
            // a script could have.
            mono_gc_wbarrier_set_field(reinterpret_cast<MonoObject*>(list), base + layout.listItemsOffset, reinterpret_cast<MonoObject*>(items));
            const int32_t size = capacity > 0 ? int32_t(in.Word() % uint32_t(capacity + 1)) : 0;
            std::memcpy(base + layout.listSizeOffset, &size, sizeof(size));
        }
        // Half the time -1 to 4, one step beyond the four lists on each side, otherwise any int.
        const int type = in.Byte() & 1 ? int(in.Byte() % 6) - 1 : in.Int();
        if (in.Byte() & 1)
        {
            Events_SetTriggerParticles(Wrapped(&system), type, list, in.Byte() & 1 ? int(in.Byte() % 60) - 5 : in.Int(), Size(in), exception);
            // The write may change particles but neither add nor remove any, whatever indices the
            // list names.
            if (system.GetParticleCount() != living)
                FuzzFail(__LINE__);
            return;
        }
        // Taken before the read, so it can be compared with the count the read leaves in the list.
        const int expected = Events_GetSafeTriggerParticlesSize(Wrapped(&system), type, exception);
        const int read = Events_GetTriggerParticles(Wrapped(&system), type, list, exception);
        if (list == nullptr)
        {
            if (read != 0)
                FuzzFail(__LINE__);
            return;
        }
        int count = 0;
        // The array is fetched again because the read may have given the list a different one, for
        // example when 40 records are expected and the old capacity was 10. The length is only
        // checked when something is expected, since an empty list needs no array.
        ScriptingArrayPtr now = GetScriptingListItems(list, count);
        if (count != expected || (expected > 0 && (now == nullptr || scripting_array_length_safe(now) < expected)))
            FuzzFail(__LINE__);
        // A kept array is changed only in the records read.
        if (read < 0 || read > count || (now == items && ChangedParticles(now) > read))
            FuzzFail(__LINE__);
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The position in this table is the operation's number, so a new step belongs at the end; one
    // put in the middle would give existing inputs another meaning.
    static void (*const kSteps[])(Bytes&, Scene&) = {&Particles, &Emission, &Bursts, &Meshes, &Values, &SubEmitters, &TriggerLists};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
