/*
 * Carries calls in both directions between the engine and its host. Incoming messages are copied
 * into a queue under a lock, then taken out as a batch, matched to a GameObject by path and handed
 * to the registered sender. Outgoing script text piles up in one string until it is fetched or
 * cleared. The string and variant types own deep copies, so a queued message does not depend on
 * its caller's memory.
 */
#include "PlatformDependent/WebSupport/WebScripting.h"
#include <cstring>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// ---- SimpleString

SimpleString::SimpleString(const char* text) : m_Length(0), m_Chars(nullptr)
{
    Assign(text, text != nullptr ? static_cast<int>(strlen(text)) : 0);
}

SimpleString::SimpleString(const char* text, int length) : m_Length(0), m_Chars(nullptr)
{
    Assign(text, length);
}

// m_Chars must start as null, because Assign deletes whatever it holds.
SimpleString::SimpleString(const SimpleString& other) : m_Length(0), m_Chars(nullptr)
{
    Assign(other.m_Chars, other.m_Length);
}

SimpleString& SimpleString::operator=(const SimpleString& other)
{
    if (this != &other)
        Assign(other.m_Chars, other.m_Length);
    return *this;
}

SimpleString::~SimpleString()
{
    delete[] m_Chars;
}

void SimpleString::Assign(const char* text, int length)
{
    // The copy is made before the old buffer is freed, so text may point into this string's own
    // buffer. Null text or a length of 0 or less leaves m_Chars null and the length 0.
    char* copy = nullptr;
    if (text != nullptr && length > 0)
    {
        // One byte more than length for the terminator; the text itself may contain zero bytes,
        // since length decides how much is copied.
        copy = new char[static_cast<size_t>(length) + 1];
        memcpy(copy, text, static_cast<size_t>(length));
        copy[length] = '\0';
    }
    delete[] m_Chars;
    m_Chars = copy;
    m_Length = copy != nullptr ? length : 0;
}

// ---- VariantValue

VariantValue::VariantValue(const VariantValue& other)
    : type(other.type), intValue(other.intValue), floatValue(other.floatValue), stringValue(other.stringValue)
{
    CopyArray(other.arrayValue);
}

VariantValue& VariantValue::operator=(const VariantValue& other)
{
    if (this == &other)
        return *this;
    // Copied first: other may live inside this value's own array.
    VariantArray copy;
    // For v = v.arrayValue.values[0], other is an element that FreeArray destroys. Its array is
    // therefore cloned and its plain fields are read before anything is freed.
    if (other.arrayValue.count > 0 && other.arrayValue.values != nullptr)
    {
        copy.count = other.arrayValue.count;
        copy.values = new VariantValue[static_cast<size_t>(copy.count)];
        for (int i = 0; i < copy.count; i++)
            copy.values[i] = other.arrayValue.values[i];
    }
    type = other.type;
    intValue = other.intValue;
    floatValue = other.floatValue;
    stringValue = other.stringValue;
    FreeArray();
    // Takes over the cloned elements; FreeArray deletes them later.
    arrayValue = copy;
    return *this;
}

VariantValue::~VariantValue()
{
    FreeArray();
}

// Overwrites arrayValue without freeing it, so it may only run on a value that owns no array yet.
// Each element is copied by operator=, which clones nested arrays in turn.
void VariantValue::CopyArray(const VariantArray& other)
{
    arrayValue = VariantArray();
    if (other.count <= 0 || other.values == nullptr)
        return;
    arrayValue.count = other.count;
    arrayValue.values = new VariantValue[static_cast<size_t>(other.count)];
    for (int i = 0; i < other.count; i++)
        arrayValue.values[i] = other.values[i];
}

void VariantValue::FreeArray()
{
    // Runs each element's destructor, which frees nested arrays too.
    delete[] arrayValue.values;
    arrayValue = VariantArray();
}

VariantValue VariantValue::MakeInt(int value)
{
    VariantValue v;
    v.type = kInt;
    v.intValue = value;
    return v;
}

VariantValue VariantValue::MakeFloat(float value)
{
    VariantValue v;
    v.type = kFloat;
    v.floatValue = value;
    return v;
}

VariantValue VariantValue::MakeString(const char* text)
{
    VariantValue v;
    v.type = kString;
    v.stringValue = SimpleString(text);
    return v;
}

VariantValue VariantValue::MakeArray(int count)
{
    VariantValue v;
    v.type = kArray;
    // A count of 0 or less still gives a value of type kArray, but with no elements.
    if (count > 0)
    {
        v.arrayValue.count = count;
        v.arrayValue.values = new VariantValue[static_cast<size_t>(count)];
    }
    return v;
}

// ---- WebScripting

namespace
{
    WebScripting* s_Instance = nullptr;
    std::mutex s_InstanceMutex;
    // Kept outside the instance, so the sender stays registered when the instance is destroyed and
    // made again.
    ScriptingMessageSender s_Sender = nullptr;
}

