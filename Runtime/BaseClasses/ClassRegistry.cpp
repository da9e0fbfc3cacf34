/*
 * Keeps the table of engine classes and answers questions about their IDs, names and ancestry.
 * Start-up has two stages: callbacks are first filed by class ID, then InitializeAllClasses runs
 * them, which fills the ID and name maps, and numbers the class tree. Lookups by ID or name work
 * as soon as a class is registered, but derivation checks read the numbered table and answer false
 * until it has been built. The maps point to RTTI records owned elsewhere. Nothing here takes a
 * lock.
 */
#include "Runtime/BaseClasses/ClassRegistry.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/dynamic_bitset.h"

int Object::ms_MaxClassID = 0;

namespace
{
    // Compares the characters. The default order of const char* keys would compare addresses, and
    // a name built at run time would not be found.
    struct CStringLess
    {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };

    typedef std::map<ClassIDType, RTTI*, std::less<ClassIDType>,
                     stl_allocator<std::pair<const ClassIDType, RTTI*>, kMemPermanentId> > ClassIDToRTTIMap;
    typedef std::map<const char*, ClassIDType, CStringLess,
                     stl_allocator<std::pair<const char* const, ClassIDType>, kMemPermanentId> > StringToClassIDMap;

    // One entry per class ID, used as the index. Four null pointers mark an ID nobody has claimed.
    struct ClassCallbacks
    {
        ClassCallbackFunction* registerClass;
        ClassCallbackFunction* initializeClass;
        ClassCallbackFunction* postInitializeClass;
        ClassCallbackFunction* cleanupClass;
    };

    // Made by BaseObjectManager::StaticInitialize as one allocation root.
    struct ClassRegistryState
    {
        // Ordered by ID, which InitializeAllClasses relies on to read the highest ID from the last
        // element.
        ClassIDToRTTIMap idToRTTI;
        // The keys are the name pointers given to RegisterClass, not copies, so those strings must
        // outlive the registry.
        StringToClassIDMap nameToID;
        dynamic_bitset registeredClasses{kMemPermanent};
        // Indexed by class ID; {0x80000000, 0} for unregistered IDs.
        dynamic_array<RTTI::DerivedFromInfo> derivedFrom{kMemBaseObject};
    };

    ClassRegistryState* s_Registry = nullptr;
    // Kept apart from the registry and made on first use, so callbacks can be filed before the
    // registry exists.
    dynamic_array<ClassCallbacks>* s_ClassCallbacks = nullptr;

    RegisterRuntimeInitializeAndCleanup s_BaseObjectManagerRegistration(BaseObjectManager::StaticInitialize, BaseObjectManager::StaticDestroy, 0);

    // For code that writes: makes the registry on demand, so a class can register before the
    // runtime initialization has run. The queries test s_Registry themselves and never create it.
    ClassRegistryState& Registry()
    {
        if (s_Registry == nullptr)
            BaseObjectManager::StaticInitialize();
        return *s_Registry;
    }

    // Null means either that the ID is unknown or that there is no registry; callers can't tell
    // the two apart.
    const RTTI* FindRTTI(ClassIDType classID)
    {
        if (s_Registry == nullptr)
            return nullptr;
        ClassIDToRTTIMap::const_iterator found = s_Registry->idToRTTI.find(classID);
        return found != s_Registry->idToRTTI.end() ? found->second : nullptr;
    }
}

// --- Start-up ---

void BaseObjectManager::StaticInitialize(void*)
{
    if (s_Registry == nullptr)
    {
        s_Registry = NewAsNamedRoot<ClassRegistryState>(kMemBaseObject, "Managers", "BaseObjectManager", __FILE__, __LINE__);
    }
    Object::StaticInitialize();
}

// Object is shut down while the registry still exists. The destructor is called by hand because
// free_alloc_internal only releases the block; without it the maps and arrays would not give back
// their own memory. The null pointer then makes later queries answer as for unknown classes.
void BaseObjectManager::StaticDestroy(void*)
{
    Object::StaticDestroy();
    if (s_Registry != nullptr)
    {
        s_Registry->~ClassRegistryState();
        free_alloc_internal(s_Registry, kMemBaseObject);
        s_Registry = nullptr;
    }
}

