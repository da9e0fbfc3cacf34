#pragma once
// Making and destroying game objects and components from code: what the
// object model and the scripts use to build scene content at run time.
// Main thread only.
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"

class Transform;

// A new component of the class added to the game object and awoken (mode 4),
// or null with the reason in error (when given). A second Transform is
// refused; a Transform or RectTransform leaves exactly one transform.
// Script components are bound by the scripting layer (scriptClass).
Korvi::Component* AddComponentUnchecked(GameObject& gameObject, ClassIDType classID, void* scriptClass, std::string* error);

// A new active game object (label BaseObject) with the named components,
// the list ending with a null pointer.
GameObject& CreateGameObject(const char* name, const char* componentName, ...);

// Destroys as the script API's destroy does: a component is removed from its
// game object and destroyed, a game object with its whole transform subtree
// (deepest first), any other object alone. Null does nothing; an object
// already being destroyed is refused with a message.
void DestroyObjectHighLevel(Object* object, bool force = false);

// The transform of a game object, or of a component's game object; else null.
Transform* GetTransformFromComponentOrGameObject(Object* object);

// The sorted classes that may not share a game object with the class.
void FindConflictingComponents(ClassIDType classID, dynamic_array<ClassIDType>& out);

// Sends the message with its data to every game object (the player host's
// pause and focus notices). An observer (tests, tools) may watch what is sent.
void SendMessageToEveryone(const MessageIdentifier& message, MessageData data);

typedef void SendMessageToEveryoneObserver(const MessageIdentifier& message, MessageData& data);
void SetSendMessageToEveryoneObserver(SendMessageToEveryoneObserver* observer);
