#pragma once
// One shared, reference-counted record per managed script class: its script
// type, the table of the methods the engine calls on its instances (each
// validated once), and two animation flags.
//
// The registry of caches (ScriptingManager) is keyed on the full class
// pointer and guarded: caches are built on the loading thread while the main
// thread releases them, so a lookup hands out a cache already retained
// (FindOrCreateMonoScriptCache), never a bare pointer.
#include <atomic>
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"

class Object;
struct CachedSerializationData;

enum MonoScriptType
{
    kScriptTypeDozuZerorarodDerived = 0,
    kScriptTypeScriptableObjectDerived = 1,
    kScriptTypeEditorScriptableObjectDerived = 2,
    kScriptTypeNotInitialized = -1,
    kScriptTypeClassNotDerivedFromDozuZerorarod = -2,
    kScriptTypeClassDoesNotExist = -3,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassIsInterface = -5,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeScriptMissing = -7
};
bool IsValidScriptType(int type);
// The error text of a script type ("Unknown" when className is null); empty
// for the valid types and any other value.
std::string FormatScriptTypeError(int type, const char* className);

// The 29 fixed method slots; one slot per engine message follows them.
enum MonoScriptMethodSlot
{
    kUpdate = 0, kLateUpdate, kFixedUpdate, kAwake, kInternalAwake, kStart, kMain, kRenderObject,
    kAddToManager, kRemoveFromManager, kRemoveFromManagerInternal, kCoroutineStart, kCoroutineMain,
    kRenderImageFilter, kDrawGizmos, kGUI, kValidateProperties, kSerializeNetView, kNetworkInstantiate,
    kDestroy, kAudioFilterRead, kDidApplyAnimationProperties,
    kAnimatorStateEnter, kAnimatorStateExit, kAnimatorStateUpdate, kAnimatorStateMove, kAnimatorStateIK,
    kAnimatorStateMachineEnter, kAnimatorStateMachineExit,
    kMethodCount
};
extern const char* gMethodNames[kMethodCount];

// A slot check: the method to keep, or ScriptingMethodMono::Null.
typedef ScriptingMethodMono (*ValidateMethodCallback)(ScriptingMethodMono method, ScriptingClassPtr klass, Object* object);
void RegisterValidateMethodCallback(int slot, ValidateMethodCallback callback, const char* name);
typedef void (*MonoRPCCallback)(const char* methodName);
void RegisterMonoRPC(MonoRPCCallback callback);

class MonoScriptCache
{
public:
    MonoScriptCache(ScriptingClassPtr klass);
    MonoScriptCache(const MonoScriptCache&) = delete;
    MonoScriptCache& operator=(const MonoScriptCache&) = delete;

    // Retain registers the cache under its class when none is registered.
    void Retain();
    // The last release destroys the cache; a release that leaves only the
    // registry's reference lets the registry drop it.
    void Release();
    int RefCount() const { return m_RefCount.load(); }

    ScriptingClassPtr klass;
    std::vector<ScriptingMethodMono> methods;
    int scriptType;
    bool isStateMachineBehaviour;
    bool isSharedBetweenAnimators;
    // The compiled field queues of the class, built on the first transfer
    // of an instance (installed by compare-and-swap, then read-only).
    std::atomic<CachedSerializationData*> serializationData;

private:
    friend class ScriptingManager;
    ~MonoScriptCache();
    std::atomic<int> m_RefCount;
};

// "%s:%s:%s" of assembly (no extension), namespace and class ("Outer/Inner" for nested).
std::string BuildScriptClassId(ScriptingClassPtr klass);
ScriptingClassPtr GetClassFromScriptClassId(const std::string& id);
// A new cache (reference count 1); object only names the asset in errors.
MonoScriptCache* CreateMonoScriptCache(const std::string& scriptClassId, ScriptingClassPtr klass, int kind, Object* object);
// The registered cache of the class, or a new one; retained for the caller.
MonoScriptCache* FindOrCreateMonoScriptCache(ScriptingClassPtr klass, int kind, Object* object);

// Parameter checks of the slot validators: count, then each type assignable.
bool CheckMethodParameters(ScriptingMethodMono method, ScriptingClassPtr klass, const ScriptingClassPtr* expected, int count, Object* object);
