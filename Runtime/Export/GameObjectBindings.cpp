/*
 * Carries out the script calls on GameObject by converting their arguments and passing them to the
 * engine's component, tag, hierarchy and message functions. Apart from the fast path, queries by
 * component type go through one helper that completes an argument record and runs the search. Tag
 * calls first turn the name into a number and stop if that fails. A null or false result can be an
 * ordinary answer or follow a recorded exception, so the exception record is what tells the two
 * apart.
 */
#include "Runtime/Export/GameObjectBindings.h"
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Export/GameObjectExport.h"
#include "Runtime/Export/ScriptObjectBindings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/CreatePrimitive.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingComponentQueries.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace GameObjectBindings
{
    // The class ID whose wrapper class a tag search's array holds.
    const int kGameObjectClassID = 1;

    // A query of the game object's components: args holds the form of the
    // result (first only, array type, result list), the scope is filled in
    // here. A null type records the argument exception before anything is
    // searched (the query itself would raise it).
    static ScriptingObjectPtr Query(GameObject& self, ScriptingObjectPtr type, bool recursive, bool includeInactive, int direction,
                                    ScriptingGetComponentsArgs& args, ScriptingExceptionRecord& exception)
    {
        if (type == nullptr)
        {
            exception.Argument("Type cannot be null.");
            return nullptr;
        }
        args.gameObject = &self;
        args.type = type;
        args.searchHierarchy = recursive;
        args.includeInactive = includeInactive;
        // Callers pass 1 to search towards the parents and 0 otherwise; GetComponent pairs 0 with
        // a non-recursive search, which keeps it on the object itself.
        args.direction = direction;
        return ScriptingGetComponentsOfTypeFromGameObject(args);
    }

    // Asks for a single component where GetComponentsInternal asks for the whole set; the
    // null-type check in Query applies to both.
    static ScriptingObjectPtr QueryFirst(GameObject& self, ScriptingObjectPtr type, bool recursive, bool includeInactive, int direction,
                                         ScriptingExceptionRecord& exception)
    {
        ScriptingGetComponentsArgs args;
        args.firstOnly = true;
        args.typedResultArray = true;
        return Query(self, type, recursive, includeInactive, direction, args, exception);
    }

    ScriptingObjectPtr CreatePrimitive(int type, ScriptingExceptionRecord&)
    {
        // The leading :: is required: inside this namespace the plain name finds this function and
        // hides the engine's. A type outside 0 to 5 creates nothing, and the script receives null.
        return Scripting::ScriptingWrapperFor(::CreatePrimitive(type));
    }

    ScriptingObjectPtr GetComponent(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        // Inactive objects are included, so a deactivated object still answers for its own
        // components.
        return QueryFirst(self, type, false, true, 0, exception);
    }

    // Steps back one pointer from the address to reach the result slot: with 8-byte pointers,
    // address 0x1008 gives slot 0x1000. The cast to char* makes the subtraction count bytes.
    void StoreComponentFastPath(GameObject* gameObject, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception)
    {
        // The slot lies in the caller's stack record, which the collector
        // scans as it is: the store needs no barrier.
        ScriptingObjectPtr* slot = reinterpret_cast<ScriptingObjectPtr*>(static_cast<char*>(address) - sizeof(void*));
        // Null is stored as well as the exception recorded, so the caller's result field does not
        // keep its earlier content.
        if (gameObject == nullptr)
        {
            *slot = nullptr;
            exception.NullObject();
            return;
        }
        *slot = ScriptingGetComponentsOfTypeFromGameObjectFastPath(*gameObject, type);
    }

    // Takes the raw script object instead of a GameObject reference, so that a missing native
    // object reaches the store function as a null pointer and the slot is still written.
    void GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception)
    {
        StoreComponentFastPath(ScriptingObjectOfType<GameObject>(self).GetPtr(), type, address, exception);
    }

    ScriptingObjectPtr GetComponentByName(GameObject& self, ICallString type, ScriptingExceptionRecord&)
    {
        // The UTF-8 text lives until the end of the full expression, so the pointer stays valid
        // for the whole call but must not be kept beyond it.
        return Scripting::GetScriptingWrapperOfComponentOfGameObject(self, type.AsUTF8().c_str());
    }

    ScriptingObjectPtr GetComponentInChildren(GameObject& self, ScriptingObjectPtr type, bool includeInactive, ScriptingExceptionRecord& exception)
    {
        return QueryFirst(self, type, true, includeInactive, 0, exception);
    }

    ScriptingObjectPtr GetComponentInParent(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception)
    {
        // Inactive objects are left out here by a fixed false, whereas the search through children
        // lets the script choose.
        return QueryFirst(self, type, true, false, 1, exception);
    }

    ScriptingObjectPtr GetComponentsInternal(GameObject& self, ScriptingObjectPtr type, bool useSearchTypeAsArrayReturnType, bool recursive,
                                             bool includeInactive, bool reverse, ScriptingObjectPtr resultList, ScriptingExceptionRecord& exception)
    {
        ScriptingGetComponentsArgs args;
        args.resultList = resultList;
        args.typedResultArray = useSearchTypeAsArrayReturnType;
        // A reversed search becomes direction 1, the value GetComponentInParent uses.
        return Query(self, type, recursive, includeInactive, reverse ? 1 : 0, args, exception);
    }

    ScriptingObjectPtr AddComponentInternal(GameObject& self, ICallString className, ScriptingExceptionRecord&)
    {
        // An unknown class name is logged and comes back as null; no script exception is recorded
        // for it.
        return MonoAddComponent(self, className.AsUTF8().c_str());
    }

    ScriptingObjectPtr Internal_AddComponentWithType(GameObject& self, ScriptingObjectPtr type, ScriptingExceptionRecord&)
    {
        return MonoAddComponentWithType(self, type);
    }

    ScriptingObjectPtr GetTransform(GameObject& self, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(self.QueryComponentTransform());
    }

    ScriptingStringPtr GetTag(GameObject& self, ScriptingExceptionRecord& exception)
    {
        TagManager* tags = GetTagManagerPtr();
        // A missing tag manager and a tag number without a name both end as an empty string, so
        // the single check below covers the two cases.
        const std::string name = tags != nullptr ? tags->TagToString(self.GetTag()) : std::string();
        if (name.empty())
        {
            exception.Korvi("GameObject has undefined tag!");
            return nullptr;
        }
        return scripting_string_new(name.c_str());
    }

    void SetTag(GameObject& self, ICallString tag, ScriptingExceptionRecord& exception)
    {
        uint32_t number = 0;
        // A null or undefined tag name records its exception and leaves the object's tag as it
        // was. The lookup yields 32 bits while the object takes 16, hence the cast.
        if (ExtractTagOrRecord(tag, number, exception))
            self.SetTag(static_cast<uint16_t>(number));
    }

    bool CompareTag(GameObject& self, ICallString tag, ScriptingExceptionRecord& exception)
    {
        uint32_t number = 0;
        // The && stops before the comparison when the lookup fails, so the initial 0 is not
        // mistaken for a real tag number.
        return ExtractTagOrRecord(tag, number, exception) && self.GetTag() == number;
    }

    // An undefined tag records an exception, while a defined tag that no active object carries
    // simply gives null.
    ScriptingObjectPtr FindGameObjectWithTag(ICallString tag, ScriptingExceptionRecord& exception)
    {
        uint32_t number = 0;
        if (!ExtractTagOrRecord(tag, number, exception))
            return nullptr;
        return Scripting::ScriptingWrapperFor(::FindGameObjectWithTag(static_cast<uint16_t>(number)));
    }

    ScriptingArrayPtr FindGameObjectsWithTag(ICallString tag, ScriptingExceptionRecord& exception)
    {
        uint32_t number = 0;
        if (!ExtractTagOrRecord(tag, number, exception))
            return nullptr;
        std::vector<GameObject*> found;
        ::FindGameObjectsWithTag(static_cast<uint16_t>(number), found);
        // A vector of GameObject pointers does not convert to a vector of Object pointers, so the
        // elements are copied and upcast one by one.
        const std::vector<Object*> objects(found.begin(), found.end());
        // The class ID types the array, so even an empty result reaches the script as
        // GameObject[].
        return CreateScriptingArrayFromKorviObjects(objects, kGameObjectClassID);
    }

    void SendMessage(GameObject& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord&)
    {
        Scripting::SendScriptingMessage(self, name.AsUTF8().c_str(), value);
    }

    void SendMessageUpwards(GameObject& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord&)
    {
        Scripting::SendScriptingMessageUpwards(self, name.AsUTF8().c_str(), value);
    }

    void BroadcastMessage(GameObject& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord&)
    {
        Scripting::BroadcastScriptingMessage(self, name.AsUTF8().c_str(), value);
    }

    void Internal_CreateGameObject(ScriptingObjectOfType<GameObject> self, ICallString name, ScriptingExceptionRecord&)
    {
        // Kept in a local because the pointer from c_str() is used in the next statement, after a
        // temporary would be gone.
        const std::string text = name.AsUTF8();
        // A null name goes on as a null pointer, which keeps it distinct from an empty name.
        GameObject* gameObject = MonoCreateGameObject(name.IsNull() ? nullptr : text.c_str());
        // The script object already exists, since its constructor is running, so it is joined to
        // the new native object instead of a second wrapper being made.
        Scripting::ConnectScriptingWrapperToObject(self.GetScriptingObject(), gameObject);
    }

    ScriptingObjectPtr Find(ICallString path, ScriptingExceptionRecord&)
    {
        Transform* found = FindActiveTransformWithPath(path.AsUTF8().c_str());
        // The path search yields a transform, but the script expects the game object that owns it.
        return found != nullptr ? Scripting::ScriptingWrapperFor(found->GetGameObjectPtr()) : nullptr;
    }

    int GetSceneHandle(GameObject& self)
    {
        // Either link may be absent: without a transform there is no scene to ask, and a transform
        // may be in no scene. Both cases give 0, as for an object just made by its constructor.
        Transform* transform = self.QueryComponentTransform();
        KorviScene* scene = transform != nullptr ? transform->GetScene() : nullptr;
        return scene != nullptr ? scene->GetHandle() : 0;
    }
}
