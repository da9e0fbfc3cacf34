/*
 * Builds, changes, tears down and searches game objects and their components. An add request is
 * first planned by CollectComponentsToAdd, which checks it and puts required components before
 * their dependants; AddComponent then makes the planned entries one by one. Destruction enters
 * through DestroyObjectHighLevel, which refuses bad moments with an error line; a game object's
 * hierarchy is then told before its objects are deleted, children first. Script classes are known
 * only through one process-wide support table. As scripts may destroy objects from inside
 * callbacks, the code keeps instance IDs and looks them up again after such calls.
 */
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cstring>
#include <cstdlib>
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    enum
    {
        kCameraClassID = 20
    };
    // Hide flag of game objects generated into prefabs by the editor.
    enum { kHideFlagsNotEditable = 8 };
    // The operations handed to Deactivate: a single component that is about
    // to go, and a whole game object that is about to go.
    const DeactivateOperation kDeactivateForComponentDestroy = static_cast<DeactivateOperation>(1);
    const DeactivateOperation kDeactivateForGameObjectDestroy = static_cast<DeactivateOperation>(2);

    const char* const kEngineNamespacePrefix = "KorviEngine.";
    const char* const kDestroyedTwice = "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
    const char* const kGameObjectActivating = "Cannot destroy GameObject while it is being activated or deactivated.";

    const ProfilerInformation kDestroyMarker("Destroy");

    const ScriptComponentSupport* s_ScriptSupport = nullptr;
    SendMessageToEveryoneObserver* s_SendMessageObserver = nullptr;

    const char* ClassName(ClassIDType classID)
    {
        return Object::ClassIDToString(classID);
    }

    // An ID without a class record counts as not abstract, so callers need their own test for
    // unknown classes.
    bool IsAbstractClass(ClassIDType classID)
    {
        const RTTI* rtti = Object::ClassIDToRTTI(classID);
        return rtti != nullptr && rtti->isAbstract;
    }

    // Asked after any call that can run script code. The ID has to be fetched before that call,
    // because afterwards the pointer or reference may lead to a deleted object and must not be
    // used to ask for it.
    bool StillExists(int instanceID)
    {
        return Object::IDToPointer(instanceID) != nullptr;
    }

    // Null for engine components, and for every component while no support table is set. Callers
    // use the null to tell the script case from the engine case.
    ScriptingClassPtr ScriptClassOfComponent(const Korvi::Component& component)
    {
        if (s_ScriptSupport == nullptr || component.GetClassID() != kScriptComponentClassID)
            return nullptr;
        return s_ScriptSupport->getComponentClass(component);
    }

    // The script class of a pending entry, or of its engine class.
    ScriptingClassPtr ScriptClassOfEntry(const ComponentToAdd& entry)
    {
        if (entry.scriptClass != nullptr)
            return entry.scriptClass;
        // The table is indexed by class ID, so the ID is checked against both ends first: with a
        // table of 300 entries, 299 is looked up and 300 gives null.
        if (ScriptingManager* manager = GetScriptingManagerPtr())
            if (entry.classID >= 0 && static_cast<size_t>(entry.classID) < manager->GetClassIDTableSize())
                return manager->ClassIDToScriptingClass(entry.classID);
        return nullptr;
    }

    // Null on either side is simply no match, which lets callers pass the result of a class lookup
    // without testing it.
    bool IsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr parent)
    {
        return klass != nullptr && parent != nullptr && scripting_class_is_subclass_of(klass, parent);
    }

    // Whether the component is of the managed type: a script component by its
    // class, an engine component by the native class behind the type.
    bool ComponentIsOfType(const Korvi::Component& component, ScriptingClassPtr type)
    {
        if (ScriptingClassPtr klass = ScriptClassOfComponent(component))
            return IsSubclassOf(klass, type);
        const int classID = Scripting::GetClassIDFromScriptingClass(type);
        // A type that maps to the script component's own class ID is no match here: all script
        // components share that ID, so it cannot tell one script from another.
        return classID >= 0 && classID != kScriptComponentClassID && Object::IsDerivedFromClassID(component.GetClassID(), classID);
    }

    // Looks at the components this request has already planned, which the game object does not
    // hold yet. An entry of a derived class counts for its base class too.
    bool PendingDerivesFrom(const std::vector<ComponentToAdd>& pending, ClassIDType classID)
    {
        for (const ComponentToAdd& entry : pending)
            if (Object::IsDerivedFromClassID(entry.classID, classID))
                return true;
        return false;
    }

    // "'A' or 'B'" for every concrete class derived from the class.
    std::string ConcreteSubclassList(ClassIDType classID)
    {
        dynamic_array<ClassIDType> derived(kMemTempAlloc);
        Object::FindAllDerivedClasses(classID, derived, true);
        std::string text;
        for (size_t i = 0; i < derived.size(); i++)
        {
            if (i != 0)
                text += " or ";
            text += "'";
            text += ClassName(derived[i]);
            text += "'";
        }
        return text;
    }

    // For required components, not for the one asked for. A rule may name an abstract base, and
    // the code cannot choose among its concrete subclasses, so the request is refused and the
    // message lists them for the user to add one first.
    bool CheckForAbstractClass(GameObject& go, ClassIDType classID, std::string* error)
    {
        if (!IsAbstractClass(classID))
            return true;
        if (error != nullptr)
            *error = Format("Adding component failed. Add required component of type %s to the game object '%s' first.",
                            ConcreteSubclassList(classID).c_str(), go.GetName());
        return false;
    }

    // The result is always false, so a caller can record the reason and refuse in one return
    // statement. A null error is accepted and drops the text.
    bool Fail(std::string* error, const std::string& text)
    {
        if (error != nullptr)
            *error = text;
        return false;
    }

    // The script half of CollectComponentsToAdd; the two call each other for nested requirements.
    // On entry the script is already in pending but not yet in toAdd, so whatever is collected
    // here is created before it. Without a support table or script class there is nothing more to
    // check and the answer is true.
    bool CollectScriptComponent(GameObject& go, ScriptingClassPtr scriptClass, std::vector<ComponentToAdd>& toAdd,
                                std::vector<ComponentToAdd>& pending, std::string* error)
    {
        const ScriptComponentSupport* support = s_ScriptSupport;
        if (support == nullptr || scriptClass == nullptr)
            return true;
        if (Object* script = support->findRuntimeScript(scriptClass))
        {
            const int type = support->getScriptType(script);
            const char* name = script->GetName();
            // The order of these tests decides which message is shown when several apply: an
            // editor script of type -1 gets the editor message, not the one about compilation.
            // Type 0 is the only value that passes them all, and a value without a message of its
            // own ends in the last one.
            if (type == -3)
                return Fail(error, Format("Can't add script behaviour %s. The scripts file name does not match the name of the class defined in the script!", name));
            if (type != 0 && support->isEditorScript(script))
                return Fail(error, Format("Can't add script behaviour %s because it is an editor script. To attach a script it needs to be outside the 'Editor' folder.", name));
            if (type == -1)
                return Fail(error, Format("Script %s has not finished compilation yet. Please wait until compilation of the script has finished and try again.", name));
            if (type == -4)
                return Fail(error, Format("Can't add script behaviour %s. The script class can't be abstract!", name));
            if (type == -5)
                return Fail(error, Format("Can't add script behaviour %s. The script can't be an interface!", name));
            if (type == -6)
                return Fail(error, Format("Can't add script behaviour %s. Generic DozuZerorarods are not supported!", name));
            if (type != 0)
                return Fail(error, Format("Can't add script behaviour %s. The script needs to derive from DozuZerorarod!", name));
        }

        // The support table returns the class that carries the restriction, which may be a base of
        // the script being added. Any existing script component derived from that class blocks the
        // request, not just one of the same class.
        if (ScriptingClassPtr forbidding = support->getDisallowMultipleBase(scriptClass))
        {
            for (int i = 0; i < go.GetComponentCount(); i++)
            {
                Korvi::Component* existing = go.GetComponentPtrAtIndex(i);
                ScriptingClassPtr existingClass = existing != nullptr ? ScriptClassOfComponent(*existing) : nullptr;
                if (!IsSubclassOf(existingClass, forbidding))
                    continue;
                if (error != nullptr)
                {
                    *error = Format("Can't add '%s' to %s because a '%s' is already added to the game object!",
                                    scripting_class_get_name(scriptClass), go.GetName(), scripting_class_get_name(existingClass));
                    // With a restriction on Base, adding DerivedA beside an existing DerivedB
                    // names DerivedB in the first line, and this second line explains that Base is
                    // the limit. If the existing component is Base itself, the first line already
                    // says so.
                    if (existingClass != forbidding)
                        *error += Format("\nA GameObject can only contain one '%s' component.", scripting_class_get_name(forbidding));
                }
                return false;
            }
        }

        std::vector<ScriptingClassPtr> requiredTypes;
        support->getRequiredComponentTypes(scriptClass, requiredTypes);
        for (ScriptingClassPtr type : requiredTypes)
        {
            if (type == nullptr)
                continue;
            // Planned entries are searched before existing components. The script itself is among
            // them, so a requirement that it fulfils, or that an earlier requirement of this
            // request fulfils, adds nothing.
            bool satisfied = false;
            for (const ComponentToAdd& entry : pending)
                satisfied = satisfied || IsSubclassOf(ScriptClassOfEntry(entry), type);
            for (int i = 0; i < go.GetComponentCount() && !satisfied; i++)
                if (Korvi::Component* existing = go.GetComponentPtrAtIndex(i))
                    satisfied = ComponentIsOfType(*existing, type);
            if (satisfied)
                continue;

            ClassIDType requiredID = -1;
            ScriptingClassPtr requiredScript = nullptr;
            const char* nameSpace = scripting_class_get_namespace(type);
            // A type in the engine namespace, compared without regard to case, is tried as a
            // native class by its bare name. It is taken only when the registry knows the name and
            // it is a component; otherwise requiredID stays negative and the type is tried as a
            // script.
            if (nameSpace != nullptr && strcasecmp(nameSpace, "KorviEngine") == 0)
            {
                const ClassIDType engineID = Object::StringToClassID(scripting_class_get_name(type));
                if (engineID >= 0 && Object::IsDerivedFromClassID(engineID, kComponentClassID))
                    requiredID = engineID;
            }
            if (requiredID < 0)
            {
                // A required type that is neither an engine component nor a known runtime script
                // is passed over without an error, and the remaining requirements are still
                // handled.
                if (support->findRuntimeScript(type) == nullptr)
                    continue;
                requiredID = kScriptComponentClassID;
                requiredScript = type;
            }
            if (!CheckForAbstractClass(go, requiredID, error))
                return false;
            // A requirement that cannot be added refuses the whole request. Nothing has been
            // created at this point, so there is nothing to undo.
            if (!CollectComponentsToAdd(go, requiredID, requiredScript, toAdd, pending, error))
                return false;
        }
        return true;
    }

    // The children of the transform as they are now: deleting a child at
    // once takes it out of the list being walked.
    std::vector<GameObject*> ChildGameObjects(Transform& transform)
    {
        std::vector<GameObject*> children;
        for (int i = 0; i < transform.GetChildrenCount(); i++)
            if (Transform* child = transform.GetChildrenInternal()[i])
                if (GameObject* go = child->GetGameObjectPtr())
                    children.push_back(go);
        return children;
    }
}

