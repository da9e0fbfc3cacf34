// Built-in resources: the fixed table sorted by name then class, one name
// holding several classes, the lookups refused before the table is filled
// (but for the one early name), and a missing or mistyped resource reported.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Testing/LogCapture.h"

namespace
{
    // Repeated here because the manager's own constants sit in an unnamed namespace of its source
    // file.
    enum { kMaterialID = 21, kTexture2DID = 28, kMeshID = 43, kShaderID = 48, kMonoScriptID = 115, kFontID = 128 };
    const char* const kMissing = "could not be loaded from the resource file!";
}

TEST(BuiltinResources, TheFixedTableIsSortedByNameThenClassWithOneInstanceIDPerRow)
{
    // A manager of the test's own: filling it leaves the process-wide one and its initialised flag
    // untouched.
    BuiltinResourceManager manager;
    manager.InitializeResources();
    EXPECT_EQ(core::string("Library/korvi default resources"), manager.GetResourcePath());
    const std::vector<BuiltinResourceManager::Resource>& rows = manager.GetResources();
    ASSERT_EQ(56u, rows.size()) << "27 fixed rows, 26 skin textures, 3 scripts";
    // Strictly ascending also proves that no pair of name and class occurs twice, so the binary
    // search has one possible answer per key.
    for (size_t i = 1; i < rows.size(); i++)
        EXPECT_TRUE(rows[i - 1] < rows[i]) << rows[i - 1].name << " before " << rows[i].name;

    struct Row { const char* name; int classID; int64_t fileID; };
    const Row expected[] = {
        {"Arial.ttf", kMaterialID, 10100}, {"Arial.ttf", kTexture2DID, 10103}, {"Arial.ttf", kFontID, 10102},
        {"Internal-ErrorShader.shader", kShaderID, 17}, {"Cube.fbx", kMeshID, 10202}, {"Quad.fbx", kMeshID, 10210},
        {"GameSkin/box.png", kTexture2DID, 11001}, {"GameSkin/slidert humb hover.png", kTexture2DID, 11012},
        {"GameSkin/textfield hover.png", kTexture2DID, 11026}, {"GUISkin", kMonoScriptID, 12001},
    };
    for (const Row& row : expected)
    {
        // A non-zero ID shows that the row was found and that the persistent manager gave it an
        // instance ID.
        const int id = manager.GetResourceInstanceID(row.classID, row.name);
        EXPECT_NE(0, id) << row.name;
        bool found = false;
        // The lookup returns just an instance ID, so the row is found again by that ID and its
        // file ID compared. Two rows sharing an ID would show up here as a wrong file ID.
        for (const BuiltinResourceManager::Resource& r : rows)
            if (r.instanceID == id)
            {
                found = true;
                EXPECT_EQ(row.fileID, r.fileID) << row.name;
            }
        EXPECT_TRUE(found) << row.name;
    }
    EXPECT_NE(manager.GetResourceInstanceID(kFontID, "Arial.ttf"), manager.GetResourceInstanceID(kTexture2DID, "Arial.ttf"));
    // A mesh (43) would sort between the texture (28) and the font (128) of that name, so the
    // search stops on the font row and has to reject it.
    EXPECT_EQ(0, manager.GetResourceInstanceID(kMeshID, "Arial.ttf")) << "the exact pair only";
    // Differs from the stored name in letter case alone, which is enough to miss.
    EXPECT_EQ(0, manager.GetResourceInstanceID(kMeshID, "arial.ttf"));
}

TEST(BuiltinResources, BeforeTheTableIsFilledOnlyTheEarlyNameIsLookedUp)
{
    BuiltinResourceManager manager;
    LogCapture capture;
    EXPECT_EQ(nullptr, manager.GetResource(kMeshID, "Cube.fbx"));
    // Checked before the next lookup, because that one does write to the log.
    EXPECT_EQ("", capture.Text()) << "refused without a message";
    // The early name passes the gate but meets an empty table, so it gets ID 0 and the error
    // message.
    EXPECT_EQ(nullptr, manager.GetResource(kTexture2DID, "Soft.psd"));
    EXPECT_NE(std::string::npos, capture.Text().find(std::string("The resource Soft.psd ") + kMissing)) << "looked up, not there";
}

TEST(BuiltinResources, AMistypedOrAbsentResourceIsReportedAndTheTableCanBeEmptied)
{
    BuiltinResourceManager manager;
    manager.InitializeResources();
    LogCapture capture;
    // The table holds this name, though not as a mesh, so the pair is missing and no object is
    // loaded.
    EXPECT_EQ(nullptr, manager.GetResource(kMeshID, "Arial.ttf"));
    EXPECT_NE(std::string::npos, capture.Text().find(std::string("The resource Arial.ttf ") + kMissing));
    // Not in this test's files: reported the same way.
    EXPECT_EQ(nullptr, manager.GetResource(kMeshID, "Cube.fbx"));
    EXPECT_NE(std::string::npos, capture.Text().find(std::string("The resource Cube.fbx ") + kMissing));
    // One entry per row even though resources such as the cube cannot be loaded here: failures
    // stay in the list as nulls.
    EXPECT_EQ(56u, manager.GetAllResources().size());
    manager.DestroyAllResources();
    EXPECT_TRUE(manager.GetResources().empty());
    EXPECT_TRUE(manager.AreLookupsAllowed());
    // After the table is emptied the name is looked up and missed, not refused as it was before
    // the fill.
    EXPECT_EQ(nullptr, manager.GetResource(kMeshID, "Cube.fbx"));
}
