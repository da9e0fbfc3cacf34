#pragma once
// Making and destroying game objects and components from code: what the
// object model, the scene loader and the scripts use to build and tear down
// scene content at run time. Main thread only.
//
// Operations that can refuse take an optional error string: they fill it
// (when given) and return null or false; the caller decides whether to log.
// Destruction logs its refusals itself, with the object as context.
#include <cstdarg>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Misc/ComponentRequirements.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Transform;

// --- script components ---

// What adding and removing script components (class 114) asks of the
// scripting layer. The script component's class installs it when it
// registers; while none is installed no script class can be added and
// script components count as plain components of class 114.
struct ScriptComponentSupport
{
    // The runtime script asset of the class, or of a class name; null when none.
    Object* (*findRuntimeScript)(ScriptingClassPtr klass);
    Object* (*findRuntimeScriptByName)(const char* className);
    ScriptingClassPtr (*getScriptClass)(Object* script);
    // 0 valid, -1 not compiled yet, -3 file and class names differ,
    // -4 abstract, -5 an interface, -6 generic, anything else not a script
    // component class.
    int (*getScriptType)(Object* script);
    bool (*isEditorScript)(Object* script);
    // The managed class of a script component on a game object (null when unbound).
    ScriptingClassPtr (*getComponentClass)(const Korvi::Component& component);
    // Binds a new script component to its script, or without one to the class.
    void (*bindScript)(Korvi::Component& component, Object* script, ScriptingClassPtr klass);
    // True while the script component is being destroyed.
    bool (*isBeingDestroyed)(const Korvi::Component& component);
    // The base type that forbids a second instance of the class on one game
    // object; null when none does.
    ScriptingClassPtr (*getDisallowMultipleBase)(ScriptingClassPtr klass);
    // The types of the class's required-component attributes (nulls kept).
    void (*getRequiredComponentTypes)(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out);
};
void SetScriptComponentSupport(const ScriptComponentSupport* support);
const ScriptComponentSupport* GetScriptComponentSupport();

// --- creation ---

// A new active game object (label BaseObject) named so, with the named
// components added in turn by AddComponent; the list ends with a null
// pointer. A component that cannot be added is logged and skipped.
GameObject& CreateGameObject(const char* name, const char* componentName, ...);
GameObject& CreateGameObjectWithVAList(const char* name, const char* componentName, va_list list);
// The same with the hide flags set first; an object not to be activated is
// only reset and named.
GameObject& CreateGameObjectWithHideFlags(const char* name, bool activate, int hideFlags, const char* componentName, ...);
// Reset, name, awake from code, activate; SetNameAndResetGameObject stops
// before the activation.
void ActivateGameObject(GameObject& gameObject, const char* name);
void SetNameAndResetGameObject(GameObject& gameObject, const char* name);
void AddComponents(GameObject& gameObject, const char* componentName, ...);
void AddComponentsFromVAList(GameObject& gameObject, const char* componentName, va_list list);

// By class name ("KorviEngine." dropped): an engine component class, else a
// runtime script of that name as a script component.
Korvi::Component* AddComponent(GameObject& gameObject, const char* className, std::string* error = nullptr);
// The component with every component it requires that is not there yet,
// requirements first, after the rules of ComponentRequirements.h and the
// script rules; the new component, or null with the first refusal.
Korvi::Component* AddComponent(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass, std::string* error);
// One component created and attached without any rule check but the one
// transform (the only place components are made from code): reset, bound
// (scripts), reset and smart-reset, transform kept unique, the add message
// sent, awoken from code. Null when it cannot be produced or a script
// destroyed it while it was bound.
Korvi::Component* AddComponentUnchecked(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass, std::string* error);
// False when the game object holds a component derived from the class that
// does not allow several, or one that conflicts with the class.
bool CanAddComponent(GameObject& gameObject, ClassIDType classID);
// True when adding the class would add a Transform or RectTransform.
bool WillAddComponentChangeTransform(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass);

// One entry of an add request: class ID and script class (null for engine classes).
struct ComponentToAdd
{
    ClassIDType classID;
    ScriptingClassPtr scriptClass;
};
// The checks of an add request; on success toAdd holds the components to
// create in order (requirements before what needs them). pending holds the
// classes accepted so far. Without an error string no text is built.
bool CollectComponentsToAdd(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr scriptClass,
                            std::vector<ComponentToAdd>& toAdd, std::vector<ComponentToAdd>& pending, std::string* error);