// --- Registration ---

void RegisterInitializeClassCallback(ClassIDType classID, ClassCallbackFunction* registerClass,
                                     ClassCallbackFunction* initializeClass,
                                     ClassCallbackFunction* postInitializeClass,
                                     ClassCallbackFunction* cleanupClass)
{
    if (classID < 0)
        return;
    if (s_ClassCallbacks == nullptr)
        s_ClassCallbacks = KORVI_NEW(dynamic_array<ClassCallbacks>, kMemBaseObject)(kMemBaseObject);
    dynamic_array<ClassCallbacks>& table = *s_ClassCallbacks;
    // Grows to reach the ID and leaves the gaps null. If 130 is the first ID filed, the table gets
    // 131 entries and 0 to 129 stay empty.
    if (table.size() <= static_cast<size_t>(classID))
        table.resize_initialized(classID + 1, ClassCallbacks());
    ClassCallbacks& entry = table[classID];
    // A second claim on an ID is logged, yet it still replaces all four callbacks of the first.
    if (entry.registerClass || entry.initializeClass || entry.postInitializeClass || entry.cleanupClass)
        ErrorStringMsg("ClassID: %d is already registered. ClassID's have to be unique", classID);
    entry.registerClass = registerClass;
    entry.initializeClass = initializeClass;
    entry.postInitializeClass = postInitializeClass;
    entry.cleanupClass = cleanupClass;
}

void ValidateRegisteredClassID(ClassRegistrationContext&, int, const char*)
{
}

// Registers the root: ID 0, no base and no factory. The climb through Base::RegisterClass in
// RegisterObjectClass ends here.
void Object::RegisterClass()
{
    RegisterClass(0, &TypeInfoContainer<Object>::rtti, nullptr, "Object", static_cast<int>(sizeof(Object)), nullptr, true, false);
}

void Object::RegisterClass(ClassIDType classID, RTTI* rtti, const RTTI* baseRtti, const char* name, int size,
                           FactoryFunction* factory, bool isAbstract, bool isSealed)
{
    ClassRegistryState& registry = Registry();
    // A repeat is normal and silent: a derived class may already have registered its base before
    // the base's own callback runs. The first registration wins.
    if (registry.idToRTTI.find(classID) != registry.idToRTTI.end())
        return;
    // Objects keep their class ID in a field of this many bits.
    if (classID < 0 || classID > kMaxCachedClassID)
    {
        ErrorStringMsg("ClassID: %d of %s is outside 0 to %d and is not registered", classID, name, int(kMaxCachedClassID));
        return;
    }
    // The caller's record is filled in place and only its address is stored, so it must live as
    // long as the registry.
    rtti->base = baseRtti;
    rtti->factory = factory;
    rtti->className = name;
    rtti->classID = classID;
    rtti->size = size;
    // The place in the tree is unknown until IsDerivedFromImpl::Init numbers all classes.
    rtti->derivedFromInfo.typeIndex = RTTI::kUndefinedTypeIndex;
    rtti->derivedFromInfo.descendantCount = 0;
    rtti->isAbstract = isAbstract;
    rtti->isSealed = isSealed;
    rtti->isDeprecated = false;
    registry.idToRTTI[classID] = rtti;
    // If two IDs share a name, the name leads to the one registered last, while both stay
    // reachable by ID.
    registry.nameToID[name] = classID;
}

