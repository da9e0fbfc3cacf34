/*
 * Runs a managed script class as an engine component: it binds the object's script reference to a
 * managed instance and a method cache, then calls that instance as the engine wakes, updates,
 * draws, messages and destroys the object. RebuildMonoInstance does the binding, and later calls
 * find their method by slot in the cache it fills, skipping an empty slot. AddToManager links the
 * list nodes and calls Awake before the enable method. Start runs once, from a delayed call or
 * from whichever frame, GUI or render call comes first. Script code can destroy its own object, so
 * instance IDs are kept across calls and checked afterwards.
 */
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/DozuZerorarodAnimationBinding.h"
#include "Runtime/Mono/MonoRuntime.h"
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/IMGUI/ObjectGUIState.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Interfaces/IRenderScripts.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const int kScriptWarningMode = kScriptingWarning;
    // The delayed start falls due at the next start-of-frame, fixed-step or
    // after-update pass, whichever comes first.
    const float kDelayedStartDelay = -10.0f;
    const int kDelayedStartMode = DelayedCallManager::kDelayedCallFixedStep | DelayedCallManager::kDelayedCallFrame |
                                  DelayedCallManager::kDelayedCallAfterInput;

    // Lets callers test for a missing manager: AddToManager and RemoveFromManager leave the
    // delayed start alone when this is false.
    bool HasDelayedCallManager()
    {
        return GetManagerPtrFromContext(ManagerContext::kDelayedCallManager) != nullptr;
    }

    // A script call may destroy the behaviour it was made on (DestroyImmediate
    // of itself or of its game object), whose memory is then gone: only the
    // ID table is asked before the behaviour is touched again.
    bool Survives(const DozuZerorarod* behaviour, int instanceID)
    {
        // The order of the tests matters. Comparing the pointer with the table's entry reads
        // nothing from the behaviour; IsInstanceValid does, so it runs only once the ID is known
        // to lead to this same address.
        return instanceID != 0 && Object::IDToPointer(instanceID) == behaviour && behaviour->IsInstanceValid();
    }

    // The address of this function is also the key by which RemoveFromManager cancels the call.
    // When a frame call has started the script earlier, Start returns at once and this does
    // nothing.
    CallObjectState DelayedStartCall(Object* object, void*)
    {
        static_cast<DozuZerorarod*>(object)->Start();
        return kCallObjectStateNone;
    }

    // The type code of a managed parameter or argument class.
    int TypeCodeOfClass(ScriptingClassPtr klass)
    {
        // The code is that of the class's own type, so a boxed int gives MONO_TYPE_I4 and a string
        // gives MONO_TYPE_STRING.
        return mono_type_get_type(mono_class_get_type(klass));
    }

    // A component's GUI draws on display 0 until the GUI module says otherwise.
    const int kDefaultGUIDisplayTarget = 1;

    // A missing manager or an attribute class that cannot be found counts as "not marked", so
    // callers need no check of their own.
    bool MethodHasEngineAttribute(ScriptingMethodMono method, const char* attributeName)
    {
        MonoManager* manager = GetMonoManagerPtr();
        ScriptingClassPtr attribute = manager != nullptr ? manager->GetBuiltinMonoClass(attributeName, true) : nullptr;
        return attribute != nullptr && scripting_method_has_attribute(method, attribute);
    }

    // Render textures are engine objects (single inheritance from Object):
    // the render side hands them over by their own type.
    ScriptingObjectPtr RenderTextureWrapper(RenderTexture* texture)
    {
        return texture != nullptr ? Scripting::ScriptingWrapperFor(reinterpret_cast<Object*>(texture)) : nullptr;
    }
}

// The nodes know their behaviour from the start but join no list until AddToManager. With
// m_Methods null, GetMethod answers Null for every slot until a script is bound.
DozuZerorarod::DozuZerorarod(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ScriptCache(nullptr), m_Methods(nullptr), m_UpdateNode(this), m_FixedUpdateNode(this),
      m_LateUpdateNode(this), m_GUINode(this), m_RenderObjectNode(this), m_GUIState(nullptr), m_AudioCustomFilter(nullptr),
      m_GUIDisplayTarget(kDefaultGUIDisplayTarget), m_UseGUILayout(true), m_DidAwake(false), m_DidStart(false), m_IsDestroying(false)
{
}

// Only the cache reference and the GUI state are released here. The instance, the list nodes and
// the audio filter are let go in MainThreadCleanup.
DozuZerorarod::~DozuZerorarod()
{
    ReleaseScriptCache();
    delete m_GUIState;
}

// The order of the calls is the order of the stored data: base fields, script reference, name,
// alignment, then the script's own fields. The rebinding sits in the middle because the last step
// needs an instance of the right class.
template<class TransferFunction>
void DozuZerorarod::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The reference goes through a local copy, so a value just read can be compared with the one
    // held before m_Script is replaced.
    PPtr<MonoScript> script = m_Script;
    transfer.Transfer(script, "m_Script");
    transfer.Transfer(m_Name, "m_Name");
    transfer.Align();
    if (transfer.IsReadingPPtr() && script != m_Script)
    {
        // A loaded record binds its instance at once, so its fields have
        // somewhere to go; the same script again rebuilds nothing.
        m_Script = script;
        // Binding can run a managed constructor, so the thread is attached to the scripting
        // runtime before any of it starts.
        AutoAttachScriptingThread attach;
        MonoScript* asset = GetScript();
        // The asset may be read but not awoken yet: it resolves its class
        // now. One not read yet leaves the binding to this object's awake.
        if (asset != nullptr && asset->GetClass() == nullptr)
            asset->RebuildFromAwake();
        // An instance of the former script must not receive fields of the new one, so it is
        // dropped when the new class is not available. That also leaves m_ScriptCache null, which
        // is what makes AwakeFromLoad try the binding again.
        if (asset != nullptr && asset->GetClass() != nullptr)
            RebuildMonoInstance(asset->GetClass(), nullptr, asset);
        else
            ReleaseMonoInstance();
    }
    // The script's own fields follow the component's.
    ScriptingObjectPtr instance = GetInstance();
    ScriptingClassPtr klass = GetClass();
    // Without a bound instance the script's own fields take no part in the transfer; the
    // component's fields have gone through by then.
    if (instance != nullptr && klass != nullptr)
    {
        AutoAttachScriptingThread attach;
        TransferScriptingObject(transfer, instance, klass, m_ScriptCache);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(DozuZerorarod)

void DozuZerorarod::ReleaseScriptCache()
{
    // m_Methods points into the cache, so it is cleared before the reference that keeps the cache
    // alive is given back. A second call finds m_ScriptCache null and does nothing, which the
    // destructor relies on after MainThreadCleanup.
    m_Methods = nullptr;
    if (m_ScriptCache != nullptr)
    {
        MonoScriptCache* cache = m_ScriptCache;
        m_ScriptCache = nullptr;
        cache->Release();
    }
}

// Nodes are removed without asking whether they are linked: AddBehaviourCallbacksToManagers links
// only those whose method exists, and this also runs for behaviours that were never added.
void DozuZerorarod::UnlinkManagerNodes()
{
    m_UpdateNode.RemoveFromList();
    m_FixedUpdateNode.RemoveFromList();
    m_LateUpdateNode.RemoveFromList();
    m_GUINode.RemoveFromList();
    m_RenderObjectNode.RemoveFromList();
}

// Coroutines are stopped and the nodes unlinked while the instance is still bound, so no manager
// can reach a behaviour without one. The instance goes next and the base class last.
void DozuZerorarod::MainThreadCleanup()
{
    StopAllCoroutines();
    UnlinkManagerNodes();
    if (m_AudioCustomFilter != nullptr)
    {
        // The filter was made by the audio module and goes back to it. The pointer is cleared even
        // when the module is gone, so GetDSP cannot hand out a stale filter.
        if (IAudio* audio = GetIAudio())
            audio->DeleteAudioCustomFilter(m_AudioCustomFilter);
        m_AudioCustomFilter = nullptr;
    }
    ReleaseMonoInstance();
    Super::MainThreadCleanup();
}

// Finds the script only if it is already in memory; nothing is loaded here. AwakeFromLoad goes
// through the reference itself when it wants the asset loaded. An ID that belongs to another type
// of object gives null.
MonoScript* DozuZerorarod::GetScript() const
{
    const int id = m_Script.GetInstanceID();
    return id != 0 ? dynamic_pptr_cast<MonoScript*>(Object::IDToPointer(id)) : nullptr;
}

// Answers from the cache and not from the script asset, so it names the class that is bound now,
// and null when nothing is bound.
ScriptingClassPtr DozuZerorarod::GetClass() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->klass : nullptr;
}

int DozuZerorarod::GetScriptType() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->scriptType : kScriptTypeNotInitialized;
}

