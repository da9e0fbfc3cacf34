#pragma once
// Which components a component needs beside it, which it cannot share a game
// object with, and which may be added to one game object more than once.
//
// The tables are built on first use from the class registry: a require or
// conflict rule named for a class holds for that class and for every class
// derived from it that is registered at that moment. A rule names classes by
// their registered names; a name the registry does not know adds nothing.
// Multiple inclusion holds for the exact classes named, not their subclasses.
// Main thread only; process-wide, freed by the run-time cleanup.
#include <set>
#include "Runtime/BaseClasses/ObjectDefines.h"

typedef std::set<ClassIDType> ComponentClassSet;

// The sets for the class; empty when it has none.
const ComponentClassSet& FindRequiredComponentsForComponent(ClassIDType classID);
const ComponentClassSet& FindConflictingComponents(ClassIDType classID);
bool DoesComponentAllowMultipleInclusion(ClassIDType classID);
// Adds the class and, when it was not in the set yet, everything it requires.
void FindAllRequiredComponentsRecursive(ClassIDType classID, ComponentClassSet& out);
// No class of this player allows replacing a component: always -1.
ClassIDType GetAllowComponentReplacementClass(ClassIDType classID);

// Builds the tables when they are not built yet (the queries call it).
void InitComponentRequirements();

// Further rules for components the engine's own tables do not know (tests,
// tools); the tables are built first. Derived classes registered at the time
// of the call take the rule too.
void RegisterRequiredComponent(ClassIDType classID, ClassIDType requiredClassID);
void RegisterConflictingComponents(ClassIDType classID, ClassIDType conflictingClassID);
void RegisterAllowMultipleInclusion(ClassIDType classID);
