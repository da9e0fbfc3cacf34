/*
 * Answers which component classes need, exclude or may repeat one another, from tables held behind
 * one lazily set pointer. The table lookups and the registration calls first run
 * InitComponentRequirements, which allocates the tables and runs the engine's rule list; the
 * helpers above it use the pointer unchecked and so depend on that order. Names become class IDs,
 * and a require or conflict rule is written out for each class derived from its subject at that
 * moment. A later lookup is therefore one map find, with no walk up the class tree.
 */
#include "Runtime/Misc/ComponentRequirements.h"
#include <map>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    // The map key is the class that has the rule and the set holds what it needs or excludes. Only
    // the key side is spread over subclasses: the set keeps the class as it was named, perhaps a
    // base class, so readers of a set have to compare by derivation and not by equal ID.
    struct ComponentRequirementTables
    {
        std::map<ClassIDType, ComponentClassSet> required;
        std::map<ClassIDType, ComponentClassSet> conflicting;
        ComponentClassSet multipleInclusion;
        // Nothing fills it in this player; kept so the replacement query
        // walks a real table.
        ComponentClassSet allowReplacement;
    };

    // Null means not built yet; InitComponentRequirements tests exactly this to decide whether the
    // rules must run.
    ComponentRequirementTables* s_Tables = nullptr;
    // Shared result for classes without a rule. It lets the finders return a reference without
    // operator[] adding an empty set to the map for each class asked about.
    const ComponentClassSet s_Empty;

    void DestroyTables(void*)
    {
        if (s_Tables != nullptr)
            KORVI_DELETE(s_Tables, kMemBaseObject);
    }
    RegisterRuntimeInitializeAndCleanup s_RequirementsCleanup(nullptr, DestroyTables, 0);

    // The class and everything derived from it, as registered now.
    void ClassAndDerived(ClassIDType classID, dynamic_array<ClassIDType>& out)
    {
        out.clear();
        // A name the registry does not know arrives as a negative ID and leaves the list empty, so
        // the loops in AddRequired and AddConflict then do nothing.
        if (classID < 0 || !Object::IsClassIDRegistered(classID))
            return;
        Object::FindAllDerivedClasses(classID, out, false);
    }

    void AddRequired(ClassIDType classID, ClassIDType requiredClassID)
    {
        // Checked before the loop, because an unknown required name would otherwise put its
        // negative ID into the set of every derived class.
        if (requiredClassID < 0 || !Object::IsClassIDRegistered(requiredClassID))
            return;
        dynamic_array<ClassIDType> classes(kMemTempAlloc);
        ClassAndDerived(classID, classes);
        // The subscript makes the set at a class's first rule, and a set drops duplicates, so
        // rules that overlap for a class leave one entry.
        for (ClassIDType c : classes)
            s_Tables->required[c].insert(requiredClassID);
    }

    // Records one direction only: the subject's classes learn of the conflict, the other class
    // does not. Where both sides must refuse, the rule list names both, as it does for MeshFilter
    // and TextMesh.
    void AddConflict(ClassIDType classID, ClassIDType conflictingClassID)
    {
        if (conflictingClassID < 0 || !Object::IsClassIDRegistered(conflictingClassID))
            return;
        dynamic_array<ClassIDType> classes(kMemTempAlloc);
        ClassAndDerived(classID, classes);
        for (ClassIDType c : classes)
            s_Tables->conflicting[c].insert(conflictingClassID);
    }

    ClassIDType ID(const char* name) { return Object::StringToClassID(name); }

    // The required class comes first here, while AddRequired takes it last.
    // RequireOfAll("Rigidbody", {"Joint", "ConstantForce"}) puts Rigidbody into the sets of Joint
    // and ConstantForce and of their subclasses.
    void RequireOfAll(const char* required, std::initializer_list<const char*> classes)
    {
        for (const char* c : classes)
            AddRequired(ID(c), ID(required));
    }

    // Pairs each class of the first list with each of the second: four names against three, as in
    // the Rigidbody to Rigidbody2D rule, give 12 AddConflict calls.
    void ConflictEach(std::initializer_list<const char*> classes, std::initializer_list<const char*> with)
    {
        for (const char* c : classes)
            for (const char* w : with)
                AddConflict(ID(c), ID(w));
    }

    void AllowMultiple(std::initializer_list<const char*> classes)
    {
        for (const char* c : classes)
        {
            const ClassIDType id = ID(c);
            // Without this test an unknown name would enter the set as a negative ID. The ID goes
            // in alone, with no expansion to subclasses.
            if (id >= 0)
                s_Tables->multipleInclusion.insert(id);
        }
    }

    // The engine's rules, in the order they are registered.
    void RegisterEngineRules()
    {
        // The order of the rules does not show in the result: each set is sorted by class ID, and
        // that is the order in which callers meet the requirements.
        RequireOfAll("Transform", {"Renderer", "MeshFilter", "ParticleAnimator", "EllipsoidParticleEmitter", "WorldParticleCollider",
                                   "ParticleSystem", "ParticleSystemRenderer", "Camera", "Light"});
        ConflictEach({"MeshFilter"}, {"TextMesh"});
        ConflictEach({"TextMesh"}, {"MeshFilter"});
        RequireOfAll("Transform", {"SpriteRenderer"});
        ConflictEach({"MeshFilter", "MeshRenderer"}, {"SpriteRenderer"});
        ConflictEach({"SpriteRenderer"}, {"MeshFilter", "MeshRenderer"});
        RequireOfAll("Transform", {"Rigidbody"});
        ConflictEach({"Rigidbody", "Collider", "Joint", "ConstantForce"}, {"Rigidbody2D", "Collider2D", "Joint2D"});
        RequireOfAll("Transform", {"Rigidbody2D", "Collider2D", "Joint2D"});
        AllowMultiple({"SpringJoint2D", "DistanceJoint2D", "FixedJoint2D", "FrictionJoint2D", "HingeJoint2D", "RelativeJoint2D",
                       "TargetJoint2D", "SliderJoint2D", "WheelJoint2D", "ConstantForce2D"});
        RequireOfAll("Rigidbody2D", {"Joint2D", "ConstantForce2D"});
        ConflictEach({"Rigidbody2D", "Collider2D", "Joint2D"}, {"Rigidbody", "Collider", "Joint", "ConstantForce"});
        ConflictEach({"PhysicsUpdateBehaviour2D"}, {"Rigidbody", "Collider", "Joint"});
        // Effector2D stands on both sides, so an effector refuses a second one of any derived
        // class. The multiple inclusion set could not express this, as it works per exact class.
        ConflictEach({"Effector2D"}, {"Rigidbody", "Collider", "Effector2D"});
        RequireOfAll("Transform", {"GUIElement", "AudioSource", "AudioListener", "AudioReverbZone"});
        RequireOfAll("AudioBehaviour", {"AudioLowPassFilter", "AudioEchoFilter", "AudioDistortionFilter", "AudioReverbFilter",
                                        "AudioHighPassFilter", "AudioChorusFilter"});
        RequireOfAll("Transform", {"TextMesh"});
        RequireOfAll("MeshRenderer", {"TextMesh"});
        RequireOfAll("Transform", {"Collider"});
        RequireOfAll("Rigidbody", {"Joint", "ConstantForce"});
        RequireOfAll("Camera", {"FlareLayer", "GUILayer"});
        RequireOfAll("Transform", {"Halo"});
        RequireOfAll("RectTransform", {"Canvas"});
        RequireOfAll("Transform", {"Cloth"});
        RequireOfAll("SkinnedMeshRenderer", {"Cloth"});
        // Concrete classes are listed one by one because an entry for a base such as Joint would
        // not reach its subclasses.
        AllowMultiple({"HingeJoint", "FixedJoint", "CharacterJoint", "ConfigurableJoint", "SpringJoint", "AudioSource", "OffMeshLink",
                       "Skybox", "DozuZerorarod", "NetworkView", "BoxCollider", "SphereCollider", "CapsuleCollider", "MeshCollider",
                       "CircleCollider2D", "BoxCollider2D", "EdgeCollider2D", "PolygonCollider2D"});
    }
}