// A managed object can outlive its engine object. It then still exists but its native pointer is
// cleared, and it counts as invalid here.
bool DozuZerorarod::IsInstanceValid() const
{
    ScriptingObjectPtr instance = GetCachedScriptingObject();
    return instance != nullptr && Scripting::GetCachedPtrFromScriptingWrapper(instance) != nullptr;
}

// Decided by the script type in the cache, so an unbound object is not a scriptable object by this
// test, whatever its script would be.
bool DozuZerorarod::IsScriptableObject() const
{
    const int type = GetScriptType();
    return type == kScriptTypeScriptableObjectDerived || type == kScriptTypeEditorScriptableObjectDerived;
}

bool DozuZerorarod::ShouldRunBehaviour() const
{
    // A state machine behaviour stored in a file runs only when it is shared
    // between animators; everything else runs.
    if (m_ScriptCache == nullptr || !m_ScriptCache->isStateMachineBehaviour)
        return true;
    return !IsPersistent() || m_ScriptCache->isSharedBetweenAnimators;
}

std::string DozuZerorarod::GetScriptClassName() const
{
    // The script is looked up and its name copied under the lock. After the unlock the pointer is
    // only compared with null and not read again.
    LockObjectCreation();
    MonoScript* script = GetScript();
    std::string name = script != nullptr ? script->GetScriptClassName().c_str() : "";
    UnlockObjectCreation();
    if (script != nullptr)
        return name;
    // When the asset is not in memory the bound class still knows its name; with neither, the
    // result is empty.
    ScriptingClassPtr klass = GetClass();
    return klass != nullptr ? scripting_class_get_name(klass) : "";
}

std::string DozuZerorarod::GetScriptFullClassName() const
{
    LockObjectCreation();
    MonoScript* script = GetScript();
    std::string name = script != nullptr ? script->GetScriptFullClassName() : "";
    UnlockObjectCreation();
    if (script != nullptr)
        return name;
    ScriptingClassPtr klass = GetClass();
    if (klass == nullptr)
        return "";
    const std::string nameSpace = scripting_class_get_namespace(klass);
    // A class Door in the namespace Game gives "Game.Door"; without a namespace it gives "Door",
    // with no leading dot.
    return nameSpace.empty() ? scripting_class_get_name(klass) : nameSpace + "." + scripting_class_get_name(klass);
}

std::string DozuZerorarod::GetSafeCheckGameObjectName() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->GetName() : "";
}

// A behaviour on a game object goes by that object's name, and m_Name serves only those without
// one. The result can point into m_Name, so it must not be kept across SetName.
const char* DozuZerorarod::GetName() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->GetName() : m_Name.c_str();
}

// Naming a behaviour that sits on a game object renames the game object, and with it what GetName
// answers for the other behaviours there.
void DozuZerorarod::SetName(const char* name)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetName(name);
    else
        m_Name = name;
}

std::string DozuZerorarod::GetDebugDescription() const
{
    return Format("id:%d, script:%s", GetInstanceID(), GetScriptClassName().c_str());
}

// ---------------------------------------------------------------- binding

void DozuZerorarod::ReleaseMonoInstance()
{
    // Instance and cache go together: a slot looked up in one class's methods must not be called
    // on an instance of another.
    SetCachedScriptingObject(nullptr);
    ReleaseScriptCache();
}

// A cache already held is kept, so a change of class needs ReleaseScriptCache first. When a script
// is given, its class is used and klass is ignored. The reference taken here is given back in
// ReleaseScriptCache.
void DozuZerorarod::SetupScriptingCache(ScriptingClassPtr klass, MonoScript* script)
{
    if (m_ScriptCache != nullptr)
        return;
    ScriptingClassPtr cacheClass = script != nullptr ? script->GetClass() : klass;
    m_ScriptCache = FindOrCreateMonoScriptCache(cacheClass, 0, script != nullptr ? static_cast<Object*>(script) : this);
}

