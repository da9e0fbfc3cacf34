/*
 * Ties native class IDs to managed wrapper classes in both directions, fills the record of
 * core-library classes, and shares reference-counted script caches keyed on managed class. The
 * common record has to be filled before the class tables are rebuilt, because the rebuild takes
 * the integer, boolean and float classes from it. The script caches are independent of those
 * tables and have their own mutex; the tables themselves are read and written without a lock. The
 * free functions near the end resolve types and methods by name, and both the record and the
 * module tables' registration build on them or on the callback arrays here.
 */
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

const char* const kEngineAssemblyName = "KorviEngine.dll";
const char* const kEngineNameSpace = "KorviEngine";
const char* const kEngineAudioNameSpace = "KorviEngine.Audio";
const char* const kEngineDirectorNameSpace = "KorviEngine.Experimental.Director";
const char* const kEngineVRNameSpace = "KorviEngine.VR";
const char* const kCorLibAssemblyName = "mscorlib.dll";

namespace
{
    const int kMonoManagerClassID = 116;
    CallbackArray s_ModuleFillCallbacks;
    CallbackArray s_ModuleClearCallbacks;

    // Searched in this order, and the first acceptable match wins, so a name present in two of
    // these namespaces resolves to the earlier one.
    const char* const kWrapperNameSpaces[] = {kEngineNameSpace, kEngineAudioNameSpace, kEngineDirectorNameSpace, kEngineVRNameSpace};

    // With engineObject given, a class that merely shares the name but does not derive from it is
    // passed over and the search goes on in the next namespace. A null engineObject turns that
    // filter off, which the collision classes rely on.
    ScriptingClassPtr FindEngineClassByName(const char* name, ScriptingClassPtr engineObject)
    {
        for (const char* nameSpace : kWrapperNameSpaces)
        {
            ScriptingClassPtr klass = scripting_class_from_fullname(kEngineAssemblyName, nameSpace, name);
            if (klass == nullptr)
                continue;
            if (engineObject == nullptr || scripting_class_is_subclass_of(klass, engineObject))
                return klass;
        }
        return nullptr;
    }
}

ScriptingManager::ScriptingManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // Until the record is filled every class in it reads as null, which the rebuild tolerates by
    // skipping null classes.
    memset(&m_CommonScriptingClasses, 0, sizeof(m_CommonScriptingClasses));
}

ScriptingManager::~ScriptingManager()
{
    // Gives up only the registry's own reference. A cache that somebody else still retains
    // survives the manager, and its last holder has to delete it.
    for (auto& entry : m_ScriptCaches)
        if (--entry.second->m_RefCount == 0)
            delete entry.second;
    m_ScriptCaches.clear();
}

ScriptingManager* GetScriptingManagerPtr()
{
    // Only MonoManager derives from this class; the slot expects it.
    Object* manager = GetManagerPtrFromContext(ManagerContext::kMonoManager);
    // The class ID is checked before the downcast, so an empty slot or an object of another type
    // gives null instead of a wrongly typed pointer.
    return manager != nullptr && manager->IsDerivedFrom(kMonoManagerClassID) ? static_cast<ScriptingManager*>(manager) : nullptr;
}
// Dereferences without a check; callers need the manager to be in its slot already.
ScriptingManager& GetScriptingManager() { return *GetScriptingManagerPtr(); }

int ScriptingManager::ClassIDForScriptingClass(ScriptingClassPtr klass) const
{
    // The binary search needs m_ClassToClassID sorted by class pointer, which holds once a rebuild
    // has finished.
    auto found = std::lower_bound(m_ClassToClassID.begin(), m_ClassToClassID.end(), klass,
                                  [](const std::pair<ScriptingClassPtr, int>& entry, ScriptingClassPtr key) { return entry.first < key; });
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}

ScriptingObjectPtr ScriptingManager::CreateInstance(ScriptingClassPtr klass)
{
    return klass != nullptr ? scripting_object_new(klass) : nullptr;
}

// Appends without sorting, so the entry can be looked up reliably only after the sort at the end
// of the rebuild. It touches the managed-to-native direction alone: the direct index gets no slot
// for these IDs.
void ScriptingManager::AddOutOfHierarchyClassIDToScriptingClass(int classID, ScriptingClassPtr klass)
{
    if (klass != nullptr)
        m_ClassToClassID.push_back(std::make_pair(klass, classID));
}

