#pragma once
// Script fields through the transfer protocol: TransferScriptingObject runs
// the command queue of the instance's class for the transfer kind (cached
// with the class's script cache, or compiled for the call) against the
// instance. Kinds: StreamedBinaryWrite<false>, StreamedBinaryRead<false>
// and <true>, SafeBinaryRead, ProxyTransfer, RemapPPtrTransfer; the JSON
// module instantiates its own two.
//
// Stored form of each field: see ScriptFieldTransfer.cpp; values are read
// and written in place in managed memory, collections through staging
// arrays of exactly the stored count.
//
// Damaged input: a stored count below 0, or one that promises more bytes
// than the object has left, leaves the field unchanged, marks the reader
// failed and logs one line per class. A stored reference to an object whose
// class the field does not accept is stored as null, with one line.
#include "Runtime/Scripting/ScriptingTypes.h"

class MonoScriptCache;
struct CachedSerializationData;

template<class T>
void TransferScriptingObject(T& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass, MonoScriptCache* scriptCache);

// The five built-in kinds' entries of a new cache record.
void AddBuiltinSerializationCacheEntries(ScriptingClassPtr klass, CachedSerializationData& data, bool& depthErrorReported);