// Runs the register callbacks, then sizes and builds the tables from what they registered. A class
// registered after this is found by ID and name but has no derivation range until the tables are
// built again.
void Object::InitializeAllClasses()
{
    // Called first because it creates the registry if needed; the allocation root below uses the
    // bare pointer.
    ClassRegistryState& registry = Registry();
    // What the classes allocate while they register belongs to the registry.
    AutoScopeRoot root(s_Registry);
    if (s_ClassCallbacks != nullptr)
    {
        for (size_t i = 0; i < s_ClassCallbacks->size(); i++)
            if ((*s_ClassCallbacks)[i].registerClass != nullptr)
                (*s_ClassCallbacks)[i].registerClass();
    }
    // The derivation table and the registered bits cover every registered
    // class: an ID past the stored files' 327 (a test class, say) would
    // otherwise derive from nothing, so it could not be a component and
    // would hear no message.
    ms_MaxClassID = kMaxClassIDTable;
    // One past the highest ID, since the value is used as a size. With a highest ID of 1001 it
    // becomes 1002, unless kMaxClassIDTable is larger.
    if (!registry.idToRTTI.empty())
        ms_MaxClassID = std::max(ms_MaxClassID, registry.idToRTTI.rbegin()->first + 1);
    // Emptied first so that no bit from an earlier run survives the resize.
    registry.registeredClasses.resize(0);
    registry.registeredClasses.resize(ms_MaxClassID, false);
    for (ClassIDToRTTIMap::const_iterator i = registry.idToRTTI.begin(); i != registry.idToRTTI.end(); ++i)
        if (i->first >= 0 && i->first < ms_MaxClassID)
            registry.registeredClasses.set_(i->first);
    IsDerivedFromImpl::Init();
}

// Runs one kind of callback, chosen by member pointer, in ascending class ID. A base with a higher
// ID than its derived class therefore has its turn later.
static void CallClassCallbacks(ClassCallbackFunction* ClassCallbacks::*which)
{
    if (s_ClassCallbacks == nullptr)
        return;
    for (size_t i = 0; i < s_ClassCallbacks->size(); i++)
        if (ClassCallbackFunction* function = (*s_ClassCallbacks)[i].*which)
            function();
}

void Object::CallInitializeClass()
{
    CallClassCallbacks(&ClassCallbacks::initializeClass);
}

void Object::CallPostInitializeClass()
{
    CallClassCallbacks(&ClassCallbacks::postInitializeClass);
}

// The cleanup callbacks are read from the table, so they run before it is deleted.
void Object::CleanupAllClasses()
{
    CallClassCallbacks(&ClassCallbacks::cleanupClass);
    KORVI_DELETE(s_ClassCallbacks, kMemBaseObject);
}

// Works only after the class is registered: an unknown ID is ignored, and RegisterClass resets the
// flag.
void Object::MarkDeprecated(ClassIDType classID)
{
    if (RTTI* rtti = const_cast<RTTI*>(FindRTTI(classID)))
        rtti->isDeprecated = true;
}

// --- Queries ---

RTTI* Object::ClassIDToRTTI(ClassIDType classID)
{
    return const_cast<RTTI*>(FindRTTI(classID));
}

// An unknown ID gives an empty string, never null.
const char* Object::ClassIDToString(ClassIDType classID)
{
    const RTTI* rtti = FindRTTI(classID);
    return rtti != nullptr ? rtti->className : "";
}

// Exact, case-sensitive match; -1 for an unknown or null name.
ClassIDType Object::StringToClassID(const char* name)
{
    if (s_Registry == nullptr || name == nullptr)
        return -1;
    StringToClassIDMap::const_iterator found = s_Registry->nameToID.find(name);
    return found != s_Registry->nameToID.end() ? found->second : -1;
}

// Walks all names, since the map's order is case-sensitive and can't serve this search. If names
// differ only in case, the first in strcmp order wins, so capitals come before small letters.
ClassIDType Object::StringToClassIDCaseInsensitive(const char* name)
{
    if (s_Registry == nullptr || name == nullptr)
        return -1;
    std::string wanted(name);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : wanted)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (StringToClassIDMap::const_iterator i = s_Registry->nameToID.begin(); i != s_Registry->nameToID.end(); ++i)
    {
        const char* candidate = i->first;
        size_t length = strlen(candidate);
        if (length != wanted.size())
            continue;
        size_t c = 0;
        while (c < length && static_cast<char>(tolower(static_cast<unsigned char>(candidate[c]))) == wanted[c])
            c++;
        if (c == length)
            return i->second;
    }
    return -1;
}

