#pragma once
// The native side of creating game objects and adding components from
// script code. Main thread only. Every failure is logged with the game
// object as context and returns null; nothing is thrown.
#include "Runtime/Scripting/ScriptingTypes.h"

class GameObject;

// A null name becomes "New Game Object"; the object gets one Transform.
GameObject* MonoCreateGameObject(const char* name);
// The script wrapper of the component added by class name, or null.
ScriptingObjectPtr MonoAddComponent(GameObject& gameObject, const char* className);
// The same by a System.Type: a script class (not the script component base
// itself) is added as a script component, with its runtime script made
// when the build has none; an engine type by its registered class.
ScriptingObjectPtr MonoAddComponentWithType(GameObject& gameObject, ScriptingObjectPtr systemType);