// Builds both directions from scratch. In the direct index, an ID without a wrapper of its own
// borrows that of its nearest ancestor; the reverse list takes only true pairs. If ID 8 has no
// wrapper and its base 2 has one, index 8 and index 2 both give that wrapper, while the wrapper
// maps back to 2 alone.
void ScriptingManager::RebuildClassIDToScriptingClass()
{
    dynamic_array<ClassIDType> classIDs(kMemTempAlloc);
    Object::FindAllDerivedClasses(0, classIDs, false);
    int largest = 0;
    for (ClassIDType id : classIDs)
        largest = std::max<int>(largest, id);
    // Sized by the largest ID, not by the number of classes: with IDs 1, 4 and 9 the table has 10
    // entries, and the gaps stay null.
    m_ClassIDToClass.assign(static_cast<size_t>(largest) + 1, nullptr);
    m_ClassToClassID.clear();

    ScriptingClassPtr engineObject = scripting_class_from_fullname(kEngineAssemblyName, kEngineNameSpace, "Object");
    for (ClassIDType id : classIDs)
    {
        ScriptingClassPtr found = nullptr;
        bool own = true;
        // Climbs from the class towards the root until a wrapper turns up. ID 0 is still looked up
        // itself before the walk ends; if nothing was found by then, the entry stays null.
        for (int current = id;; current = Object::GetSuperClassID(current))
        {
            const char* name = Object::ClassIDToString(current);
            if (name != nullptr && engineObject != nullptr)
                found = FindEngineClassByName(name, engineObject);
            if (found != nullptr || current == 0 || current < 0)
                break;
            // From here on any match belongs to an ancestor, so it must not be recorded as this
            // ID's own class.
            own = false;
        }
        m_ClassIDToClass[static_cast<size_t>(id)] = found;
        if (found != nullptr && own)
        {
            m_ClassToClassID.push_back(std::make_pair(found, static_cast<int>(id)));
            scripting_class_set_korviclassinformation(found, id, Object::IsClassIDSealed(id));
        }
    }

    // These go in before the sort below, and after the hierarchy's entries, so a hierarchy entry
    // wins if the same class was added twice.
    AddOutOfHierarchyClassIDToScriptingClass(kClassIDInt32, m_CommonScriptingClasses.int32);
    AddOutOfHierarchyClassIDToScriptingClass(kClassIDBoolean, m_CommonScriptingClasses.systemBoolean);
    AddOutOfHierarchyClassIDToScriptingClass(kClassIDSingle, m_CommonScriptingClasses.systemSingle);
    AddOutOfHierarchyClassIDToScriptingClass(kClassIDCollision, FindEngineClassByName("Collision", nullptr));
    AddOutOfHierarchyClassIDToScriptingClass(kClassIDCollision2D, FindEngineClassByName("Collision2D", nullptr));

    // The stable sort keeps entries of one class in the order they were added, and unique then
    // keeps the first of them. This leaves one class ID per managed class.
    std::stable_sort(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                     [](const std::pair<ScriptingClassPtr, int>& a, const std::pair<ScriptingClassPtr, int>& b) { return a.first < b.first; });
    m_ClassToClassID.erase(std::unique(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                                       [](const std::pair<ScriptingClassPtr, int>& a, const std::pair<ScriptingClassPtr, int>& b) { return a.first == b.first; }),
                           m_ClassToClassID.end());
}

// The kind and object matter only when a cache has to be built; a registered cache is returned
// whatever they are. A new cache leaves here with two references, the registry's and the caller's.
MonoScriptCache* ScriptingManager::FindOrCreateAndRetainScriptCache(ScriptingClassPtr klass, int kind, Object* object,
                                                                  MonoScriptCache* (*build)(ScriptingClassPtr, int, Object*))
{
    // Held across the build as well, so two threads asking for the same class cannot each build
    // and register a cache. The build function must return a cache, as the result is used
    // unchecked.
    Mutex::AutoLock lock(m_ScriptCachesMutex);
    auto found = m_ScriptCaches.find(klass);
    MonoScriptCache* cache = found != m_ScriptCaches.end() ? found->second : nullptr;
    if (cache == nullptr)
    {
        // The new cache's first reference is the registry's.
        cache = build(klass, kind, object);
        m_ScriptCaches[klass] = cache;
    }
    cache->m_RefCount++;
    return cache;
}

