#pragma once
// Script objects to JSON text and back (the script class JsonUtility). The
// fields visited are those the scripting layer serializes for the object's
// class, found through the command queue of the transfer kind (8 for
// writing, 9 for reading), cached with the class's script cache when it has
// one and compiled for the call otherwise; the text is made and read by
// JSONWrite and JSONRead with the value shapes of the engine types.
//
// Accepted objects: instances of script classes and structures that do not
// derive from the engine's Object script class, and script components and
// script assets (class ID 114). References to engine objects travel as
// instance IDs ({"m_FileID": id, "m_PathID": 0}), meaningful only within one
// run; reading binds an ID only to an object whose class the field accepts.
// Main thread, runtime attached; nothing is locked.
#include <string>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/SerializationCommandQueue.h"

class JSONRead;
class JSONWrite;

enum { kJSONUtilityTransferFlags = 0x4000 };  // kTransferForObjectCopy, never file references
enum { kSerializationKindJSONWrite = 8, kSerializationKindJSONRead = 9 };

namespace JSONUtility
{
    // The object's fields as JSON; nothing for a null object.
    void SerializeObject(ScriptingObjectPtr object, KorviStr& text, bool prettyPrint);
    // A new object of klass read from json (parsed in place: its buffer is
    // changed), or null with error set.
    ScriptingObjectPtr DeserializeObject(char* json, ScriptingClassPtr klass, std::string& error);
    // True when object's fields were read from json; false with error set
    // (the object is then unchanged).
    bool DeserializeObjectOverwriting(char* json, ScriptingObjectPtr object, std::string& error);
}

// TransferScriptingObject<JSONWrite> and <JSONRead> (ScriptFieldTransfer.h)
// are instantiated here; the module registers their kinds' cache builder
// while it is loaded.

// The bodies of the internal calls "KorviEngine.JsonUtility::ToJson",
// "::FromJson" and "::FromJsonOverwrite" (rows of
// artifacts/generated/common/modules/JsonUtilityBindings.table): an empty or
// null text reads nothing; refusals are recorded, never raised.
namespace JsonUtilityBindings
{
ScriptingStringPtr ToJson(ScriptingObjectPtr object, bool prettyPrint, ScriptingExceptionRecord& exception);
ScriptingObjectPtr FromJson(ICallString json, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
void FromJsonOverwrite(ICallString json, ScriptingObjectPtr objectToOverwrite, ScriptingExceptionRecord& exception);
}
// Generated from the table.
void ExportJsonUtilityBindings();

// The JSON serialization module: a class registration that registers no
// classes. The bindings are exported by ExportJsonUtilityBindings.
void RegisterModule_JSONSerialize();
