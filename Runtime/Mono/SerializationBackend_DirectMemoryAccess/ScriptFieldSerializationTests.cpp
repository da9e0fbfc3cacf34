// Script fields through every transfer kind on the real runtime, with the
// classes of Runtime/Mono/Managed/Tests/FieldScripts.cs: the stored bytes of
// every field type against hand-built bytes in both byte orders, round trips
// (streamed, swapped, described then safely read), collections and nested
// objects on this runtime's layouts, the field rules, the schema-change table
// fed through ProxyTransfer trees back to SafeBinaryRead, references of the
// wrong class, hostile counts, the queue cache and the script component's
// own stored form.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIModuleTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Testing/LogCapture.h"
#include "Testing/NativeValueScriptClasses.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
// Runs managed objects through TransferScriptingObject with streaming, describing, safe-reading
// and remapping transfers and checks the resulting bytes, type trees and object state. The helpers
// form a chain: an object is filled by field name, SfWriteFields gives its bytes, SfDescribeFields
// gives the matching tree, and SfReadFields or SfSafeReadFields fill a fresh object from them;
// writing that object again and comparing bytes is the usual round-trip check. Tree and bytes must
// describe the same object, because swapping and safe reading walk the bytes by the tree. The
// tests share process-wide state (the runtime, script caches, registered queue builders, the GUI
// module switch), so a test that changes one of these puts it back.
MonoClass* SfFieldClass(const char* name)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass(name, "Korvi.Tests.Fields");
    EXPECT_NE(nullptr, klass) << name;
    return klass;
}

// Unlike SfFieldClass this adds no failure of its own when the lookup gives null, so a test that
// depends on the class being there has to assert it.
MonoClass* SfEngineClass(const char* name) { return MonoTest::Manager().GetMonoClass(name, "KorviEngine"); }

// Reads the raw reference slot without a type check. Arrays and lists come back as plain objects
// too; callers cast to MonoArray themselves.
MonoObject* SfGetRef(MonoObject* object, const char* name) { return MonoTest::FieldOf<MonoObject*>(object, name); }
// For a reference field mono_field_set_value takes the object pointer itself, not the address of a
// variable holding it, and tells the garbage collector about the store. Value fields would need an
// address instead, which is why the tests set those through FieldOf.
void SfSetRef(MonoObject* object, const char* name, void* value) { mono_field_set_value(object, MonoTest::FindField(mono_object_get_class(object), name), value); }

MonoString* SfStr(const char* text) { return mono_string_new(mono_domain_get(), text); }
// A null string becomes a visible marker, so an expectation of the empty text fails on null and
// the two cases stay apart.
std::string SfTextOf(MonoObject* string) { return string != nullptr ? scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(string)) : "<null>"; }

// Builds a managed array by copying raw values. V must have exactly the size of an element of
// elementClass, since the copy steps by sizeof(V): a struct of four floats for Vector4 is 16
// bytes. This suits value elements; arrays of references are filled with mono_array_setref, which
// informs the garbage collector.
template<class V>
MonoArray* SfArrayOf(MonoClass* elementClass, std::vector<V> values)
{
    MonoArray* array = mono_array_new(mono_domain_get(), elementClass, values.size());
    for (size_t i = 0; i < values.size(); i++)
        std::memcpy(mono_array_addr_with_size(array, sizeof(V), i), &values[i], sizeof(V));
    return array;
}
// Copies out the full length of the array, stepping by sizeof(V). A null array gives an empty
// vector, so a caller that must tell null from empty checks the reference first. For a list's
// backing array this returns the capacity, not the list's count.
template<class V>
std::vector<V> SfValuesOf(MonoArray* array)
{
    std::vector<V> values;
    if (array == nullptr)
        return values;
    for (uintptr_t i = 0; i < mono_array_length(array); i++)
    {
        V value;
        std::memcpy(&value, mono_array_addr_with_size(array, sizeof(V), i), sizeof(V));
        values.push_back(value);
    }
    return values;
}

// The value held by a curve, gradient or offset object.
template<class V>
V& SfNativeOf(MonoObject* object) { return *static_cast<V*>(Scripting::GetCachedPtrFromScriptingWrapper(object)); }

// Little-endian byte builder of the expected stored forms.
struct SfBytes
{
    std::vector<uint8_t> data;
    // Appends the bytes of the value as they lie in memory. The argument's type decides the width,
    // hence the explicit casts at the callers: int32_t(3) adds four bytes, uint8_t(3) one, and
    // -2.25 eight, being a double.
    template<class V>
    SfBytes& Put(V value)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof(V));
        return *this;
    }
    // Pads with zeros to the next multiple of four, counted from the start of data, so a builder
    // has to begin where the stored form is itself aligned. One byte gets three zeros; a size of 8
    // stays as it is.
    SfBytes& Align()
    {
        while (data.size() % 4 != 0)
            data.push_back(0);
        return *this;
    }
    // A string is its length in bytes, the bytes, then padding. "xyz" takes 4 + 3 + 1 = 8 bytes,
    // and the empty string just its four-byte zero length.
    SfBytes& Text(const std::string& text)
    {
        Put(int32_t(text.size()));
        data.insert(data.end(), text.begin(), text.end());
        return Align();
    }
};

std::vector<uint8_t> SfToVector(const dynamic_array<uint8_t>& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Where two byte strings first differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // When one string is the beginning of the other, the loop stops at the shorter size. Sizes 8
    // and 6 with equal beginnings report a first difference at 6; equal strings report their
    // common size.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " + std::to_string(i);
}

// Gives the stored form of the object's fields in the machine's own byte order. Writing may change
// the object: null nested objects and null elements of nested collections are filled on the way.
// With a cache the command queues are built into its record, or taken from it; without one nothing
// is kept on a script cache.
dynamic_array<uint8_t> SfWriteFields(MonoObject* object, MonoScriptCache* cache = nullptr)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<false> writer;
    CachedWriter& out = writer.Init(0, BuildTargetSelection::RunningPlayer());
    out.InitWrite(cacher);
    TransferScriptingObject(writer, object, mono_object_get_class(object), cache);
    // The bytes are complete only after this call, since the writer works through a buffer of its
    // own; returning earlier could lose the end of the data.
    out.CompleteWriting();
    return bytes;
}

// Reads the object's fields; true when the reader did not fail.
template<bool kSwap>
bool SfReadFields(dynamic_array<uint8_t>& bytes, MonoObject* object, MonoScriptCache* cache = nullptr)
{
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<kSwap> reader;
    CachedReader& in = reader.Init(0);
    // The read is limited to exactly these bytes, which is what lets a count larger than the
    // remaining data show up as a failure.
    in.InitRead(cacher, 0, bytes.size());
    TransferScriptingObject(reader, object, mono_object_get_class(object), cache);
    // The failure state is taken while the read is still open, before End closes it.
    const bool ok = !in.HasFailed();
    in.End();
    return ok;
}

// Builds the tree of the object's fields under a root node. The root's name and type must stay the
// same pair that SfSafeReadFields opens, or the safe reader would look for the fields under a root
// that does not match.
void SfDescribeFields(MonoObject* object, TypeTree& tree)
{
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    proxy.BeginTransfer("Base", "Generic Mono", nullptr, 0);
    TransferScriptingObject(proxy, object, mono_object_get_class(object), nullptr);
    proxy.EndTransfer();
}

