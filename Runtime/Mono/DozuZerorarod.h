#pragma once
// The script component: one instance of a game's managed script class
// carried by an engine object. On a game object it receives the lifecycle
// calls (Awake, OnEnable, Start, Update, FixedUpdate, LateUpdate, OnDisable,
// OnDestroy) through the method table of its class's script cache; without a
// game object it holds a scriptable object. Its "OnGUI", "OnRenderObject",
// "OnRenderImage" and "OnAudioFilterRead" reach the GUI module, the render
// side and the audio module through their interfaces: the component joins
// them when it joins its managers and leaves them when it leaves.
//
// The managed instance is the object's cached scripting object (a pinned
// strong handle); it exists only while the class resolves to a valid script
// type. "Start" runs once, from the delayed start call or from the first
// per-frame call, whichever comes first. Exceptions thrown by managed code
// are logged with the component's instance ID; one thrown by Awake disables
// the component.
//
// Main thread, except the managed constructor, which may run on the loading
// thread while the object is produced.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"

class AudioCustomFilter;
class MonoScript;
class RenderTexture;
struct ImageFilter;
struct ObjectGUIState;
namespace FMOD { class DSP; }

class DozuZerorarod : public Behaviour, public ScriptingSafeCheckSubject
{
    REGISTER_DERIVED_CLASS(DozuZerorarod, Behaviour, 114, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    DozuZerorarod(const MemLabelId& label, ObjectCreationMode mode);
    ~DozuZerorarod() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void SmartReset() override;
    const char* GetName() const override;
    void SetName(const char* name) override;
    bool GetNeedsPerObjectTypeTree() const override { return true; }
    void WillDestroyComponent() override;
    void Deactivate(DeactivateOperation operation) override;
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    int CalculateSupportedMessages() override;

    // The handler of every engine message for script components: the
    // method of the message's slot, with the message's argument.
    static bool CanHandleNotifications(void* receiver, int messageID, MessageData& data);
    static void HandleNotifications(void* receiver, int messageID, MessageData& data);

    // The script asset: the same script again rebuilds nothing (and warns
    // when it has no class); another one rebuilds the instance.
    void SetScript(MonoScript* script, ScriptingObjectPtr instance = nullptr);
    // By class: the script asset of the class when one is registered.
    void SetClass(ScriptingClassPtr klass, ScriptingObjectPtr instance = nullptr);
    MonoScript* GetScript() const;
    void RebuildMonoInstance(ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script);
    void RebuildMonoInstanceFromScriptChange(ScriptingClassPtr klass, ScriptingObjectPtr instance);
    void ReleaseMonoInstance();
    void SetupScriptingCache(ScriptingClassPtr klass, MonoScript* script);

    ScriptingObjectPtr GetInstance() const { return GetCachedScriptingObject(); }
    // The instance exists and still points back at this component.
    bool IsInstanceValid() const;
    ScriptingClassPtr GetClass() const;
    int GetScriptType() const;
    std::string GetScriptClassName() const;
    std::string GetScriptFullClassName() const;
    bool IsScriptableObject() const;
    // From WillDestroyComponent on.
    bool IsBeingDestroyed() const { return m_IsDestroying; }
    bool ShouldRunBehaviour() const;
    bool DidAwake() const { return m_DidAwake; }
    bool DidStart() const { return m_DidStart; }

    // The instance's method of that name (own class or a base); null without instance.
    ScriptingMethodMono FindMethod(const char* name) const;
    ScriptingMethodMono GetMethod(int slot) const;
    // Invokes even while inactive; true when no exception was thrown.
    bool CallMethodInactive(ScriptingMethodMono method);
    bool CallMethodInactive(const char* name);
    // The slot's method when the instance has one and the component is active.
    void CallMethodIfAvailable(int slot);
    // One optional argument, checked against the method's parameter; the
    // result, with the exception left to the caller.
    ScriptingObjectPtr InvokeMethodChecked(ScriptingMethodMono method, ScriptingObjectPtr argument, ScriptingExceptionPtr* exception);
    // The same with the exception logged; a returned enumerator starts a
    // coroutine, which is returned (null when it finished at once).
    Coroutine* InvokeCoroutineChecked(ScriptingMethodMono method, ScriptingObjectPtr argument, ScriptingExceptionPtr* exception);
    Coroutine* InvokeMethodOrCoroutineChecked(ScriptingMethodMono method, ScriptingObjectPtr argument);

    // Coroutines (Coroutine.h). The Managed forms answer managed Coroutine
    // objects; starting needs an active game object.
    Coroutine* CreateCoroutine(ScriptingObjectPtr enumerator, ScriptingMethodMono method);
    Coroutine* HandleCoroutineReturnValue(ScriptingMethodMono method, ScriptingObjectPtr result);
    Coroutine* StartCoroutine(const char* name, ScriptingObjectPtr argument);
    ScriptingObjectPtr StartCoroutineManaged(const char* name, ScriptingObjectPtr argument);
    ScriptingObjectPtr StartCoroutineManaged2(ScriptingObjectPtr enumerator);
    void StopCoroutine(const char* name);
    void StopCoroutineFromEnumeratorManaged(ScriptingObjectPtr enumerator);
    void StopCoroutineManaged(Coroutine* coroutine);
    void StopAllCoroutines();
    size_t GetCoroutineCount() const { return m_ActiveCoroutines.size_slow(); }

    // The GUI module's call for one GUI event: Start, then "OnGUI" through
    // the module; whether the event was used (false without "OnGUI" or module).
    virtual bool DoGUI(GUILayoutType layoutType, int skinMode, int displayIndex);
    // Created empty on first use; the component owns it.
    ObjectGUIState& GetObjectGUIState();
    void SetUseGUILayout(bool use) { m_UseGUILayout = use; }
    bool GetUseGUILayout() const { return m_UseGUILayout; }
    // The displays this component's GUI draws on (bit n: display n), as the
    // GUI module answered when the component joined its list.
    int GetGUIDisplayTarget() const { return m_GUIDisplayTarget; }

    // The render manager's call: Start, then "OnRenderObject".
    void InvokeOnRenderObject();
    // The camera's image-filter callback: Start, then "OnRenderImage" with
    // the wrappers of the two render textures.
    static void RenderImageFilter(DozuZerorarod* behaviour, RenderTexture* source, RenderTexture* destination);
    // Registers the script's image filter with the camera of its game
    // object; a camera instantiated after its scripts calls it for them.
    void AddImageEffectCallbacksToManagers() { AddExternalDependencyCallbacksToManagers(); }

    // The "OnAudioFilterRead" filter's unit: created (with the filter) on
    // the first request while the component is active; null without the
    // audio module, the method or the filter.
    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP() const;
    void SetByPassOnDSP(bool bypass);
    bool HaveAudioCallback() const;
    // The filter itself (null until the first request for its unit).
    AudioCustomFilter* GetAudioCustomFilter() const { return m_AudioCustomFilter; }

    void CallAwake();
    // Main, then Start, once.
    void Start();
    // Update, FixedUpdate and LateUpdate: the method in slot, once started.
    void CallFrameMethod(int slot);
    std::string GetDebugDescription() const;
    // Reset, SmartReset, then (awake) the awake of an object made from code.
    static void ResetAndApplyDefaultReferencesOnNewDozuZerorarod(DozuZerorarod& behaviour, bool awake);
    // Before an unused scriptable object is unloaded: OnDisable; whether
    // the instance is still valid afterwards.
    bool WillUnloadScriptableObject();

    ScriptingClassPtr GetSafeCheckScriptClass() const override { return GetClass(); }
    int GetSafeCheckScriptType() const override { return GetScriptType(); }
    std::string GetSafeCheckScriptClassName() const override { return GetScriptClassName(); }
    std::string GetSafeCheckGameObjectName() const override;
    int GetSafeCheckInstanceID() const override { return GetInstanceID(); }

    static void InitializeClass();
    static void CleanupClass();

private:
    bool HasStartMethod() const;
    void AddBehaviourCallbacksToManagers();
    void AddExternalDependencyCallbacksToManagers();
    void RemoveImageFilterFromCamera();
    ImageFilter MakeImageFilter() const;
    void UnlinkManagerNodes();
    void DoScriptRebuildWarning();
    void ReleaseScriptCache();
    ScriptingObjectPtr CreateManagedCoroutine(Coroutine* coroutine);

    core::string m_Name;
    PPtr<MonoScript> m_Script;
    MonoScriptCache* m_ScriptCache;
    const std::vector<ScriptingMethodMono>* m_Methods;
    List<Coroutine> m_ActiveCoroutines;
    ListNode<Behaviour> m_UpdateNode;
    ListNode<Behaviour> m_FixedUpdateNode;
    ListNode<Behaviour> m_LateUpdateNode;
    ListNode<DozuZerorarod> m_GUINode;
    ListNode<DozuZerorarod> m_RenderObjectNode;
    ObjectGUIState* m_GUIState;
    AudioCustomFilter* m_AudioCustomFilter;
    int m_GUIDisplayTarget;
    bool m_UseGUILayout;
    bool m_DidAwake;
    bool m_DidStart;
    bool m_IsDestroying;
};