// Only the pointer is kept, so the table has to stay alive until another one or null is set. Null
// switches script handling off: script components then have no script class and script names are
// not resolved.
void SetScriptComponentSupport(const ScriptComponentSupport* support)
{
    s_ScriptSupport = support;
}

const ScriptComponentSupport* GetScriptComponentSupport()
{
    return s_ScriptSupport;
}

// --- creation ---

void SetNameAndResetGameObject(GameObject& gameObject, const char* name)
{
    gameObject.Reset();
    gameObject.SetName(name);
    // Waking comes last so that the object already has its name when it wakes.
    gameObject.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

// The object is activated only after it has been reset, named and woken. Components added
// afterwards therefore join a game object that is already activated.
void ActivateGameObject(GameObject& gameObject, const char* name)
{
    SetNameAndResetGameObject(gameObject, name);
    gameObject.Activate();
}

// Names are read until the first null, so a null componentName adds nothing and the list must end
// with a null pointer. A name that fails is reported and the next one is still tried; only the
// loss of the game object ends the loop early.
void AddComponentsFromVAList(GameObject& gameObject, const char* componentName, va_list list)
{
    const int gameObjectID = gameObject.GetInstanceID();
    for (const char* name = componentName; name != nullptr; name = va_arg(list, const char*))
    {
        std::string error;
        if (AddComponent(gameObject, name, &error) == nullptr)
        {
            // A component that destroyed the game object as it woke leaves
            // nothing to add the rest to.
            if (!StillExists(gameObjectID))
                return;
            // A script component that destroyed only itself as it woke is
            // no error.
            if (!error.empty())
                ErrorStringObject(error.c_str(), &gameObject);
        }
    }
}

// End the list with a null of pointer type. The names are read back as const char*, while a plain
// 0 would be passed as an int.
void AddComponents(GameObject& gameObject, const char* componentName, ...)
{
    va_list list;
    va_start(list, componentName);
    AddComponentsFromVAList(gameObject, componentName, list);
    va_end(list);
}

namespace
{
    GameObject& ProduceGameObject()
    {
        return *static_cast<GameObject*>(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }
}

GameObject& CreateGameObjectWithVAList(const char* name, const char* componentName, va_list list)
{
    GameObject& go = ProduceGameObject();
    ActivateGameObject(go, name);
    AddComponentsFromVAList(go, componentName, list);
    return go;
}

GameObject& CreateGameObject(const char* name, const char* componentName, ...)
{
    va_list list;
    va_start(list, componentName);
    GameObject& go = CreateGameObjectWithVAList(name, componentName, list);
    va_end(list);
    return go;
}

// The hide flags go on before any component is added, because AddComponentUnchecked copies the
// game object's flags to each new component; flags set after that would not reach them. With
// activate false the object is still named and woken, but components are added without it having
// been activated.
GameObject& CreateGameObjectWithHideFlags(const char* name, bool activate, int hideFlags, const char* componentName, ...)
{
    GameObject& go = ProduceGameObject();
    go.SetHideFlags(hideFlags);
    if (activate)
        ActivateGameObject(go, name);
    else
        SetNameAndResetGameObject(go, name);
    va_list list;
    va_start(list, componentName);
    AddComponentsFromVAList(go, componentName, list);
    va_end(list);
    return go;
}

// The name is tried as an engine class first and as a script second, so an engine component hides
// a script of the same name. A registered class that is not a component does not end the search: a
// script of that name can still be found.
Korvi::Component* AddComponent(GameObject& gameObject, const char* className, std::string* error)
{
    if (className == nullptr)
        className = "";
    // Names may come with the engine namespace in front: "KorviEngine.Camera" moves the pointer 12
    // characters on and is looked up as "Camera". The comparison is case-sensitive and other
    // namespaces are left in the name.
    const size_t prefixLength = strlen(kEngineNamespacePrefix);
    if (strncmp(className, kEngineNamespacePrefix, prefixLength) == 0)
        className += prefixLength;
    const ClassIDType classID = Object::StringToClassID(className);
    if (classID >= 0 && Object::IsDerivedFromClassID(classID, kComponentClassID))
        return AddComponent(gameObject, classID, nullptr, error);
    if (s_ScriptSupport != nullptr)
        if (Object* script = s_ScriptSupport->findRuntimeScriptByName(className))
            return AddComponent(gameObject, kScriptComponentClassID, s_ScriptSupport->getScriptClass(script), error);
    if (error != nullptr)
    {
        // Reached only when the script lookup gave nothing either. A negative ID means that the
        // registry has no such class; otherwise the class exists but is of another kind.
        if (classID < 0)
            *error = Format("Can't add component because class '%s' doesn't exist!", className);
        else
            *error = Format("Can't add component because '%s' is not derived from Component.", className);
    }
    return nullptr;
}

// Permission for several components of a class lifts only the first test. A conflicting component
// on the game object blocks the addition in either case.
bool CanAddComponent(GameObject& gameObject, ClassIDType classID)
{
    if (gameObject.QueryComponentImplementation(classID) != nullptr && !DoesComponentAllowMultipleInclusion(classID))
        return false;
    return gameObject.FindConflictingComponentPtr(classID) == nullptr;
}

// Plans an addition without creating anything. pending takes each class on the way down and toAdd
// on the way back up. If A requires B and B requires C, pending becomes A, B, C and toAdd becomes
// C, B, A: each component is made after what it needs and the one asked for is last. After a false
// result the lists may be partly filled.
bool CollectComponentsToAdd(GameObject& go, ClassIDType classID, ScriptingClassPtr scriptClass,
                            std::vector<ComponentToAdd>& toAdd, std::vector<ComponentToAdd>& pending, std::string* error)
{
    if (go.IsDestroying())
        return Fail(error, "Can't add component to object that is being destroyed.");
    if (!Object::IsDerivedFromClassID(classID, kComponentClassID))
        return Fail(error, Format("Can't add component because '%s' is not derived from Component.", ClassName(classID)));
    // CanAddComponent below covers this conflict as well, but asking here first lets the message
    // name the component that stands in the way.
    if (Korvi::Component* existing = go.FindConflictingComponentPtr(classID))
        return Fail(error, Format("Can't add component '%s' to %s because it conflicts with the existing '%s' derived component!",
                                  ClassName(classID), go.GetName(), ClassName(existing->GetClassID())));
    const ComponentClassSet& conflicts = FindConflictingComponents(classID);
    // Two components planned in the same request can conflict while neither is on the game object
    // yet, so the entries collected so far are compared too.
    for (ClassIDType conflict : conflicts)
        if (PendingDerivesFrom(pending, conflict))
            return Fail(error, Format("Can't add component '%s' to %s because it conflicts with the '%s' derived component!",
                                      ClassName(classID), go.GetName(), ClassName(conflict)));
    if (!CanAddComponent(go, classID))
        return Fail(error, Format("Can't add component '%s' to %s because such a component is already added to the game object!",
                                  ClassName(classID), go.GetName()));
    // Both conditions are needed: an instance that is not persistent may carry the flag and still
    // be changed. The flag is tested as a bit, so hide flags of 12 match and hide flags of 4 do
    // not.
    if (go.IsPersistent() && (go.GetHideFlags() & kHideFlagsNotEditable) != 0)
        return Fail(error, Format("Can't add component '%s' to %s because the game object is a generated prefab and can only be modified through an AssetPostprocessor.",
                                  ClassName(classID), go.GetName()));
    if (IsAbstractClass(classID))
        return Fail(error, Format("Cannot add component of type '%s' because it is abstract. Add component of type that is derived from '%s' instead.",
                                  ClassName(classID), ClassName(classID)));

    // Entered before its requirements are followed, which is what ends circular rules. If A and B
    // require each other, adding A marks A, then plans B; B finds A pending and stops there, and
    // the result is B, then A.
    pending.push_back(ComponentToAdd{classID, scriptClass});
    const ComponentClassSet& required = FindRequiredComponentsForComponent(classID);
    for (ClassIDType r : required)
    {
        // A requirement is met by a component already present or by a planned one of a derived
        // class, so several components that need the same class lead to one addition.
        if (go.QueryComponentImplementation(r) != nullptr || PendingDerivesFrom(pending, r))
            continue;
        if (!CheckForAbstractClass(go, r, error))
            return false;
        if (!CollectComponentsToAdd(go, r, nullptr, toAdd, pending, error))
            return false;
    }
    // Script requirements come after those of the engine class, so they can be met by components
    // that the engine rules have just planned.
    if (classID == kScriptComponentClassID && !CollectScriptComponent(go, scriptClass, toAdd, pending, error))
        return false;
    // Appended only when everything it needs has been planned. AddComponent depends on this
    // position, since it returns the last entry as the requested component.
    toAdd.push_back(ComponentToAdd{classID, scriptClass});
    return true;
}

// Plans first and creates second, so a request that breaks a rule leaves the game object as it
// was. Null means refused, failed, or destroyed by a script during creation; in the last case
// error can remain empty.
Korvi::Component* AddComponent(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass, std::string* error)
{
    std::vector<ComponentToAdd> toAdd;
    std::vector<ComponentToAdd> pending;
    if (!CollectComponentsToAdd(gameObject, classID, scriptClass, toAdd, pending, error))
        return nullptr;
    const int gameObjectID = gameObject.GetInstanceID();
    Korvi::Component* last = nullptr;
    for (const ComponentToAdd& entry : toAdd)
    {
        std::string entryError;
        // An entry that fails does not stop the loop. The messages of all entries are joined in
        // error, while the return value is that of the last entry alone. Because texts are
        // appended, the caller's string should be empty at the start.
        last = AddComponentUnchecked(gameObject, entry.classID, entry.scriptClass, error != nullptr ? &entryError : nullptr);
        if (error != nullptr)
            *error += entryError;
        // A component that destroys its game object as it wakes ends the
        // request: the rest would go to an object that is gone.
        if (!StillExists(gameObjectID))
            return nullptr;
    }
    return last;
}

// Runs only the planning step and creates nothing. It also finds a transform that would come in as
// a requirement of the class, not just one asked for directly.
bool WillAddComponentChangeTransform(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass)
{
    std::vector<ComponentToAdd> toAdd;
    std::vector<ComponentToAdd> pending;
    CollectComponentsToAdd(gameObject, classID, scriptClass, toAdd, pending, nullptr);
    for (const ComponentToAdd& entry : toAdd)
        if (entry.classID == kTransformClassID || entry.classID == kRectTransformClassID)
            return true;
    return false;
}

// Applies none of the rules about conflicts, requirements or multiple inclusion; AddComponent has
// settled those before it calls this. The steps depend on their order: link to the game object,
// bind the script, reset, settle the transform, send the add message, wake.
Korvi::Component* AddComponentUnchecked(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass, std::string* error)
{
    // The query is for the exact class, so a RectTransform already present does not end the call
    // here; that case is left to EnsureUniqueTransform further down.
    if (classID == kTransformClassID && gameObject.QueryComponentExactTypeImplementation(kTransformClassID) != nullptr)
    {
        if (error != nullptr)
            *error = Format("Can't add a %s component because one is already added.", ClassName(classID));
        return nullptr;
    }
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
    Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(object);
    if (component == nullptr)
    {
        // Produce may deliver an object that is not a component. It belongs to nobody yet, so it
        // is deleted here instead of being left behind.
        if (object != nullptr)
            DestroySingleObject(object);
        if (error != nullptr)
            *error = Format("Can't add component because the component '%s' can't be produced.", ClassName(classID));
        return nullptr;
    }
    component->Reset();
    // Kept because every later test for survival needs it, and the component can no longer be
    // asked once a script has destroyed it.
    const int instanceID = component->GetInstanceID();
    // Appended and linked without an awake of its own: the one awake (mode 4)
    // comes last, after the transform rule and the add message.
    GameObject::AddComponentInternal(gameObject, *component);
    component->SetHideFlags(gameObject.GetHideFlags());
    // The set of messages the game object responds to depends on its components, so it has to be
    // worked out again after one was added.
    gameObject.SetSupportedMessagesDirty();
    if (classID == kScriptComponentClassID && s_ScriptSupport != nullptr)
    {
        Object* script = scriptClass != nullptr ? s_ScriptSupport->findRuntimeScript(scriptClass) : nullptr;
        // The component is linked to the game object before this call, so a script can already
        // reach its game object while it is bound. The script object may be null when the class
        // has no runtime script.
        s_ScriptSupport->bindScript(*component, script, scriptClass);
        // A script may destroy its own component while it is bound.
        if (!StillExists(instanceID))
            return nullptr;
    }
    // Reset ran once before linking and runs again here, now with the script bound and the game
    // object known. SmartReset follows it, so values it chooses are not overwritten by the
    // defaults.
    component->Reset();
    component->SmartReset();
    if (classID == kTransformClassID || classID == kRectTransformClassID)
        gameObject.EnsureUniqueTransform(classID == kTransformClassID, true);
    MessageData data;
    data.SetData(component, 2);
    // Receivers hear of the component before it has woken, so a handler must not expect it to be
    // fully set up.
    gameObject.SendMessageAny(kDidAddComponent, data);
    component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // A script may destroy its component, or the game object, as it wakes.
    return StillExists(instanceID) ? component : nullptr;
}

// --- removal ---

std::string GetComponentOrScriptName(const Korvi::Component& component)
{
    if (ScriptingClassPtr klass = ScriptClassOfComponent(component))
        return std::string(scripting_class_get_name(klass)) + " (Script)";
    return ClassName(component.GetClassID());
}

// Tells whether the component may go, or may be exchanged for the replacement class; a negative ID
// means plain removal. A component that is not attached to a game object gives false without
// touching error. Otherwise error receives the reason or, when it may go, is cleared.
bool CanReplaceComponent(Korvi::Component& component, ClassIDType replacementClassID, std::string* error)
{
    GameObject* go = component.GetGameObjectPtr();
    if (go == nullptr || go->GetComponentIndex(&component) < 0)
        return false;
    if (component.GetClassID() == kTransformClassID)
        return Fail(error, Format("Can't destroy Transform component of '%s'. If you want to destroy the game object, please call 'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                                  go->GetName()));

    const ClassIDType classID = component.GetClassID();
    // All script components share one class ID, so the script class is compared as well; otherwise
    // two different scripts would count as duplicates of each other.
    const ScriptingClassPtr ownScript = ScriptClassOfComponent(component);
    ScriptingClassPtr replacementScript = nullptr;
    if (replacementClassID >= 0)
        replacementScript = ScriptClassOfEntry(ComponentToAdd{replacementClassID, nullptr});

    std::string dependants;
    int sameClassCount = 0;
    for (int i = 0; i < go->GetComponentCount(); i++)
    {
        Korvi::Component* other = go->GetComponentPtrAtIndex(i);
        if (other == nullptr)
            continue;
        const ScriptingClassPtr otherScript = ScriptClassOfComponent(*other);
        // The component itself is counted too, so a single one gives 1 and only a count of 2 or
        // more means that another of the same kind remains.
        if (other->GetClassID() == classID && otherScript == ownScript)
            sameClassCount++;
        if (other == &component)
            continue;
        if (FindRequiredComponentsForComponent(other->GetClassID()).count(classID) != 0)
        {
            if (!dependants.empty())
                dependants += ", ";
            dependants += ClassName(other->GetClassID());
        }
        if (otherScript == nullptr || s_ScriptSupport == nullptr)
            continue;
        std::vector<ScriptingClassPtr> requiredTypes;
        s_ScriptSupport->getRequiredComponentTypes(otherScript, requiredTypes);
        for (ScriptingClassPtr type : requiredTypes)
        {
            // The requirement matters only if this component is of the required type and the
            // replacement is not.
            if (type == nullptr || !ComponentIsOfType(component, type) || IsSubclassOf(replacementScript, type))
                continue;
            bool otherSatisfies = false;
            for (int j = 0; j < go->GetComponentCount() && !otherSatisfies; j++)
            {
                Korvi::Component* third = go->GetComponentPtrAtIndex(j);
                otherSatisfies = third != nullptr && third != &component && third != other && ComponentIsOfType(*third, type);
            }
            if (otherSatisfies)
                continue;
            if (!dependants.empty())
                dependants += ", ";
            dependants += std::string(scripting_class_get_name(otherScript)) + " (Script)";
        }
    }
    // A remaining duplicate overrides the dependants found above: with two components of the class
    // and one script needing it, either of the two may go, but the last one may not.
    if (dependants.empty() || sameClassCount > 1)
    {
        if (error != nullptr)
            error->clear();
        return true;
    }
    return Fail(error, Format("Can't remove %s because %s depends on it", GetComponentOrScriptName(component).c_str(), dependants.c_str()));
}

// --- destruction ---

namespace
{
    // Asks the direct parent only. A game object without a transform, or at the root, has no
    // parent to ask and gives false.
    bool IsParentActivating(GameObject& go)
    {
        Transform* t = go.QueryComponentTransform();
        Transform* parent = t != nullptr ? t->GetParent() : nullptr;
        GameObject* parentGO = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
        return parentGO != nullptr && parentGO->IsActivating();
    }

    // Every refusal comes before the first change, so a refused component is left as it was. The
    // force flag skips only the check for dependants; the tests for timing and for transforms
    // still hold.
    void DestroyComponentHighLevel(Korvi::Component& component, bool force)
    {
        // Catches a script that destroys itself again from a callback of its own destruction. It
        // comes before everything else so that the teardown does not start a second time.
        if (s_ScriptSupport != nullptr && component.GetClassID() == kScriptComponentClassID && s_ScriptSupport->isBeingDestroyed(component))
        {
            ErrorStringObject(kDestroyedTwice, &component);
            return;
        }
        GameObject* go = component.GetGameObjectPtr();
        // Without a game object there is nothing to deactivate and no list to leave, so the
        // component is told and deleted directly.
        if (go == nullptr)
        {
            component.WillDestroyComponent();
            DestroySingleObject(&component);
            return;
        }
        if (GetDisableImmediateDestruction())
        {
            ErrorStringObject("Destroying components immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must use Destroy instead.", &component);
            return;
        }
        if (go->IsDestroying())
        {
            ErrorStringObject(kDestroyedTwice, go);
            return;
        }
        if (go->IsActivating())
        {
            ErrorStringObject("Cannot destroy Component while GameObject is being activated or deactivated.", go);
            return;
        }
        std::string error;
        if (!force && !CanRemoveComponent(component, &error))
        {
            ErrorStringObject(error.c_str(), &component);
            return;
        }
        // Needed in addition to the removal check because force skips that one. It also covers
        // RectTransform.
        const ClassIDType classID = component.GetClassID();
        if (classID == kTransformClassID || classID == kRectTransformClassID)
        {
            const char* name = ClassName(classID);
            const std::string text = Format("Can't destroy %s component of '%s'. If you want to destroy the game object, please call 'Destroy' on the game object instead. Destroying the %s component is not allowed.",
                                            name, go->GetName(), name);
            ErrorStringObject(text.c_str(), &component);
            return;
        }
        const int instanceID = component.GetInstanceID();
        // Deactivation runs script callbacks that may destroy this component, hence the lookup by
        // ID before it is touched again. On an inactive game object this step is left out.
        if (go->IsActive())
        {
            component.Deactivate(kDeactivateForComponentDestroy);
            if (!StillExists(instanceID))
                return;
        }
        component.WillDestroyComponent();
        if (!StillExists(instanceID))
            return;
        // Searched only now because the callbacks above may have added or removed components, and
        // an index taken earlier could point to another one.
        const int index = go->GetComponentIndex(&component);
        if (index < 0)
        {
            ErrorStringObject("Component Removing internal failure", &component);
            return;
        }
        // Taken out of the list before it is deleted, so the game object does not keep a pointer
        // to a deleted component.
        go->RemoveComponentAtIndex(index);
        DestroySingleObject(&component);
    }

    void DestroyGameObjectHighLevel(GameObject& go)
    {
        if (GetDisableImmediateDestruction())
        {
            ErrorStringObject("Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must use Destroy instead.", &go);
            return;
        }
        if (go.IsDestroying())
        {
            ErrorStringObject(kDestroyedTwice, &go);
            return;
        }
        // The direct parent is asked as well, since this call may come from a callback raised
        // while the parent is switching its children on or off.
        if (go.IsActivating() || IsParentActivating(go))
        {
            ErrorStringObject(kGameObjectActivating, &go);
            return;
        }
        DestroyGameObjectHierarchy(go);
    }

    // Either a batch of the deletion thread or, before it runs, deletion at once.
    class HierarchyDeleter
    {
    public:
        // The way of deleting is chosen once, here, so all objects of a hierarchy go the same way
        // even if the deletion thread starts meanwhile. The count from NotifyHierarchy is used to
        // create the batch.
        explicit HierarchyDeleter(unsigned count) : m_Batched(IsBatchDeleteRunning())
        {
            if (m_Batched)
                CreateBatchDelete(m_Batch, count);
        }
        void Add(Object* object)
        {
            if (m_Batched)
                AddToBatchDelete(m_Batch, object);
            else
                DestroySingleObject(object);
        }
        // Must follow the last Add: in batch mode this hands the collected objects over, and the
        // class does not do it on destruction. In immediate mode the objects are already gone and
        // nothing is left to do.
        void Commit()
        {
            if (m_Batched)
                CommitBatchDelete(m_Batch);
        }

    private:
        bool m_Batched;
        BatchDelete m_Batch;
    };

    // Depth first: the objects that are to go are told, the count grows by
    // each game object with its components.
    void NotifyHierarchy(GameObject& go, unsigned& count)
    {
        // Ends this branch only. The object and its children add nothing to the count, and
        // CollectHierarchy makes the same test, so both walks leave the branch out.
        if (go.IsActivating())
        {
            ErrorStringObject(kGameObjectActivating, &go);
            return;
        }
        GameObject::InvokeDestroyedCallback(&go);
        go.WillDestroyGameObject();
        // Read after the callbacks, which may have changed the components. A game object with 3
        // components and one child with 2 gives 4 + 3 = 7.
        count += static_cast<unsigned>(go.GetComponentCount()) + 1;
        if (Transform* t = go.QueryComponentTransform())
            for (int i = 0; i < t->GetChildrenCount(); i++)
                if (Transform* child = t->GetChildrenInternal()[i])
                    if (GameObject* childGO = child->GetGameObjectPtr())
                        NotifyHierarchy(*childGO, count);
    }

    // Children first (post-order), then the components, then the game object.
    void CollectHierarchy(GameObject& go, HierarchyDeleter& deleter)
    {
        if (go.IsActivating())
        {
            ErrorStringObject(kGameObjectActivating, &go);
            return;
        }
        // In immediate mode each child is deleted during this loop, so it walks a copy of the
        // child list.
        if (Transform* t = go.QueryComponentTransform())
            for (GameObject* child : ChildGameObjects(*t))
                CollectHierarchy(*child, deleter);
        for (int i = 0; i < go.GetComponentCount(); i++)
            deleter.Add(go.GetComponentPtrAtIndex(i));
        // The game object goes last because its component list is read right up to this point.
        deleter.Add(&go);
    }

    // The game object is marked as being destroyed, which SetParent refuses:
    // the subtree leaves its father's list and storage directly.
    void DetachFromParent(Transform* t)
    {
        // A root object or one without a transform has no link to undo.
        if (t == nullptr || t->GetParent() == nullptr)
            return;
        // Both sides of the link are undone, first the father's list with the subtree's storage
        // and then the child's own pointer.
        t->RemoveFromParent(Transform::kDisconnectSubtreeStorage);
        t->SetParentInternal(nullptr);
    }
}

// Picks the rules by kind of object: components and game objects have their own checks, asset
// bundles are refused, and other objects are deleted directly. Null is ignored, and force has an
// effect for components only.
void DestroyObjectHighLevel(Object* object, bool force)
{
    if (object == nullptr)
        return;
    PROFILER_AUTO(kDestroyMarker, object);
    if (Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(object))
    {
        DestroyComponentHighLevel(*component, force);
        return;
    }
    if (GameObject* go = dynamic_pptr_cast<GameObject*>(object))
    {
        DestroyGameObjectHighLevel(*go);
        return;
    }
    if (Object::IsDerivedFromClassID(object->GetClassID(), kAssetBundleClassID))
    {
        ErrorStringObject("Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an AssetBundle.", object);
        return;
    }
    DestroySingleObject(object);
}

void DestroyGameObjectHierarchy(GameObject& gameObject)
{
    // Deactivation comes first, while the hierarchy is still whole, so that callbacks see parents,
    // children and components in place. Next all objects are told, then the subtree is detached,
    // and only then does deletion begin.
    gameObject.Deactivate(kDeactivateForGameObjectDestroy);
    unsigned count = 0;
    NotifyHierarchy(gameObject, count);
    DetachFromParent(gameObject.QueryComponentTransform());
    // The game object always counts itself, so zero means NotifyHierarchy turned back at the root,
    // and no object is deleted.
    if (count == 0)
        return;
    HierarchyDeleter deleter(count);
    CollectHierarchy(gameObject, deleter);
    deleter.Commit();
}

// Takes down each child's hierarchy with a deleter of its own. The given transform and its game
// object are not deleted here; that is left to the caller.
void DestroyTransformComponentAndChildHierarchy(Transform& transform)
{
    // Each pass detaches a child from this transform, so the loop needs the copied list to reach
    // them all.
    for (GameObject* go : ChildGameObjects(transform))
    {
        go->Deactivate(kDeactivateForGameObjectDestroy);
        unsigned count = 0;
        NotifyHierarchy(*go, count);
        DetachFromParent(go->QueryComponentTransform());
        if (count == 0)
            continue;
        HierarchyDeleter deleter(count);
        CollectHierarchy(*go, deleter);
        deleter.Commit();
    }
}

namespace
{
    // Plain deletion: no deactivation, no callbacks and no detaching from a parent. The caller
    // must hold the object creation lock.
    void UnloadComponentsAndGameObjectLocked(GameObject& go)
    {
        for (int i = 0; i < go.GetComponentCount(); i++)
            delete_object_internal(go.GetComponentPtrAtIndex(i));
        delete_object_internal(&go);
    }

    // Recurses with the lock held by the outermost caller, which is why it uses the locked helper
    // and not the public function that would take the lock again.
    void UnloadHierarchyLocked(GameObject& go)
    {
        if (Transform* t = go.QueryComponentTransform())
            for (GameObject* child : ChildGameObjects(*t))
                UnloadHierarchyLocked(*child);
        UnloadComponentsAndGameObjectLocked(go);
    }
}

void UnloadGameObjectAndComponents(GameObject& gameObject)
{
    LockObjectCreation();
    UnloadComponentsAndGameObjectLocked(gameObject);
    UnlockObjectCreation();
}

// The lock is held for the whole hierarchy, so no object can be created between two of its
// deletions. Unlike DestroyGameObjectHierarchy this tells nobody.
void UnloadGameObjectHierarchy(GameObject& gameObject)
{
    LockObjectCreation();
    UnloadHierarchyLocked(gameObject);
    UnlockObjectCreation();
}

// --- messages and queries ---

void SendMessageToEveryone(const MessageIdentifier& message, MessageData data)
{
    // The observer is called first and once per message, even when no active game object exists to
    // receive it.
    if (s_SendMessageObserver != nullptr)
        s_SendMessageObserver(message, data);
    dynamic_array<int> ids(kMemTempAlloc);
    // IDs are collected instead of pointers because a receiver may destroy other game objects.
    // Those are found missing at their turn and skipped, and game objects created during the loop
    // do not get the message.
    Object::FindInstanceIDsOfType(GameObject::GetClassIDStatic(), ids);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        GameObject* go = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(ids[i]));
        if (go != nullptr && go->IsActive())
            go->SendMessageAny(message, data);
    }
}

void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer)
{
    s_SendMessageObserver = observer;
}

// Returns the first match in the order of the manager's tagged list. Null stands both for no match
// and for no manager.
GameObject* FindGameObjectWithTag(uint16_t tag)
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr)
        return nullptr;
    for (GameObjectManager::GameObjectList::iterator i = manager->m_TaggedNodes.begin(); i != manager->m_TaggedNodes.end(); ++i)
        if ((**i).GetTag() == tag)
            return &**i;
    return nullptr;
}