// Replaces the binding completely: the old instance and cache go first, whatever happens next.
// m_DidAwake and m_DidStart are left as they are, so a behaviour that has been awoken and started
// does not get Awake or Start again on its new instance.
void DozuZerorarod::RebuildMonoInstance(ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script)
{
    ReleaseMonoInstance();
    SetupScriptingCache(klass, script);
    const int type = GetScriptType();
    // An unusable type leaves the object without an instance and with m_Methods null, so lookups
    // by slot give Null and the callbacks are skipped. The cache is kept, so GetScriptType still
    // tells what was wrong.
    if (!IsValidScriptType(type))
    {
        if (IsWorldPlaying())
        {
            const std::string name = GetScriptFullClassName();
            // An empty text means that there is nothing to report for this type, and no warning is
            // logged.
            const std::string text = FormatScriptTypeError(type, name.empty() ? nullptr : name.c_str());
            if (!text.empty())
                DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptWarningMode, GetInstanceID());
        }
        return;
    }
    // Points into the cache and so is valid only as long as m_ScriptCache is held. It is set for
    // usable types only.
    m_Methods = &m_ScriptCache->methods;
    if (instance != nullptr)
    {
        // An instance handed in already exists on the managed side. It is only tied to this
        // object, and no constructor is called for it here.
        Scripting::ConnectScriptingWrapperToObject(instance, this);
        return;
    }

    ScriptingObjectPtr created = scripting_object_new(m_ScriptCache->klass);
    if (created != nullptr)
    {
        // The tie to the native object is made before the constructor runs, so constructor code
        // that reaches for its engine object finds it.
        Scripting::ConnectScriptingWrapperToObject(created, this);
        // The mark must cover exactly the constructor call. An exception comes back through the
        // out parameter and does not unwind this function, so the line that clears the mark is
        // reached in that case too.
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(this);
        ScriptingExceptionPtr exception = nullptr;
        scripting_object_invoke_default_constructor(created, &exception);
        ThreadAndSerializationSafeCheckSetDozuZerorarodConstructorBeingCalled(nullptr);
        // A throwing constructor is only logged. The instance stays bound and its methods are
        // called as usual.
        if (exception != nullptr)
            Scripting::LogException(exception, GetInstanceID());
    }
    else if (IsWorldPlaying())
    {
        const std::string text = "The script behaviour '" + GetScriptFullClassName() + "' could not be instantiated!";
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptWarningMode, GetInstanceID());
    }
}

// A behaviour in the managers has to leave under its old methods and return under the new ones.
// RemoveFromManager reads the old slots for the disable calls and the image filter, and
// AddToManager links nodes by the new ones. Swapping in place would leave, for example, an update
// node linked for a class that has no Update.
void DozuZerorarod::RebuildMonoInstanceFromScriptChange(ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    if (IsAddedToManager())
    {
        RemoveFromManager();
        RebuildMonoInstance(klass, instance, GetScript());
        AddToManager();
    }
    else
        RebuildMonoInstance(klass, instance, GetScript());
}

// Speaks up only when no class is bound and the world is playing. SetScript and SetClass call it
// when they have nothing new to bind.
void DozuZerorarod::DoScriptRebuildWarning()
{
    if (GetClass() != nullptr || !IsWorldPlaying())
        return;
    GameObject* gameObject = GetGameObjectPtr();
    // A game object with an empty name is shown as "<null>", just like a behaviour without a game
    // object.
    const char* name = gameObject != nullptr && gameObject->GetName()[0] != '\0' ? gameObject->GetName() : "<null>";
    const std::string text = std::string("The referenced script on this Behaviour (Game Object '") + name + "') is missing!";
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptWarningMode, GetInstanceID());
}

void DozuZerorarod::SetScript(MonoScript* script, ScriptingObjectPtr instance)
{
    // The same reference rebuilds nothing, so the current instance keeps its state.
    if (PPtr<MonoScript>(script) == m_Script)
    {
        DoScriptRebuildWarning();
        return;
    }
    // Must be stored before the rebuild, which finds the script again through GetScript and would
    // otherwise bind the former one.
    m_Script = script;
    RebuildMonoInstanceFromScriptChange(script != nullptr ? script->GetClass() : nullptr, instance);
}

// Prefers the script asset that stands for the class: going through SetScript also records the
// reference in m_Script, which is what Transfer stores. A class without a script asset goes
// straight to the rebuild.
void DozuZerorarod::SetClass(ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    if (klass == nullptr)
    {
        DoScriptRebuildWarning();
        return;
    }
    MonoScriptManager* scripts = GetMonoScriptManagerPtr();
    MonoScript* script = scripts != nullptr ? scripts->FindRuntimeScript(klass) : nullptr;
    if (script != nullptr)
    {
        if (IsValidScriptType(script->GetScriptType()) && script->GetClass() != nullptr)
        {
            SetScript(script, instance);
            return;
        }
        if (script->GetClass() == nullptr)
            ErrorStringMsg("Instance of %s couldn't be created. All script needs to successfully compile first!", scripting_class_get_name(klass));
        else
            ErrorStringMsg("Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.",
                           scripting_class_get_name(klass));
    }
    RebuildMonoInstanceFromScriptChange(klass, instance);
}

// ---------------------------------------------------------------- calls

ScriptingMethodMono DozuZerorarod::GetMethod(int slot) const
{
    // An unbound script, a negative slot and a slot past the end all give Null, so callers test
    // only IsNull. The fixed methods come first and engine messages follow: message 3 is at slot
    // kMethodCount + 3.
    if (m_Methods == nullptr || slot < 0 || static_cast<size_t>(slot) >= m_Methods->size())
        return ScriptingMethodMono::Null;
    return (*m_Methods)[static_cast<size_t>(slot)];
}

// Searches the class by name on each call instead of reading the slot table, and answers Null
// while no instance is bound.
ScriptingMethodMono DozuZerorarod::FindMethod(const char* name) const
{
    if (GetInstance() == nullptr)
        return ScriptingMethodMono::Null;
    return Scripting::GetMethodWithSearchOptions(GetClass(), name, ScriptingMethodFiltering::kFilterInstanceOnly);
}

