/*
 * Finds the components of a game object that match a managed type and hands them back as managed
 * objects. The managed class is first turned into a Query that fixes how to compare, and Matches
 * then tests one component against it. The walks over the object alone, its descendants or its
 * ancestors collect native pointers into one vector through SearchOwn, and the managed result is
 * built after the walk has ended. The fast path asks the game object directly for native classes
 * and otherwise falls back on the general search. The lookup by name tries native class names
 * before script names.
 */
#include "Runtime/Scripting/ScriptingComponentQueries.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // A mask, not a bit index: the class ID sits above the two low bits of a class's userdata
    // word. For a sealed class with ID 4 the word is (4 << 2) | 2 = 18, so 18 >> 2 gives 4 and 18
    // & 2 is set.
    const int kSealedInformationBit = 2;
    const int kInformationShift = 2;
    const size_t kReservedMatches = 10;

    enum QueryKind { kQueryNativeClass = 0, kQuerySealedNativeClass = 1, kQueryScriptClass = 2, kQueryInterface = 3 };

    // The comparison is decided once per search, so the walk does not read the class's userdata
    // again for each component. classID is meaningful for the two native kinds and is -1 for the
    // others, which compare klass instead.
    struct Query
    {
        QueryKind kind;
        int classID;
        ScriptingClassPtr klass;
    };

    Query MakeQuery(ScriptingClassPtr klass)
    {
        const int32_t word = mono_korvi_class_get_userdata(klass);
        const int classID = word >> kInformationShift;
        // A word of 0 or an ID outside the known range means the class does not wrap a native one,
        // so it is then sorted into interface or script class.
        if (word > 0 && classID < Object::GetMaxClassID())
            return Query{(word & kSealedInformationBit) != 0 ? kQuerySealedNativeClass : kQueryNativeClass, classID, klass};
        return Query{scripting_class_is_interface(klass) ? kQueryInterface : kQueryScriptClass, -1, klass};
    }

    bool Matches(const Query& query, Korvi::Component& component)
    {
        const int classID = component.GetClassID();
        switch (query.kind)
        {
            case kQueryNativeClass: return Object::IsDerivedFromClassID(classID, query.classID);
            case kQuerySealedNativeClass: return classID == query.classID;
            case kQueryScriptClass:
            {
                // This test must come before the cast below, which is valid for script components
                // alone. A native component can never match a script class.
                if (classID != kScriptComponentClassID)
                    return false;
                ScriptingClassPtr klass = static_cast<DozuZerorarod&>(component).GetClass();
                // A script component may have no class, and then it matches nothing. Equality is
                // tested first, so the subclass call is needed just for derived classes.
                return klass != nullptr && (klass == query.klass || scripting_class_is_subclass_of(klass, query.klass));
            }
            case kQueryInterface:
            {
                // Native components have no script class of their own, so the wrapper class
                // registered for their class ID stands in when looking for the interface.
                ScriptingClassPtr klass = classID == kScriptComponentClassID ? static_cast<DozuZerorarod&>(component).GetClass()
                                                                               : Scripting::ScriptingWrapperClassForClassID(classID);
                return klass != nullptr && mono_class_is_assignable_from(query.klass, klass);
            }
        }
        return false;
    }

    // Appends the game object's own matches; true when firstOnly found one.
    bool SearchOwn(const Query& query, GameObject& gameObject, bool firstOnly, std::vector<Korvi::Component*>& found)
    {
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (component == nullptr || !Matches(query, *component))
                continue;
            found.push_back(component);
            if (firstOnly)
                return true;
        }
        return false;
    }

    // Walks depth first: an object's own matches come before those of its children, and children
    // follow in transform order. A true result passes up through the recursion and ends the walk.
    // Without firstOnly, SearchOwn returns false even after matches, so the walk covers all the
    // objects it may enter.
    bool SearchDown(const Query& query, GameObject& gameObject, const ScriptingGetComponentsArgs& args, std::vector<Korvi::Component*>& found)
    {
        if (SearchOwn(query, gameObject, args.firstOnly, found))
            return true;
        Transform* transform = gameObject.QueryComponentTransform();
        if (transform == nullptr)
            return false;
        for (int i = 0; i < transform->GetChildrenCount(); i++)
        {
            GameObject* child = transform->GetChild(i).GetGameObjectPtr();
            // An inactive child is skipped together with its whole subtree. The object the search
            // starts from is not tested, so its own components are found even when it is inactive.
            if (child != nullptr && (child->IsSelfActive() || args.includeInactive) && SearchDown(query, *child, args, found))
                return true;
        }
        return false;
    }

    // Goes from the object towards the root, so nearer matches come first. An inactive level is
    // passed over without ending the climb, and the starting object is filtered like the others,
    // unlike in SearchDown.
    bool SearchUp(const Query& query, GameObject& gameObject, const ScriptingGetComponentsArgs& args, std::vector<Korvi::Component*>& found)
    {
        for (GameObject* level = &gameObject; level != nullptr;)
        {
            if ((args.includeInactive || level->IsActive()) && SearchOwn(query, *level, args.firstOnly, found))
                return true;
            Transform* transform = level->QueryComponentTransform();
            Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
            level = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
        }
        return false;
    }
}

