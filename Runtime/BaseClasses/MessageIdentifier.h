#pragma once
// Engine messages: named notifications one part of the engine sends to the
// components of a game object, or to one object, without knowing their
// classes. Every message is one static MessageIdentifier below; at start-up
// each gets a small integer ID (in name order), and classes register handlers
// for the messages they want (MessageHandler.h).
#include <cstdint>
#include <map>
#include <string>
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

// Payload kinds of a message (its parameter class ID); any other value is a
// class ID and the data word points at an object of that class.
enum MessageParameterKind
{
    kMessageParameterNone = 0,
    kMessageParameterInt = 100000,
    kMessageParameterBool = 100001,
    kMessageParameterFloat = 100002,
    kMessageParameterScriptObject = 100003,
    kMessageParameterCollision = 100004,
    kMessageParameterVelocityChange = 100005,
    kMessageParameterAnimatorMoveBuiltin = 100006,
    kMessageParameterCollision2D = 100007,
    kMessageParameterAudioMixerFloat = 100008,
    kMessageParameterAudioMixerSwitch = 100009,
    kMessageParameterPolygon2D = 100010
};

class MessageIdentifier
{
public:
    enum Options
    {
        kNoOptions = 0,
        kMessageToScripts = 1,            // catch-all handlers (scripts) get it too
        kMessageNotification = 2,         // kept out of the dispatch tables; its ID stays -1
        kMessageSkipDisabledScripts = 4   // disabled script components do not get it
    };

    MessageIdentifier(const char* name, int options = kNoOptions, int parameterClassID = 0, const char* scriptParameterName = nullptr)
        : messageName(name), scriptParameterName(scriptParameterName), messageID(-1),
          parameterClassID(parameterClassID), options(options) {}

    bool HasOption(int option) const { return (options & option) != 0; }

    const char* messageName;
    const char* scriptParameterName;
    int messageID;
    int parameterClassID;
    int options;

    typedef std::map<std::string, MessageIdentifier> SortedMessages;
    typedef dynamic_array<MessageIdentifier*> RegisteredMessages;

    // Every identifier of the engine in declaration order.
    static RegisteredMessages& GetRegisteredMessages();
    // The registered identifiers whose notification bit equals notifications,
    // by name; a name declared twice keeps its first identifier and logs a
    // conflict of parameter or options.
    static SortedMessages GetSortedMessages(bool notifications);

    static void StaticInitialize(void* userData = nullptr);
    static void StaticDestroy(void* userData = nullptr);
};

// The payload handed by reference to handlers.
struct MessageData
{
    int type = 0;                          // must equal the message's parameter class ID
    intptr_t data = 0;                     // an int, a bool, a float's bits or an object pointer
    ScriptingObjectPtr scriptObject = nullptr;  // for kMessageParameterScriptObject

    template<class T> void SetData(T* object, int classID) { type = classID; data = reinterpret_cast<intptr_t>(object); }
    void SetInt(int value) { type = kMessageParameterInt; data = value; }
    void SetBool(bool value) { type = kMessageParameterBool; data = value ? 1 : 0; }
    void SetFloat(float value);
    void SetScriptingObject(ScriptingObjectPtr object) { type = kMessageParameterScriptObject; scriptObject = object; }
    int GetInt() const { return static_cast<int>(data); }
    bool GetBool() const { return data != 0; }
    float GetFloat() const;
    template<class T> T* GetData() const { return reinterpret_cast<T*>(data); }
};