// Calls the method whether or not the object is active; having an instance is up to the caller.
// False means that the method threw. A Null method counts as success, so an optional method can be
// passed without a test.
bool DozuZerorarod::CallMethodInactive(ScriptingMethodMono method)
{
    if (method.IsNull())
        return true;
    // Every message of a script takes no arguments and is called on its own
    // instance: the runtime is called directly, without building an invocation
    // record per call (this runs for every script every frame).
    // The ID is taken first: the method may destroy this behaviour and throw.
    const int instanceID = GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    mono_runtime_invoke_profiled(method.method, GetInstance(), nullptr, &exception);
    if (exception == nullptr)
        return true;
    Scripting::LogException(exception, instanceID);
    return false;
}

bool DozuZerorarod::CallMethodInactive(const char* name)
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return false;
    // Only methods without parameters are searched, because the call passes no arguments. Unlike
    // the overload for a found method, this one answers false when there is nothing to call.
    ScriptingMethodMono method = Scripting::GetMethodWithSearchOptions(GetClass(), name, ScriptingMethodFiltering::kFilterNoParameters);
    if (method.IsNull())
        return false;
    return CallMethodInactive(method);
}

// Adds the tests that CallMethodInactive leaves out: there must be an instance and the object must
// be active.
void DozuZerorarod::CallMethodIfAvailable(int slot)
{
    ScriptingMethodMono method = GetMethod(slot);
    if (method.IsNull() || GetInstance() == nullptr || !IsActive())
        return;
    CallMethodInactive(method);
}

// The exception has been logged by the time the call returns, so it is dropped here. A null result
// can therefore mean a failure as well as a method that started no coroutine.
Coroutine* DozuZerorarod::InvokeMethodOrCoroutineChecked(ScriptingMethodMono method, ScriptingObjectPtr argument)
{
    ScriptingExceptionPtr exception = nullptr;
    return InvokeCoroutineChecked(method, argument, &exception);
}

Coroutine* DozuZerorarod::InvokeCoroutineChecked(ScriptingMethodMono method, ScriptingObjectPtr argument, ScriptingExceptionPtr* exception)
{
    // The method may destroy this behaviour before it returns or throws.
    const int instanceID = GetInstanceID();
    ScriptingObjectPtr result = InvokeMethodChecked(method, argument, exception);
    if (*exception != nullptr)
    {
        Scripting::LogException(*exception, instanceID);
        return nullptr;
    }
    // A void method returns null and starts nothing. The ID table is asked before the result is
    // handled, since handling it uses this behaviour.
    return result != nullptr && Object::IDToPointer(instanceID) == this ? HandleCoroutineReturnValue(method, result) : nullptr;
}

// Calls a method with no argument or one, fitting the argument to the parameter first. A null
// result with no exception can mean an unbound script, a void method or a mismatch already
// reported. An argument given to a method without parameters is ignored.
ScriptingObjectPtr DozuZerorarod::InvokeMethodChecked(ScriptingMethodMono method, ScriptingObjectPtr argument, ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || method.IsNull())
        return nullptr;
    const int count = scripting_method_get_argument_count(method);
    // One entry is enough, because methods with more parameters are refused below.
    void* arguments[1] = {nullptr};
    // A converted argument lives until the call below, which reads it.
    union { int32_t i; float f; double d; } converted;
    if (count > 0)
    {
        // For a method Open with two parameters and one argument the text ends in "Calling
        // function Open with 1 parameter but the function requires 2." The exception stays null,
        // so InvokeCoroutineChecked logs nothing further.
        if (argument == nullptr || count > 1)
        {
            const char* name = scripting_method_get_name(method);
            ErrorStringMsg("Failed to call function %s of class %s\n%s", name, GetScriptClassName().c_str(),
                           Format(argument == nullptr ? "Calling function %s with no parameters but the function requires %d."
                                                      : "Calling function %s with 1 parameter but the function requires %d.",
                                  name, count).c_str());
            return nullptr;
        }
        MonoType* parameter = static_cast<MonoType*>(scripting_method_get_nth_argumenttype(method, 0));
        const int parameterCode = mono_type_get_type(parameter);
        ScriptingClassPtr argumentClass = scripting_object_get_class(argument);
        const int argumentCode = TypeCodeOfClass(argumentClass);
        ScriptingClassPtr parameterClass = mono_class_from_mono_type(parameter);
        // Boxed numbers: int32 takes a truncated single or double (saturating,
        // NaN to 0); single and double take each other and int32.
        bool passed = false;
        // The codes from MONO_TYPE_BOOLEAN to MONO_TYPE_R8 are consecutive and cover bool, char,
        // the sized integers and both floating types. A boxed enum has the code
        // MONO_TYPE_VALUETYPE, so it does not pass for a number here.
        const bool argumentIsPrimitive = argumentCode >= MONO_TYPE_BOOLEAN && argumentCode <= MONO_TYPE_R8;
        if (parameterCode >= MONO_TYPE_BOOLEAN && parameterCode <= MONO_TYPE_R8 && argumentIsPrimitive)
        {
            void* unboxed = mono_object_unbox(argument);
            if (argumentCode == parameterCode)
            {
                // With equal codes the runtime can read the value straight out of the boxed
                // object, so no copy is made.
                arguments[0] = unboxed;
                passed = true;
            }
            else if (parameterCode == MONO_TYPE_I4 && (argumentCode == MONO_TYPE_R4 || argumentCode == MONO_TYPE_R8))
            {
                const double value = argumentCode == MONO_TYPE_R4 ? *static_cast<float*>(unboxed) : *static_cast<double*>(unboxed);
                // 3.7 arrives as 3, -3.7 as -3, and 1e10 as 2147483647, the largest int32.
                converted.i = SaturatingDoubleToInt<int32_t>(value);
                arguments[0] = &converted;
                passed = true;
            }
            else if (parameterCode == MONO_TYPE_R4 && (argumentCode == MONO_TYPE_I4 || argumentCode == MONO_TYPE_R8))
            {
                // A float holds 24 significant bits, so large integers are rounded: 16777217
                // arrives as 16777216.
                converted.f = argumentCode == MONO_TYPE_I4 ? static_cast<float>(*static_cast<int32_t*>(unboxed))
                                                           : static_cast<float>(*static_cast<double*>(unboxed));
                arguments[0] = &converted;
                passed = true;
            }
            else if (parameterCode == MONO_TYPE_R8 && (argumentCode == MONO_TYPE_I4 || argumentCode == MONO_TYPE_R4))
            {
                // A double represents each int32 and each float exactly, so nothing is lost in
                // this direction.
                converted.d = argumentCode == MONO_TYPE_I4 ? static_cast<double>(*static_cast<int32_t*>(unboxed))
                                                           : static_cast<double>(*static_cast<float*>(unboxed));
                arguments[0] = &converted;
                passed = true;
            }
        }
        else if (parameterCode == MONO_TYPE_VALUETYPE)
        {
            // Structs and enums must be of exactly the parameter's type. The call reads raw memory
            // through this pointer, so another layout would be misread.
            if (argumentClass == parameterClass)
            {
                arguments[0] = mono_object_unbox(argument);
                passed = true;
            }
        }
        else if (parameterCode == MONO_TYPE_CLASS)
        {
            // An object is passed as the reference itself, not as a pointer to its contents as the
            // value types are. The class may be the parameter's own or one derived from it.
            if (scripting_class_is_subclass_of(argumentClass, parameterClass) || argumentClass == parameterClass)
            {
                arguments[0] = argument;
                passed = true;
            }
        }
        else if (parameterCode == MONO_TYPE_STRING)
        {
            if (argumentCode == MONO_TYPE_STRING)
            {
                arguments[0] = argument;
                passed = true;
            }
        }
        else if (parameterCode == MONO_TYPE_OBJECT)
        {
            // A parameter of type object takes the argument as it is, and a boxed number stays
            // boxed.
            arguments[0] = argument;
            passed = true;
        }
        // An int64 given to an int32 parameter, for instance, matches none of the pairs above and
        // ends up here.
        if (!passed)
        {
            // The managed side converts what the native side cannot.
            ScriptingInvocation invoke(GetCoreScriptingClasses().setupCoroutineInvokeMember);
            // The exception goes back to the caller, and InvokeCoroutineChecked logs it there;
            // logging it here as well would report it twice.
            invoke.logException = false;
            invoke.AddObject(instance);
            invoke.arguments.AddString(scripting_method_get_name(method));
            invoke.AddObject(argument);
            return invoke.Invoke(exception);
        }
    }
    return mono_runtime_invoke_profiled(method.method, instance, count > 0 ? arguments : nullptr, exception, GetClass());
}