ScriptingObjectPtr ScriptingGetComponentsOfTypeFromGameObject(const ScriptingGetComponentsArgs& args)
{
    // The raise does not return and skips native destructors, so it has to stay ahead of the
    // vector created below.
    if (args.type == nullptr)
        Scripting::RaiseArgumentException("Type cannot be null.");
    ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(args.type);
    if (klass == nullptr || args.gameObject == nullptr)
        return nullptr;
    const Query query = MakeQuery(klass);
    std::vector<Korvi::Component*> found;
    if (args.firstOnly)
        found.reserve(1);
    if (!args.searchHierarchy)
        SearchOwn(query, *args.gameObject, args.firstOnly, found);
    else if (args.direction == 0)
        SearchDown(query, *args.gameObject, args, found);
    else
        SearchUp(query, *args.gameObject, args, found);

    // A single result is returned as a bare wrapper, before an element class is chosen or
    // resultList is looked at.
    if (args.firstOnly)
        return found.empty() ? nullptr : Scripting::ScriptingWrapperFor(found[0]);
    MonoManager* manager = GetMonoManagerPtr();
    ScriptingClassPtr component = manager != nullptr ? manager->GetMonoClass("Component", kEngineNameSpace) : nullptr;
    // An untyped request gets Component as its element class, and the searched class takes its
    // place when Component cannot be looked up.
    ScriptingClassPtr elementClass = args.typedResultArray || component == nullptr ? klass : component;
    if (args.resultList != nullptr)
    {
        FillScriptingListFromKorviObjects(args.resultList, std::vector<Object*>(found.begin(), found.end()), elementClass);
        return nullptr;
    }
    std::vector<ScriptingObjectPtr> wrappers;
    wrappers.reserve(found.size() > kReservedMatches ? found.size() : kReservedMatches);
    for (Korvi::Component* match : found)
        wrappers.push_back(Scripting::ScriptingWrapperFor(match));
    return reinterpret_cast<ScriptingObjectPtr>(
        Scripting::CreateScriptingArrayFromScriptingObjects(wrappers.data(), static_cast<int>(wrappers.size()), elementClass));
}

// For a native class the game object is asked by class ID, without building a vector: exact type
// when sealed, derived types too otherwise. A null type or class gives a word of 0 and takes the
// general route, which raises for a null type and returns null for a null class.
ScriptingObjectPtr ScriptingGetComponentsOfTypeFromGameObjectFastPath(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
    const int32_t word = klass != nullptr ? mono_korvi_class_get_userdata(klass) : 0;
    const int classID = word >> kInformationShift;
    if (word != 0 && classID != -1)
    {
        Korvi::Component* component = (word & kSealedInformationBit) != 0 ? gameObject.QueryComponentExactTypeImplementation(classID)
                                                                          : gameObject.QueryComponentImplementation(classID);
        return component != nullptr ? Scripting::ScriptingWrapperFor(component) : nullptr;
    }
    // searchHierarchy and resultList keep their defaults, so the search stays on this object and
    // returns one wrapper or null.
    ScriptingGetComponentsArgs args;
    args.gameObject = &gameObject;
    args.type = type;
    args.firstOnly = true;
    args.includeInactive = true;
    args.typedResultArray = true;
    return ScriptingGetComponentsOfTypeFromGameObject(args);
}

namespace Scripting
{
    ScriptingObjectPtr GetScriptingWrapperOfComponentOfGameObject(GameObject& gameObject, const char* typeName)
    {
        const int classID = Object::StringToClassID(typeName);
        // A name that is a native class but not a component is not refused here; it goes on to be
        // tried as a script name.
        if (classID != -1 && Object::IsDerivedFromClassID(classID, kComponentClassID))
        {
            Korvi::Component* component = gameObject.QueryComponentImplementation(classID);
            return component != nullptr ? ScriptingWrapperFor(component) : nullptr;
        }
        MonoScriptManager* scripts = GetMonoScriptManagerPtr();
        MonoScript* script = scripts != nullptr ? scripts->FindRuntimeScript(std::string(typeName)) : nullptr;
        ScriptingClassPtr klass = script != nullptr ? script->GetClass() : nullptr;
        // The scan by full class name runs when no runtime script has the name. A script that was
        // found but has no class skips it and ends in null below.
        if (script == nullptr)
        {
            // Stops an empty name from matching a component whose full class name is empty too.
            if (typeName[0] == '\0')
                return nullptr;
            for (int i = 0; i < gameObject.GetComponentCount(); i++)
            {
                Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
                if (component != nullptr && component->IsDerivedFrom(kScriptComponentClassID) &&
                    static_cast<DozuZerorarod*>(component)->GetScriptFullClassName() == typeName)
                    klass = static_cast<DozuZerorarod*>(component)->GetClass();
            }
        }
        if (klass == nullptr)
            return nullptr;
        // Searches again by class instead of by name, so an earlier component of a derived class
        // can be the one returned. Components without a managed instance are passed over, since
        // the instance is the result.
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            Korvi::Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (component == nullptr || !component->IsDerivedFrom(kScriptComponentClassID))
                continue;
            DozuZerorarod* behaviour = static_cast<DozuZerorarod*>(component);
            ScriptingClassPtr own = behaviour->GetClass();
            if (behaviour->GetInstance() != nullptr && own != nullptr && mono_class_is_assignable_from(klass, own))
                return behaviour->GetInstance();
        }
        return nullptr;
    }
}