// The engine's messages: identifier, name, options, parameter, script parameter type.
#define KORVI_FOR_EACH_MESSAGE(M) \
    M(kEnterTrigger, "OnTriggerEnter", 1, 56, nullptr) \
    M(kExitTrigger, "OnTriggerExit", 1, 56, nullptr) \
    M(kStayTrigger, "OnTriggerStay", 1, 56, nullptr) \
    M(kEnterContact, "OnCollisionEnter", 1, 100004, nullptr) \
    M(kExitContact, "OnCollisionExit", 1, 100004, nullptr) \
    M(kStayContact, "OnCollisionStay", 1, 100004, nullptr) \
    M(kCollisionEnter2D, "OnCollisionEnter2D", 1, 100007, nullptr) \
    M(kCollisionExit2D, "OnCollisionExit2D", 1, 100007, nullptr) \
    M(kCollisionStay2D, "OnCollisionStay2D", 1, 100007, nullptr) \
    M(kTriggerEnter2D, "OnTriggerEnter2D", 1, 53, nullptr) \
    M(kTriggerExit2D, "OnTriggerExit2D", 1, 53, nullptr) \
    M(kTriggerStay2D, "OnTriggerStay2D", 1, 53, nullptr) \
    M(kJointBreak2D, "OnJointBreak2D", 1, 230, nullptr) \
    M(kJointBreak, "OnJointBreak", 1, 100002, nullptr) \
    M(kTransformChanged, "OnTransformChanged", 0, 100000, nullptr) \
    M(kBeforeTransformParentChanged, "OnBeforeTransformParentChanged", 1, 0, nullptr) \
    M(kTransformParentChanged, "OnTransformParentChanged", 1, 0, nullptr) \
    M(kTransformChildrenChanged, "OnTransformChildrenChanged", 1, 0, nullptr) \
    M(kParticleCollisionEvent, "OnParticleCollision", 1, 1, nullptr) \
    M(kParticleTriggerEvent, "OnParticleTrigger", 1, 0, nullptr) \
    M(kDidModifyValidity, "OnDidModifyMeshValidity", 0, 0, nullptr) \
    M(kDidDeleteMesh, "OnDidModifyMeshDelete", 0, 43, nullptr) \
    M(kDidModifyBounds, "OnDidModifyMeshBounds", 0, 0, nullptr) \
    M(kDidModifyMesh, "OnDidModifyMesh", 0, 0, nullptr) \
    M(kLayerChanged, "OnLayersChanged", 0, 0, nullptr) \
    M(kDestroyedComponentNotification, "OnDestroyedComponent", 2, 0, nullptr) \
    M(kDidAddComponent, "OnDidAddComponent", 0, 2, nullptr) \
    M(kDidRemoveComponent, "OnDidRemoveComponent", 0, 2, nullptr) \
    M(kBecameVisible, "OnBecameVisible", 1, 0, nullptr) \
    M(kBecameInvisible, "OnBecameInvisible", 1, 0, nullptr) \
    M(kOnWillRenderObject, "OnWillRenderObject", 5, 0, nullptr) \
    M(kPreCull, "OnPreCull", 5, 0, nullptr) \
    M(kPostRender, "OnPostRender", 5, 0, nullptr) \
    M(kPreRender, "OnPreRender", 5, 0, nullptr) \
    M(kControllerColliderHit, "OnControllerColliderHit", 1, 100003, nullptr) \
    M(kAnimatorMove, "OnAnimatorMove", 5, 0, nullptr) \
    M(kAnimatorMoveBuiltin, "OnAnimatorMoveBuiltin", 0, 100006, nullptr) \
    M(kAnimatorIK, "OnAnimatorIK", 5, 100000, nullptr) \
    M(kForceRecreateCollider, "ForceRecreateCollider", 0, 0, nullptr) \
    M(kServerInitialized, "OnServerInitialized", 1, 100000, "NetworkPlayer") \
    M(kPlayerConnected, "OnPlayerConnected", 1, 100000, "NetworkPlayer") \
    M(kConnectedToServer, "OnConnectedToServer", 1, 0, nullptr) \
    M(kPlayerDisconnected, "OnPlayerDisconnected", 1, 100000, "NetworkPlayer") \
    M(kDisconnectedFromServer, "OnDisconnectedFromServer", 1, 100000, "NetworkDisconnection") \
    M(kConnectionAttemptFailed, "OnFailedToConnect", 1, 100000, "NetworkConnectionError") \
    M(kMasterServerConnectionAttemptFailed, "OnFailedToConnectToMasterServer", 1, 100000, "NetworkConnectionError") \
    M(kDisconnectedFromMasterServer, "OnDisconnectedFromMasterServer", 1, 100000, "NetworkDisconnection") \
    M(kMasterServerEvent, "OnMasterServerEvent", 1, 100000, "MasterServerEvent") \
    M(kLevelWasLoaded, "OnLevelWasLoaded", 1, 100000, nullptr) \
    M(kPlayerPause, "OnApplicationPause", 1, 100001, nullptr) \
    M(kPlayerFocus, "OnApplicationFocus", 1, 100001, nullptr) \
    M(kPlayerQuit, "OnApplicationQuit", 1, 0, nullptr) \
    M(kTerrainChanged, "OnTerrainChanged", 1, 100000, "TerrainChangedFlags") \
    M(kDidModifyAnimatorController, "OnDidModifyAnimatorController", 0, 0, nullptr) \
    M(kDidModifyMotion, "OnDidModifyMotion", 0, 0, nullptr) \
    M(kDidDeleteMotion, "OnDidDeleteMotion", 0, 0, nullptr) \
    M(kDidVelocityChange, "OnDidVelocityChange", 4, 100005, nullptr) \
    M(kDidModifyAvatar, "OnDidModifyAvatar", 0, 0, nullptr) \
    M(kOnRectTransformRemoved, "OnRectTransformRemoved", 1, 0, nullptr) \
    M(kDidModifyAudioMixer, "OnDidModifyAudioMixer", 0, 0, nullptr) \
    M(kChangeAudioMixerFloat, "OnChangeAudioMixerFloat", 0, 100008, nullptr) \
    M(kChangeAudioMixerMute, "OnChangeAudioMixerMute", 0, 100009, nullptr) \
    M(kChangeAudioMixerSolo, "OnChangeAudioMixerSolo", 0, 100009, nullptr) \
    M(kChangeAudioMixerBypassGroupEffects, "OnChangeAudioMixerBypassGroupEffects", 0, 100009, nullptr) \
    M(kChangeAudioMixerBypassSingleEffect, "OnChangeAudioMixerBypassSingleEffect", 0, 100009, nullptr) \
    M(kOnRectTransformDimensionsChange, "OnRectTransformDimensionsChange", 1, 0, nullptr) \
    M(kMovieEvent, "OnMovieEvent", 1, 100000, nullptr) \
    M(kCanvasGroupChanged, "OnCanvasGroupChanged", 1, 0, nullptr) \
    M(kCanvasHierarchyChanged, "OnCanvasHierarchyChanged", 1, 0, nullptr) \
    M(kDidDeleteBillboard, "OnDidDeleteBillboard", 0, 226, nullptr) \
    M(kDidModifyBillboardBounds, "OnDidModifyBillboardBounds", 0, 226, nullptr) \
    M(kSetPolygon2D, "OnSetPolygon2D", 0, 100010, nullptr)

#define KORVI_DECLARE_MESSAGE(IDENTIFIER, NAME, OPTIONS, PARAMETER, SCRIPT_PARAMETER) extern MessageIdentifier IDENTIFIER;
KORVI_FOR_EACH_MESSAGE(KORVI_DECLARE_MESSAGE)
#undef KORVI_DECLARE_MESSAGE