// Reads bytes by the tree they were stored with, which may belong to another class than the
// object's. Set swap when the bytes are in the other byte order. The names table stays the
// caller's and has to live until the call returns; null means no renamed fields.
bool SfSafeReadFields(const TypeTree& tree, dynamic_array<uint8_t>& bytes, MonoObject* object, bool swap = false,
                    AllowNameConversions* names = nullptr)
{
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    reader.m_AllowNameConversions = names;
    CachedReader& in = reader.Init(tree.Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
    in.InitRead(cacher, 0, bytes.size());
    ConversionFunction* converter = nullptr;
    // Enters the root that SfDescribeFields made, so that the object's fields are then looked up
    // among its children.
    reader.BeginTransfer("Base", "Generic Mono", &converter, true);
    TransferScriptingObject(reader, object, mono_object_get_class(object), nullptr);
    reader.EndTransfer();
    const bool ok = !in.HasFailed();
    in.End();
    return ok;
}

// The stored bytes in the other byte order (swapped by the tree).
dynamic_array<uint8_t> SfSwapped(const TypeTree& tree, const dynamic_array<uint8_t>& bytes)
{
    // Works on a copy, so the caller can still compare with the original bytes.
    dynamic_array<uint8_t> swapped(bytes);
    EXPECT_TRUE(SwapObjectBytesByTree(tree, swapped.data(), swapped.size(), true, nullptr, std::string(), 0));
    return swapped;
}

// "name:type" of the children of a node, one per line, nested with ".".
void SfListNodes(const TypeTreeIterator& node, const std::string& prefix, std::string& out)
{
    // Depth first, with the parent's path as prefix, so a nested field gives "branch:Branch", then
    // "branch.leaf:Leaf", then "branch.leaf.v:int". The node passed in is not listed itself.
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
    {
        const std::string name = prefix + child.Name().c_str();
        out += name + ":" + child.Type().c_str() + "\n";
        SfListNodes(child, name + ".", out);
    }
}
std::string SfNodes(const TypeTree& tree)
{
    std::string out;
    SfListNodes(tree.Root(), "", out);
    return out;
}
// The added line end makes the type match to its last character: "leafArray:Leaf" is not found in
// a line whose type merely begins with Leaf.
bool SfHasNode(const TypeTree& tree, const std::string& line) { return SfNodes(tree).find(line + "\n") != std::string::npos; }
// Looks at direct children, not deeper. Without a match the loop runs out and the null iterator is
// returned, so callers test IsNull before using the node.
TypeTreeIterator SfFindChild(const TypeTreeIterator& node, const char* name)
{
    TypeTreeIterator child = node.Children();
    for (; !child.IsNull(); child = child.Next())
        if (std::strcmp(child.Name().c_str(), name) == 0)
            break;
    return child;
}
// The pointer belongs to the tree and is valid as long as the tree is. Null when there is no such
// child.
const TypeTreeNode* SfFindNode(const TypeTreeIterator& node, const char* name)
{
    TypeTreeIterator child = SfFindChild(node, name);
    return child.IsNull() ? nullptr : child.GetNode();
}

class ScriptFieldTest : public testing::Test
{
protected:
    // Runs before each test, so both calls have to bear being repeated. The native value classes
    // must be registered before a test makes a curve, gradient, offset or style object.
    void SetUp() override
    {
        MonoTest::Manager();
        NativeValueScriptClasses::Register();
    }

    // An AllKinds object with a value in every field.
    MonoObject* FilledAllKinds(GameObject*& target)
    {
        // The values are picked so that mistakes show: neighbouring fields differ, signed fields
        // are negative, and unsigned ones have their top bit set where sign extension could spoil
        // them (200 in a byte, 54321 in 16 bits). The game object returned through target belongs
        // to the caller, who destroys it after the last use of the reference.
        MonoObject* o = MonoTest::NewObject(SfFieldClass("AllKinds"));
        MonoTest::FieldOf<uint8_t>(o, "b") = 1;
        // The two bytes differ, so the order is visible: stored as 3A 26, swapped as 26 3A.
        MonoTest::FieldOf<uint16_t>(o, "c") = 0x263A;
        MonoTest::FieldOf<int8_t>(o, "sb") = -3;
        MonoTest::FieldOf<uint8_t>(o, "ub") = 200;
        MonoTest::FieldOf<int16_t>(o, "s16") = -1234;
        MonoTest::FieldOf<uint16_t>(o, "u16") = 54321;
        MonoTest::FieldOf<int32_t>(o, "i32") = -123456;
        MonoTest::FieldOf<uint32_t>(o, "u32") = 0xDEADBEEF;
        MonoTest::FieldOf<int64_t>(o, "i64") = -(int64_t(1) << 40);
        MonoTest::FieldOf<uint64_t>(o, "u64") = 0x0102030405060708ULL;
        MonoTest::FieldOf<float>(o, "f") = 1.5F;
        MonoTest::FieldOf<double>(o, "d") = -2.25;
        // The accented letter takes two bytes in UTF-8, so this text of three characters is stored
        // with length 4 and needs no padding.
        SfSetRef(o, "text", SfStr("hi\xc3\xa9"));
        // FieldOf gives a reference to the struct's first component. The other components follow
        // it in memory, so indexing from its address reaches them; the same is done for the larger
        // structs below.
        float* v2 = &MonoTest::FieldOf<float>(o, "v2"); v2[0] = 1; v2[1] = 2;
        float* v3 = &MonoTest::FieldOf<float>(o, "v3"); v3[0] = 3; v3[1] = 4; v3[2] = 5;
        float* v4 = &MonoTest::FieldOf<float>(o, "v4"); for (int i = 0; i < 4; i++) v4[i] = 6.0F + i;
        float* rect = &MonoTest::FieldOf<float>(o, "rect"); for (int i = 0; i < 4; i++) rect[i] = 10.0F + i;
        float* q = &MonoTest::FieldOf<float>(o, "q"); for (int i = 0; i < 4; i++) q[i] = 0.5F * i;
        float* m = &MonoTest::FieldOf<float>(o, "m"); for (int i = 0; i < 16; i++) m[i] = float(i);
        float* bounds = &MonoTest::FieldOf<float>(o, "bounds"); for (int i = 0; i < 6; i++) bounds[i] = 20.0F + i;
        float* color = &MonoTest::FieldOf<float>(o, "color"); for (int i = 0; i < 4; i++) color[i] = 0.25F * i;
        uint8_t* c32 = &MonoTest::FieldOf<uint8_t>(o, "color32"); c32[0] = 1; c32[1] = 2; c32[2] = 3; c32[3] = 4;
        MonoTest::FieldOf<int32_t>(o, "mask") = 0x00010203;
        MonoTest::FieldOf<uint8_t>(o, "byteEnum") = 200;
        MonoTest::FieldOf<int32_t>(o, "intEnum") = 2;
        target = &CreateGameObject("Target", "Transform", nullptr);
        SfSetRef(o, "target", Scripting::ScriptingWrapperFor(target));
        MonoObject* curve = MonoTest::NewObject(SfEngineClass("AnimationCurve"));
        SfNativeOf<AnimationCurve>(curve).AddKey(AnimationCurve::Keyframe(1.0F, 2.0F, 3.0F, 4.0F));
        SfSetRef(o, "curve", curve);
        SfSetRef(o, "gradient", nullptr);  // written as a new gradient's value
        MonoObject* offset = MonoTest::NewObject(SfEngineClass("RectOffset"));
        // Assigns into the native value that the script constructor made. The pointer in the
        // wrapper stays, and with it the ownership.
        SfNativeOf<RectOffset>(offset) = RectOffset(1, -2, 3, -4);
        SfSetRef(o, "offset", offset);
        return o;
    }
};
}

TEST_F(ScriptFieldTest, EveryFieldTypeIsStoredAsItsHandBuiltBytesInBothByteOrders)
{
    GameObject* target = nullptr;
    MonoObject* o = FilledAllKinds(target);
    dynamic_array<uint8_t> bytes = SfWriteFields(o);

    // The expected gradient bytes come from streaming a default gradient directly, not through a
    // script field. This pins what a null field is written as, while the gradient's own layout is
    // taken as given here.
    GradientNEW defaultGradient;
    dynamic_array<uint8_t> gradientBytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(gradientBytes);
        StreamedBinaryWrite<false> writer;
        writer.Init(0, BuildTargetSelection::RunningPlayer()).InitWrite(cacher);
        writer.Transfer(defaultGradient, "gradient");
        writer.GetCachedWriter().CompleteWriting();
    }

    SfBytes e;
    // Each value smaller than four bytes is padded to four, so b lies at 0, c at 4 and sb at 8.
    // The checks on the swapped bytes at 4 and 5 further down rely on this.
    e.Put(uint8_t(1)).Align();                        // bool: "UInt8", aligned
    e.Put(uint16_t(0x263A)).Align();                  // char
    e.Put(int8_t(-3)).Align();
    e.Put(uint8_t(200)).Align();
    e.Put(int16_t(-1234)).Align();
    e.Put(uint16_t(54321)).Align();
    e.Put(int32_t(-123456)).Put(uint32_t(0xDEADBEEF)).Put(-(int64_t(1) << 40)).Put(uint64_t(0x0102030405060708ULL));
    // Padding goes to four bytes, not eight: the float lies at 48 and the double follows directly
    // at 52.
    e.Put(1.5F).Put(-2.25);
    e.Text("hi\xc3\xa9");
    e.Put(1.0F).Put(2.0F);
    e.Put(3.0F).Put(4.0F).Put(5.0F);
    for (int i = 0; i < 4; i++) e.Put(6.0F + i);
    for (int i = 0; i < 4; i++) e.Put(10.0F + i);
    for (int i = 0; i < 4; i++) e.Put(0.5F * i);
    // Slot i of the matrix memory holds the number i, so the stored run starts 0, 4, 8, 12, then
    // 1, 5, 9, 13. Writing the memory straight through would give 0, 1, 2, 3 and fail.
    for (int row = 0; row < 4; row++)  // the matrix's stored order is row by row of its column-major memory
        for (int column = 0; column < 4; column++)
            e.Put(float(column * 4 + row));
    for (int i = 0; i < 6; i++) e.Put(20.0F + i);
    for (int i = 0; i < 4; i++) e.Put(0.25F * i);
    // The fields before it add up to 240 bytes. The offset is kept so the same four bytes can be
    // found again after swapping.
    const size_t color32At = e.data.size();
    e.Put(uint8_t(1)).Put(uint8_t(2)).Put(uint8_t(3)).Put(uint8_t(4));  // Color32: its bytes in order
    e.Put(int32_t(0x00010203));
    e.Put(uint8_t(200)).Align();                      // byte enum
    e.Put(int32_t(2));                                // int enum
    e.Put(int32_t(target->GetInstanceID())).Put(int64_t(0));  // in-memory reference: (instance ID, 0)
    e.Put(int32_t(1)).Put(1.0F).Put(2.0F).Put(3.0F).Put(4.0F).Put(int32_t(2)).Put(int32_t(2)).Put(int32_t(4));  // curve v2
    e.data.insert(e.data.end(), gradientBytes.begin(), gradientBytes.end());  // a null gradient: a new one's value
    e.Put(int32_t(1)).Put(int32_t(-2)).Put(int32_t(3)).Put(int32_t(-4));
    EXPECT_EQ(e.data, SfToVector(bytes)) << FirstDifference(e.data, SfToVector(bytes));
    EXPECT_EQ(nullptr, SfGetRef(o, "gradient")) << "writing stores nothing";

    // The other byte order: swapped by the tree, read by the swapping reader.
    TypeTree tree(kMemTempAlloc);
    // Swapping needs the type of each stored value, so the tree is made from the same object that
    // was written.
    SfDescribeFields(o, tree);
    dynamic_array<uint8_t> swapped = SfSwapped(tree, bytes);
    EXPECT_EQ(0x26, swapped[4]);
    EXPECT_EQ(0x3A, swapped[5]) << "char swapped";
    // A Color32 keeps its bytes r, g, b, a in either byte order.
    EXPECT_EQ(1, swapped[color32At]);
    EXPECT_EQ(4, swapped[color32At + 3]);
    // A fresh object is read from the swapped bytes and written again in normal order. Equal bytes
    // then mean that each field survived, without a comparison per field.
    MonoObject* back = MonoTest::NewObject(SfFieldClass("AllKinds"));
    ASSERT_TRUE(SfReadFields<true>(swapped, back));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(back))) << "every value read back from the swapped bytes: "
                                                                  << FirstDifference(SfToVector(bytes), SfToVector(SfWriteFields(back)));
    const uint8_t* c32 = &MonoTest::FieldOf<uint8_t>(back, "color32");
    EXPECT_EQ(1, c32[0]);
    EXPECT_EQ(4, c32[3]) << "Color32 keeps r, g, b, a";
    // Stored as 03 02 01 00 and swapped to 00 01 02 03; the swapping reader has to treat it as one
    // 32-bit value to get the number back.
    EXPECT_EQ(0x00010203, MonoTest::FieldOf<int32_t>(back, "mask")) << "the mask is one word, reversed back";
    // The stored instance ID is resolved back to the living object, so the target may not be
    // destroyed before this point.
    EXPECT_EQ(target, reinterpret_cast<GameObject*>(Scripting::GetCachedPtrFromScriptingWrapper(SfGetRef(back, "target"))));
    DestroyObjectHighLevel(target, true);
}