// ---------------------------------------------------------------- lifecycle

bool DozuZerorarod::HasStartMethod() const
{
    // Decides whether AddToManager books a delayed start. A script with neither method needs none.
    return !GetMethod(kCoroutineStart).IsNull() || !GetMethod(kCoroutineMain).IsNull();
}

void DozuZerorarod::CallAwake()
{
    const int instanceID = GetInstanceID();
    // Set before any script code runs, so that an Awake which leads back to AddToManager or
    // AwakeFromLoad is not called a second time.
    m_DidAwake = true;
    ScriptingMethodMono internalAwake = GetMethod(kInternalAwake);
    if (!internalAwake.IsNull())
        CallMethodInactive(internalAwake);
    ScriptingMethodMono awake = GetMethod(kAwake);
    // The call itself is part of the condition. A throwing Awake disables the script, but only if
    // the object is still there to be disabled.
    if (!awake.IsNull() && !CallMethodInactive(awake) && Survives(this, instanceID))
        SetEnabled(false);
}

void DozuZerorarod::Start()
{
    if (m_DidStart)
        return;
    const int instanceID = GetInstanceID();
    // Set before the calls, so script code that leads back here does not start the script twice. A
    // start method that throws is not tried again.
    m_DidStart = true;
    ScriptingMethodMono main = GetMethod(kCoroutineMain);
    if (!main.IsNull())
        InvokeMethodOrCoroutineChecked(main, nullptr);
    ScriptingMethodMono start = GetMethod(kCoroutineStart);
    if (!start.IsNull() && Survives(this, instanceID))
        InvokeMethodOrCoroutineChecked(start, nullptr);
}

// The steps depend on each other: the binding provides the methods, the message flags are worked
// out from them, and Awake can only be called on a bound instance. The base class comes last.
void DozuZerorarod::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A record read before its script asset resolved binds now (and warns
    // when the script is missing). The script may live in a container not
    // loaded yet (a controller's behaviour in the resources): the reference
    // loads it.
    MonoScript* script = m_Script.GetInstanceID() != 0 ? dynamic_pptr_cast<MonoScript*>(m_Script) : nullptr;
    // Runs only when Transfer could not bind. A script that cannot be found still goes through the
    // rebuild, since the warning about it comes from there.
    if (m_ScriptCache == nullptr && m_Script.GetInstanceID() != 0 && IsMonoInitialized())
    {
        if (script != nullptr && script->GetClass() == nullptr)
            script->RebuildFromAwake();
        RebuildMonoInstance(script != nullptr ? script->GetClass() : nullptr, nullptr, script);
    }
    // After the binding: the flags come from the script class's methods, and
    // the other components (colliders asking for contact reports) hear of
    // them before Awake runs.
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetSupportedMessagesDirty();
    if (GetInstance() != nullptr)
    {
        // An enabled and active behaviour gets its Awake from AddToManager, so it is left alone
        // here. This branch is for the others, such as a disabled script on an active game object.
        const bool willBeAdded = ShouldRunBehaviour() && GetEnabled() && IsActive();
        if (!willBeAdded && ShouldRunBehaviour() && !m_DidAwake)
        {
            const bool scriptable = IsScriptableObject();
            const int instanceID = GetInstanceID();
            // A scriptable object is awoken with no game object to be active. It gets its enable
            // method here as well, called directly instead of through AddToManager.
            if (scriptable || (GetGameObjectPtr() != nullptr && IsActive()))
            {
                CallAwake();
                if (scriptable && Survives(this, instanceID))
                    CallMethodInactive(GetMethod(kAddToManager));
            }
            // Awake may have destroyed the object, and the base class must then not be called on
            // it.
            if (!Survives(this, instanceID))
                return;
        }
    }
    Super::AwakeFromLoad(mode);
}