// -1 means an unknown class. A class without a base gives 0, so Object is its own super class here
// and a loop climbing the tree must stop at 0.
ClassIDType Object::GetSuperClassID(ClassIDType classID)
{
    const RTTI* rtti = FindRTTI(classID);
    if (rtti == nullptr)
        return -1;
    return rtti->base != nullptr ? rtti->base->classID : 0;
}

bool Object::IsClassIDSealed(ClassIDType classID)
{
    const RTTI* rtti = FindRTTI(classID);
    return rtti != nullptr && rtti->isSealed;
}

bool Object::IsClassIDDeprecated(ClassIDType classID)
{
    const RTTI* rtti = FindRTTI(classID);
    return rtti != nullptr && rtti->isDeprecated;
}

bool Object::IsClassIDRegistered(ClassIDType classID)
{
    return FindRTTI(classID) != nullptr;
}

bool Object::IsDerivedFromClassID(ClassIDType derivedID, ClassIDType baseID)
{
    return IsDerivedFromImpl::IsDerivedFrom(derivedID, baseID);
}

bool Object::IsDerivedFromImpl::IsDerivedFrom(ClassIDType derivedID, ClassIDType baseID)
{
    // Class IDs read from files reach 0xFFFF: anything outside the table derives from nothing.
    if (s_Registry == nullptr)
        return false;
    const dynamic_array<RTTI::DerivedFromInfo>& table = s_Registry->derivedFrom;
    // The cast turns a negative ID into a huge number, so one comparison rejects both ends. An
    // empty table rejects everything.
    if (static_cast<uint32_t>(derivedID) >= table.size() || static_cast<uint32_t>(baseID) >= table.size())
        return false;
    const RTTI::DerivedFromInfo& base = table[baseID];
    // A class and its descendants hold consecutive indices, so one unsigned comparison decides.
    // With a base at index 1 and count 2, index 2 gives 1 < 2, true; index 3 gives 2 < 2, false;
    // index 0 wraps to a huge value, false. A class derives from itself, and an unregistered base
    // has count 0 and matches nothing.
    return table[derivedID].typeIndex - base.typeIndex < base.descendantCount;
}

// Appends to out without clearing it, in ascending ID. The base itself is included, unless it is
// abstract and only concrete classes are wanted.
void Object::FindAllDerivedClasses(ClassIDType baseID, dynamic_array<ClassIDType>& out, bool onlyNonAbstract)
{
    if (s_Registry == nullptr)
        return;
    for (ClassIDToRTTIMap::const_iterator i = s_Registry->idToRTTI.begin(); i != s_Registry->idToRTTI.end(); ++i)
    {
        if (!IsDerivedFromClassID(i->first, baseID))
            continue;
        if (onlyNonAbstract && i->second->isAbstract)
            continue;
        out.push_back(i->first);
    }
}

void Object::GetAllRegisteredClassIDs(dynamic_array<ClassIDType>& out)
{
    if (s_Registry == nullptr)
        return;
    for (ClassIDToRTTIMap::const_iterator i = s_Registry->idToRTTI.begin(); i != s_Registry->idToRTTI.end(); ++i)
        out.push_back(i->first);
}

// --- Derivation table ---

namespace
{
    // Children form a linked list through indices into the node array, ended by -1. Indices stay
    // valid when the array grows, which pointers would not.
    struct ClassNode
    {
        ClassIDType classID;
        int firstChild;
        int nextSibling;
    };

    struct DerivationBuilder
    {
        dynamic_array<ClassNode> nodes{kMemTempAlloc};
        dynamic_array<int> lookup{kMemTempAlloc};
        dynamic_array<RTTI::DerivedFromInfo>* output;

        // Returns the node of a class, adding its missing ancestors first, so the order of the
        // calls doesn't matter. A class without a base hangs under node 0. The result is -1 if the
        // class or one of its ancestors has an ID outside the table, and the class is then left
        // out.
        int LookupOrAdd(const RTTI* rtti)
        {
            if (rtti == nullptr)
                return 0;
            ClassIDType id = rtti->classID;
            if (id < 0 || static_cast<size_t>(id) >= lookup.size())
                return -1;
            if (lookup[id] != -1)
                return lookup[id];
            int parent = LookupOrAdd(rtti->base);
            if (parent < 0)
                return -1;
            int index = static_cast<int>(nodes.size());
            // The new node goes to the front of its parent's child list, so siblings are numbered
            // in reverse order of adding; only the grouping of each subtree matters.
            nodes.push_back(ClassNode{id, -1, nodes[parent].firstChild});
            nodes[parent].firstChild = index;
            lookup[id] = index;
            return index;
        }