TEST_F(ScriptFieldTest, TheTypeDescriptionNamesEveryFieldWithItsTypeAndAlignment)
{
    GameObject* target = nullptr;
    MonoObject* o = FilledAllKinds(target);
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    const char* expected[] = {
        "b:UInt8", "c:UInt16", "sb:SInt8", "ub:UInt8", "s16:SInt16", "u16:UInt16", "i32:int", "u32:unsigned int",
        "i64:SInt64", "u64:UInt64", "f:float", "d:double", "text:string", "v2:Vector2f", "v3:Vector3f", "v4:Vector4f",
        "rect:Rectf", "q:Quaternionf", "m:Matrix4x4f", "bounds:AABB", "color:ColorRGBA", "color32:ColorRGBA",
        "mask:BitField", "byteEnum:UInt8", "intEnum:int", "target:PPtr<$GameObject>", "target.m_FileID:int",
        "curve:AnimationCurve", "gradient:GradientNEW", "offset:RectOffset"};
    // The whole tree is part of the message, so a failure shows what the field was described as
    // instead.
    for (const char* line : expected)
        EXPECT_TRUE(SfHasNode(tree, line)) << line << "\n" << SfNodes(tree);
    // The literal is the value of kScriptFieldBoolMetaFlags, and the one for c that of
    // kScriptFieldCharMetaFlags; a change to either constant has to be made here too.
    EXPECT_NE(0, SfFindNode(tree.Root(), "b")->m_MetaFlag & 0x100) << "a bool is shown as a check box";
    EXPECT_NE(0, SfFindNode(tree.Root(), "c")->m_MetaFlag & 0x2000000);
    // The flag belongs to fields narrower than four bytes, which are the ones padded in the stored
    // form. An int already ends on a multiple of four and goes without it.
    EXPECT_NE(0, SfFindNode(tree.Root(), "sb")->m_MetaFlag & kMetaAlignAfter);
    EXPECT_EQ(0, SfFindNode(tree.Root(), "i32")->m_MetaFlag & kMetaAlignAfter);
    EXPECT_NE(0, SfFindNode(tree.Root(), "i32")->m_MetaFlag & 0x800);

    // The description read back by the safe reader gives the same values.
    dynamic_array<uint8_t> bytes = SfWriteFields(o);
    MonoObject* back = MonoTest::NewObject(SfFieldClass("AllKinds"));
    EXPECT_TRUE(SfSafeReadFields(tree, bytes, back));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(back)));
    // The source object's gradient was null but was written as a new gradient's value, so the
    // stored data holds a value and the reader needs an object to put it in.
    ASSERT_NE(nullptr, SfGetRef(back, "gradient")) << "reading makes a new object for a null native field";
    EXPECT_EQ(RectOffset(1, -2, 3, -4), SfNativeOf<RectOffset>(SfGetRef(back, "offset")));
    // And the swapped bytes, read safely with the swap flag.
    dynamic_array<uint8_t> swapped = SfSwapped(tree, bytes);
    const uint8_t inOrder[] = {1, 2, 3, 4};
    EXPECT_NE(swapped.end(), std::search(swapped.begin(), swapped.end(), inOrder, inOrder + 4)) << "the Color32 keeps its byte order";
    MonoObject* fromSwapped = MonoTest::NewObject(SfFieldClass("AllKinds"));
    // The tree is the same for both byte orders; the flag alone tells the reader to reverse the
    // values.
    EXPECT_TRUE(SfSafeReadFields(tree, swapped, fromSwapped, true));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(fromSwapped)));
    DestroyObjectHighLevel(target, true);
}

TEST_F(ScriptFieldTest, CollectionsUseThisRuntimesArrayAndListLayouts)
{
    MonoClass* klass = SfFieldClass("Collections");
    MonoObject* o = MonoTest::NewObject(klass);
    SfSetRef(o, "bytes", SfArrayOf<uint8_t>(mono_get_byte_class(), {7, 8, 9}));
    SfSetRef(o, "ints", SfArrayOf<int32_t>(mono_get_int32_class(), {1, -2}));
    // A list whose backing array is longer than its count is written with its count.
    MonoObject* list = MonoTest::NewObject(mono_class_from_mono_type(mono_field_get_type(MonoTest::FindField(klass, "intList"))));
    // The list goes through the script class's own Add, so its backing array and count are in the
    // state a running script would leave them in.
    MonoMethod* add = mono_class_get_method_from_name(mono_object_get_class(list), "Add", 1);
    for (int32_t v : {5, 6, 7})
    {
        // An argument of a value type is passed by the address of the value. For a reference type
        // the object pointer itself goes into the array, as in the nested-object test below.
        void* args[] = {&v};
        mono_runtime_invoke(add, list, args, nullptr);
    }
    SfSetRef(o, "intList", list);
    MonoArray* strings = mono_array_new(mono_domain_get(), mono_get_string_class(), 3);
    // Element 1 is left null on purpose, to show how a missing string is stored.
    mono_array_setref(strings, 0, SfStr("a"));
    mono_array_setref(strings, 2, SfStr("xyz"));
    SfSetRef(o, "strings", strings);
    dynamic_array<uint8_t> bytes = SfWriteFields(o);

    SfBytes e;
    e.Put(int32_t(3)).Put(uint8_t(7)).Put(uint8_t(8)).Put(uint8_t(9)).Align();  // 4 + 3 + 1
    e.Put(int32_t(0));                                                           // null bool[]
    e.Put(int32_t(0));                                                           // null short[]
    e.Put(int32_t(2)).Put(int32_t(1)).Put(int32_t(-2));
    e.Put(int32_t(3)).Put(int32_t(5)).Put(int32_t(6)).Put(int32_t(7));           // the list's count, not its capacity
    e.Put(int32_t(0));                                                           // floats
    e.Put(int32_t(3)).Text("a").Text("").Text("xyz");                            // a null element is ""
    // Only the fields up to strings are compared with hand-built bytes. The fields after them are
    // covered by the round trips at the end of the test, so this asks for at least, not exactly,
    // the expected size.
    ASSERT_GE(bytes.size(), e.data.size());
    EXPECT_EQ(e.data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + e.data.size()));
    EXPECT_EQ(nullptr, SfGetRef(o, "flags")) << "a null array stays null when written";

    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    EXPECT_TRUE(SfHasNode(tree, "intList:vector")) << SfNodes(tree);
    EXPECT_TRUE(SfHasNode(tree, "intList.Array.data:int"));
    // Elements of a reference collection are described without the class name that a single
    // reference field carries, compare PPtr<$GameObject> in the test above.
    EXPECT_TRUE(SfHasNode(tree, "targets.Array.data:PPtr<$>"));
    // A collection of nested objects is named after its element class, where one of plain values
    // is a "vector"; its elements are then "Generic Mono". The stored type names depend on this
    // difference.
    EXPECT_TRUE(SfHasNode(tree, "leafArray:Leaf"));
    EXPECT_TRUE(SfHasNode(tree, "leafArray.Array.data:Generic Mono"));
    EXPECT_TRUE(SfHasNode(tree, "leafArray.Array.data.s:string"));
    EXPECT_TRUE(SfHasNode(tree, "curves.Array.data:AnimationCurve"));
    for (const char* absent : {"jagged:", "square:", "nested:"})
        EXPECT_EQ(std::string::npos, SfNodes(tree).find(std::string("\n") + absent)) << "collections of collections are left out";
    // Unsigned-byte collections (bytes and booleans) mark the vector node and
    // its array node; other aligned collections only the vector node.
    struct AlignCase { const char* field; bool arrayMarked; };
    for (const AlignCase& c : {AlignCase{"bytes", true}, AlignCase{"flags", true}, AlignCase{"signedBytes", false},
                               AlignCase{"shorts", false}})
    {
        TypeTreeIterator vector = SfFindChild(tree.Root(), c.field);
        // Asserted, not just expected, because the next line uses the node.
        ASSERT_FALSE(vector.IsNull()) << c.field;
        EXPECT_NE(0, vector.GetNode()->m_MetaFlag & kMetaAlignAfter) << c.field;
        const TypeTreeNode* arrayNode = SfFindNode(vector, "Array");
        ASSERT_NE(nullptr, arrayNode) << c.field;
        EXPECT_EQ(c.arrayMarked, (arrayNode->m_MetaFlag & kMetaAlignAfter) != 0) << c.field;
    }

    // Reading: a null list is created with its count; an equal count refills
    // the same array, another count replaces it.
    MonoObject* back = MonoTest::NewObject(klass);
    // The stored ints have two elements, the same as this array, so it must be refilled in place.
    // The stored bytes have three against one in otherLength, so that array must be replaced.
    MonoArray* sameLength = SfArrayOf<int32_t>(mono_get_int32_class(), {0, 0});
    MonoArray* otherLength = SfArrayOf<uint8_t>(mono_get_byte_class(), {1});
    SfSetRef(back, "ints", sameLength);
    SfSetRef(back, "bytes", otherLength);
    ASSERT_TRUE(SfReadFields<false>(bytes, back));
    // Compares the object itself, not its contents: a script that holds on to the array goes on
    // seeing the field's values after a read.
    EXPECT_EQ(reinterpret_cast<MonoObject*>(sameLength), SfGetRef(back, "ints"));
    EXPECT_EQ((std::vector<int32_t>{1, -2}), SfValuesOf<int32_t>(sameLength));
    EXPECT_NE(reinterpret_cast<MonoObject*>(otherLength), SfGetRef(back, "bytes"));
    EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), SfValuesOf<uint8_t>(reinterpret_cast<MonoArray*>(SfGetRef(back, "bytes"))));
    MonoObject* readList = SfGetRef(back, "intList");
    ASSERT_NE(nullptr, readList);
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(readList, "_size"));
    // SfValuesOf returns the whole backing array, so this also shows that the list made by the
    // reader has room for exactly its three elements, unlike one grown through Add.
    EXPECT_EQ((std::vector<int32_t>{5, 6, 7}), SfValuesOf<int32_t>(reinterpret_cast<MonoArray*>(SfGetRef(readList, "_items"))));
    MonoArray* readStrings = reinterpret_cast<MonoArray*>(SfGetRef(back, "strings"));
    EXPECT_EQ("", SfTextOf(mono_array_get(readStrings, MonoObject*, 1))) << "never null after reading";
    // Once read back, the null string element is "" and null collections are empty. Both forms
    // have the same bytes, so the second write still matches.
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(back)));

    // The same through the description and the safe reader.
    MonoObject* safe = MonoTest::NewObject(klass);
    EXPECT_TRUE(SfSafeReadFields(tree, bytes, safe));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(safe)));
}