// Matches are appended and out is not cleared, so a caller that reuses a vector has to empty it
// first.
void FindGameObjectsWithTag(uint16_t tag, std::vector<GameObject*>& out)
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr)
        return;
    for (GameObjectManager::GameObjectList::iterator i = manager->m_TaggedNodes.begin(); i != manager->m_TaggedNodes.end(); ++i)
        if ((**i).GetTag() == tag)
            out.push_back(&**i);
}

Korvi::Component* FindMainCamera()
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr)
        return nullptr;
    for (GameObjectManager::GameObjectList::iterator i = manager->m_TaggedNodes.begin(); i != manager->m_TaggedNodes.end(); ++i)
    {
        GameObject& go = **i;
        // A match needs the main camera tag and an enabled camera on the same object. When the
        // first tagged object has its camera disabled, the search goes on to the next one.
        if (go.GetTag() != TagManager::kMainCamera)
            continue;
        Behaviour* camera = dynamic_pptr_cast<Behaviour*>(go.QueryComponentExactTypeImplementation(kCameraClassID));
        if (camera != nullptr && camera->GetEnabled())
            return camera;
    }
    return nullptr;
}

// Null for other kinds of object, for a component that is not attached and for a game object
// without a transform.
Transform* GetTransformFromComponentOrGameObject(Object* object)
{
    if (GameObject* go = dynamic_pptr_cast<GameObject*>(object))
        return go->QueryComponentTransform();
    if (Korvi::Component* c = dynamic_pptr_cast<Korvi::Component*>(object))
        return c->GetGameObjectPtr() != nullptr ? c->GetGameObject().QueryComponentTransform() : nullptr;
    return nullptr;
}