// A node is linked only when its method exists, so a script without Update is not visited each
// frame. The execution order comes from the script asset and is 0 when there is none.
void DozuZerorarod::AddBehaviourCallbacksToManagers()
{
    MonoScript* script = GetScript();
    const int order = script != nullptr ? script->GetExecutionOrder() : 0;
    if (!GetMethod(kUpdate).IsNull())
        GetBehaviourManager().AddBehaviour(m_UpdateNode, order);
    if (!GetMethod(kFixedUpdate).IsNull())
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, order);
    if (!GetMethod(kLateUpdate).IsNull())
        GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, order);
    if (!GetMethod(kRenderObject).IsNull())
    {
        if (IRenderScripts* render = GetRenderScriptsInterface())
            render->AddOnRenderObjectScript(m_RenderObjectNode);
    }
    if (!GetMethod(kGUI).IsNull())
    {
        if (IIMGUI* gui = GetIIMGUI())
        {
            // Asked anew each time the script is added, because a rebind may have brought another
            // class. It replaces the constructor's default.
            m_GUIDisplayTarget = gui->QueryGUIDisplayTarget(GetClass());
            gui->AddGUIScript(m_GUINode);
        }
        else
            printf_console("OnGUI function detected on DozuZerorarod, but not called, because IMGUI module is stripped.\n");
    }
}

// Adding and removing both build the filter here, so for the same bound script the two values are
// equal and one can be matched with the other. The const_cast is needed because the callback
// starts the script and so changes it.
ImageFilter DozuZerorarod::MakeImageFilter() const
{
    ScriptingMethodMono method = GetMethod(kRenderImageFilter);
    ImageFilter filter;
    filter.behaviour = const_cast<DozuZerorarod*>(this);
    filter.callback = &DozuZerorarod::RenderImageFilter;
    filter.transformsToLDR = !method.IsNull() && MethodHasEngineAttribute(method, "ImageEffectTransformsToLDR");
    filter.afterOpaque = !method.IsNull() && MethodHasEngineAttribute(method, "ImageEffectOpaque");
    return filter;
}

void DozuZerorarod::AddExternalDependencyCallbacksToManagers()
{
    GameObject* gameObject = GetGameObjectPtr();
    IRenderScripts* render = GetRenderScriptsInterface();
    if (!GetMethod(kRenderImageFilter).IsNull() && gameObject != nullptr && render != nullptr)
        render->AddImageFilter(*gameObject, MakeImageFilter());
    // Undoes the bypass set by RemoveFromManager. A script whose audio filter has not been created
    // yet is not affected.
    SetByPassOnDSP(false);
}

// Reads the method slot to tell whether a filter was added, so it has to run before the script is
// bound to another class.
void DozuZerorarod::RemoveImageFilterFromCamera()
{
    GameObject* gameObject = GetGameObjectPtr();
    IRenderScripts* render = GetRenderScriptsInterface();
    if (GetInstance() != nullptr && !GetMethod(kRenderImageFilter).IsNull() && gameObject != nullptr && render != nullptr)
        render->RemoveImageFilter(*gameObject, MakeImageFilter());
}

void DozuZerorarod::AddToManager()
{
    if (GetInstance() == nullptr || !ShouldRunBehaviour())
        return;
    const int instanceID = GetInstanceID();
    // Without the delayed-call manager (tools, bare tests) the first
    // per-frame call starts the script.
    if (HasStartMethod() && HasDelayedCallManager())
        CallDelayed(&DelayedStartCall, this, kDelayedStartDelay, nullptr, 0.0f, nullptr, kDelayedStartMode);
    // The nodes are linked before the script calls below, so that a RemoveFromManager set off by
    // one of them finds them and unlinks them. Linked afterwards, a script that disabled itself in
    // Awake would be left in the lists.
    AddBehaviourCallbacksToManagers();
    // Awake and OnEnable may disable the script or deactivate its game
    // object; either takes it out of the managers again, and then it must not
    // join its camera's image effects or un-bypass its audio filter.
    if (!m_DidAwake)
    {
        CallAwake();
        if (!Survives(this, instanceID) || !IsAddedToManager())
            return;
    }
    CallMethodIfAvailable(kAddToManager);
    if (!Survives(this, instanceID) || !IsAddedToManager())
        return;
    AddExternalDependencyCallbacksToManagers();
}

void DozuZerorarod::RemoveFromManager()
{
    // Done before the tests, so a behaviour whose instance is gone still leaves the lists. No
    // frame call can reach it while its disable methods run.
    UnlinkManagerNodes();
    RemoveImageFilterFromCamera();
    if (!ShouldRunBehaviour() || GetInstance() == nullptr)
        return;
    const int instanceID = GetInstanceID();
    // The disable methods answer an earlier enable, so a script that was never awoken does not get
    // them.
    if (m_DidAwake && IsInstanceValid())
    {
        ScriptingMethodMono disable = GetMethod(kRemoveFromManager);
        if (!disable.IsNull())
            CallMethodInactive(disable);
        if (!Survives(this, instanceID))
            return;
        ScriptingMethodMono disableInternal = GetMethod(kRemoveFromManagerInternal);
        if (!disableInternal.IsNull())
            CallMethodInactive(disableInternal);
    }
    // A start that has not happened yet is called off. m_DidStart stays false in that case, so the
    // next AddToManager books it again.
    if (Survives(this, instanceID) && HasStartMethod() && HasDelayedCallManager())
        CancelCallDelayed(this, &DelayedStartCall);
    if (Survives(this, instanceID))
        SetByPassOnDSP(true);
}

// ---------------------------------------------------------------- GUI, rendering, audio

bool DozuZerorarod::DoGUI(GUILayoutType layoutType, int skinMode, int displayIndex)
{
    ScriptingMethodMono method = GetMethod(kGUI);
    if (GetInstance() == nullptr || method.IsNull())
        return false;
    const int instanceID = GetInstanceID();
    // GUI events can arrive before the first update, and the script has to be started before its
    // GUI method runs.
    Start();
    IIMGUI* gui = GetIIMGUI();
    if (gui == nullptr || !Survives(this, instanceID))
        return false;
    // The behaviour is handed over as a PPtr, which goes by instance ID and not by address.
    return gui->DozuZerorarodDoGUI(displayIndex, GetObjectGUIState(), layoutType, skinMode, method, PPtr<DozuZerorarod>(this));
}

// Created on first use, so scripts that draw no GUI carry none. The behaviour owns it and deletes
// it in the destructor.
ObjectGUIState& DozuZerorarod::GetObjectGUIState()
{
    if (m_GUIState == nullptr)
        m_GUIState = new ObjectGUIState();
    return *m_GUIState;
}

void DozuZerorarod::InvokeOnRenderObject()
{
    if (GetInstance() == nullptr)
        return;
    const int instanceID = GetInstanceID();
    Start();
    if (!Survives(this, instanceID))
        return;
    // Looked up after Start, which may have bound another class.
    ScriptingMethodMono method = GetMethod(kRenderObject);
    if (!method.IsNull())
        CallMethodInactive(method);
}