TEST_F(ScriptFieldTest, NestedObjectsAndTheirCollectionsAreCreatedWhereNull)
{
    MonoClass* klass = SfFieldClass("Nested");
    MonoObject* o = MonoTest::NewObject(klass);
    MonoTest::FieldOf<int32_t>(o, "before") = 1;
    MonoTest::FieldOf<int32_t>(o, "after") = 2;
    SfSetRef(o, "branch", nullptr);
    dynamic_array<uint8_t> bytes = SfWriteFields(o);
    // Fetched after the write, since the write is what put the object there. A null native value
    // behaves differently: in the first test the gradient field stays null after writing.
    MonoObject* branch = SfGetRef(o, "branch");
    ASSERT_NE(nullptr, branch) << "writing a null nested field stores a new object";
    EXPECT_NE(nullptr, SfGetRef(branch, "leaf"));

    // A list of nested objects with a null entry: filled before it is written.
    MonoObject* leaves = MonoTest::NewObject(mono_class_from_mono_type(mono_field_get_type(MonoTest::FindField(mono_object_get_class(branch), "leaves"))));
    MonoMethod* add = mono_class_get_method_from_name(mono_object_get_class(leaves), "Add", 1);
    MonoObject* leaf = MonoTest::NewObject(SfFieldClass("Leaf"));
    MonoTest::FieldOf<int32_t>(leaf, "v") = 42;
    SfSetRef(leaf, "s", SfStr("leaf"));
    // Leaf is a class, so the object pointer is the argument; the null in the second call adds a
    // null element.
    void* first[] = {leaf};
    void* second[] = {nullptr};
    mono_runtime_invoke(add, leaves, first, nullptr);
    mono_runtime_invoke(add, leaves, second, nullptr);
    SfSetRef(branch, "leaves", leaves);
    MonoTest::FieldOf<int32_t>(branch, "point") = 9;
    // The second write stores the list with two elements. The null one gets a new Leaf before its
    // fields are written, because the stored form has no way to say that a nested object is
    // missing.
    bytes = SfWriteFields(o);
    MonoArray* items = reinterpret_cast<MonoArray*>(SfGetRef(leaves, "_items"));
    EXPECT_NE(nullptr, mono_array_get(items, MonoObject*, 1)) << "a null element is filled";

    MonoObject* back = MonoTest::NewObject(klass);
    ASSERT_TRUE(SfReadFields<false>(bytes, back));
    EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(back, "before"));
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(back, "after"));
    MonoObject* readBranch = SfGetRef(back, "branch");
    // FieldOf reads the int at the very start of the struct's place in the object, so it sees the
    // point's first field without a separate object to follow.
    EXPECT_EQ(9, MonoTest::FieldOf<int32_t>(readBranch, "point")) << "a struct is stored inline";
    MonoObject* readLeaves = SfGetRef(readBranch, "leaves");
    ASSERT_NE(nullptr, readLeaves);
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(readLeaves, "_size"));
    MonoObject* readLeaf = mono_array_get(reinterpret_cast<MonoArray*>(SfGetRef(readLeaves, "_items")), MonoObject*, 0);
    EXPECT_EQ(42, MonoTest::FieldOf<int32_t>(readLeaf, "v"));
    EXPECT_EQ("leaf", SfTextOf(SfGetRef(readLeaf, "s")));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(back)));

    // Described, then safely read, the nested shapes come back too.
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    EXPECT_TRUE(SfHasNode(tree, "branch:Branch")) << SfNodes(tree);
    EXPECT_TRUE(SfHasNode(tree, "branch.point:Point"));
    EXPECT_TRUE(SfHasNode(tree, "branch.leaves.Array.data.v:int"));
    MonoObject* safe = MonoTest::NewObject(klass);
    EXPECT_TRUE(SfSafeReadFields(tree, bytes, safe));
    EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(safe)));
}

TEST_F(ScriptFieldTest, TheFieldRulesLeaveOutWhatIsNotSerialized)
{
    // In place before the description, because the queues are compiled during it and the enum
    // warning is logged then.
    MonoTest::LogSink sink;
    MonoObject* o = MonoTest::NewObject(SfFieldClass("Rules"));
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    std::string names;
    // Walks the root's direct children in order, so the check below fails for an extra field and
    // for a changed order as well as for a missing one.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        names += std::string(child.Name().c_str()) + ",";
    // Static, constant, readonly, NonSerialized, private, delegate, object
    // and dictionary fields are left out; a script's own-type field is a reference.
    EXPECT_EQ("kept,shown,self,", names);
    EXPECT_TRUE(SfHasNode(tree, "self:PPtr<$Rules>"));
    EXPECT_NE(std::string::npos, sink.Text().find("Unsupported enum type 'Korvi.Tests.Fields.LongEnum' used for field 'longEnum' in class 'Rules'"))
        << sink.Text();

    // A serializable class's own-type field is dropped silently; a cycle
    // between two classes stops at the depth limit with one warning.
    MonoTest::LogSink cycles;
    TypeTree cycleTree(kMemTempAlloc);
    SfDescribeFields(MonoTest::NewObject(SfFieldClass("Cycles")), cycleTree);
    EXPECT_TRUE(SfHasNode(cycleTree, "holder.v:int"));
    EXPECT_FALSE(SfHasNode(cycleTree, "holder.self:SelfHolder"));
    // Counts the log entries instead of searching the joined text, since one warning for the whole
    // cycle is part of what is checked.
    size_t warnings = 0;
    for (const LoggedEntry& entry : cycles.Entries())
        warnings += entry.message.find("Serialization depth limit 7 exceeded") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, warnings) << cycles.Text();
    EXPECT_NE(std::string::npos, cycles.Text().find("exceeded at 'Korvi.Tests.Fields::CycleB.a'")) << cycles.Text();
    // The warning lists the path from the deepest field to the outermost. Cycles.a is 0, and then
    // the two classes take turns: odd levels are CycleA.b, even ones CycleB.a, up to level 8, the
    // first beyond the limit of 7.
    EXPECT_NE(std::string::npos, cycles.Text().find("\n8: Korvi.Tests.Fields::CycleB.a\n7: Korvi.Tests.Fields::CycleA.b\n"));
    EXPECT_NE(std::string::npos, cycles.Text().find("\n1: Korvi.Tests.Fields::CycleA.b\n0: Korvi.Tests.Fields::Cycles.a\n"));
    for (const LoggedEntry& entry : cycles.Entries())
    {
        if (entry.message.find("Serialization depth limit") != std::string::npos)
        {
            EXPECT_EQ(kScriptingWarning, entry.mode & kScriptingWarning);
        }
    }
}

TEST_F(ScriptFieldTest, AtDepthEightStructuresAndStringsPassButObjectsAndCollectionsDoNot)
{
    MonoTest::LogSink sink;
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(MonoTest::NewObject(SfFieldClass("Deep")), tree);
    // Eight steps of next lead to the object whose fields are at level 8. That object is itself a
    // field at level 7 and so still within the limit.
    const std::string deepest = "next.next.next.next.next.next.next.next.";
    EXPECT_TRUE(SfHasNode(tree, deepest + "point:Point")) << SfNodes(tree);
    EXPECT_TRUE(SfHasNode(tree, deepest + "point.x:int"));
    EXPECT_TRUE(SfHasNode(tree, deepest + "text:string"));
    // Collections and nested objects could lead deeper without end, so they stop at the limit. A
    // struct or a string at the same level is still described.
    EXPECT_FALSE(SfHasNode(tree, deepest + "words:vector"));
    EXPECT_FALSE(SfHasNode(tree, deepest + "leaf:Leaf"));
    EXPECT_NE(std::string::npos, sink.Text().find("exceeded at 'Korvi.Tests.Fields::D8.words'")) << sink.Text();
}