// Creates the instance on first use, also after Destroy, when it starts anew. The lock covers only
// the lookup, so Destroy must wait until no caller still uses the reference.
WebScripting& WebScripting::Get()
{
    std::lock_guard<std::mutex> lock(s_InstanceMutex);
    if (s_Instance == nullptr)
        s_Instance = new WebScripting();
    return *s_Instance;
}

void WebScripting::Destroy()
{
    std::lock_guard<std::mutex> lock(s_InstanceMutex);
    delete s_Instance;
    s_Instance = nullptr;
}

void WebScripting::AddSendMessages(int count, const WebMessage* messages)
{
    if (count <= 0 || messages == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The whole batch goes in under one lock, so its messages stay together and in order.
    m_Messages.insert(m_Messages.end(), messages, messages + count);
}

int WebScripting::PendingMessageCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return static_cast<int>(m_Messages.size());
}

void WebScripting::ProcessSendMessages()
{
    std::vector<WebMessage> messages;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Swapping empties the queue and lets the lock go before any receiver runs. A message
        // queued by a receiver goes into m_Messages and waits for the next call, so the loop's own
        // list never changes under it.
        messages.swap(m_Messages);
    }
    for (const WebMessage& message : messages)
    {
        const char* objectName = message.objectName.CStr();
        Transform* transform = FindActiveTransformWithPath(objectName);
        GameObject* target = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (target == nullptr)
        {
            printf_console("SendMessage: object %s not found!\n", objectName);
            // A message without a target is logged and dropped, not queued again; the rest of the
            // batch still goes out.
            continue;
        }
        if (s_Sender == nullptr || !s_Sender(*target, message.methodName.CStr(), message.argument))
            printf_console("SendMessage: object %s does not have receiver for function %s!\n", objectName, message.methodName.CStr());
    }
}

void WebScripting::ExternalCall(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Pieces are joined with nothing between them, so each caller must supply any separator the
    // script needs.
    m_ExternalCalls += text;
}

void WebScripting::FetchExternalCalls(int length, char* buffer)
{
    if (buffer == nullptr || length < 1)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // One byte is kept for the terminator, so a buffer of ExternalCallsLength() + 1 takes
    // everything. With "abcdef" waiting and a length of 4, the caller gets "abc" and the clear
    // below discards the rest.
    const size_t copied = std::min(m_ExternalCalls.size(), static_cast<size_t>(length - 1));
    memcpy(buffer, m_ExternalCalls.data(), copied);
    buffer[copied] = '\0';
    m_ExternalCalls.clear();
}

int WebScripting::ExternalCallsLength()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return static_cast<int>(m_ExternalCalls.size());
}

void WebScripting::ClearExternalCalls()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_ExternalCalls.clear();
}

void WebScripting::SetMessageSender(ScriptingMessageSender sender)
{
    s_Sender = sender;
}

ScriptingObjectPtr WebScripting::ConvertToScripting(const VariantValue& value, int depth)
{
    // Ends the recursion for deeply nested arrays: elements at the limit become null while the
    // levels above are still converted.
    if (depth >= kMaxArgumentDepth)
        return nullptr;
    ScriptingManager* manager = GetScriptingManagerPtr();
    switch (value.type)
    {
        case VariantValue::kInt:
        {
            if (manager == nullptr)
                return nullptr;
            int32_t boxed = value.intValue;
            return scripting_value_box(manager->GetCommonClasses().int32, &boxed);
        }
        case VariantValue::kFloat:
        {
            if (manager == nullptr)
                return nullptr;
            float boxed = value.floatValue;
            return scripting_value_box(manager->GetCommonClasses().systemSingle, &boxed);
        }
        case VariantValue::kString:
            // Needs no class lookup, so strings convert even without a scripting manager, unlike
            // the other types.
            return reinterpret_cast<ScriptingObjectPtr>(
                scripting_string_new(value.stringValue.CStr(), static_cast<unsigned>(value.stringValue.Length())));
        case VariantValue::kArray:
        {
            if (manager == nullptr)
                return nullptr;
            const int count = value.arrayValue.values != nullptr ? value.arrayValue.count : 0;
            // An array of plain objects, so that one argument can mix boxed numbers, strings and
            // further arrays.
            ScriptingArrayPtr array = scripting_array_new(manager->GetCommonClasses().systemObject, sizeof(ScriptingObjectPtr), static_cast<size_t>(count));
            for (int i = 0; i < count; i++)
                SetScriptingArrayObjectElement(array, i, ConvertToScripting(value.arrayValue.values[i], depth + 1));
            return reinterpret_cast<ScriptingObjectPtr>(array);
        }
        default:
            return nullptr;
    }
}

// Queues a message whose argument is text; nothing is delivered until ProcessSendMessages runs.
// All three strings are copied here, so the caller may free them on return.
extern "C" void KorviSendMessage(const char* objectName, const char* methodName, const char* argument)
{
    WebMessage message;
    message.objectName = SimpleString(objectName);
    message.methodName = SimpleString(methodName);
    message.argument = VariantValue::MakeString(argument);
    // The type stays kString, so ConvertToScripting does not read these two numbers.
    message.argument.intValue = -1;
    message.argument.floatValue = -1.0f;
    WebScripting::Get().AddSendMessages(1, &message);
}