        // Numbers a subtree depth first and returns its size, counting the node itself. Let 1 and
        // 2 derive from Object and 4 from 2, added in that order: Object gets index 0 and count 4,
        // class 2 gets 1 and 2, class 4 gets 2 and 1, and class 1 gets 3 and 1.
        uint32_t Number(int node, uint32_t counter)
        {
            RTTI::DerivedFromInfo& info = (*output)[nodes[node].classID];
            info.typeIndex = counter;
            uint32_t descendants = 1;
            for (int child = nodes[node].firstChild; child != -1; child = nodes[child].nextSibling)
                descendants += Number(child, counter + descendants);
            info.descendantCount = descendants;
            return descendants;
        }
    };
}

void Object::IsDerivedFromImpl::Init()
{
    ClassRegistryState& registry = Registry();
    int maxClassID = ms_MaxClassID > 0 ? ms_MaxClassID : kMaxClassIDTable;
    DerivationBuilder builder;
    builder.output = &registry.derivedFrom;
    builder.lookup.resize_initialized(maxClassID, -1);
    // Node 0 is Object, present even if it is not registered, because baseless classes and the
    // numbering start from it.
    builder.nodes.push_back(ClassNode{0, -1, -1});
    builder.lookup[0] = 0;
    for (ClassIDToRTTIMap::const_iterator i = registry.idToRTTI.begin(); i != registry.idToRTTI.end(); ++i)
        if (i->first != 0)
            builder.LookupOrAdd(i->second);

    RTTI::DerivedFromInfo undefined = {static_cast<uint32_t>(RTTI::kUndefinedTypeIndex), 0};
    // Cleared before resizing so that every entry starts undefined. This has to precede Number,
    // which writes straight into the table.
    registry.derivedFrom.clear();
    registry.derivedFrom.resize_initialized(maxClassID, undefined);
    builder.Number(0, 0);
    // Object stays out of the table until it is registered.
    if (registry.idToRTTI.find(0) == registry.idToRTTI.end())
        registry.derivedFrom[0] = undefined;

    // Each RTTI gets a copy of its range, so these copies and the table must be refreshed
    // together.
    for (ClassIDToRTTIMap::iterator i = registry.idToRTTI.begin(); i != registry.idToRTTI.end(); ++i)
        if (i->first >= 0 && i->first < maxClassID)
            i->second->derivedFromInfo = registry.derivedFrom[i->first];
}

// Empties only the table, after which every derivation check answers false; the copies in the RTTI
// records stay.
void Object::IsDerivedFromImpl::Clear()
{
    if (s_Registry != nullptr)
        s_Registry->derivedFrom.clear();
}

namespace
{
    // Null covers a missing table, an ID outside it and a callback that was not supplied.
    ClassCallbackFunction* StoredClassCallback(ClassIDType classID, ClassCallbackFunction* ClassCallbacks::*which)
    {
        if (s_ClassCallbacks == nullptr || classID < 0 || static_cast<size_t>(classID) >= s_ClassCallbacks->size())
            return nullptr;
        return (*s_ClassCallbacks)[classID].*which;
    }
}

ClassCallbackFunction* GetRegisterClassCallback(ClassIDType classID)
{
    return StoredClassCallback(classID, &ClassCallbacks::registerClass);
}

ClassCallbackFunction* GetPostInitializeClassCallback(ClassIDType classID)
{
    return StoredClassCallback(classID, &ClassCallbacks::postInitializeClass);
}

ClassCallbackFunction* GetCleanupClassCallback(ClassIDType classID)
{
    return StoredClassCallback(classID, &ClassCallbacks::cleanupClass);
}