TEST_F(ScriptFieldTest, SchemaChangesAreReadByTheSafeReaderFromTheStoredTree)
{
    // Stored by an older script: a field added, removed, renamed, retyped, a
    // nested class changed, an array turned into a list, Vector4 elements
    // read as Vector3.
    MonoObject* v1 = MonoTest::NewObject(SfFieldClass("SchemaV1"));
    SfSetRef(v1, "inner", MonoTest::NewObject(SfFieldClass("Leaf")));
    MonoTest::FieldOf<int32_t>(SfGetRef(v1, "inner"), "v") = 5;
    SfSetRef(v1, "arrayToList", SfArrayOf<int32_t>(mono_get_int32_class(), {4, 5, 6}));
    SfSetRef(v1, "floats", SfArrayOf<float>(mono_get_single_class(), {1.5F, 2.5F}));
    // Mirrors the script's Vector4 for the raw copy in SfArrayOf: four floats, 16 bytes per
    // element.
    struct V4 { float x, y, z, w; };
    SfSetRef(v1, "points", SfArrayOf<V4>(SfEngineClass("Vector4"), {{1, 2, 3, 4}, {5, 6, 7, 8}}));
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(v1, tree);
    dynamic_array<uint8_t> bytes = SfWriteFields(v1);

    // The table is made by the test and freed by it, after the read that uses it. The entry is
    // looked up by the type of the node that holds the field, here the "Generic Mono" root, so the
    // old name is accepted for newName.
    AllowNameConversions* names = CreateAllowNameConversions();
    RegisterAllowNameConversion(names, "Generic Mono", "oldName", "newName");
    MonoObject* v2 = MonoTest::NewObject(SfFieldClass("SchemaV2"));
    EXPECT_TRUE(SfSafeReadFields(tree, bytes, v2, false, names));
    DestroyAllowNameConversions(names);
    EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(v2, "kept"));
    // 77 is what the object held before the read. The safe reader finds no node of that name and
    // leaves the field alone.
    EXPECT_EQ(77, MonoTest::FieldOf<int32_t>(v2, "added")) << "a field not stored keeps its value";
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(v2, "newName")) << "read under its former name";
    EXPECT_EQ("", SfTextOf(SfGetRef(v2, "retyped"))) << "stored as an int, no converter: present but empty";
    // Reads the int at the start of the inner field. The 5 stored under v has no field of that
    // name there and must not land in whichever field happens to come first.
    EXPECT_EQ(0, MonoTest::FieldOf<int32_t>(v2, "inner")) << "the nested class's fields are matched by name";
    MonoObject* list = SfGetRef(v2, "arrayToList");
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(list, "_size"));
    EXPECT_EQ((std::vector<int32_t>{4, 5, 6}), SfValuesOf<int32_t>(reinterpret_cast<MonoArray*>(SfGetRef(list, "_items"))));
    EXPECT_EQ((std::vector<float>{1.5F, 2.5F}), SfValuesOf<float>(reinterpret_cast<MonoArray*>(SfGetRef(v2, "floats"))));
    struct V3 { float x, y, z; bool operator==(const V3& o) const { return x == o.x && y == o.y && z == o.z; } };
    const std::vector<V3> points = SfValuesOf<V3>(reinterpret_cast<MonoArray*>(SfGetRef(v2, "points")));
    ASSERT_EQ(2u, points.size());
    // The second element proves the stride. Stepping by the 12 bytes of a Vector3 through stored
    // elements of 16 bytes would give 4, 5, 6; stepping by the stored size gives 5, 6, 7.
    EXPECT_TRUE((points[1] == V3{5, 6, 7})) << "x, y, z by name with the stored stride";

    // And back: the newer layout read by the older class, list into array.
    TypeTree newer(kMemTempAlloc);
    SfDescribeFields(v2, newer);
    dynamic_array<uint8_t> newerBytes = SfWriteFields(v2);
    MonoObject* old = MonoTest::NewObject(SfFieldClass("SchemaV1"));
    // No table of former names is passed this time, so in this direction fields match under their
    // current names alone.
    EXPECT_TRUE(SfSafeReadFields(newer, newerBytes, old));
    EXPECT_EQ((std::vector<int32_t>{4, 5, 6}), SfValuesOf<int32_t>(reinterpret_cast<MonoArray*>(SfGetRef(old, "arrayToList"))));
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(old, "removed")) << "not stored any more: kept";
    // The two directions differ: an int field keeps its value when the stored type cannot be
    // converted, while a string field, as checked above, ends up empty and not null.
    EXPECT_EQ(4, MonoTest::FieldOf<int32_t>(old, "retyped")) << "a string is no int: unchanged";
}

TEST_F(ScriptFieldTest, AStoredReferenceOfAClassTheFieldCannotHoldBecomesNull)
{
    GameObject& holder = CreateGameObject("Holder", "Transform", nullptr);
    MonoObject* o = MonoTest::NewObject(SfFieldClass("Collections"));
    // The stored IDs name a game object where cameras are expected.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    SfBytes e;
    for (int i = 0; i < 11; i++)
        e.Put(int32_t(0));  // bytes .. targets
    // One reference is twelve bytes, the instance ID and a 64-bit zero, after a count of 1.
    e.Put(int32_t(1)).Put(int32_t(holder.GetInstanceID())).Put(int64_t(0));  // cameras: one game object
    for (uint8_t b : e.data)
        bytes.push_back(b);
    // Five more zero counts complete the stored object, so the one unusual thing in the data is
    // the class of the reference.
    for (int i = 0; i < 5; i++)  // leafArray .. curves, signedBytes
        for (int k = 0; k < 4; k++)
            bytes.push_back(0);
    MonoTest::LogSink sink;
    SfReadFields<false>(bytes, o);
    MonoObject* cameras = SfGetRef(o, "cameras");
    ASSERT_NE(nullptr, cameras);
    // The list keeps its stored count and the refused element becomes null in its place, so the
    // positions of other elements would not shift.
    ASSERT_EQ(1, MonoTest::FieldOf<int32_t>(cameras, "_size"));
    EXPECT_EQ(nullptr, mono_array_get(reinterpret_cast<MonoArray*>(SfGetRef(cameras, "_items")), MonoObject*, 0));
    EXPECT_NE(std::string::npos, sink.Text().find("which a field of class 'Camera' cannot hold")) << sink.Text();
    DestroyObjectHighLevel(&holder, true);
}

TEST_F(ScriptFieldTest, HostileCountsLeaveTheFieldUnchangedAndFailTheReader)
{
    struct Case { const char* field; int32_t count; };
    // Negative counts, the largest int, a million strings with no data behind the count, and
    // 0x40000000, which times a four-byte size is 2^32 and becomes 0 in 32-bit arithmetic, so a
    // size check done in 32 bits would let it pass.
    const Case cases[] = {{"ints", -1}, {"ints", 0x7FFFFFFF}, {"strings", 1000000}, {"leafArray", -5}, {"leafArray", 0x40000000}};
    MonoTest::LogSink sink;
    for (const Case& c : cases)
    {
        MonoClass* klass = SfFieldClass("Collections");
        MonoObject* o = MonoTest::NewObject(klass);
        // The ints cases start with an array and the others with null, so "unchanged" is checked
        // for a present and for an absent value.
        MonoArray* kept = SfArrayOf<int32_t>(mono_get_int32_class(), {1, 2});
        SfSetRef(o, c.field, std::string(c.field) == "ints" ? kept : nullptr);
        MonoObject* before = SfGetRef(o, c.field);
        // Counts before the field are 0; the field's count is hostile.
        const std::string order[] = {"bytes", "flags", "shorts", "ints", "intList", "floats", "strings", "stringList",
                                     "points", "tints", "targets", "cameras", "leafArray"};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        for (const std::string& name : order)
        {
            const int32_t count = name == c.field ? c.count : 0;
            // Writes the count low byte first. The conversion to unsigned keeps the shift of a
            // negative count a plain bit shift: -1 becomes FF FF FF FF. The data ends right after
            // the hostile count, so no element can be read.
            for (int k = 0; k < 4; k++)
                bytes.push_back(uint8_t(uint32_t(count) >> (8 * k)));
            if (name == c.field)
                break;
        }
        EXPECT_FALSE(SfReadFields<false>(bytes, o)) << c.field << " " << c.count;
        EXPECT_EQ(before, SfGetRef(o, c.field)) << c.field << " " << c.count;
    }
    EXPECT_NE(std::string::npos, sink.Text().find("The stored data of field")) << sink.Text();
    // One sink covers all five cases, so a line per failing field or per failing object would show
    // up here as more than one.
    size_t lines = 0;
    for (const LoggedEntry& entry : sink.Entries())
        lines += entry.message.find("The stored data of field") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, lines) << "one line per class";
}

namespace
{
int s_ExtraBuilderCalls = 0;
// Called while a class's record is being built, next to the builders of the real transfer kinds.
// It adds empty queues under kinds 20 to 24, numbers that the entries checked in the test do not
// use, to push the record over its capacity.
void ExtraKindsBuilder(ScriptingClassPtr klass, CachedSerializationData& data, bool& depth)
{
    s_ExtraBuilderCalls++;
    // Five more queues: the ninth fits, the tenth is refused.
    (void)depth;
    for (int i = 0; i < 5; i++)
        data.AddEntry(klass, static_cast<unsigned char>(20 + i), 0, std::vector<SerializationCommand>());
}
}

TEST_F(ScriptFieldTest, TheQueueCacheIsBuiltOnceAndRebuiltAfterAReload)
{
    MonoClass* klass = SfFieldClass("DerivedFields");
    MonoScriptCache* cache = FindOrCreateMonoScriptCache(klass, 0, nullptr);
    ASSERT_NE(nullptr, cache);
    // The queues the builders registered now make (a module that a started
    // engine brings adds its own): the rebuild at the end makes as many.
    DeleteCachedSerializationData(cache->serializationData.exchange(nullptr));
    // The first write with an empty record builds all queues, not just the one for writing, which
    // is why the count can be read afterwards.
    SfWriteFields(MonoTest::NewObject(klass), cache);
    ASSERT_NE(nullptr, cache->serializationData.load());
    const int builtQueues = cache->serializationData.load()->count;
    EXPECT_LE(5, builtQueues) << "the five of the transfer kinds";
    // The record is taken out of the cache first and deleted then, so the cache never points at
    // freed memory. The next transfer has to build again, this time with the extra builder.
    DeleteCachedSerializationData(cache->serializationData.exchange(nullptr));
    MonoObject* o = MonoTest::NewObject(klass);
    MonoTest::FieldOf<int32_t>(o, "baseValue") = 3;
    MonoTest::FieldOf<int32_t>(o, "derivedValue") = 4;

    MonoTest::LogSink sink;
    // Registered around a single write and removed at once, so that later builds, here and in
    // other tests, do not get the extra queues.
    RegisterSerializationCacheBuilder(&ExtraKindsBuilder);
    dynamic_array<uint8_t> bytes = SfWriteFields(o, cache);
    UnregisterSerializationCacheBuilder(&ExtraKindsBuilder);
    CachedSerializationData* record = cache->serializationData.load();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(kMaxCachedSerializationEntries, record->count);
    EXPECT_EQ(1, s_ExtraBuilderCalls);
    EXPECT_NE(std::string::npos, sink.Text().find("The serialization cache of class 'DerivedFields' is full")) << sink.Text();
    // Pairs of transfer kind and references-only flag in the order the queues are built. The
    // remapping queue (7) is the only one of these five made for references alone.
    const unsigned char order[][2] = {{1, 0}, {3, 0}, {6, 0}, {7, 1}, {5, 0}};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(order[i][0], record->entries[i].kind);
        EXPECT_EQ(order[i][1], record->entries[i].referencesOnly);
    }
    // The remapping queue is built even for a class with nothing to remap, so a lookup still finds
    // a queue for it.
    EXPECT_EQ(2u, record->entries[3].commands.size()) << "a class without references remaps only its callbacks";
    // Base class fields come first.
    EXPECT_EQ((SfBytes().Put(int32_t(3)).Put(int32_t(4)).data), SfToVector(bytes));

    bool depth = false;
    const std::vector<SerializationCommand>* write = FindCommandsInCache(cache, 3, 0, depth);
    // The lookup hands out the address of the queue inside the record, not a copy. Such a pointer
    // ends with the record, so neither write nor record may be used after the reload below.
    EXPECT_EQ(&record->entries[1].commands, write);
    EXPECT_EQ(nullptr, FindCommandsInCache(cache, 2, 0, depth)) << "the swapped read is never cached";
    EXPECT_EQ(nullptr, FindCommandsInCache(nullptr, 3, 0, depth));

    // Loading the assemblies again drops every record; the next transfer builds anew.
    MonoTest::Manager().RebuildCommonMonoClasses();
    // The cache object itself survives because the test still holds its reference; what is dropped
    // is the compiled record, whose commands were made from the old classes.
    EXPECT_EQ(nullptr, cache->serializationData.load());
    MonoObject* back = MonoTest::NewObject(klass);
    ASSERT_TRUE(SfReadFields<false>(bytes, back, cache));
    EXPECT_NE(nullptr, cache->serializationData.load());
    // The extra builder is gone by now, so the count is back to what the first build gave.
    EXPECT_EQ(builtQueues, cache->serializationData.load()->count);
    EXPECT_EQ(4, MonoTest::FieldOf<int32_t>(back, "derivedValue"));
    // Gives back the reference that FindOrCreateMonoScriptCache handed out.
    cache->Release();
}