MonoScriptCache* ScriptingManager::FindAndRetainScriptCache(ScriptingClassPtr klass)
{
    Mutex::AutoLock lock(m_ScriptCachesMutex);
    auto found = m_ScriptCaches.find(klass);
    if (found == m_ScriptCaches.end())
        return nullptr;
    found->second->m_RefCount++;
    return found->second;
}

void ScriptingManager::NotifyScriptCacheRelease(MonoScriptCache* cache)
{
    MonoScriptCache* last = nullptr;
    {
        Mutex::AutoLock lock(m_ScriptCachesMutex);
        auto found = m_ScriptCaches.find(cache->klass);
        // Does nothing for a cache that is not the registered one of its class, or that others
        // still retain. A count of 1 means only the registry's reference is left, and since both
        // retaining methods take this lock, neither can hand the cache out between this test and
        // the erase.
        if (found == m_ScriptCaches.end() || found->second != cache || cache->m_RefCount.load() != 1)
            return;
        m_ScriptCaches.erase(found);
        // Carried out of the locked block so that the deletion runs without holding the registry's
        // mutex.
        last = cache;
    }
    // Nobody else holds it and the registry no longer hands it out.
    if (--last->m_RefCount == 0)
        delete last;
}

size_t ScriptingManager::GetScriptCacheCount()
{
    Mutex::AutoLock lock(m_ScriptCachesMutex);
    return m_ScriptCaches.size();
}

// A class that cannot be found is logged and left null, and the fill carries on with the rest.
void ScriptingManager::FillCommonScriptingClasses(CommonScriptingClasses& record)
{
    // Module tables first, so they belong to the assemblies just loaded; the
    // first fill of the core table happens at the question below, which also
    // registers it for every later load.
    s_ModuleFillCallbacks.Invoke();
    ScriptingClassPtr engineObject = GetCoreScriptingClasses().object;
    record.engineImage = engineObject != nullptr ? scripting_class_get_image(engineObject) : nullptr;
    record.iEnumerator = RequireType("System.Collections", "IEnumerator");
    record.systemObject = RequireType("System", "Object");
    record.systemString = RequireType("System", "String");
    record.int32 = RequireType("System", "Int32");
    record.systemSingle = RequireType("System", "Single");
    record.systemDouble = RequireType("System", "Double");
    record.systemByte = RequireType("System", "Byte");
    record.systemChar = RequireType("System", "Char");
    record.intPointer = RequireType("System", "IntPtr");
    record.uInt16 = RequireType("System", "UInt16");
    record.uInt32 = RequireType("System", "UInt32");
    record.int16 = RequireType("System", "Int16");
    record.int64 = RequireType("System", "Int64");
    record.systemBoolean = RequireType("System", "Boolean");
    record.multicastDelegate = RequireType("System", "MulticastDelegate");
    record.hashtable = RequireType("System.Collections", "Hashtable");
    record.arrayList = RequireType("System.Collections", "ArrayList");
    record.iList = RequireType("System.Collections", "IList");
    record.iDictionary = RequireType("System.Collections", "IDictionary");
    record.dateTime = RequireType("System", "DateTime");
    record.iEnumeratorMoveNext = RequireMethod(kCorLibAssemblyName, "System.Collections", "IEnumerator", "MoveNext");
    record.iEnumeratorGetCurrent = RequireMethod(kCorLibAssemblyName, "System.Collections", "IEnumerator", "get_Current");
    record.iDisposableDispose = RequireMethod(kCorLibAssemblyName, "System", "IDisposable", "Dispose");
    record.systemEnum = mono_get_enum_class();
    // Derived from systemSingle, so it has to come after that entry is set.
    record.singleArray = record.systemSingle != nullptr ? scripting_array_class_get(record.systemSingle, 1) : nullptr;
}

void ScriptingManager::ClearCommonScriptingClasses(CommonScriptingClasses& record)
{
    s_ModuleClearCallbacks.Invoke();
    memset(&record, 0, sizeof(record));
}

