#pragma once
// A thin wrapper over rapidjson for the analytics code: a document that owns
// its values (every allocation through CloudJSONAllocator), and objects that
// name one value in it. A JsonBaseObject never owns what it names; a
// JsonObject owns a value of its own until it is moved into a document by
// AddMember. Text given to Parse is outside data: it is parsed without
// changing it, nesting is bounded, and a failed parse leaves a null document.
#include <vector>
#include "Runtime/CloudWebServices/CloudJSONAllocator.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/JSONSerialize/JSONConfig.h"
#include <rapidjson/document.h>

namespace KorviEngine { namespace CloudWebService {

typedef rapidjson::GenericValue<rapidjson::UTF8<>, CloudJSONAllocator> CloudJsonValue;
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, CloudJSONAllocator, CloudJSONAllocator> CloudJsonDocument;

class JsonDocument;

class JsonBaseObject
{
public:
    JsonBaseObject(JsonDocument& document, CloudJsonValue& value) : m_Document(&document), m_Value(&value) {}
    virtual ~JsonBaseObject() {}

    unsigned GetNumberOfMembers() const;
    unsigned GetArraySize() const;
    bool IsArrayIndexInRange(unsigned index) const;
    // True unless the value is an object or array with at least one entry.
    bool IsEmpty() const;

    // False (value untouched) when the member already exists; else the value
    // is moved in and left null.
    bool AddMember(const char* name, class JsonObject& value);
    // An array member of one number per text: the first character of each
    // as an unsigned number (what callers of this form rely on is open; no
    // caller in the player uses it).
    bool AddMember(const char* name, const std::vector<KorviStr>& values);
    // Moves the member's value into out; false when there is no such member.
    bool GetValue(const char* name, class JsonObject& out);
    // The value written compactly.
    void ToJsonString(KorviStr& out) const;

    CloudJsonValue& Value() { return *m_Value; }
    const CloudJsonValue& Value() const { return *m_Value; }

protected:
    JsonDocument* m_Document;
    CloudJsonValue* m_Value;
};

class JsonObject : public JsonBaseObject
{
public:
    // An empty object value of the document.
    explicit JsonObject(JsonDocument& document);

private:
    CloudJsonValue m_Own;
};

class JsonDocument : public JsonBaseObject
{
public:
    JsonDocument();
    ~JsonDocument() override;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Replaces the content with the parsed text; false (and a null document)
    // when the text is not one JSON value.
    bool Parse(const KorviStr& text);

    CloudJsonDocument& Document() { return m_Document; }
    CloudJSONAllocator& Allocator() { return m_Document.GetAllocator(); }

private:
    CloudJsonDocument m_Document;
};

}} // namespace KorviEngine::CloudWebService