namespace
{
AllocationRootReference* s_RootWhileBuilding = nullptr;
// Adds no queue. It notes which allocation root is current at the moment the queues are built, a
// moment the test cannot observe from outside.
void RootRecordingBuilder(ScriptingClassPtr, CachedSerializationData&, bool&)
{
    s_RootWhileBuilding = get_current_allocation_root_reference_internal();
}
}

TEST_F(ScriptFieldTest, ATransferChargesItsAllocationsToTheRuntimesRoot)
{
    AllocationRootReference* runtimeRoot = get_root_reference(GetMonoDomainContainer(), kMemMono);
    ASSERT_NE(nullptr, runtimeRoot) << "the runtime's start-up block is an allocation root";
    MonoClass* klass = SfFieldClass("DerivedFields");
    MonoScriptCache* cache = FindOrCreateMonoScriptCache(klass, 0, nullptr);
    ASSERT_NE(nullptr, cache);
    // Without an existing record the write below has to build one. Otherwise the builder would not
    // be called and the recorded root would stay null.
    DeleteCachedSerializationData(cache->serializationData.exchange(nullptr));
    AllocationRootReference* before = get_current_allocation_root_reference_internal();
    // If the test already ran under the runtime's root, the comparison below would hold without
    // the transfer setting anything.
    ASSERT_NE(runtimeRoot, before);

    s_RootWhileBuilding = nullptr;
    RegisterSerializationCacheBuilder(&RootRecordingBuilder);
    SfWriteFields(MonoTest::NewObject(klass), cache);
    UnregisterSerializationCacheBuilder(&RootRecordingBuilder);
    EXPECT_EQ(runtimeRoot, s_RootWhileBuilding) << "the queues are built inside the transfer's root scope";
    EXPECT_EQ(before, get_current_allocation_root_reference_internal()) << "the scope ends with the transfer";
    cache->Release();
}

TEST_F(ScriptFieldTest, ThreadsRacingForTheFirstTransferShareOneRecord)
{
    MonoClass* klass = SfFieldClass("Twenty");
    // Whether two threads really collide is up to chance, so the race is run twenty times, each
    // time from an empty record.
    for (int round = 0; round < 20; round++)
    {
        MonoScriptCache* cache = FindOrCreateMonoScriptCache(klass, 0, nullptr);
        DeleteCachedSerializationData(cache->serializationData.exchange(nullptr));
        std::atomic<int> ready(0);
        const std::vector<SerializationCommand>* seen[2] = {nullptr, nullptr};
        // Each thread writes to its own slot of seen, and the slots are read after the join, so
        // they need no lock.
        auto race = [&](int index) {
            // The lookup may build queues from script classes, which needs a thread known to the
            // runtime. The attachment ends with the lambda.
            AutoAttachScriptingThread attach;
            ready++;
            // Both threads wait here until the other has arrived, so their lookups start as close
            // together as possible.
            while (ready.load() < 2) {}
            bool depth = false;
            seen[index] = FindCommandsInCache(cache, kSerializationKindStreamedWrite, 0, depth);
        };
        // The second thread has to be started before the test's own thread enters race, which
        // would otherwise wait for it forever.
        std::thread other(race, 1);
        race(0);
        other.join();
        ASSERT_NE(nullptr, seen[0]);
        // Both results are addresses inside a record, so equal pointers mean the same record and
        // not merely equal queues.
        EXPECT_EQ(seen[0], seen[1]) << "one record is installed, the loser's is deleted";
        EXPECT_EQ(&cache->serializationData.load()->entries[1].commands, seen[0]);
        cache->Release();
    }
}

TEST_F(ScriptFieldTest, CallbacksRunOncePerObjectAroundItsFields)
{
    MonoClass* klass = SfFieldClass("DerivedFields");
    // Static counters of the script class, which its serialization callbacks raise. They are read
    // through the class's vtable because no object holds them.
    MonoClassField* beforeField = MonoTest::FindField(klass, "before");
    MonoClassField* afterField = MonoTest::FindField(klass, "after");
    MonoVTable* vtable = mono_class_vtable(mono_domain_get(), klass);
    auto value = [&](MonoClassField* field) {
        int32_t v = 0;
        mono_field_static_get_value(vtable, field, &v);
        return v;
    };
    // The counters keep their values from earlier tests, so the checks compare with these starting
    // values and not with zero.
    const int32_t before0 = value(beforeField), after0 = value(afterField);
    MonoObject* o = MonoTest::NewObject(klass);
    dynamic_array<uint8_t> bytes = SfWriteFields(o);
    // Writing runs the callback before serialization and not the one after it; the read that
    // follows does the reverse.
    EXPECT_EQ(before0 + 1, value(beforeField));
    EXPECT_EQ(after0, value(afterField));
    SfReadFields<false>(bytes, o);
    EXPECT_EQ(after0 + 1, value(afterField));
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    EXPECT_EQ(before0 + 1, value(beforeField)) << "describing calls neither";
    EXPECT_EQ(after0 + 1, value(afterField));
}

TEST_F(ScriptFieldTest, AScriptComponentStoresItsFieldsAfterItsOwn)
{
    GameObject& holder = CreateGameObject("Holder", "Transform", nullptr);
    DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    script->Reset();
    GameObject::AddComponentInternal(holder, *script);
    // The class has to be set before the instance is asked for, since the instance is an object of
    // that class.
    script->SetClass(SfFieldClass("Nested"));
    MonoObject* instance = script->GetInstance();
    ASSERT_NE(nullptr, instance);
    MonoTest::FieldOf<int32_t>(instance, "before") = 11;
    MonoTest::FieldOf<int32_t>(instance, "after") = 12;

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*script, bytes);
    DozuZerorarod* copy = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    copy->Reset();
    // The class is set before the data is read, so the copy has an instance whose fields can be
    // filled.
    copy->SetClass(SfFieldClass("Nested"));
    ReadObjectFromVector(*copy, bytes);
    EXPECT_EQ(11, MonoTest::FieldOf<int32_t>(copy->GetInstance(), "before"));
    EXPECT_EQ(12, MonoTest::FieldOf<int32_t>(copy->GetInstance(), "after"));
    TypeTree tree(kMemTempAlloc);
    GenerateTypeTree(*script, tree, 0);
    // The component's own fields and those of its script share one tree, so a tree made without
    // the script's class would not fit the stored bytes.
    EXPECT_TRUE(SfHasNode(tree, "m_Script:PPtr<MonoScript>")) << SfNodes(tree);
    EXPECT_TRUE(SfHasNode(tree, "branch.leaf.v:int"));
    // The copy was not added to a game object, so it is destroyed by itself; the first component
    // goes with its holder.
    DestroySingleObject(copy);
    DestroyObjectHighLevel(&holder, true);
}

namespace
{
// Maps one instance ID to another, counting what it was asked.
class SfMapOneID : public GenerateIDFunctor
{
public:
    SfMapOneID(int from, int to) : m_From(from), m_To(to) {}
    int GenerateInstanceID(int oldInstanceID, int) override
    {
        // Counts each request, also those for other IDs, so the total shows whether anything
        // besides the two expected references was visited.
        m_Asked++;
        return oldInstanceID == m_From ? m_To : oldInstanceID;
    }
    int m_From, m_To, m_Asked = 0;
};
}

