#pragma once
// The manager that ties native classes to managed classes: class ID →
// wrapper class (a direct index), managed class → class ID (a sorted
// vector), and the record of core-library classes the engine uses by handle.
// The tables are rebuilt on the main thread after each assembly load, while
// no script code runs; lookups may then come from any attached thread.
//
// It is the base of MonoManager, the global game manager of manager-context
// slot 5; GetScriptingManagerPtr finds the manager in that slot. It has no
// class ID of its own: the registry knows only MonoManager.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

class MonoScriptCache;
class Object;

extern const char* const kEngineAssemblyName;
extern const char* const kEngineNameSpace;
extern const char* const kEngineAudioNameSpace;
extern const char* const kEngineDirectorNameSpace;
extern const char* const kEngineVRNameSpace;
extern const char* const kCorLibAssemblyName;

// Class IDs of managed classes without a native class of their own.
enum OutOfHierarchyClassID
{
    kClassIDInt32 = 100000,
    kClassIDBoolean = 100001,
    kClassIDSingle = 100002,
    kClassIDCollision = 100004,
    kClassIDCollision2D = 100007
};

// Core-library classes and methods; all zero when cleared.
struct CommonScriptingClasses
{
    ScriptingImagePtr engineImage;
    ScriptingClassPtr systemEnum;
    ScriptingClassPtr iEnumerator;
    ScriptingClassPtr systemObject;
    ScriptingClassPtr intPointer;
    ScriptingClassPtr uInt16;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr int16;
    ScriptingClassPtr int64;
    ScriptingClassPtr systemBoolean;
    ScriptingClassPtr multicastDelegate;
    ScriptingClassPtr hashtable;
    ScriptingClassPtr arrayList;
    ScriptingClassPtr dateTime;
    ScriptingClassPtr iDictionary;
    ScriptingClassPtr iList;
    ScriptingClassPtr systemByte;
    ScriptingClassPtr systemChar;
    ScriptingClassPtr int32;
    ScriptingClassPtr systemString;
    ScriptingClassPtr systemSingle;
    ScriptingClassPtr singleArray;
    ScriptingClassPtr systemDouble;
    ScriptingMethodMono iEnumeratorMoveNext;
    ScriptingMethodMono iEnumeratorGetCurrent;
    ScriptingMethodMono iDisposableDispose;
};

class ScriptingManager : public GlobalGameManager
{
public:
    ScriptingManager(const MemLabelId& label, ObjectCreationMode mode);
    ~ScriptingManager() override;
    ScriptingManager(const ScriptingManager&) = delete;
    ScriptingManager& operator=(const ScriptingManager&) = delete;

    virtual void RebuildClassIDToScriptingClass();
    virtual bool IsTrustedToken(int) { return false; }

    // The class ID must lie inside the table.
    ScriptingClassPtr ClassIDToScriptingClass(int classID) const { return m_ClassIDToClass[static_cast<size_t>(classID)]; }
    size_t GetClassIDTableSize() const { return m_ClassIDToClass.size(); }
    // -1 when the class maps to no class ID.
    int ClassIDForScriptingClass(ScriptingClassPtr klass) const;
    ScriptingObjectPtr CreateInstance(ScriptingClassPtr klass);
    void AddOutOfHierarchyClassIDToScriptingClass(int classID, ScriptingClassPtr klass);

    CommonScriptingClasses& GetCommonClasses() { return m_CommonScriptingClasses; }

    // The shared script caches, keyed on the class pointer and guarded (the
    // loading thread builds caches while the main thread releases them).
    // The registered cache of the class, or one built by build(klass, kind,
    // object) and registered; retained for the caller either way.
    MonoScriptCache* FindOrCreateAndRetainScriptCache(ScriptingClassPtr klass, int kind, Object* object,
                                                      MonoScriptCache* (*build)(ScriptingClassPtr, int, Object*));
    // The registered cache, retained for the caller; null when none.
    MonoScriptCache* FindAndRetainScriptCache(ScriptingClassPtr klass);
    // Called by a release that left references: drops the registry's own
    // reference when it is the last one.
    void NotifyScriptCacheRelease(MonoScriptCache* cache);
    size_t GetScriptCacheCount();
    // Calls visit for every registered cache, under the registry's lock.
    void ForEachScriptCache(void (*visit)(MonoScriptCache* cache));
    void FillCommonScriptingClasses(CommonScriptingClasses& record);
    void ClearCommonScriptingClasses(CommonScriptingClasses& record);

protected:
    CommonScriptingClasses m_CommonScriptingClasses;
    std::vector<ScriptingClassPtr> m_ClassIDToClass;
    std::vector<std::pair<ScriptingClassPtr, int>> m_ClassToClassID;
    std::map<ScriptingClassPtr, MonoScriptCache*> m_ScriptCaches;
    Mutex m_ScriptCachesMutex;
};

ScriptingManager* GetScriptingManagerPtr();
ScriptingManager& GetScriptingManager();

// Module class tables rebuild with the common record (at most 64 each).
typedef void (*ModuleScriptingClassesCallback)();
void SetupModuleScriptingClasses(ModuleScriptingClassesCallback fill, ModuleScriptingClassesCallback clear);
// How many fill callbacks are registered, and whether this one is.
int GetModuleScriptingClassesCallbackCount();
bool IsModuleScriptingClassesFillRegistered(ModuleScriptingClassesCallback fill);

ScriptingClassPtr OptionalType(const char* assemblyName, const char* nameSpace, const char* name);
ScriptingClassPtr RequireType(const char* assemblyName, const char* nameSpace, const char* name);
ScriptingClassPtr RequireType(const char* nameSpace, const char* name);
ScriptingMethodMono OptionalMethod(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);
ScriptingMethodMono RequireMethod(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);

// Walks "Outer/Inner/Deepest" in place: Next() gives each part, then null.
class NestedTypeNameTokenizer
{
public:
    explicit NestedTypeNameTokenizer(char* buffer) : m_Current(buffer) {}
    const char* Next();

private:
    char* m_Current;
};