// Only registers the pair. The fill callback runs at the next fill of the common record, and the
// clear callback at its next clearing.
void SetupModuleScriptingClasses(ModuleScriptingClassesCallback fill, ModuleScriptingClassesCallback clear)
{
    s_ModuleFillCallbacks.Register(fill);
    s_ModuleClearCallbacks.Register(clear);
}

int GetModuleScriptingClassesCallbackCount()
{
    return s_ModuleFillCallbacks.GetNumRegistered();
}

bool IsModuleScriptingClassesFillRegistered(ModuleScriptingClassesCallback fill)
{
    return s_ModuleFillCallbacks.IsRegistered(fill);
}

// Overwrites each slash with a terminator and returns pointers into the caller's buffer, which
// must be writable and outlive the parts. "A/B" gives "A", "B", then null; a trailing slash adds
// no empty part, but "A//B" gives an empty one in the middle.
const char* NestedTypeNameTokenizer::Next()
{
    if (m_Current == nullptr || *m_Current == '\0')
        return nullptr;
    char* part = m_Current;
    char* slash = strchr(m_Current, '/');
    if (slash != nullptr)
    {
        *slash = '\0';
        m_Current = slash + 1;
    }
    else
        m_Current = nullptr;
    return part;
}

ScriptingClassPtr OptionalType(const char* assemblyName, const char* nameSpace, const char* name)
{
    if (strchr(name, '/') == nullptr)
        return scripting_class_from_fullname(assemblyName, nameSpace, name);
    // The tokenizer writes into its buffer, so it works on a copy of the name.
    std::string buffer(name);
    NestedTypeNameTokenizer parts(&buffer[0]);
    ScriptingClassPtr current = scripting_class_from_fullname(assemblyName, nameSpace, parts.Next());
    // Goes one nesting level deeper per part. For "Outer/Inner", Outer is looked up by full name
    // and Inner among its nested types; a part without a match makes current null, which ends the
    // loop and is the result.
    while (current != nullptr)
    {
        const char* part = parts.Next();
        if (part == nullptr)
            break;
        std::vector<ScriptingClassPtr> nested;
        scripting_class_get_nested_types(current, nested);
        ScriptingClassPtr match = nullptr;
        for (ScriptingClassPtr candidate : nested)
        {
            if (strcmp(scripting_class_get_name(candidate), part) == 0)
            {
                match = candidate;
                break;
            }
        }
        current = match;
    }
    return current;
}

// The error is only logged; callers still receive null and have to cope with it.
ScriptingClassPtr RequireType(const char* assemblyName, const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = OptionalType(assemblyName, nameSpace, name);
    if (klass == nullptr)
        ErrorStringMsg("Unable to find type [%s]%s.%s", assemblyName, nameSpace, name);
    return klass;
}

ScriptingClassPtr RequireType(const char* nameSpace, const char* name)
{
    return RequireType(kCorLibAssemblyName, nameSpace, name);
}

ScriptingMethodMono OptionalMethod(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName)
{
    ScriptingClassPtr klass = OptionalType(assemblyName, nameSpace, className);
    if (klass == nullptr)
        return ScriptingMethodMono::Null;
    return Scripting::GetMethod(klass, methodName);
}

// A missing class and a missing method end in the same error, since the lookup returns a null
// method for both.
ScriptingMethodMono RequireMethod(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName)
{
    ScriptingMethodMono method = OptionalMethod(assemblyName, nameSpace, className, methodName);
    if (method.IsNull())
        ErrorStringMsg("Unable to find method %s in [%s]%s.%s", methodName, assemblyName, nameSpace, className);
    return method;
}

// The visitor must not add or remove caches: erasing the entry being visited would invalidate the
// iterator. It gets no reference of its own, so it must retain a cache it wants to keep beyond the
// call.
void ScriptingManager::ForEachScriptCache(void (*visit)(MonoScriptCache* cache))
{
    Mutex::AutoLock lock(m_ScriptCachesMutex);
    for (std::map<ScriptingClassPtr, MonoScriptCache*>::iterator i = m_ScriptCaches.begin(); i != m_ScriptCaches.end(); ++i)
        visit(i->second);
}