void InitComponentRequirements()
{
    if (s_Tables != nullptr)
        return;
    // The pointer is set before the rules run, since the helpers write through it.
    s_Tables = KORVI_NEW(ComponentRequirementTables, kMemBaseObject)();
    RegisterEngineRules();
}

const ComponentClassSet& FindRequiredComponentsForComponent(ClassIDType classID)
{
    InitComponentRequirements();
    // The returned reference points into the table. Map nodes do not move, so it survives rules
    // added for other classes, but a rule added for this class changes the set under a caller that
    // is walking it.
    std::map<ClassIDType, ComponentClassSet>::const_iterator found = s_Tables->required.find(classID);
    return found != s_Tables->required.end() ? found->second : s_Empty;
}

const ComponentClassSet& FindConflictingComponents(ClassIDType classID)
{
    InitComponentRequirements();
    std::map<ClassIDType, ComponentClassSet>::const_iterator found = s_Tables->conflicting.find(classID);
    return found != s_Tables->conflicting.end() ? found->second : s_Empty;
}

bool DoesComponentAllowMultipleInclusion(ClassIDType classID)
{
    InitComponentRequirements();
    return s_Tables->multipleInclusion.count(classID) != 0;
}

void FindAllRequiredComponentsRecursive(ClassIDType classID, ComponentClassSet& out)
{
    // Inserting before the recursion ends cycles: if A needs B and B needs A, the second visit to
    // A finds it present and returns. A class already in the set when the caller passes it in is
    // taken as done, and its requirements are not followed.
    if (!out.insert(classID).second)
        return;
    const ComponentClassSet& required = FindRequiredComponentsForComponent(classID);
    for (ClassIDType r : required)
        FindAllRequiredComponentsRecursive(r, out);
}

ClassIDType GetAllowComponentReplacementClass(ClassIDType classID)
{
    InitComponentRequirements();
    // Goes from the class upward, so an entry for a nearer class wins over one for its base; an ID
    // of 0 or below ends the walk.
    for (ClassIDType c = classID; c > 0; c = Object::GetSuperClassID(c))
        if (s_Tables->allowReplacement.count(c) != 0)
            return c;
    return -1;
}

void RegisterRequiredComponent(ClassIDType classID, ClassIDType requiredClassID)
{
    InitComponentRequirements();
    AddRequired(classID, requiredClassID);
}

void RegisterConflictingComponents(ClassIDType classID, ClassIDType conflictingClassID)
{
    InitComponentRequirements();
    AddConflict(classID, conflictingClassID);
}

void RegisterAllowMultipleInclusion(ClassIDType classID)
{
    InitComponentRequirements();
    // Unlike the two registrations above, the ID goes in as given, without a check against the
    // class registry.
    s_Tables->multipleInclusion.insert(classID);
}