// --- removal ---

// Whether the component may go (replaced by the class, -1 for none): never
// the transform; not while another component or a script requires it,
// unless a second one of its class is present.
bool CanReplaceComponent(Korvi::Component& component, ClassIDType replacementClassID, std::string* error);
inline bool CanRemoveComponent(Korvi::Component& component, std::string* error) { return CanReplaceComponent(component, -1, error); }

// --- destruction ---

// As the script API's immediate destroy: a component is removed from its
// game object and destroyed (unless something depends on it and force is
// not set), a game object with its whole hierarchy, an asset bundle never,
// any other object at once. Null does nothing; refusals are logged.
void DestroyObjectHighLevel(Object* object, bool force = false);
// Deactivates the game object, tells every object of the hierarchy, detaches
// it from its parent and hands the hierarchy to the batch deletion, children
// before their parents, each game object after its components. Before the
// deletion thread runs (tools, object-model tests) the objects are deleted
// at once, in the same order.
void DestroyGameObjectHierarchy(GameObject& gameObject);
// The same for every child of the transform, which stays.
void DestroyTransformComponentAndChildHierarchy(Transform& transform);
// Deletes the components and the game object (the hierarchy variant all
// children first, depth first) directly under the object-creation lock,
// without messages.
void UnloadGameObjectAndComponents(GameObject& gameObject);
void UnloadGameObjectHierarchy(GameObject& gameObject);

// --- messages and queries ---

// Sends the message with its data to every game object that exists and is
// active, in the order of the instance IDs taken when the call starts: game
// objects destroyed or deactivated by an earlier receiver are skipped, those
// made during the call get nothing. An observer (tests, tools) may watch
// what is sent.
void SendMessageToEveryone(const MessageIdentifier& message, MessageData data);
typedef void SendMessageToEveryoneObserver(const MessageIdentifier& message, MessageData& data);
void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer);

GameObject* FindGameObjectWithTag(uint16_t tag);
void FindGameObjectsWithTag(uint16_t tag, std::vector<GameObject*>& out);
// The first main-camera-tagged game object whose own Camera is enabled; null when none.
Korvi::Component* FindMainCamera();
// For scripts (class 114) the first script component whose class is the
// script's class or derives from it; for other classes the component of that class.
Korvi::Component* GetComponentWithScript(GameObject& gameObject, ClassIDType classID, ScriptingClassPtr script);
// From the game object up through its transform parents, the first
// component of the class (derived or exact); null when none.
Korvi::Component* FindAncestorComponentImpl(GameObject& gameObject, ClassIDType classID);
Korvi::Component* FindAncestorComponentExactTypeImpl(GameObject& gameObject, ClassIDType classID);
// The components derived from the class on the game object (when it is
// active or inactive ones are included) and then, depth first in child
// order, on every child.
void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, ClassIDType classID, std::vector<Korvi::Component*>& out);
// The same over the whole hierarchy without the activity test, by derived or exact class.
void GetComponentsInChildrenImpl(GameObject& gameObject, ClassIDType classID, std::vector<Korvi::Component*>& out);
void GetComponentsInChildrenExactTypeImpl(GameObject& gameObject, ClassIDType classID, std::vector<Korvi::Component*>& out);
// The tag of the name for script bindings: a null name raises the script
// null-reference error "Tag: tag name is null.", an unknown one "Tag: <name>
// is not defined.". Only from native calls of script code.
uint32_t ExtractTagThrowing(const char* tagName);

// The transform of a game object, or of a component's game object; else null.
Transform* GetTransformFromComponentOrGameObject(Object* object);
// The script class name with " (Script)" for scripts, else the class name.
std::string GetComponentOrScriptName(const Korvi::Component& component);
// Reset, smart reset and awake (mode 0).
void SmartResetObject(Object& object);
// "null", or "<name> (<full script class>)" for scripts, "<name> (KorviEngine.<class>)" otherwise.
std::string KorviObjectToString(Object* object);
// The names from the root down to the game object of a game object or
// component, joined by "/"; empty for other objects and null.
std::string GetSceneHierarchyPath(Object* object);
// "Scene hierarchy path \"<path>\"" when there is a path, else empty.
std::string GetSceneHierarchyPathDescriptive(Object* object);
// Reads "KORVI_GIVE_CHANCE_TO_ATTACH_DEBUGGER" until it has once been found
// set; this player does nothing else with it.
void GiveDebuggerChanceToAttachIfRequired();
