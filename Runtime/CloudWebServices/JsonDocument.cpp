/*
 * Builds, reads and writes JSON values held in rapidjson, with the type checked before each access
 * so that a value of the wrong type gives 0 or false instead of a failed assertion. Values move
 * between objects and documents instead of being copied, and memory comes from the allocator of
 * the document they belong to. Parsing goes through a generator that feeds the document by way of
 * a depth-limiting handler.
 */
#include "Runtime/CloudWebServices/JsonDocument.h"
#include "Runtime/JSONSerialize/JSONConfig.h"
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace KorviEngine { namespace CloudWebService {

unsigned JsonBaseObject::GetNumberOfMembers() const
{
    return m_Value->IsObject() ? m_Value->MemberCount() : 0;
}

unsigned JsonBaseObject::GetArraySize() const
{
    return m_Value->IsArray() ? m_Value->Size() : 0;
}

bool JsonBaseObject::IsArrayIndexInRange(unsigned index) const
{
    return m_Value->IsArray() && m_Value->Size() > index;
}

bool JsonBaseObject::IsEmpty() const
{
    if (m_Value->IsObject())
        return m_Value->MemberCount() == 0;
    if (m_Value->IsArray())
        return m_Value->Size() == 0;
    return true;
}

bool JsonBaseObject::AddMember(const char* name, JsonObject& value)
{
    // rapidjson adds a second member of the same name without complaint, so duplicates are refused
    // here.
    if (!m_Value->IsObject() || m_Value->HasMember(name))
        return false;
    // Copies the name into the document's memory, so the caller's string need not outlive the
    // call.
    CloudJsonValue key(name, m_Document->Allocator());
    m_Value->AddMember(key, value.Value(), m_Document->Allocator());
    return true;
}

bool JsonBaseObject::AddMember(const char* name, const std::vector<KorviStr>& values)
{
    if (!m_Value->IsObject() || m_Value->HasMember(name))
        return false;
    CloudJsonValue array(rapidjson::kArrayType);
    // An empty text gives 0 and "AB" gives 65. The step through unsigned char keeps bytes above
    // 127 positive: 0xE9 becomes 233.
    for (const KorviStr& text : values)
        array.PushBack(CloudJsonValue(static_cast<unsigned>(static_cast<unsigned char>(text.empty() ? 0 : text[0]))), m_Document->Allocator());
    CloudJsonValue key(name, m_Document->Allocator());
    m_Value->AddMember(key, array, m_Document->Allocator());
    return true;
}

bool JsonBaseObject::GetValue(const char* name, JsonObject& out)
{
    if (!m_Value->IsObject())
        return false;
    CloudJsonValue::MemberIterator member = m_Value->FindMember(name);
    if (member == m_Value->MemberEnd())
        return false;
    out.Value() = member->value;  // a move: the member is left null
    return true;
}

void JsonBaseObject::ToJsonString(KorviStr& out) const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    m_Value->Accept(writer);
    out.assign(buffer.GetString(), buffer.GetSize());
}

// The base is constructed before m_Own, which is fine because it merely stores the address.
JsonObject::JsonObject(JsonDocument& document) : JsonBaseObject(document, m_Own), m_Own(rapidjson::kObjectType)
{
}

JsonDocument::JsonDocument() : JsonBaseObject(*this, m_Document)
{
    m_Document.SetObject();
}

JsonDocument::~JsonDocument()
{
}

namespace
{
    struct CloudParseGenerator
    {
        const char* text;
        rapidjson::ParseResult result;

        bool operator()(CloudJsonDocument& document)
        {
            JSONDepthLimitedHandler<CloudJsonDocument> handler = {document, 0};
            CloudJSONAllocator allocator;
            rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CloudJSONAllocator> reader(&allocator, 1024);
            rapidjson::StringStream stream(text);
            // The iterative parser keeps its nesting on a stack from the allocator, so deep input
            // does not use up the call stack.
            result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
            return !result.IsError();
        }
    };
}

bool JsonDocument::Parse(const KorviStr& text)
{
    CloudParseGenerator generator = {text.c_str(), rapidjson::ParseResult()};
    m_Document.SetNull();
    // Populate takes the generator by reference and returns no status, so the outcome is read from
    // the generator afterwards.
    m_Document.Populate(generator);
    if (generator.result.IsError())
    {
        m_Document.SetNull();
        return false;
    }
    return true;
}

}} // namespace KorviEngine::CloudWebService
