#pragma once
// Test helper: a fresh folder below /tmp for each test, removed with all it
// holds afterwards (through the engine's own recursive delete).
#include <gtest/gtest.h>
#include <cstdlib>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

class TemporaryFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvi-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Root = pattern;
    }
    void TearDown() override { FileSystemEntry(m_Root).Delete(true); }
    core::string Path(const core::string& relative) const { return AppendPathName(m_Root, relative); }

    core::string m_Root;
};