TEST_F(ScriptFieldTest, RemappingVisitsOnlyReferencesAndWritesThemBackWhenAsked)
{
    // The class's style fields hold references too, which only the GUI module serializes.
    ScopedIMGUIModule noModule(false);
    GameObject& before = CreateGameObject("Before", "Transform", nullptr);
    GameObject& after = CreateGameObject("After", "Transform", nullptr);
    MonoClass* klass = SfFieldClass("Referencing");
    for (bool writeBack : {false, true})
    {
        MonoObject* o = MonoTest::NewObject(klass);
        SfSetRef(o, "target", Scripting::ScriptingWrapperFor(&before));
        // A null array has no elements to ask about, so it adds nothing to the count of two below.
        SfSetRef(o, "targets", nullptr);
        MonoObject* holder = MonoTest::NewObject(SfFieldClass("Holder"));
        SfSetRef(holder, "inside", Scripting::ScriptingWrapperFor(&before));
        SfSetRef(o, "holder", holder);
        SfMapOneID functor(before.GetInstanceID(), after.GetInstanceID());
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&functor);
        TransferScriptingObject(remap, o, klass, nullptr);
        // Without writing back, the functor's answer is asked for but the fields keep the first
        // object; with it they hold the mapped one.
        GameObject* expected = writeBack ? &after : &before;
        EXPECT_EQ(expected, Scripting::GetCachedPtrFromScriptingWrapper(SfGetRef(o, "target"))) << writeBack;
        EXPECT_EQ(expected, Scripting::GetCachedPtrFromScriptingWrapper(SfGetRef(holder, "inside"))) << "nested references too";
        EXPECT_EQ(2, functor.m_Asked) << "the two references, nothing else";
        if (writeBack)
        {
            ASSERT_NE(nullptr, SfGetRef(o, "targets")) << "a null array gets an empty one when written back";
            EXPECT_EQ(0u, mono_array_length(reinterpret_cast<MonoArray*>(SfGetRef(o, "targets"))));
        }
        else
            EXPECT_EQ(nullptr, SfGetRef(o, "targets"));
    }
    // The references-only queue holds no value fields and no nested object without references.
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(MonoTest::NewObject(klass), tree);
    // The field is serialized as such, so its absence from the remapping queue below comes from
    // that queue's own filter.
    EXPECT_TRUE(SfHasNode(tree, "leafWithoutReferences.v:int"));
    MonoScriptCache* cache = FindOrCreateMonoScriptCache(klass, 0, nullptr);
    bool depth = false;
    const std::vector<SerializationCommand>* remapQueue = FindCommandsInCache(cache, kSerializationKindRemap, 1, depth);
    ASSERT_NE(nullptr, remapQueue);
    std::string names;
    for (const SerializationCommand& command : *remapQueue)
        names += std::string(command.info.fieldName) + ",";
    // The queue is flat: the nested field inside follows its holder directly. The object field
    // leafWithoutReferences is missing altogether, header included, so remapping does not visit
    // it.
    EXPECT_EQ("target,targets,holder,inside,", names);
    cache->Release();
    DestroyObjectHighLevel(&before, true);
    DestroyObjectHighLevel(&after, true);
}

namespace
{
// A static method of the field scripts, run; its exception fails the test.
MonoObject* SfCallStatic(const char* className, const char* methodName, void** args, int argumentCount)
{
    // The argument count is part of the lookup. A missing method fails the test and gives null,
    // which callers have to expect.
    MonoMethod* method = mono_class_get_method_from_name(SfFieldClass(className), methodName, argumentCount);
    EXPECT_NE(nullptr, method) << methodName;
    if (method == nullptr)
        return nullptr;
    // With a place to put it, an exception thrown by the script is handed back here and can be
    // reported with the method's name.
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(method, nullptr, args, &exception);
    EXPECT_EQ(nullptr, exception) << methodName;
    return result;
}

// A wrapper pointed at another engine object by the script's reflection for
// the scope, then put back.
class SfPointedWrapper
{
public:
    // PointAt returns the wrapper's former pointer as a boxed value; unboxing gives the address of
    // the pointer, which is kept for the destructor. It is null when the call gave no result.
    SfPointedWrapper(MonoObject* wrapper, MonoObject* other) : m_Wrapper(wrapper)
    {
        void* args[] = {wrapper, other};
        MonoObject* own = SfCallStatic("WrapperPointer", "PointAt", args, 2);
        m_Own = own != nullptr ? *static_cast<void**>(mono_object_unbox(own)) : nullptr;
    }
    ~SfPointedWrapper()
    {
        // The wrapper is a reference and is passed as itself; the saved pointer is a value and is
        // passed by address.
        void* args[] = {m_Wrapper, &m_Own};
        SfCallStatic("WrapperPointer", "Restore", args, 2);
    }
    // A copy would put the pointer back a second time when it ends, perhaps after the wrapper was
    // pointed elsewhere again.
    SfPointedWrapper(const SfPointedWrapper&) = delete;
    SfPointedWrapper& operator=(const SfPointedWrapper&) = delete;

private:
    MonoObject* m_Wrapper;
    void* m_Own;
};

// Two cameras and the first one's transform, with their wrappers.
struct SfViewers
{
    // The members are initialised in the order they are declared: the components need the game
    // objects and the wrappers need the components, so the order must stay.
    GameObject& first = CreateGameObject("First", "Transform", "Camera", nullptr);
    GameObject& second = CreateGameObject("Second", "Transform", "Camera", nullptr);
    // Components sit in the order they were named at creation: Transform at 0, Camera at 1.
    Object* camera = first.GetComponentPtrAtIndex(1);
    Object* transform = first.GetComponentPtrAtIndex(0);
    MonoObject* cameraWrapper = Scripting::ScriptingWrapperFor(camera);
    MonoObject* transformWrapper = Scripting::ScriptingWrapperFor(transform);
    MonoObject* secondCameraWrapper = Scripting::ScriptingWrapperFor(second.GetComponentPtrAtIndex(1));

    ~SfViewers()
    {
        DestroyObjectHighLevel(&first, true);
        DestroyObjectHighLevel(&second, true);
    }
};

// The list's type is taken from the field it is meant for, so the element type need not be
// repeated. Null items are added as null elements.
MonoObject* SfListOf(MonoClass* holderClass, const char* field, const std::vector<MonoObject*>& items)
{
    MonoObject* list = MonoTest::NewObject(mono_class_from_mono_type(mono_field_get_type(MonoTest::FindField(holderClass, field))));
    MonoMethod* add = mono_class_get_method_from_name(mono_object_get_class(list), "Add", 1);
    for (MonoObject* item : items)
    {
        void* args[] = {item};
        mono_runtime_invoke(add, list, args, nullptr);
    }
    return list;
}

// Keeps every instance ID it is asked to remap, unchanged.
class SfRecordIDs : public GenerateIDFunctor
{
public:
    int GenerateInstanceID(int oldInstanceID, int) override
    {
        m_Asked.push_back(oldInstanceID);
        return oldInstanceID;
    }
    std::vector<int> m_Asked;
};

// Goes by the list's count, because the backing array may be longer and its remaining slots are
// not elements. A null list gives no items.
std::vector<MonoObject*> SfListItems(MonoObject* list)
{
    std::vector<MonoObject*> items;
    if (list == nullptr)
        return items;
    MonoArray* array = reinterpret_cast<MonoArray*>(SfGetRef(list, "_items"));
    for (int32_t i = 0; i < MonoTest::FieldOf<int32_t>(list, "_size"); i++)
        items.push_back(mono_array_get(array, MonoObject*, i));
    return items;
}
}

TEST_F(ScriptFieldTest, AReferenceIsWrittenOnlyWhenTheObjectBehindItsWrapperIsOfTheFieldsClass)
{
    // Declared before the forged wrapper, so it is destroyed after it: the wrapper gets its own
    // pointer back before the cameras go away.
    SfViewers v;
    MonoClass* klass = SfFieldClass("TypedReferences");
    const int32_t cameraID = v.camera->GetInstanceID();
    // The second camera's wrapper stands for the first one's transform, as a
    // script can arrange: still a Camera to the runtime, no camera to the engine.
    SfPointedWrapper forged(v.secondCameraWrapper, v.transformWrapper);
    struct Case
    {
        const char* what;
        MonoObject* camera;
        MonoObject* behaviour;
        std::vector<MonoObject*> cameras;
        int32_t cameraStored, behaviourStored;
        std::vector<int32_t> camerasStored;
        const char* line;  // the refusal's log line, or none
    };
    const char* refusedCamera = "The reference of field 'camera' is an object of class 'Transform', which a field of class 'Camera' "
                                "cannot hold; it is stored as none.";
    const Case cases[] = {
        {"the declared class", v.cameraWrapper, nullptr, {}, cameraID, 0, {}, nullptr},
        {"a subclass of the declared class", nullptr, v.cameraWrapper, {}, 0, cameraID, {}, nullptr},
        {"a forged wrapper", v.secondCameraWrapper, nullptr, {}, 0, 0, {}, refusedCamera},
        {"a forged wrapper in a base class field", nullptr, v.secondCameraWrapper, {}, 0, 0, {},
         "field 'behaviour' is an object of class 'Transform', which a field of class 'Behaviour'"},
        {"a collection", nullptr, nullptr, {v.cameraWrapper, v.secondCameraWrapper, nullptr}, 0, 0, {cameraID, 0, 0},
         "field 'cameras' is an object of class 'Transform', which a field of class 'Camera'"},
    };
    for (const Case& c : cases)
    {
        MonoObject* o = MonoTest::NewObject(klass);
        SfSetRef(o, "camera", c.camera);
        SfSetRef(o, "behaviour", c.behaviour);
        SfSetRef(o, "cameras", SfListOf(klass, "cameras", c.cameras));
        // A new sink per case, so a refusal logged for one case cannot satisfy or spoil the check
        // of the next.
        MonoTest::LogSink sink;
        dynamic_array<uint8_t> bytes = SfWriteFields(o);
        SfBytes e;
        // In stored order: the camera, the behaviour, the count of cameras, then each element. A
        // reference takes twelve bytes, so the collection case is 12 + 12 + 4 + 3 * 12 = 64 bytes.
        e.Put(c.cameraStored).Put(int64_t(0)).Put(c.behaviourStored).Put(int64_t(0)).Put(int32_t(c.camerasStored.size()));
        for (int32_t id : c.camerasStored)
            e.Put(id).Put(int64_t(0));
        EXPECT_EQ(e.data, SfToVector(bytes)) << c.what << ": " << FirstDifference(e.data, SfToVector(bytes));
        if (c.line != nullptr)
            EXPECT_NE(std::string::npos, sink.Text().find(c.line)) << c.what << ": " << sink.Text();
        else
            EXPECT_EQ(std::string::npos, sink.Text().find("cannot hold")) << c.what << ": " << sink.Text();

        // What was stored reads back as it was held; what was refused as null.
        MonoObject* back = MonoTest::NewObject(klass);
        EXPECT_TRUE(SfReadFields<false>(bytes, back)) << c.what;
        // Every ID stored by these cases is the first camera's, so a non-zero ID must come back as
        // exactly that camera's wrapper.
        EXPECT_EQ(c.cameraStored != 0 ? v.cameraWrapper : nullptr, SfGetRef(back, "camera")) << c.what;
        EXPECT_EQ(c.behaviourStored != 0 ? v.cameraWrapper : nullptr, SfGetRef(back, "behaviour")) << c.what;
        std::vector<MonoObject*> expectedItems;
        for (int32_t id : c.camerasStored)
            expectedItems.push_back(id != 0 ? v.cameraWrapper : nullptr);
        EXPECT_EQ(expectedItems, SfListItems(SfGetRef(back, "cameras"))) << c.what;
    }

    // A remapper (a dependency collector, say) is never shown the other
    // object; one that writes back leaves the field null.
    for (bool writeBack : {false, true})
    {
        MonoObject* o = MonoTest::NewObject(klass);
        SfSetRef(o, "camera", v.secondCameraWrapper);
        SfSetRef(o, "behaviour", v.cameraWrapper);
        SfRecordIDs functor;
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&functor);
        TransferScriptingObject(remap, o, klass, nullptr);
        // The forged reference is presented as ID 0, as a null one would be, and the transform's
        // ID does not appear. The order is that of the fields; the null cameras list adds no
        // request.
        EXPECT_EQ((std::vector<int>{0, cameraID}), functor.m_Asked) << writeBack;
        // Writing back stores the answer for ID 0, which is null. Otherwise the field still holds
        // the forged wrapper, as remapping without writing back changes nothing.
        EXPECT_EQ(writeBack ? nullptr : v.secondCameraWrapper, SfGetRef(o, "camera")) << writeBack;
        EXPECT_EQ(v.cameraWrapper, SfGetRef(o, "behaviour")) << writeBack;
    }
}

