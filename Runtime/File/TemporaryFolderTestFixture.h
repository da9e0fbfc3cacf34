#pragma once
// Test helper: a fresh folder below the temporary folder for each test,
// removed with all it holds afterwards (through the engine's own recursive
// delete). The fixture's own end removes whatever is left as well, so a
// test that fails or returns early, or a derived fixture whose tear-down
// does not reach this one, leaves nothing behind.
#include <gtest/gtest.h>
#include <memory>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Testing/ManagedTestFolder.h"

class TemporaryFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder.reset(new ScopedTemporaryFolder("korvi-test"));
        ASSERT_TRUE(m_Folder->IsMade());
        m_Root = m_Folder->Path().c_str();
    }
    void TearDown() override
    {
        FileSystemEntry(m_Root).Delete(true);
        m_Folder.reset();
    }
    core::string Path(const core::string& relative) const { return AppendPathName(m_Root, relative); }

    core::string m_Root;

private:
    std::unique_ptr<ScopedTemporaryFolder> m_Folder;
};