// For script components the class ID is the same for all, so the script class decides, and a class
// derived from the wanted one matches too. A null script matches none. The script argument is
// ignored for other classes.
Korvi::Component* GetComponentWithScript(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr script)
{
    if (classID != kScriptComponentClassID)
        return gameObject.QueryComponentImplementation(classID);
    for (int i = 0; i < gameObject.GetComponentCount(); i++)
    {
        Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component != nullptr && component->GetClassID() == kScriptComponentClassID && IsSubclassOf(ScriptClassOfComponent(*component), script))
            return component;
    }
    return nullptr;
}

namespace
{
    GameObject* ParentGameObject(GameObject& go)
    {
        Transform* t = go.QueryComponentTransform();
        Transform* parent = t != nullptr ? t->GetParent() : nullptr;
        return parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    }

    // Starts with the game object itself, so its own component wins over that of a parent, and
    // nearer parents win over farther ones. The template flag decides at compile time whether
    // derived classes count.
    template<bool kExact>
    Korvi::Component* FindAncestor(GameObject& gameObject, ClassIDType classID)
    {
        for (GameObject* go = &gameObject; go != nullptr; go = ParentGameObject(*go))
        {
            Korvi::Component* found = kExact ? go->QueryComponentExactTypeImplementation(classID) : go->QueryComponentImplementation(classID);
            if (found != nullptr)
                return found;
        }
        return nullptr;
    }