TEST_F(ScriptFieldTest, AStoredReferenceReadsAsNullUnlessTheObjectBehindItsWrapperIsOfTheFieldsClass)
{
    SfViewers v;
    MonoClass* klass = SfFieldClass("TypedReferences");
    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(MonoTest::NewObject(klass), tree);
    // Stored data names the object directly (a damaged or edited file), or
    // names the right camera whose own wrapper a script pointed elsewhere.
    struct Case
    {
        const char* what;
        Object* named;
        bool pointCameraAtTransform;
    };
    const Case cases[] = {
        {"an object of another class", v.transform, false},
        {"a camera whose wrapper stands for a transform", v.camera, true},
    };
    for (const Case& c : cases)
        for (bool safe : {false, true})
        {
            SfBytes e;
            const int32_t id = c.named->GetInstanceID();
            // The same ID is used for both single references and for the one element, so a single
            // read tests all three places where the class is checked.
            e.Put(id).Put(int64_t(0)).Put(id).Put(int64_t(0)).Put(int32_t(1)).Put(id).Put(int64_t(0));
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            for (uint8_t b : e.data)
                bytes.push_back(b);
            MonoObject* o = MonoTest::NewObject(klass);
            MonoTest::LogSink sink;
            {
                // The wrapper is pointed elsewhere only while the read runs. By the time of the
                // checks it is right again, so a null field shows that the reference was refused
                // during the read.
                std::unique_ptr<SfPointedWrapper> pointed;
                if (c.pointCameraAtTransform)
                    pointed.reset(new SfPointedWrapper(v.cameraWrapper, v.transformWrapper));
                // A reference of the wrong class is not damaged data: the read succeeds and goes
                // on with the next field, unlike a hostile count.
                EXPECT_TRUE(safe ? SfSafeReadFields(tree, bytes, o) : SfReadFields<false>(bytes, o)) << c.what;
            }
            EXPECT_EQ(nullptr, SfGetRef(o, "camera")) << c.what << " " << safe;
            EXPECT_EQ(nullptr, SfGetRef(o, "behaviour")) << c.what << " " << safe;
            // The element is null but still there, so the list has one entry.
            EXPECT_EQ(std::vector<MonoObject*>{nullptr}, SfListItems(SfGetRef(o, "cameras"))) << c.what << " " << safe;
            EXPECT_NE(std::string::npos, sink.Text().find("The stored reference of field 'camera' is an object of class 'Transform', "
                                                          "which a field of class 'Camera' cannot hold; the field is set to null."))
                << c.what << " " << safe << ": " << sink.Text();
        }
}

TEST_F(ScriptFieldTest, TheNativeValueClassesMakeTheirValueInTheConstructorAndFreeItInCleanup)
{
    for (const char* name : {"AnimationCurve", "Gradient", "RectOffset", "GUIStyle"})
    {
        MonoClass* klass = SfEngineClass(name);
        ASSERT_NE(nullptr, klass) << name;
        MonoObject* o = MonoTest::NewObject(klass);
        // This is the pointer that Scripting::GetCachedPtrFromScriptingWrapper yields and
        // SfNativeOf dereferences; without the constructor having run there would be no value to
        // convert.
        EXPECT_NE(nullptr, MonoTest::FieldOf<void*>(o, "m_Ptr")) << name << ": the constructor's Init makes the native value";
        MonoMethod* cleanup = mono_class_get_method_from_name(klass, "Cleanup", 0);
        ASSERT_NE(nullptr, cleanup) << name;
        MonoObject* exception = nullptr;
        mono_runtime_invoke(cleanup, o, nullptr, &exception);
        EXPECT_EQ(nullptr, exception) << name;
        // Cleanup clears the pointer as well as freeing the value, and the second call below
        // depends on that to find nothing left to free.
        EXPECT_EQ(nullptr, MonoTest::FieldOf<void*>(o, "m_Ptr")) << name << ": Cleanup frees it";
        mono_runtime_invoke(cleanup, o, nullptr, &exception);
        EXPECT_EQ(nullptr, exception) << name << ": a second Cleanup (the finalizer after a manual one) is harmless";
    }
    AnimationCurve* curve = static_cast<AnimationCurve*>(MonoTest::FieldOf<void*>(MonoTest::NewObject(SfEngineClass("AnimationCurve")), "m_Ptr"));
    ASSERT_NE(nullptr, curve);
    // A newly made curve has no keys, so the key in FilledAllKinds is the only one and the stored
    // count there is 1.
    EXPECT_EQ(0, curve->GetKeyCount());
    EXPECT_EQ(2, curve->GetPreInfinityInternal());
}

TEST_F(ScriptFieldTest, StyleFieldsTravelThroughTheGUIModulesStoredForm)
{
    MonoClass* klass = SfFieldClass("Referencing");
    ScopedIMGUIModule module(false);
    {
        // Without the module a style field is not serialized.
        TypeTree tree(kMemTempAlloc);
        // The description uses no cache, so queues compiled while the module is off are not kept,
        // and the later descriptions of the same class see it switched on.
        SfDescribeFields(MonoTest::NewObject(klass), tree);
        EXPECT_FALSE(SfHasNode(tree, "style:GUIStyle")) << SfNodes(tree);
    }
    module.Set(true);
    MonoObject* o = MonoTest::NewObject(klass);
    MonoObject* style = MonoTest::NewObject(SfEngineClass("GUIStyle"));
    SfNativeOf<GUIStyle>(style).m_Name = "Box";
    SfNativeOf<GUIStyle>(style).m_FontSize = 13;
    SfSetRef(o, "style", style);
    MonoArray* styles = mono_array_new(mono_domain_get(), SfEngineClass("GUIStyle"), 2);
    mono_array_setref(styles, 0, MonoTest::NewObject(SfEngineClass("GUIStyle")));
    SfSetRef(o, "styles", styles);  // element 1 is null: written as a new style
    dynamic_array<uint8_t> bytes = SfWriteFields(o);
    // Four bytes for the number before the style, eight for the name (length 4, "Box" 3, padding
    // 1), then the 344 bytes of the rest of the style.
    ASSERT_GE(bytes.size(), 4u + 8 + 344);
    EXPECT_EQ(3, int(bytes[4])) << "the name's length after the number";
    // Offsets within the block count from the end of the name, so this is byte 312 here; a name of
    // another padded length would move it.
    EXPECT_EQ(13, int(bytes[4 + 8 + 300])) << "font size at 300 of the block";
    EXPECT_EQ(2, int(bytes[4 + 8 + 344])) << "then the style array's count";

    TypeTree tree(kMemTempAlloc);
    SfDescribeFields(o, tree);
    EXPECT_TRUE(SfHasNode(tree, "style:GUIStyle")) << SfNodes(tree);
    EXPECT_TRUE(SfHasNode(tree, "style.m_Font:PPtr<Font>"));
    EXPECT_TRUE(SfHasNode(tree, "styles.Array.data:GUIStyle"));

    for (bool safe : {false, true})
    {
        MonoObject* back = MonoTest::NewObject(klass);
        if (safe)
            EXPECT_TRUE(SfSafeReadFields(tree, bytes, back));
        else
            EXPECT_TRUE(SfReadFields<false>(bytes, back));
        MonoObject* readStyle = SfGetRef(back, "style");
        ASSERT_NE(nullptr, readStyle) << safe;
        EXPECT_STREQ("Box", SfNativeOf<GUIStyle>(readStyle).m_Name.c_str());
        EXPECT_EQ(13, SfNativeOf<GUIStyle>(readStyle).m_FontSize);
        // The script side keeps values derived from the native style, so it has to be refreshed
        // after the read has stored the new ones. The counter shows that this happens once and not
        // per value.
        EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(readStyle, "m_ReadGeneration")) << "refreshed once after it was stored";
        MonoArray* readStyles = reinterpret_cast<MonoArray*>(SfGetRef(back, "styles"));
        ASSERT_EQ(2u, mono_array_length(readStyles));
        // Element 1 was null when written and went out as a new style, so it too comes back as an
        // object and is refreshed like the other.
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(mono_array_get(readStyles, MonoObject*, i), "m_ReadGeneration")) << i;
        EXPECT_EQ(SfToVector(bytes), SfToVector(SfWriteFields(back)));
    }
}
