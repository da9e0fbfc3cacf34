// The renderer's stored form: its 17 fields in order with their types and
// meta flags (the bit fields as bytes, the sorting order 16 bits), and a
// round trip through the streamed and safe readers in both byte orders.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // Produces renderers, sends one through a written file into a fresh one, and cleans up after
    // the test. NewDetached lists the objects it makes and RoundTrip the files it opens, so the
    // references they return stay valid until TearDown, which destroys the objects, then releases
    // the files, then deletes the folder. A test that calls RoundTrip must call
    // m_Folder.SetUpFolder first, since the file paths are built on its root; one that only
    // inspects a type tree needs no folder.
    class RendererStoredForm : public RendererTestBase
    {
    protected:
        // The object is on the list before the caller sees it, so a failing test still has it
        // destroyed. The list holds pointers, so growing it does not disturb a returned reference;
        // callers must not destroy the object themselves.
        TestRenderer& NewDetached()
        {
            TestRenderer* object = static_cast<TestRenderer*>(Object::Produce(kTestRendererClassID, 0, kMemBaseObject, kCreateObjectDefault));
            m_Detached.push_back(object);
            return *object;
        }
        void TearDown() override
        {
            for (Object* object : m_Detached)
                DestroySingleObject(object);
            // Files are released before their folder is removed. RoundTrip lists a file before
            // reading it, so one whose read failed is released here too.
            for (SerializedFile* file : m_Files)
                file->Release();
            m_Folder.TearDownFolder();
            RendererTestBase::TearDown();
        }
        // The object is written under ID 1 and read by the same ID into a newly produced renderer,
        // so a value left from the source or an earlier pass cannot hide a field that was not
        // read. trees picks the reader: true for the safe one, false for the streamed one.
        TestRenderer& RoundTrip(TestRenderer& source, bool trees, bool bigEndian)
        {
            SerializedFileWriter::Settings settings;
            settings.typeTrees = trees;
            settings.bigEndian = bigEndian;
            SerializedFileWriter writer(settings);
            writer.AddObject(source, 1);
            // The number of files opened so far names the file: four passes write renderer0.assets
            // to renderer3.assets, so no pass overwrites one that is still open.
            const core::string path = m_Folder.Path(("renderer" + std::to_string(m_Files.size()) + ".assets").c_str());
            // EXPECT is used because the fatal ASSERT macros return without a value, which a
            // function returning a reference cannot do.
            EXPECT_TRUE(writer.Build().WriteToFile(path.c_str()));
            SerializedFile* file = SerializedFile::Create();
            m_Files.push_back(file);
            ResourceImageGroup group;
            EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
            TestRenderer& read = NewDetached();
            bool changed = false;
            file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, read);
            return read;
        }

        // A fresh folder for the files of one test, removed with them.
        struct Folder
        {
            void SetUpFolder()
            {
                // mkdtemp replaces the six X characters in place, so the template has to be a
                // writable array and not a pointer to a literal.
                char pattern[] = "/tmp/korvi-renderer-XXXXXX";
                ASSERT_NE(nullptr, mkdtemp(pattern));
                root = pattern;
            }
            void TearDownFolder()
            {
                // The root is still empty when the test made no folder, and then there is nothing
                // to delete.
                if (!root.empty())
                    FileSystemEntry(root).Delete(true);
                root.clear();
            }
            core::string Path(const char* name) const { return AppendPathName(root, name); }
            core::string root;
        } m_Folder;
        std::vector<Object*> m_Detached;
        std::vector<SerializedFile*> m_Files;
    };
}