    // Collects depth first, an object's own components before those of its children, and appends
    // to out.
    template<bool kExact>
    void CollectInChildren(GameObject& go, bool testActivity, ClassIDType classID, std::vector<Korvi::Component*>& out)
    {
        // The activity test skips only this object's components. The walk still goes down to the
        // children, each of which is tested for itself.
        if (!testActivity || go.IsActive())
            for (int i = 0; i < go.GetComponentCount(); i++)
            {
                Korvi::Component* component = go.GetComponentPtrAtIndex(i);
                if (component == nullptr)
                    continue;
                const bool matches = kExact ? component->GetClassID() == classID : Object::IsDerivedFromClassID(component->GetClassID(), classID);
                if (matches)
                    out.push_back(component);
            }
        if (Transform* t = go.QueryComponentTransform())
            for (GameObject* child : ChildGameObjects(*t))
                CollectInChildren<kExact>(*child, testActivity, classID, out);
    }
}

Korvi::Component* FindAncestorComponentImpl(GameObject& gameObject, ClassIDType classID)
{
    return FindAncestor<false>(gameObject, classID);
}

Korvi::Component* FindAncestorComponentExactTypeImpl(GameObject& gameObject, ClassIDType classID)
{
    return FindAncestor<true>(gameObject, classID);
}