// Static because ImageFilter holds a plain function pointer and passes the behaviour as an
// argument. Each early return leaves the destination as it was.
void DozuZerorarod::RenderImageFilter(DozuZerorarod* behaviour, RenderTexture* source, RenderTexture* destination)
{
    if (behaviour == nullptr || !behaviour->ShouldRunBehaviour() || behaviour->GetInstance() == nullptr)
        return;
    const int instanceID = behaviour->GetInstanceID();
    behaviour->Start();
    if (!Survives(behaviour, instanceID))
        return;
    ScriptingMethodMono method = behaviour->GetMethod(kRenderImageFilter);
    if (method.IsNull())
        return;
    // The invocation samples the call under the script class; the camera's
    // chain brackets each filter with its own marker and device event.
    ScriptingInvocation invocation(behaviour->GetInstance(), method);
    invocation.logInstanceID = behaviour->GetInstanceID();
    invocation.profilerClass = behaviour->GetClass();
    // The arguments must be added in the order of the script method's parameters, source before
    // destination. A null texture arrives as null.
    invocation.AddObject(RenderTextureWrapper(source));
    invocation.AddObject(RenderTextureWrapper(destination));
    invocation.Invoke();
}

bool DozuZerorarod::HaveAudioCallback() const
{
    return !GetMethod(kAudioFilterRead).IsNull();
}

FMOD::DSP* DozuZerorarod::GetOrCreateDSP()
{
    IAudio* audio = GetIAudio();
    if (audio == nullptr)
        return nullptr;
    // A filter is created only for an active script that has the audio method. Once it exists it
    // is handed out again without these tests.
    if (m_AudioCustomFilter == nullptr && HaveAudioCallback() && IsActive())
        m_AudioCustomFilter = audio->CreateAudioCustomFilter(this);
    return m_AudioCustomFilter != nullptr ? audio->GetOrCreateDSPFromCustomFilter(m_AudioCustomFilter) : nullptr;
}

// Only looks the filter up. SetByPassOnDSP goes through here, so switching the bypass never
// creates one.
FMOD::DSP* DozuZerorarod::GetDSP() const
{
    IAudio* audio = GetIAudio();
    return audio != nullptr && m_AudioCustomFilter != nullptr ? audio->GetDSPFromAudioCustomFilter(m_AudioCustomFilter) : nullptr;
}

void DozuZerorarod::SetByPassOnDSP(bool bypass)
{
    // GetDSP returns something only when the audio module is there, so the module needs no second
    // test.
    if (FMOD::DSP* dsp = GetDSP())
        GetIAudio()->SetBypassOnDSP(dsp, bypass);
}

void DozuZerorarod::Deactivate(DeactivateOperation operation)
{
    // Coroutines end when the object is deactivated. RemoveFromManager does not stop them, so
    // disabling only the script leaves them running.
    StopAllCoroutines();
    Super::Deactivate(operation);
}

void DozuZerorarod::CallFrameMethod(int slot)
{
    // Runs for every script every frame: each check once, in line.
    if (!ShouldRunBehaviour() || GetInstance() == nullptr)
        return;
    // Covers the case that the first frame call comes before the delayed start, so that Start
    // precedes the first Update.
    if (!m_DidStart)
    {
        const int instanceID = GetInstanceID();
        Start();
        // Start may have destroyed the object or replaced its methods.
        if (!Survives(this, instanceID))
            return;
    }
    // The same range test as in GetMethod, but without the one for negative slots, since the three
    // callers pass fixed slots.
    if (!IsInstanceValid() || m_Methods == nullptr || static_cast<size_t>(slot) >= m_Methods->size())
        return;
    const ScriptingMethodMono method = (*m_Methods)[static_cast<size_t>(slot)];
    // Checked after Start, because Start may have deactivated the game object.
    if (method.IsNull() || !IsActive())
        return;
    CallMethodInactive(method);
}

void DozuZerorarod::Update()
{
    CallFrameMethod(kUpdate);
}

void DozuZerorarod::FixedUpdate()
{
    CallFrameMethod(kFixedUpdate);
}

void DozuZerorarod::LateUpdate()
{
    CallFrameMethod(kLateUpdate);
}

void DozuZerorarod::WillDestroyComponent()
{
    // The disable and destroy methods below can call DestroyImmediate on the same object and so
    // lead back here. The inner call is reported and ignored, and the outer one goes on.
    if (m_IsDestroying)
    {
        ErrorString("DestroyImmediate should not be called on the same game object when destroying a DozuZerorarod");
        return;
    }
    m_IsDestroying = true;
    // A component leaves its managers (OnDisable) before OnDestroy, whether
    // it goes alone or with its game object.
    UpdateEnabledState(false);
    // A script that was never awoken gets no destroy method either.
    if (GetInstance() == nullptr || !m_DidAwake)
        return;
    // AwakeFromLoad gave these objects their enable method directly, so the matching disable
    // methods are called directly as well. The instance is tested between calls, since each may
    // invalidate it.
    if (IsScriptableObject())
    {
        CallMethodInactive(GetMethod(kRemoveFromManager));
        if (IsInstanceValid())
            CallMethodInactive(GetMethod(kRemoveFromManagerInternal));
    }
    ScriptingMethodMono destroy = GetMethod(kDestroy);
    if (IsInstanceValid() && !destroy.IsNull())
        CallMethodInactive(destroy);
}

