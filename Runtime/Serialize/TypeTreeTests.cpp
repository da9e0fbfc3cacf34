/*
 * Tests type trees from both ends: trees generated from two small structs through ProxyTransfer,
 * and trees read from bytes that the helpers lay out by hand. The generated ones are walked,
 * compared, printed, partly copied and sent through the blob form, while PutNode spells out the
 * recursive form of old files field by field, so its reader is checked without needing a matching
 * writer. Damaged input must be refused and must leave the tree as Reset makes it. Trees and
 * buffers are local to the tests, so the tests can run in any order.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Core/Containers/CommonString.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
    // Two 4-byte fields with no text or array, so the size of the whole tree is fixed: 4 + 4 = 8.
    struct IntFloat
    {
        DECLARE_SERIALIZE(IntFloat)
        int32_t a = 0;
        float b = 0;
    };
    // The order of these calls, not of the members, decides the order of the nodes: a becomes node
    // 1 and b node 2.
    template<class T> void IntFloat::Transfer(T& transfer) { transfer.Transfer(a, "a"); transfer.Transfer(b, "b"); }

    // Mixes a nested struct of fixed size with a string and a vector, whose sizes vary, so that
    // variable size, alignment flags and containers all appear in one tree.
    struct WithText
    {
        DECLARE_SERIALIZE(WithText)
        IntFloat pair;
        core::string text;
        std::vector<int32_t> values;
    };
    template<class T> void WithText::Transfer(T& transfer)
    {
        // Ends up as m_Version of the node that stands for this struct, here the root.
        transfer.SetVersion(3);
        transfer.Transfer(pair, "pair");
        // The node takes its name from this argument and not from the member, so the tree holds
        // "m_Name" where the struct has text.
        transfer.Transfer(text, "m_Name");
        transfer.Transfer(values, "values");
    }

    // Fills tree from the Transfer method of value. The value itself goes in as "Base" and becomes
    // the root; the fields it transfers become the nodes below, in call order.
    template<class T>
    void Describe(T& value, TypeTree& tree)
    {
        ProxyTransfer proxy(tree, 0, &value, sizeof(value));
        proxy.Transfer(value, "Base");
    }

    // Appends the four bytes in the machine's order, or reversed when swap is set, which stands in
    // for a file written on a machine of the other byte order.
    void Put32(std::vector<uint8_t>& out, uint32_t v, bool swap = false)
    {
        if (swap)
            v = __builtin_bswap32(v);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + 4);
    }
    // The + 1 copies the terminator too; the recursive form has no text lengths, so the NUL is
    // what ends a text.
    void PutText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + strlen(text) + 1); }

    // One node of the recursive form of the given file version.
    void PutNode(std::vector<uint8_t>& out, int version, const char* type, const char* name, int32_t size, int32_t children, bool swap)
    {
        PutText(out, type);
        PutText(out, name);
        Put32(out, static_cast<uint32_t>(size), swap);
        // The field order here is the file format. Version 2 alone has one more 32-bit value after
        // the size; the tests expect the reader to skip it, so it holds a pattern that would show
        // up in a later field if it were not.
        if (version == 2)
            Put32(out, 0xABCD, swap);
        // Version 3 stores neither the index nor the meta flags, so its nodes are 8 bytes shorter
        // than those of version 5.
        if (version != 3)
            Put32(out, 7, swap);         // index
        Put32(out, 0, swap);             // is-array
        Put32(out, 2, swap);             // version
        if (version != 3)
            Put32(out, 0x4000, swap);    // meta flags
        // The child count closes a node, and the children follow directly, each with its own
        // subtree. Callers must put exactly this many nodes after it to get a complete tree.
        Put32(out, static_cast<uint32_t>(children), swap);
    }

    // The cursor is local, so callers learn whether the read succeeded but not where it stopped.
    bool ReadBytes(TypeTree& tree, const std::vector<uint8_t>& bytes, int version, bool swap)
    {
        const uint8_t* cursor = bytes.data();
        return ReadTypeTree(tree, cursor, bytes.data() + bytes.size(), version, swap);
    }
}

TEST(SerializeTypeTree, NewTreeHoldsOneRoot)
{
    TypeTree tree;
    ASSERT_EQ(1u, tree.GetNodeCount());
    EXPECT_EQ(-1, tree.Root().GetNode()->m_ByteSize);
    EXPECT_EQ(-1, tree.Root().GetNode()->m_Index);
    EXPECT_EQ(1, tree.Root().GetNode()->m_Version);
    EXPECT_TRUE(tree.Root().Children().IsNull());
}

TEST(SerializeTypeTree, IntAndFloatMakeABaseOfEightBytes)
{
    IntFloat value;
    TypeTree tree;
    Describe(value, tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_TRUE(root.Name() == "Base");
    EXPECT_TRUE(root.Type() == "IntFloat");
    EXPECT_EQ(8, root.GetNode()->m_ByteSize);
    // Indices count depth first from the root: Base 0, a 1, b 2.
    EXPECT_EQ(0, root.GetNode()->m_Index);
    TypeTreeIterator a = root.Children();
    TypeTreeIterator b = a.Next();
    EXPECT_TRUE(a.Name() == "a");
    EXPECT_TRUE(a.Type() == "int");
    EXPECT_EQ(4, a.GetNode()->m_ByteSize);
    EXPECT_EQ(1, a.GetNode()->m_Index);
    EXPECT_EQ(0, a.ByteOffset());
    EXPECT_TRUE(b.Name() == "b");
    EXPECT_TRUE(b.Type() == "float");
    EXPECT_EQ(2, b.GetNode()->m_Index);
    // a fills bytes 0 to 3 of the struct, so b starts at 4.
    EXPECT_EQ(4, b.ByteOffset());
    EXPECT_TRUE(b.Next().IsNull());
    EXPECT_TRUE(b.Father() == root);
    EXPECT_TRUE(a.IsBasicDataType());
    // Names and types found in the common table are stored by their offset
    // in it, which files keep.
    EXPECT_EQ(55u | TypeTreeNode::kCommonStringBit, root.GetNode()->m_NameStrOffset);  // "Base"
}

TEST(SerializeTypeTree, TextHasVariableSizeAndTheAlignFlags)
{
    WithText value;
    TypeTree tree;
    Describe(value, tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_EQ(3, root.GetNode()->m_Version);
    // One field of varying size is enough to make the parent vary; pair below keeps its fixed 8
    // bytes.
    EXPECT_EQ(-1, root.GetNode()->m_ByteSize);
    EXPECT_TRUE(root.GetNode()->m_MetaFlag & kMetaChildAligns);
    TypeTreeIterator pair = root.Children();
    EXPECT_EQ(8, pair.GetNode()->m_ByteSize);
    TypeTreeIterator text = pair.Next();
    EXPECT_TRUE(text.Type() == "string");
    EXPECT_EQ(-1, text.GetNode()->m_ByteSize);
    // The Array node inside the text carries kMetaAlignAfter; the nodes above it, the text and the
    // root, carry kMetaChildAligns instead.
    EXPECT_TRUE(text.GetNode()->m_MetaFlag & kMetaChildAligns);
    TypeTreeIterator array = text.Children();
    EXPECT_TRUE(array.Name() == "Array");
    EXPECT_TRUE(array.Type() == "Array");
    EXPECT_EQ(1, array.GetNode()->m_IsArray);
    EXPECT_EQ(kMetaAlignAfter | 1u, array.GetNode()->m_MetaFlag);
    EXPECT_TRUE(array.Children().Name() == "size");
    EXPECT_EQ(4, array.Children().GetNode()->m_ByteSize);
    EXPECT_TRUE(array.Children().Next().Type() == "char");
    TypeTreeIterator values = text.Next();
    EXPECT_TRUE(values.Type() == "vector");
    // The element node lies below the vector's Array node, so the lookup has to step through that
    // level rather than return the first child.
    EXPECT_TRUE(GetContainerElementType(values).Type() == "int");
    EXPECT_TRUE(FindAttributeInTypeTreeNoArrays(root, "pair.b") == pair.Children().Next());
    // A path whose last part matches nothing gives the null iterator, not the node reached so far.
    EXPECT_TRUE(FindAttributeInTypeTreeNoArrays(root, "pair.c").IsNull());
    core::string path;
    GetTypePath(pair.Children(), path);
    // a lies two levels below the root, hence two arrows first; then the nodes follow from the
    // root down, each as name(type).
    EXPECT_STREQ(" ->  -> Base(WithText) pair(IntFloat) a(int) ", path.c_str());
    EXPECT_EQ(3, GetTypeChildrenCount(root));
}

TEST(SerializeTypeTree, GeneratedTreesAreStreamedCompatibleWithThemselvesOnly)
{
    WithText a, b;
    IntFloat c;
    TypeTree ta, tb, tc;
    Describe(a, ta);
    Describe(b, tb);
    Describe(c, tc);
    EXPECT_TRUE(IsStreamedBinaryCompatibleAndIndices(ta.Root(), tb.Root()));
    EXPECT_FALSE(IsStreamedBinaryCompatible(ta.Root(), tc.Root()));
    // Sets one flag on pair's first field. Names, types and sizes still match, but padding after
    // the field would shift the bytes that follow, so the streams no longer agree.
    tb.GetMutableNode(tb.Root().Children().Children()).m_MetaFlag |= kMetaAlignAfter;
    EXPECT_FALSE(IsStreamedBinaryCompatible(ta.Root(), tb.Root()));
}

TEST(SerializeTypeTree, BlobRoundTripsInBothByteOrders)
{
    WithText value;
    TypeTree tree;
    Describe(value, tree);
    // Forces at least one text into the tree's own buffer, so that the round trip covers the
    // string part of the blob and not just common-table offsets.
    tree.AssignNameString(tree.Root().Children(), "a name not in the common table");
    for (bool swap : {false, true})
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.push_back(0x55);  // appended to what the array holds
        tree.BlobWrite(bytes, swap);
        // 1 byte already in the array, 8 for the two counts, 24 for each node, then the own
        // strings.
        ASSERT_EQ(1 + 8 + 24 * tree.GetNodeCount() + tree.GetStringBuffer().size(), bytes.size());
        uint32_t count;
        // The blob starts at byte 1 here, so the count is not aligned and is copied out instead of
        // read through a pointer.
        memcpy(&count, bytes.data() + 1, 4);
        EXPECT_EQ(tree.GetNodeCount(), swap ? __builtin_bswap32(count) : count);
        TypeTree back;
        const uint8_t* cursor = bytes.data() + 1;
        ASSERT_TRUE(back.BlobRead(cursor, bytes.data() + bytes.size(), 17, swap));
        // A successful read must consume the blob exactly, since a caller goes on reading at the
        // cursor.
        EXPECT_EQ(bytes.data() + bytes.size(), cursor);
        EXPECT_TRUE(IsStreamedBinaryCompatibleAndIndices(tree.Root(), back.Root()));
        EXPECT_STREQ("a name not in the common table", back.Root().Children().Name().c_str());
    }
}

TEST(SerializeTypeTree, BlobOfThreeNodesAndTwentyStringBytes)
{
    TypeTree tree;
    tree.AssignNameString(tree.Root(), "abcdefghi");           // 10 bytes
    tree.AssignNameString(tree.AddChild(tree.Root()), "jklmnopqr");  // 10 bytes
    tree.AssignNameString(tree.AddChild(tree.Root()), "abcdefghi");  // shared
    tree.AssignTypeString(tree.Root(), "int");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    tree.BlobWrite(bytes, false);
    // Two counts make 8 bytes and three nodes 3 * 24 = 72. Two distinct names of 9 letters and a
    // NUL make 20; the repeated name and "int", which is in the common table, add nothing.
    EXPECT_EQ(8u + 72u + 20u, bytes.size());
}

TEST(SerializeTypeTree, InvalidBlobsAreRefused)
{
    IntFloat value;
    TypeTree tree;
    Describe(value, tree);
    // Without an own string the buffer could be empty, and both the offset case and the missing
    // NUL below depend on a string part at the end of the blob.
    tree.AssignNameString(tree.Root().Children(), "own");
    dynamic_array<uint8_t> good(kMemTempAlloc);
    tree.BlobWrite(good, false);
    const size_t nodes = 8;
    // A truncateTo other than 0 cuts the blob and ignores at and value; 0 means full length with
    // value written at byte at.
    struct Case { const char* what; size_t at; uint32_t value; size_t truncateTo; };
    // Node i starts at nodes + 24 * i, with its level at + 2 and its name offset at + 8. Node 1
    // has level 1, so level 0 there makes a second root, and level 3 on node 2 skips level 2. An
    // offset equal to the string buffer size is the first one out of range.
    const Case cases[] = {
        {"fewer than 8 bytes", 0, 0, 7},
        {"counts promise more than the range", 0, 0, good.size() - 1},
        {"node count above the limit", 0, TypeTree::kMaxNodeCount + 1, 0},
        {"no nodes", 0, 0, 0},
        {"huge node count", 0, 0xFFFFFFFF, 0},
        {"name offset past the strings", nodes + 24 + 8, static_cast<uint32_t>(tree.GetStringBuffer().size()), 0},
        {"common offset past the table", nodes + 24 + 8, 0x80000000u | 100000u, 0},
        {"second root", nodes + 24 + 2, 0, 0},
        {"level jumps two deeper", nodes + 48 + 2, 3, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes(good.begin(), good.end());
        // A level is a single byte; writing four there would also overwrite m_IsArray and part of
        // m_TypeStrOffset, and the blob could be refused for the wrong reason.
        if (c.truncateTo != 0)
            bytes.resize(c.truncateTo);
        else if (c.at == nodes + 24 + 2 || c.at == nodes + 48 + 2)
            bytes[c.at] = static_cast<uint8_t>(c.value);
        else
            memcpy(bytes.data() + c.at, &c.value, 4);
        SerializeLogCapture log;
        TypeTree back;
        const uint8_t* cursor = bytes.data();
        EXPECT_FALSE(back.BlobRead(cursor, bytes.data() + bytes.size(), 17, false)) << c.what;
    }
    // Strings that do not end in NUL.
    std::vector<uint8_t> bytes(good.begin(), good.end());
    // The last byte of the blob is the terminator of the last string, so this leaves that string
    // without an end.
    bytes.back() = 'x';
    SerializeLogCapture log;
    TypeTree back;
    const uint8_t* cursor = bytes.data();
    EXPECT_FALSE(back.BlobRead(cursor, bytes.data() + bytes.size(), 17, false));
}

TEST(SerializeTypeTree, OldRecursiveFormsRead)
{
    for (int version : {2, 3, 5})
        for (bool swap : {false, true})
        {
            std::vector<uint8_t> bytes;
            PutNode(bytes, version, "Thing", "Base", -1, 2, swap);
            PutNode(bytes, version, "SInt32", "count", 4, 0, swap);
            PutNode(bytes, version, "UInt32", "mask", 4, 0, swap);
            TypeTree tree;
            ASSERT_TRUE(ReadBytes(tree, bytes, version, swap)) << version;
            ASSERT_EQ(3u, tree.GetNodeCount());
            TypeTreeIterator count = tree.Root().Children();
            // Old type names are translated while reading: the bytes say SInt32 and UInt32, the
            // tree says int and unsigned int.
            EXPECT_TRUE(count.Type() == "int");
            EXPECT_TRUE(count.Next().Type() == "unsigned int");
            EXPECT_EQ(4, count.GetNode()->m_ByteSize);
            EXPECT_EQ(2, count.GetNode()->m_Version);
            // Fields that version 3 does not store keep their defaults, -1 for the index and 0 for
            // the flags.
            EXPECT_EQ(version == 3 ? -1 : 7, count.GetNode()->m_Index);
            EXPECT_EQ(version == 3 ? 0u : 0x4000u, count.GetNode()->m_MetaFlag);
        }
    std::vector<uint8_t> versioned;
    Put32(versioned, 5);
    PutNode(versioned, 5, "int", "Base", 4, 0, false);
    TypeTree tree;
    const uint8_t* cursor = versioned.data();
    EXPECT_TRUE(ReadVersionedTypeTreeFromVector(tree, cursor, versioned.data() + versioned.size(), false));
    // The first call moved the cursor to the end; an empty range cannot even supply the 32-bit
    // version.
    EXPECT_FALSE(ReadVersionedTypeTreeFromVector(tree, cursor, cursor, false));
}

TEST(SerializeTypeTree, RecursiveFormRefusesDeepWideAndTruncatedTrees)
{
    std::vector<uint8_t> wide;
    // One more than kMaxRecursiveChildren. No children follow, as the count alone must be enough
    // for refusal.
    PutNode(wide, 5, "Thing", "Base", -1, 5001, false);
    std::vector<uint8_t> deep;
    // 60 nested nodes pass kMaxRecursiveDepth, which is 50. The data is otherwise complete, down
    // to the leaf, so depth is the sole reason to refuse it.
    for (int i = 0; i < 60; i++)
        PutNode(deep, 5, "Thing", "n", -1, 1, false);
    PutNode(deep, 5, "int", "leaf", 4, 0, false);
    std::vector<uint8_t> negative;
    PutNode(negative, 5, "Thing", "Base", -1, -1, false);
    for (const std::vector<uint8_t>* bytes : {&wide, &deep, &negative})
    {
        SerializeLogCapture log;
        TypeTree tree;
        EXPECT_FALSE(ReadBytes(tree, *bytes, 5, false));
        // Exactly one message for each bad tree: the error must not be logged again at each level
        // while the recursion unwinds.
        EXPECT_EQ(1u, log.Count("Fatal error while reading file. Header is invalid!"));
    }
    std::vector<uint8_t> good;
    PutNode(good, 5, "Thing", "Base", -1, 1, false);
    PutNode(good, 5, "int", "leaf", 4, 0, false);
    // Tries each proper prefix, including the empty one and the cut right after the first node,
    // where the promised child is missing.
    for (size_t cut = 0; cut < good.size(); cut++)
    {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + cut);
        TypeTree tree;
        EXPECT_FALSE(ReadBytes(tree, truncated, 5, false)) << cut;
    }
}

namespace
{
    // A failed read of any form leaves exactly what Reset makes.
    void ExpectNewTree(const TypeTree& tree)
    {
        // ASSERT_EQ ends only this helper, not the calling test, but it keeps the checks below
        // from running on a tree of the wrong shape.
        ASSERT_EQ(1u, tree.GetNodeCount());
        const TypeTreeNode& root = tree.GetNode(0);
        EXPECT_EQ(1, root.m_Version);
        EXPECT_EQ(0, root.m_Level);
        EXPECT_EQ(0, root.m_IsArray);
        EXPECT_EQ(-1, root.m_ByteSize);
        EXPECT_EQ(-1, root.m_Index);
        EXPECT_EQ(0u, root.m_MetaFlag);
        EXPECT_EQ(0u, root.m_NameStrOffset);
        EXPECT_EQ(0u, root.m_TypeStrOffset);
        EXPECT_TRUE(tree.GetStringBuffer().empty());
        EXPECT_EQ(-1, tree.GetByteOffset(0));
    }
}

TEST(SerializeTypeTree, AFailedReadLeavesANewTreeNotAPartOne)
{
    WithText value;
    TypeTree generated;
    Describe(value, generated);
    generated.AssignNameString(generated.Root().Children(), "own");
    // GetByteOffset answers -1 when nothing is stored, so a 0 on the root makes an offset left
    // over from before the read visible.
    generated.AssignByteOffset(generated.Root(), 0);
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    generated.BlobWrite(blob, false);
    std::vector<uint8_t> badLevel(blob.begin(), blob.end());
    // Byte 58 is the level of node 2. The node before it, pair, has level 1, so 3 skips a level.
    badLevel[8 + 48 + 2] = 3;  // the second node two levels below the root
    std::vector<uint8_t> shortBlob(blob.begin(), blob.begin() + 7);

    std::vector<uint8_t> truncated;
    // Promises three children but delivers two, so the reader has already added several nodes by
    // the time the data runs out.
    PutNode(truncated, 5, "Thing", "Base", -1, 3, false);
    PutNode(truncated, 5, "Inner", "first", -1, 1, false);
    PutNode(truncated, 5, "int", "leaf", 4, 0, false);
    PutNode(truncated, 5, "int", "second", 4, 0, false);
    std::vector<uint8_t> deep;
    for (int i = 0; i < 60; i++)
        PutNode(deep, 5, "Thing", "n", -1, 1, false);
    std::vector<uint8_t> versionOnly = {5, 0};
    // Own texts beyond what a blob may hold: 17 names of 1 MB each.
    std::vector<uint8_t> longNames;
    // The names differ in their letter because equal texts are stored once and would never fill
    // the buffer. 17 * (1048576 + 1) = 17825809 bytes, above kMaxStringBufferSize, which is
    // 16777216.
    PutNode(longNames, 5, "Thing", "Base", -1, 17, false);
    for (int i = 0; i < 17; i++)
    {
        std::string name(1 << 20, static_cast<char>('a' + i));
        PutNode(longNames, 5, "int", name.c_str(), 4, 0, false);
    }

    struct Case { const char* what; const std::vector<uint8_t>* bytes; int version; bool versioned; };
    // Version 17 selects the blob form and 5 the recursive one. The versioned case takes its
    // version from the bytes, so its 0 is not used.
    const Case cases[] = {
        {"blob with an invalid level", &badLevel, 17, false},
        {"blob of 7 bytes", &shortBlob, 17, false},
        {"recursive form cut after two children", &truncated, 5, false},
        {"recursive form too deep", &deep, 5, false},
        {"versioned form cut inside the version", &versionOnly, 0, true},
        {"recursive form with more own text than a blob may hold", &longNames, 5, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts from a filled copy, so nodes, strings or offsets that survive the failed read are
        // caught along with those the read itself added.
        TypeTree tree(generated);
        ASSERT_GT(tree.GetNodeCount(), 1u);
        SerializeLogCapture log;
        const uint8_t* cursor = c.bytes->data();
        const uint8_t* end = c.bytes->data() + c.bytes->size();
        const bool read = c.versioned ? ReadVersionedTypeTreeFromVector(tree, cursor, end, false)
                                      : ReadTypeTree(tree, cursor, end, c.version, false);
        EXPECT_FALSE(read);
        ExpectNewTree(tree);
    }
}

TEST(SerializeTypeTree, RecursiveFormReadsNestedChildrenInOrderAndSharesRepeatedNames)
{
    // Base { a { x, y { z } }, b { x }, c }
    std::vector<uint8_t> bytes;
    PutNode(bytes, 5, "Thing", "Base", -1, 3, false);
    PutNode(bytes, 5, "Pair", "a", -1, 2, false);
    PutNode(bytes, 5, "int", "x", 4, 0, false);
    PutNode(bytes, 5, "Box", "y", -1, 1, false);
    PutNode(bytes, 5, "float", "z", 4, 0, false);
    PutNode(bytes, 5, "Pair", "b", -1, 1, false);
    PutNode(bytes, 5, "int", "x", 4, 0, false);
    PutNode(bytes, 5, "Box", "c", -1, 0, false);
    TypeTree tree;
    ASSERT_TRUE(ReadBytes(tree, bytes, 5, false));
    const char* names[] = {"Base", "a", "x", "y", "z", "b", "x", "c"};
    const int levels[] = {0, 1, 2, 2, 3, 1, 2, 1};
    ASSERT_EQ(8u, tree.GetNodeCount());
    for (size_t i = 0; i < 8; i++)
    {
        TypeTreeIterator node(&tree, i);
        EXPECT_TRUE(node.Name() == names[i]) << i;
        EXPECT_EQ(levels[i], tree.GetNode(i).m_Level) << i;
    }
    EXPECT_EQ(4u, TypeTreeIterator(&tree, 3).Children().GetIndex());
    // Next skips the whole subtree: from a at 1 past x, y and z to b at 5, and from b at 5 past
    // its x to c at 7.
    EXPECT_EQ(5u, TypeTreeIterator(&tree, 1).Next().GetIndex());
    EXPECT_EQ(7u, TypeTreeIterator(&tree, 5).Next().GetIndex());
    // Each own text once, whichever node named it first.
    EXPECT_EQ(tree.GetNode(2).m_NameStrOffset, tree.GetNode(6).m_NameStrOffset);
    EXPECT_EQ(tree.GetNode(1).m_TypeStrOffset, tree.GetNode(5).m_TypeStrOffset);
    size_t own = 0;
    // Which of these texts are in the common table is asked at run time; the others count once
    // each, with their NUL, even though x, Pair and Box occur twice.
    for (const char* text : {"Thing", "Pair", "Box", "Base", "a", "x", "y", "z", "b", "c"})
        if (GetCommonStringTable().FindCommonString(text) == nullptr)
            own += strlen(text) + 1;
    EXPECT_EQ(own, tree.GetStringBuffer().size());
}

TEST(SerializeTypeTree, AppendChildrenRangeRenumbersAndResizes)
{
    WithText value;
    TypeTree source;
    Describe(value, source);
    TypeTree target;
    // The end of the range is exclusive, so 0 to 1 takes only pair. With copyParent set, the
    // target root also takes over the fields and texts of the source root.
    target.AppendChildrenRange(target.Root(), source.Root(), 0, 1, true);
    TypeTreeIterator root = target.Root();
    EXPECT_TRUE(root.Type() == "WithText");
    EXPECT_EQ(0, root.GetNode()->m_Index);
    // The source root has -1 because of its text and vector; with pair alone the size is worked
    // out anew as 8.
    EXPECT_EQ(8, root.GetNode()->m_ByteSize);
    EXPECT_EQ(1, GetTypeChildrenCount(root));
    // b of pair is numbered within the new tree: root 0, pair 1, a 2, b 3.
    EXPECT_EQ(3, root.Children().Children().Next().GetNode()->m_Index);
}

TEST(SerializeTypeTree, PPtrClassNames)
{
    TypeTree tree;
    tree.AssignTypeString(tree.Root(), "PPtr<$MyScript>");
    // The $ after the bracket marks a script class. Each function answers for its own kind only
    // and gives an empty string for the other, and the $ is not part of the name.
    EXPECT_STREQ("", ExtractPPtrClassName(tree.Root()).c_str());
    EXPECT_STREQ("MyScript", ExtractMonoPPtrClassName(tree.Root()).c_str());
    tree.AssignTypeString(tree.Root(), "PPtr<Transform>");
    EXPECT_STREQ("Transform", ExtractPPtrClassName(tree.Root()).c_str());
    EXPECT_STREQ("", ExtractMonoPPtrClassName(tree.Root()).c_str());
}

TEST(SerializeTypeTree, DebugPrintShowsEveryNode)
{
    IntFloat value;
    TypeTree tree;
    Describe(value, tree);
    core::string text;
    tree.Root().DebugPrint(text, 0);
    // One tab for each level below the root, and the number in brackets is the node's position in
    // the tree.
    EXPECT_STREQ("Base Type:IntFloat ByteSize:8 MetaFlag:0 (node index: 0)\n"
                 "\ta Type:int ByteSize:4 MetaFlag:0 (node index: 1)\n"
                 "\tb Type:float ByteSize:4 MetaFlag:0 (node index: 2)\n", text.c_str());
}