void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, ClassIDType classID, std::vector<Korvi::Component*>& out)
{
    // The flag is turned round: including inactive objects means not testing activity.
    CollectInChildren<false>(gameObject, !includeInactive, classID, out);
}

void GetComponentsInChildrenImpl(GameObject& gameObject, ClassIDType classID, std::vector<Korvi::Component*>& out)
{
    CollectInChildren<false>(gameObject, false, classID, out);
}

void GetComponentsInChildrenExactTypeImpl(GameObject& gameObject, ClassIDType classID, std::vector<Korvi::Component*>& out)
{
    CollectInChildren<true>(gameObject, false, classID, out);
}

// The lines after each Raise call rely on it not returning. A missing tag manager is treated like
// an undefined tag, and -1 is sorted out before the cast, where it would become a huge unsigned
// value.
uint32_t ExtractTagThrowing(const char* tagName)
{
    if (tagName == nullptr)
        Scripting::RaiseNullException("Tag: tag name is null.");
    TagManager* tags = GetTagManagerPtr();
    const int tag = tags != nullptr ? tags->StringToTag(tagName) : -1;
    if (tag == -1)
        Scripting::RaiseMonoException("Tag: %s is not defined.", tagName);
    return static_cast<uint32_t>(tag);
}

// Wakes the object with the default mode, not with the create-from-code mode that
// AddComponentUnchecked uses for new components.
void SmartResetObject(Object& object)
{
    object.Reset();
    object.SmartReset();
    object.AwakeFromLoad(kDefaultAwakeFromLoad);
}

