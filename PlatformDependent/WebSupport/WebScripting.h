#pragma once
// The host message bridge: the host sends a message to a named game object
// from any of its threads (KorviSendMessage); the bridge queues it and the
// player loop delivers it on the main thread as a script message with one
// argument. The bridge also keeps an outgoing text buffer for calls from the
// game to the host.
//
// Threads: AddSendMessages, ExternalCall and the buffer functions from any
// thread; ProcessSendMessages on the main thread only. Delivery works on a
// queue taken out under the lock, so a message sent while scripts run
// (from a host thread or from the scripts themselves) waits for the next
// pass instead of changing the queue being walked.
#include <mutex>
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"

class GameObject;

// An owned, zero-terminated copy of characters; null for an empty string.
class SimpleString
{
public:
    SimpleString() : m_Length(0), m_Chars(nullptr) {}
    explicit SimpleString(const char* text);
    SimpleString(const char* text, int length);
    SimpleString(const SimpleString& other);
    SimpleString& operator=(const SimpleString& other);
    ~SimpleString();

    int Length() const { return m_Length; }
    // Null for an empty string.
    const char* Chars() const { return m_Chars; }
    // Never null.
    const char* CStr() const { return m_Chars != nullptr ? m_Chars : ""; }

private:
    void Assign(const char* text, int length);
    int m_Length;
    char* m_Chars;
};

class VariantValue
{
public:
    enum Type
    {
        kNone = 1,
        kInt = 2,
        kFloat = 3,
        kString = 4,
        kArray = 5
    };

    struct VariantArray
    {
        int count = 0;
        VariantValue* values = nullptr;
    };

    VariantValue() : type(kNone), intValue(0), floatValue(0.0f) {}
    VariantValue(const VariantValue& other);
    VariantValue& operator=(const VariantValue& other);
    ~VariantValue();

    static VariantValue MakeInt(int value);
    static VariantValue MakeFloat(float value);
    static VariantValue MakeString(const char* text);
    // An array of count none values, filled by the caller.
    static VariantValue MakeArray(int count);

    int type;
    int intValue;
    float floatValue;
    SimpleString stringValue;
    VariantArray arrayValue;

private:
    void CopyArray(const VariantArray& other);
    void FreeArray();
};

struct WebMessage
{
    SimpleString objectName;
    SimpleString methodName;
    VariantValue argument;
};

// Sends the message to the game object's scripts with the argument made
// managed (WebScripting::ConvertToScripting); true when some component
// received it. Installed by the scripting layer; without one, no object has
// a receiver.
typedef bool (*ScriptingMessageSender)(GameObject& target, const char* methodName, const VariantValue& argument);

class WebScripting
{
public:
    static WebScripting& Get();
    static void Destroy();

    void AddSendMessages(int count, const WebMessage* messages);
    void ProcessSendMessages();
    int PendingMessageCount();

    void ExternalCall(const std::string& text);
    // Copies at most length - 1 characters and a terminating zero, then
    // empties the buffer; nothing for a null buffer or a length below 1.
    void FetchExternalCalls(int length, char* buffer);
    int ExternalCallsLength();
    void ClearExternalCalls();

    static void SetMessageSender(ScriptingMessageSender sender);

    // The argument as a managed value: boxed int or float, a string, an
    // object array converted element by element, null for none and for
    // anything nested deeper than kMaxArgumentDepth.
    static ScriptingObjectPtr ConvertToScripting(const VariantValue& value, int depth = 0);
    static const int kMaxArgumentDepth = 10;

private:
    WebScripting() {}
    std::recursive_mutex m_Mutex;
    std::string m_ExternalCalls;
    std::vector<WebMessage> m_Messages;
};

extern "C" __attribute__((visibility("default"))) void KorviSendMessage(const char* objectName, const char* methodName, const char* argument);
