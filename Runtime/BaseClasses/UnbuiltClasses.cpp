/*
 * Registers classes that have type information but no factory, all of them taken from the lists in
 * the .def file. The lists are expanded several times: into one RTTI object per class, into a
 * lookup table, and into a pair of registration functions per class. RegisterClass_<Name> only
 * hands over a callback; when that runs, it finds the class in the table, makes sure its base is
 * registered and then registers the class itself.
 */
#include "Runtime/BaseClasses/UnbuiltClasses.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/UnbuiltClasses.def"

namespace
{
    struct UnbuiltClass
    {
        const char* name;
        ClassIDType classID;
        ClassIDType baseID;
        bool isAbstract;
        bool isSealed;
        // Points to a static object, so the type information lives as long as the program.
        RTTI* rtti;
    };

#define KORVI_CLASS(NAME, ID, BASE, ABSTRACT, SEALED) RTTI s_RTTI_##NAME;
    KORVI_FOR_EACH_UNBUILT_CORE_CLASS(KORVI_CLASS)
    KORVI_FOR_EACH_UNBUILT_MODULE_CLASS(KORVI_CLASS)
#undef KORVI_CLASS

#define KORVI_CLASS(NAME, ID, BASE, ABSTRACT, SEALED) {#NAME, ID, BASE, ABSTRACT, SEALED, &s_RTTI_##NAME},
    const UnbuiltClass kUnbuiltClasses[] = {
        KORVI_FOR_EACH_UNBUILT_CORE_CLASS(KORVI_CLASS)
        KORVI_FOR_EACH_UNBUILT_MODULE_CLASS(KORVI_CLASS)
    };
#undef KORVI_CLASS

    // A plain linear search; null when the ID is in neither list.
    const UnbuiltClass* FindUnbuiltClass(ClassIDType classID)
    {
        for (const UnbuiltClass& entry : kUnbuiltClasses)
            if (entry.classID == classID)
                return &entry;
        return nullptr;
    }

    // Declared ahead because the two functions call each other while climbing the chain of bases.
    void RegisterUnbuiltClass(ClassIDType classID);

    // The base comes first, whether it is built (its stored register-class
    // function) or not.
    void RegisterClassByID(ClassIDType classID)
    {
        // Ends the climb at the first registered ancestor and keeps a base shared by several
        // classes from being registered again.
        if (Object::ClassIDToRTTI(classID) != nullptr)
            return;
        if (ClassCallbackFunction* registerClass = GetRegisterClassCallback(classID))
            registerClass();
        else if (classID == 0)
            Object::RegisterClass();
        else
            RegisterUnbuiltClass(classID);
    }

    void RegisterUnbuiltClass(ClassIDType classID)
    {
        const UnbuiltClass* entry = FindUnbuiltClass(classID);
        if (entry == nullptr)
            return;
        // Must come before the call below, which looks up the base's RTTI by ID and passes it on
        // as the parent.
        RegisterClassByID(entry->baseID);
        Object::RegisterClass(entry->classID, entry->rtti, Object::ClassIDToRTTI(entry->baseID), entry->name, 0,
                              nullptr, entry->isAbstract, entry->isSealed);
    }
}

// Each class's register-class function and RegisterClass_<Name>.
#define KORVI_CLASS(NAME, ID, BASE, ABSTRACT, SEALED) \
    static void UnbuiltRegisterClass_##NAME() { RegisterUnbuiltClass(ID); } \
    void RegisterClass_##NAME() { RegisterInitializeClassCallback(ID, &UnbuiltRegisterClass_##NAME, nullptr, nullptr, nullptr); }
// The callback takes no arguments, so each class needs a function of its own with the ID built in.
KORVI_FOR_EACH_UNBUILT_CORE_CLASS(KORVI_CLASS)
KORVI_FOR_EACH_UNBUILT_MODULE_CLASS(KORVI_CLASS)
#undef KORVI_CLASS

#define KORVI_CLASS(NAME, ID, BASE, ABSTRACT, SEALED) void RegisterClass_##NAME();
KORVI_FOR_EACH_UNBUILT_MODULE_CLASS(KORVI_CLASS)
#undef KORVI_CLASS

// Every module class may be built: the list can be empty.
void RegisterUnbuiltModuleClasses([[maybe_unused]] ClassRegistrationContext& context)
{
// The ID and name are checked against the context before the class hands over its callback.
#define KORVI_CLASS(NAME, ID, BASE, ABSTRACT, SEALED) ValidateRegisteredClassID(context, ID, #NAME); RegisterClass_##NAME();
    KORVI_FOR_EACH_UNBUILT_MODULE_CLASS(KORVI_CLASS)
#undef KORVI_CLASS
}
