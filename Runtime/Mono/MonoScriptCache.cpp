/*
 * Builds the per-class table through which the engine finds script methods. CreateMonoScriptCache
 * classifies the class, gathers its instance methods by name, checks them into the fixed slots and
 * then the message slots, reports RPC methods and sets the animation flags. A null slot means the
 * method is absent or was rejected. Slot names, slot validators and the RPC callback are global
 * state read during a build, so a registration affects only caches built after it.
 * FindOrCreateMonoScriptCache is the entry point that shares caches through ScriptingManager, and
 * two further functions turn a class into a textual id and back.
 */
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include <cstring>
#include <map>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// Indexed by MonoScriptMethodSlot, so the order must match that enum. "Start" and "Main" are
// listed twice on purpose: slots 5 and 6 take only the plain form, while slots 11 and 12 also
// accept a coroutine.
const char* gMethodNames[kMethodCount] = {
    "Update", "LateUpdate", "FixedUpdate", "Awake", "__internalAwake", "Start", "Main", "OnRenderObject",
    "OnEnable", "OnDisable", "OnDisableINTERNAL", "Start", "Main", "OnRenderImage", "OnDrawGizmos", "OnGUI",
    "OnValidate", "OnSerializeNetworkView", "OnNetworkInstantiate", "OnDestroy", "OnAudioFilterRead",
    "OnDidApplyAnimationProperties",
    // The animation system names and checks slots 22-28 when it starts.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace
{
    // A null entry means that the built-in checks of CreateMonoScriptCache apply to the slot.
    ValidateMethodCallback s_ValidateCallbacks[kMethodCount] = {};
    MonoRPCCallback s_RPCCallback = nullptr;
    // Script errors are removed from the console by the next reload.
    const int kScriptErrorMode = kScriptCompileError | kLog;
    const int kDeprecationMode = kScriptingWarning;

    int ManagerIdentifier() { return 0; }

    void LogScriptError(const std::string& text, Object* object)
    {
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptErrorMode, GetObjectInstanceID(object), ManagerIdentifier());
    }

    // Gives null when there is no MonoManager, so callers test the result before they compare or
    // derive from it.
    ScriptingClassPtr EngineClass(const char* name)
    {
        MonoManager* manager = GetMonoManagerPtr();
        return manager != nullptr ? manager->GetBuiltinMonoClass(name, true) : nullptr;
    }

    bool IsCoroutine(ScriptingMethodMono method)
    {
        MonoManager* manager = GetMonoManagerPtr();
        ScriptingClassPtr enumerator = manager != nullptr ? manager->GetCommonClasses().iEnumerator : nullptr;
        // The return type must be exactly the enumerator class. A method declared to return a type
        // that implements it does not count as a coroutine.
        return enumerator != nullptr && scripting_class_from_type(scripting_method_get_returntype(method)) == enumerator;
    }

    const char* ClassNameOf(ScriptingClassPtr klass) { return klass != nullptr ? scripting_class_get_name(klass) : "Unknown"; }

    // The order decides which problem is reported: an abstract class derived from DozuZerorarod
    // yields kScriptTypeClassIsAbstract (-4), not 0. A negative result makes CreateMonoScriptCache
    // stop before it collects methods.
    int DetermineScriptType(ScriptingClassPtr klass)
    {
        if (klass == nullptr)
            return kScriptTypeScriptMissing;
        if (scripting_class_is_abstract(klass))
            return kScriptTypeClassIsAbstract;
        if (scripting_class_is_generic(klass) || scripting_class_is_inflated(klass))
            return kScriptTypeClassIsGeneric;
        ScriptingClassPtr behaviour = EngineClass("DozuZerorarod");
        if (behaviour != nullptr && scripting_class_is_subclass_of(klass, behaviour))
            return kScriptTypeDozuZerorarodDerived;
        ScriptingClassPtr scriptable = EngineClass("ScriptableObject");
        if (scriptable != nullptr && scripting_class_is_subclass_of(klass, scriptable))
            return kScriptTypeScriptableObjectDerived;
        return kScriptTypeClassNotDerivedFromDozuZerorarod;
    }

    // Compares the characters of the names. Without it the map would order its keys by address,
    // and a lookup with an equal name from gMethodNames or a message would fail.
    struct CStringLess
    {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    // The keys are the name pointers handed out by the scripting API, not copies, so a map must
    // not outlive those strings.
    typedef std::map<const char*, ScriptingMethodMono, CStringLess> MethodsByName;

    // The instance methods of the class and its bases up to the engine's
    // Object (included); the most derived one of a name wins.
    void CollectInstanceMethods(ScriptingClassPtr klass, MethodsByName& out)
    {
        ScriptingClassPtr engineObject = EngineClass("Object");
        for (ScriptingClassPtr current = klass; current != nullptr; current = scripting_class_get_parent(current))
        {
            std::vector<ScriptingMethodMono> methods;
            scripting_class_get_methods(current, methods);
            // insert leaves an existing key alone, and the walk starts at the class itself, which
            // is why an override hides the base method. Overloads within one class share a name
            // too, so the first one listed is kept.
            for (const ScriptingMethodMono& method : methods)
                if (method.isInstance)
                    out.insert(std::make_pair(scripting_method_get_name(method), method));
            // Tested after the methods are taken, so that the engine's Object still contributes
            // its own. If that class could not be found, the walk goes on to the root of the
            // hierarchy.
            if (current == engineObject)
                break;
        }
    }

    // Message j belongs in slot kMethodCount + j, so message 3 lands in slot 32. The method table
    // must already have room for all messages when this runs.
    void FillMessageSlots(MonoScriptCache& cache, const MethodsByName& methods, Object* object)
    {
        MessageHandler* handler = GameObject::GetMessageHandlerPtr();
        if (handler == nullptr)
            return;
        const char* className = ClassNameOf(cache.klass);
        for (int j = 0; j < handler->GetMessageCount(); j++)
        {
            const MessageIdentifier& message = handler->MessageIDToMessageIdentifier(j);
            // A skipped message keeps its null slot, so the later slots still line up with their
            // message IDs.
            if (!message.HasOption(MessageIdentifier::kMessageToScripts))
                continue;
            auto found = methods.find(message.messageName);
            if (found == methods.end())
                continue;
            ScriptingMethodMono method = found->second;
            // This only warns. The method goes through the same checks as the others and is still
            // called if it passes.
            if (strcmp(message.messageName, "OnLevelWasLoaded") == 0)
            {
                char text[1024];
                snprintf(text, sizeof(text), "%s was found on %s\n%s", message.messageName, className,
                         "This message has been deprecated and will be removed in a later version of Korvi.\n"
                         "Add a delegate to SceneManager.sceneLoaded instead to get notifications after scene loading has completed");
                DebugStringToFile(text, 0, __FILE__, __LINE__, kDeprecationMode, GetObjectInstanceID(object));
            }
            // A method without parameters is accepted for any message, even one that carries a
            // value. With one parameter, the message must carry something and the types must fit.
            const int parameters = scripting_method_get_argument_count(method);
            std::string problem;
            if (parameters > 1)
                problem = "The message must have 0 or 1 parameters.\n";
            else if (parameters == 1 && message.parameterClassID == 0)
                problem = "The message may not have any parameters.\n";
            else if (parameters == 1)
            {
                ScriptingClassPtr parameterClass = scripting_class_from_type(scripting_method_get_nth_argumenttype(method, 0));
                const char* scriptType = message.scriptParameterName != nullptr ? message.scriptParameterName : "";
                // A parameter of the root object class can receive any value, so it needs no
                // further check. Otherwise the engine class named by the message is tried before
                // the class IDs.
                bool accepted = parameterClass == mono_get_object_class();
                if (!accepted && scriptType[0] != '\0')
                    accepted = parameterClass == EngineClass(scriptType);
                MonoManager* manager = GetMonoManagerPtr();
                // IDs from 100000 up have to match exactly, except that 100003 accepts any
                // parameter class. Smaller positive IDs are handled below through the class
                // hierarchy.
                if (!accepted && manager != nullptr && message.parameterClassID >= 100000)
                {
                    const int id = manager->ClassIDForScriptingClass(parameterClass);
                    accepted = id == message.parameterClassID || message.parameterClassID == 100003;
                }
                else if (!accepted && manager != nullptr && message.parameterClassID > 0)
                {
                    const int id = manager->ClassIDForScriptingClass(parameterClass);
                    // The message's class must derive from the parameter's class, so a method may
                    // declare a base class of what it is sent. A negative id means that the
                    // parameter has no usable class ID.
                    accepted = id >= 0 && Object::IsDerivedFromClassID(message.parameterClassID, id);
                }
                if (!accepted)
                {
                    // Only IDs from 1 to 99999 are looked up as engine class names for the error
                    // text; for others the script-side parameter name is shown.
                    const char* expected = message.parameterClassID > 0 && message.parameterClassID < 100000
                                               ? Object::ClassIDToString(message.parameterClassID) : scriptType;
                    problem = std::string("This message parameter has to be of type: ") + (expected != nullptr ? expected : "") + "\n";
                }
            }
            if (!problem.empty())
            {
                LogScriptError(std::string("Script error: ") + message.messageName + "\n" + problem + "The message will be ignored.", object);
                continue;
            }
            cache.methods[static_cast<size_t>(kMethodCount + j)] = method;
        }
    }
}

// These are the non-negative script types. DetermineScriptType itself yields only the first two of
// them.
bool IsValidScriptType(int type)
{
    return type == kScriptTypeDozuZerorarodDerived || type == kScriptTypeScriptableObjectDerived || type == kScriptTypeEditorScriptableObjectDerived;
}

std::string FormatScriptTypeError(int type, const char* className)
{
    const char* format = nullptr;
    switch (type)
    {
        case kScriptTypeNotInitialized: format = "The class named '%s' is not yet initialized!"; break;
        case kScriptTypeClassNotDerivedFromDozuZerorarod: format = "The class named '%s' is not derived from DozuZerorarod or ScriptableObject!"; break;
        case kScriptTypeClassDoesNotExist: format = "The class named '%s' does not exist!"; break;
        case kScriptTypeClassIsAbstract: format = "The class named '%s' is abstract. The script class can't be abstract!"; break;
        case kScriptTypeClassIsInterface: format = "The class named '%s' is an interface. The script can't be an interface!"; break;
        case kScriptTypeClassIsGeneric: format = "The class named '%s' is generic. Generic DozuZerorarods are not supported!"; break;
        // Returned directly because this text has no place for a class name. The other texts go
        // through the buffer below, which cuts them at 1023 characters.
        case kScriptTypeScriptMissing: return "The referenced script on this Behaviour is missing!";
        default: return std::string();
    }
    char text[1024];
    snprintf(text, sizeof(text), format, className != nullptr ? className : "Unknown");
    return text;
}

void RegisterValidateMethodCallback(int slot, ValidateMethodCallback callback, const char* name)
{
    if (slot < 0 || slot >= kMethodCount)
        return;
    s_ValidateCallbacks[slot] = callback;
    // Only the pointer is stored, so the name must stay alive as long as caches are built. A null
    // name switches the slot off, since the build skips unnamed slots.
    gMethodNames[slot] = name;
}

void RegisterMonoRPC(MonoRPCCallback callback)
{
    s_RPCCallback = callback;
}

// The count starts at 1 for whoever creates the cache, so a new cache needs no Retain but does
// need a matching Release.
MonoScriptCache::MonoScriptCache(ScriptingClassPtr c)
    : klass(c), scriptType(kScriptTypeNotInitialized), isStateMachineBehaviour(false), isSharedBetweenAnimators(false),
      serializationData(nullptr), m_RefCount(1)
{
}

MonoScriptCache::~MonoScriptCache()
{
    DeleteCachedSerializationData(serializationData.exchange(nullptr));
}

void MonoScriptCache::Retain()
{
    m_RefCount++;
}

void MonoScriptCache::Release()
{
    if (--m_RefCount == 0)
    {
        delete this;
        // No member may be touched after the delete, and the manager must not be handed a cache
        // that is gone.
        return;
    }
    // This runs on each release that was not the last. The manager gets the cache and not the
    // remaining count.
    if (ScriptingManager* manager = GetScriptingManagerPtr())
        manager->NotifyScriptCacheRelease(this);
}

// Walks outwards through the declaring types and puts each name in front. A class Inner inside
// Outer, in namespace Game of Tools.dll, becomes "Tools:Game:Outer/Inner".
std::string BuildScriptClassId(ScriptingClassPtr klass)
{
    std::string name = scripting_class_get_name(klass);
    ScriptingClassPtr outer = scripting_class_get_declaring_type(klass);
    ScriptingClassPtr outermost = klass;
    for (; outer != nullptr; outer = scripting_class_get_declaring_type(outer))
    {
        name = std::string(scripting_class_get_name(outer)) + "/" + name;
        outermost = outer;
    }
    std::string assembly = scripting_class_get_assemblyname(klass);
    const size_t dot = assembly.rfind(".dll");
    // The extension is removed only at the very end of the name: "Tools.dll" becomes "Tools",
    // while "Tools.dll.Extra" stays whole.
    if (dot != std::string::npos && dot + 4 == assembly.size())
        assembly.resize(dot);
    // The namespace comes from the outermost class because nested types carry none of their own in
    // the metadata.
    return assembly + ":" + scripting_class_get_namespace(outermost) + ":" + name;
}

// Reverses BuildScriptClassId, but also takes an id with a single colon as assembly and class
// without a namespace. With no colon at all, the whole id is the assembly and the class name stays
// empty.
ScriptingClassPtr GetClassFromScriptClassId(const std::string& id)
{
    if (id.empty())
        return nullptr;
    const size_t first = id.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : id.find(':', first + 1);
    std::string assembly;
    std::string nameSpace;
    std::string name;
    if (second == std::string::npos)
    {
        assembly = id.substr(0, first);
        name = first == std::string::npos ? std::string() : id.substr(first + 1);
    }
    else
    {
        assembly = id.substr(0, first);
        // For "Game:Korvi:Player" the colons are at 4 and 10, so the namespace is the 10 - 4 - 1 =
        // 5 characters from position 5.
        nameSpace = id.substr(first + 1, second - first - 1);
        name = id.substr(second + 1);
    }
    // Puts back the extension that BuildScriptClassId strips, because the lookup goes by file
    // name.
    return OptionalType((assembly + ".dll").c_str(), nameSpace.c_str(), name.c_str());
}

// The array must hold count entries. The first mismatch logs one error and ends the check, so a
// method produces at most one message here.
bool CheckMethodParameters(ScriptingMethodMono method, ScriptingClassPtr klass, const ScriptingClassPtr* expected, int count, Object* object)
{
    const char* className = ClassNameOf(klass);
    const char* methodName = scripting_method_get_name(method);
    if (scripting_method_get_argument_count(method) != count)
    {
        char header[512];
        snprintf(header, sizeof(header), "Script error (%s): %s.\n", className, methodName);
        char text[1024];
        snprintf(text, sizeof(text), "%sThe function must have exactly %i parameters.\n%s", header, count, "The function will be ignored.");
        LogScriptError(text, object);
        return false;
    }
    for (int i = 0; i < count; i++)
    {
        ScriptingClassPtr parameter = scripting_class_from_type(scripting_method_get_nth_argumenttype(method, i));
        // The engine passes a value of the expected type, so the method may declare a base class
        // of it. If the expected class is null, only a parameter of the root object class passes.
        if (parameter == mono_get_object_class() || (expected[i] != nullptr && scripting_class_is_subclass_of(expected[i], parameter)))
            continue;
        char header[512];
        snprintf(header, sizeof(header), "Script error(%s): %s.\n", className, methodName);
        std::string text = std::string(header) + "The function parameters have to be of type: ";
        // The error lists every expected type, not just the one that failed, so the user sees the
        // whole signature.
        for (int k = 0; k < count; k++)
        {
            if (k != 0)
                text += " and ";
            text += expected[k] != nullptr ? scripting_class_get_name(expected[k]) : "";
        }
        text += ".\nThe function will be ignored.";
        LogScriptError(text, object);
        return false;
    }
    return true;
}

namespace
{
    // The slots whose methods take parameters by design: the camera's image
    // filter (two render textures) and the audio filter (the samples and the
    // channel count). Null when the method does not fit.
    ScriptingMethodMono CheckParameterSlot(int slot, ScriptingMethodMono method, ScriptingClassPtr klass, Object* object)
    {
        ScriptingManager* scripting = GetScriptingManagerPtr();
        if (slot == kRenderImageFilter)
        {
            ScriptingClassPtr texture = EngineClass("RenderTexture");
            const ScriptingClassPtr expected[2] = {texture, texture};
            return CheckMethodParameters(method, klass, expected, 2, object) ? method : ScriptingMethodMono::Null;
        }
        // Every slot other than kRenderImageFilter is treated as the audio filter, so a new slot
        // with parameters needs its own branch before it is sent here.
        const CommonScriptingClasses* common = scripting != nullptr ? &scripting->GetCommonClasses() : nullptr;
        const ScriptingClassPtr expected[2] = {common != nullptr ? common->singleArray : nullptr, common != nullptr ? common->int32 : nullptr};
        return CheckMethodParameters(method, klass, expected, 2, object) ? method : ScriptingMethodMono::Null;
    }
}

MonoScriptCache* CreateMonoScriptCache(const std::string&, ScriptingClassPtr klass, int, Object* object)
{
    MonoScriptCache* cache = new MonoScriptCache(klass);
    cache->scriptType = DetermineScriptType(klass);
    // A cache for an unusable class is still returned so that its type can be reported, but its
    // method table is empty. Check scriptType before indexing methods.
    if (cache->scriptType < 0)
        return cache;

    const int messageCount = GameObject::GetMessageHandlerPtr() != nullptr ? GameObject::GetMessageHandlerPtr()->GetMessageCount() : 0;
    // The size is fixed before either group of slots is filled. With 40 messages the table holds
    // 29 + 40 = 69 entries; without a message handler it holds only the 29 fixed ones.
    cache->methods.assign(static_cast<size_t>(kMethodCount + messageCount), ScriptingMethodMono::Null);
    MethodsByName methods;
    CollectInstanceMethods(klass, methods);
    const char* className = scripting_class_get_name(klass);

    for (int slot = 0; slot < kMethodCount; slot++)
    {
        // Slots 22 to 28 have no name until they are registered; in a cache built before that they
        // stay null.
        if (gMethodNames[slot] == nullptr)
            continue;
        auto found = methods.find(gMethodNames[slot]);
        if (found == methods.end())
            continue;
        ScriptingMethodMono method = found->second;
        // A registered validator replaces all the checks below, including those on parameters and
        // coroutines, so its answer is final.
        if (s_ValidateCallbacks[slot] != nullptr)
            method = s_ValidateCallbacks[slot](method, klass, object);
        else if (slot == kRenderImageFilter || slot == kAudioFilterRead)
            method = CheckParameterSlot(slot, method, klass, object);
        else if (scripting_method_get_argument_count(method) > 0)
        {
            LogScriptError(std::string("Script error (") + className + "): " + gMethodNames[slot] + "() can not take parameters.", object);
            method = ScriptingMethodMono::Null;
        }
        else if (IsCoroutine(method))
        {
            // A coroutine Start is dropped from slot 5 without an error, because slot 11 keeps the
            // same method. A plain Start fills both slots, so an empty slot 5 beside a filled slot
            // 11 marks a coroutine. A coroutine Update is reported and dropped.
            const bool mayBeCoroutine = slot == kCoroutineStart || slot == kCoroutineMain;
            const bool droppedSilently = slot == kStart || slot == kMain;
            if (!mayBeCoroutine)
            {
                if (!droppedSilently)
                    LogScriptError(std::string("Script error (") + className + "): " + gMethodNames[slot] + "() can not be a coroutine.", object);
                method = ScriptingMethodMono::Null;
            }
        }
        cache->methods[static_cast<size_t>(slot)] = method;
    }

    FillMessageSlots(*cache, methods, object);

    ScriptingClassPtr rpc = EngineClass("RPC");
    if (s_RPCCallback != nullptr && rpc != nullptr)
    {
        ScriptingClassPtr engineObject = EngineClass("Object");
        // Walks the hierarchy again instead of using the collected map, which keeps one method per
        // name and would hide an attributed base method behind its override. The callback can
        // therefore receive the same name more than once.
        for (ScriptingClassPtr current = klass; current != nullptr; current = scripting_class_get_parent(current))
        {
            std::vector<ScriptingMethodMono> all;
            scripting_class_get_methods(current, all);
            for (const ScriptingMethodMono& method : all)
                if (method.isInstance && scripting_method_has_attribute(method, rpc))
                    s_RPCCallback(scripting_method_get_name(method));
            if (current == engineObject)
                break;
        }
    }

    ScriptingClassPtr stateMachine = EngineClass("StateMachineBehaviour");
    // Both flags stay false when the engine class they depend on cannot be found.
    cache->isStateMachineBehaviour = stateMachine != nullptr && scripting_class_is_subclass_of(klass, stateMachine);
    ScriptingClassPtr shared = EngineClass("SharedBetweenAnimatorsAttribute");
    cache->isSharedBetweenAnimators = shared != nullptr && scripting_class_has_attribute(klass, shared);
    return cache;
}

namespace
{
    // Has the signature that ScriptingManager expects of its build function. A null class gets a
    // fixed id because BuildScriptClassId needs a class to read names from.
    MonoScriptCache* BuildCache(ScriptingClassPtr klass, int kind, Object* object)
    {
        return CreateMonoScriptCache(klass != nullptr ? BuildScriptClassId(klass) : std::string("ClassNotFound"), klass, kind, object);
    }
}

MonoScriptCache* FindOrCreateMonoScriptCache(ScriptingClassPtr klass, int kind, Object* object)
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    // Without a manager nothing is shared: each call builds a new cache with a count of 1. In both
    // cases the caller owns one reference and must release it.
    if (manager == nullptr)
        return BuildCache(klass, kind, object);
    return manager->FindOrCreateAndRetainScriptCache(klass, kind, object, &BuildCache);
}