std::string KorviObjectToString(Object* object)
{
    if (object == nullptr)
        return "null";
    Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(object);
    if (ScriptingClassPtr klass = component != nullptr ? ScriptClassOfComponent(*component) : nullptr)
    {
        const char* nameSpace = scripting_class_get_namespace(klass);
        // The namespace and its dot are written only if there is one: a script Mover on "Player"
        // gives "Player (Game.Mover)" with namespace Game and "Player (Mover)" without. Engine
        // objects take the last line, as in "Player (KorviEngine.Camera)".
        const std::string fullName = nameSpace != nullptr && nameSpace[0] != 0 ? std::string(nameSpace) + "." + scripting_class_get_name(klass)
                                                                                 : std::string(scripting_class_get_name(klass));
        return Format("%s (%s)", object->GetName(), fullName.c_str());
    }
    return Format("%s (KorviEngine.%s)", object->GetName(), ClassName(object->GetClassID()));
}

// Accepts a game object or a component on one; anything else, including an unattached component,
// gives an empty path. Parents are put in front one by one, so Hand below Arm below Root goes from
// "Hand" to "Arm/Hand" to "Root/Arm/Hand".
std::string GetSceneHierarchyPath(Object* object)
{
    GameObject* go = dynamic_pptr_cast<GameObject*>(object);
    if (go == nullptr)
        if (Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(object))
            go = component->GetGameObjectPtr();
    if (go == nullptr)
        return std::string();
    std::string path = go->GetName();
    for (GameObject* parent = ParentGameObject(*go); parent != nullptr; parent = ParentGameObject(*parent))
        path = std::string(parent->GetName()) + "/" + path;
    return path;
}

std::string GetSceneHierarchyPathDescriptive(Object* object)
{
    const std::string path = GetSceneHierarchyPath(object);
    // An empty path is returned as it is, without the label, so a message can append the result
    // even for objects outside a hierarchy.
    return path.empty() ? path : "Scene hierarchy path \"" + path + "\"";
}

void GiveDebuggerChanceToAttachIfRequired()
{
    static bool s_Found = false;
    if (!s_Found)
        s_Found = getenv("KORVI_GIVE_CHANCE_TO_ATTACH_DEBUGGER") != nullptr;
}