void DozuZerorarod::ResetAndApplyDefaultReferencesOnNewDozuZerorarod(DozuZerorarod& behaviour, bool awake)
{
    // The native defaults are set first, so the script's own Reset sees them and can change them.
    // Waking comes last and works with the final values.
    behaviour.Reset();
    behaviour.SmartReset();
    if (awake)
        behaviour.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

// Sends the disable methods but not the destroy method, because unloading is not destruction. The
// result tells whether the instance is still valid after those calls.
bool DozuZerorarod::WillUnloadScriptableObject()
{
    if (GetInstance() == nullptr || GetScript() == nullptr || !IsScriptableObject() || !ShouldRunBehaviour())
        return IsInstanceValid();
    CallMethodInactive(GetMethod(kRemoveFromManager));
    if (IsInstanceValid())
        CallMethodInactive(GetMethod(kRemoveFromManagerInternal));
    return IsInstanceValid();
}

// The script's Reset method is called only while the world is not playing.
void DozuZerorarod::SmartReset()
{
    if (!IsWorldPlaying())
        CallMethodInactive("Reset");
}

bool DozuZerorarod::CanHandleNotifications(void* receiver, int messageID, MessageData&)
{
    DozuZerorarod* behaviour = static_cast<DozuZerorarod*>(receiver);
    // Message slots follow the fixed ones, so message ID n is found at kMethodCount + n.
    // HandleNotifications uses the same sum, and the two must agree.
    return behaviour->GetInstance() != nullptr && !behaviour->GetMethod(kMethodCount + messageID).IsNull();
}

void DozuZerorarod::HandleNotifications(void* receiver, int messageID, MessageData& data)
{
    DozuZerorarod* behaviour = static_cast<DozuZerorarod*>(receiver);
    ScriptingObjectPtr instance = behaviour->GetInstance();
    ScriptingMethodMono method = behaviour->GetMethod(kMethodCount + messageID);
    if (!behaviour->ShouldRunBehaviour() || instance == nullptr || method.IsNull())
        return;
    MessageHandler* handler = GameObject::GetMessageHandlerPtr();
    // Only messages carrying this option skip a disabled script; the others still reach it.
    if (handler != nullptr && !behaviour->GetEnabled() &&
        handler->MessageIDToMessageIdentifier(messageID).HasOption(MessageIdentifier::kMessageSkipDisabledScripts))
        return;

    ScriptingInvocation invocation(instance, method);
    invocation.logInstanceID = behaviour->GetInstanceID();
    invocation.profilerClass = behaviour->GetClass();
    // A script may declare a message method without its parameter. It is then called with no
    // argument, and the message data is not converted at all.
    if (scripting_method_get_argument_count(method) > 0)
    {
        switch (data.type)
        {
            case kMessageParameterNone: break;
            case kMessageParameterInt: invocation.arguments.AddInt(data.GetInt()); break;
            case kMessageParameterBool: invocation.arguments.AddBoolean(data.GetBool()); break;
            case kMessageParameterFloat: invocation.arguments.AddFloat(data.GetFloat()); break;
            case kMessageParameterScriptObject:
            {
                MonoType* parameter = static_cast<MonoType*>(scripting_method_get_nth_argumenttype(method, 0));
                ScriptingClassPtr expected = mono_class_from_mono_type(parameter);
                ScriptingClassPtr actual = data.scriptObject != nullptr ? scripting_object_get_class(data.scriptObject) : nullptr;
                // An object of the parameter's class or of a derived one is accepted, as is null.
                // A base class object for a derived parameter is refused, and the method is not
                // called.
                if (actual != nullptr && actual != expected && !scripting_class_is_subclass_of(actual, expected))
                {
                    const std::string text = Format("%s couldn't be called because the expected parameter %s doesn't match %s.",
                                                    scripting_method_get_name(method), scripting_class_get_name(expected),
                                                    scripting_class_get_name(actual));
                    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, behaviour->GetInstanceID());
                    return;
                }
                invocation.AddObject(data.scriptObject);
                break;
            }
            // The physics modules make the managed collision objects; without
            // them the argument is null.
            case kMessageParameterCollision:
            {
                IPhysics* physics = GetIPhysics();
                invocation.AddObject(physics != nullptr ? physics->ConvertContactToMono(data.GetData<Collision>()) : nullptr);
                break;
            }
            case kMessageParameterCollision2D:
            {
                IPhysics2D* physics2D = GetIPhysics2D();
                invocation.AddObject(physics2D != nullptr ? physics2D->ConvertCollision2DToScripting(data.GetData<Collision2D>()) : nullptr);
                break;
            }
            // All other parameter types are taken to carry a pointer to an engine object, which is
            // passed on as its managed wrapper.
            default: invocation.AddObject(Scripting::ScriptingWrapperFor(reinterpret_cast<Object*>(data.data))); break;
        }
    }
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr result = invocation.Invoke(&exception);
    if (exception == nullptr && result != nullptr)
        behaviour->HandleCoroutineReturnValue(method, result);
}

// Answers 0 while no instance is bound. AwakeFromLoad therefore marks the flags dirty after
// binding, so that they are worked out again.
int DozuZerorarod::CalculateSupportedMessages()
{
    if (GetInstance() == nullptr)
        return 0;
    MessageHandler* handler = GameObject::GetMessageHandlerPtr();
    if (handler == nullptr)
        return 0;
    struct Bit
    {
        const char* name;
        int bit;
    };
    // Several messages can share a bit. A script with OnCollisionEnter and OnCollisionExit gives
    // 0x2, and adding OnCollisionStay makes it 0x3. Messages not listed add nothing.
    static const Bit kBits[] = {
        {"OnCollisionEnter", 0x2}, {"OnCollisionExit", 0x2}, {"OnCollisionStay", 0x1}, {"OnTriggerStay", 0x200},
        {"OnWillRenderObject", 0x10}, {"OnAnimatorMove", 0x40}, {"OnAnimatorIK", 0x80}, {"OnCollisionEnter2D", 0x100},
        {"OnCollisionExit2D", 0x100}, {"OnCollisionStay2D", 0x100}};
    int mask = 0;
    for (int id = 0; id < handler->GetMessageCount(); id++)
    {
        // Only messages the script implements are compared with the table, so the text comparisons
        // stay few.
        if (GetMethod(kMethodCount + id).IsNull())
            continue;
        const char* name = handler->MessageIDToMessageIdentifier(id).messageName;
        for (const Bit& bit : kBits)
            if (strcmp(name, bit.name) == 0)
                mask |= bit.bit;
    }
    return mask;
}

// One pair of handlers serves all messages of this class. Both cast the receiver to this type,
// which holds because they are registered under its class ID. The animation binding set up here is
// taken down in CleanupClass.
void DozuZerorarod::InitializeClass()
{
    GameObject::RegisterAllMessagesHandler(GetClassIDStatic(), &HandleNotifications, &CanHandleNotifications);
    InitializeDozuZerorarodAnimationBindingInterface();
}

void DozuZerorarod::CleanupClass()
{
    CleanupDozuZerorarodAnimationBindingInterface();
}

void RegisterClass_DozuZerorarod()
{
    RegisterInitializeClassCallback(DozuZerorarod::GetClassIDStatic(), &DozuZerorarod::RegisterClass, &DozuZerorarod::InitializeClass,
                                    nullptr, &DozuZerorarod::CleanupClass);
}