TEST_F(RendererStoredForm, SeventeenFieldsFollowTheComponentInOrder)
{
    TestRenderer& renderer = NewDetached();
    TypeTree tree;
    GenerateTypeTree(renderer, tree, 0);
    struct Field { const char* name; const char* type; uint32_t flags; };
    const Field expected[] = {
        { "m_Enabled", "bool", 1 }, { "m_CastShadows", "UInt8", 0 }, { "m_ReceiveShadows", "UInt8", 0x100 },
        { "m_MotionVectors", "UInt8", 0x100 }, { "m_LightProbeUsage", "UInt8", 0 }, { "m_ReflectionProbeUsage", "UInt8", 0 },
        { "m_LightmapIndex", "UInt16", 0x800001 }, { "m_LightmapIndexDynamic", "UInt16", 0x800001 },
        { "m_LightmapTilingOffset", "Vector4f", 0x800001 }, { "m_LightmapTilingOffsetDynamic", "Vector4f", 0x800001 },
        { "m_Materials", "vector", 0 }, { "m_SubsetIndices", "vector", 1 }, { "m_StaticBatchRoot", "PPtr<Transform>", 1 },
        { "m_ProbeAnchor", "PPtr<Transform>", 0 }, { "m_LightProbeVolumeOverride", "PPtr<GameObject>", 0 },
        { "m_SortingLayerID", "int", 1 }, { "m_SortingOrder", "SInt16", 1 },
    };
    // The level-1 fields after the component's own.
    std::vector<size_t> fields;
    // Nodes at deeper levels are parts of a field and would upset the count.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i).m_Level == 1)
            fields.push_back(i);
    // Fatal, because with fewer than 17 the unsigned subtraction below would wrap. With 20 fields
    // first is 3, and fields 3 to 19 are compared.
    ASSERT_GE(fields.size(), 17u);
    const size_t first = fields.size() - 17;
    for (size_t f = 0; f < 17; ++f)
    {
        const TypeTreeNode& node = tree.GetNode(fields[first + f]);
        EXPECT_STREQ(tree.GetString(node.m_NameStrOffset), expected[f].name);
        EXPECT_STREQ(tree.GetString(node.m_TypeStrOffset), expected[f].type) << expected[f].name;
        // Alignment and the math types' own flag (0x4000, 0x200000) come from the types.
        EXPECT_EQ(node.m_MetaFlag & 0xFFFFFFu & ~0x204000u, expected[f].flags) << expected[f].name;
    }
}

TEST_F(RendererStoredForm, StoredSettingsRoundTripInBothReadersAndByteOrders)
{
    m_Folder.SetUpFolder();
    TestRenderer& source = NewDetached();
    source.SetCastShadows(kShadowCastingShadowsOnly);
    source.SetReceiveShadows(false);
    source.SetMotionVectors(false);
    source.SetLightProbeUsage(kLightProbeUsageProxyVolume);
    source.SetReflectionProbeUsage(3);
    // The two bytes of these values differ, so a missed swap shows: 12 (0x000C) would come back as
    // 3072 (0x0C00), and the sorting order -7 as -1537.
    source.SetLightmapIndexInt(12);
    source.SetLightmapIndexInt(65534, kDynamicLightmap);
    source.SetLightmapST(Vector4f(0.5f, 0.25f, 0.1f, 0.2f));
    source.SetMaterialCount(2);
    source.SetSubsetIndex(0, 1);
    source.SetSortingOrder(-7);
    for (bool trees : { false, true })
        for (bool bigEndian : { false, true })
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            TestRenderer& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(read.GetFlags().GetShadowCastingMode(), kShadowCastingShadowsOnly);
            EXPECT_FALSE(read.GetFlags().GetReceiveShadows());
            EXPECT_FALSE(read.GetFlags().GetMotionVectors());
            EXPECT_EQ(read.GetFlags().GetLightProbeUsage(), kLightProbeUsageProxyVolume);
            EXPECT_EQ(read.GetFlags().GetReflectionProbeUsage(), 3);
            EXPECT_EQ(read.GetLightmapIndexInt(), 12);
            EXPECT_EQ(read.GetLightmapIndexInt(kDynamicLightmap), 65534);
            EXPECT_EQ(read.GetLightmapST().y, 0.25f);
            EXPECT_EQ(read.GetMaterialCount(), 2);
            EXPECT_EQ(read.GetSubsetIndex(0), 1);
            // Slot 1 was not set above; it is expected to hold its own position, while slot 0
            // holds the 1 it was given.
            EXPECT_EQ(read.GetSubsetIndex(1), 1);
            EXPECT_EQ(read.GetSortingOrder(), -7);
            EXPECT_EQ(read.GetRendererType(), kRendererMesh) << "the type is not stored";
        }
}
