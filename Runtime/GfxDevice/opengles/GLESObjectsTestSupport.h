#pragma once
// A device test that makes engine objects (textures, materials, assets) and
// destroys them after the test, the GL name the device holds for a texture,
// and the demo's shared assets read from their built file. Test code only.
#include <gtest/gtest.h>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

// The GL name behind a texture ID; 0 when the device holds none for it.
inline GLuint GLTextureOf(TextureID id)
{
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    return record != nullptr ? record->texture : 0;
}

class GLESObjectsTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
    }
    void TearDown() override
    {
        for (Object* o : m_Objects)
            DestroySingleObject(o);
        m_Objects.clear();
        GLESDeviceTest::TearDown();
    }
    template<class T>
    T* Make()
    {
        T* t = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(t);
        return t;
    }
    std::vector<Object*> m_Objects;
};

// Writes the demo's first scene into a new temporary folder named from the
// prefix and reads the given objects of its shared assets from the built
// file, as a loading player reads them (not yet awake). Returns the folder,
// which the caller keeps for what it writes and removes; "" after a failure
// the test is told of.
struct DemoSharedObjectForTests
{
    int64_t localIdentifier;
    Object* object;
};
inline std::string ReadDemoSharedObjectsForTests(const char* prefix, std::initializer_list<DemoSharedObjectForTests> objects)
{
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr)
    {
        ADD_FAILURE() << "no temporary folder";
        return "";
    }
    const std::string level = folder + "/level0", shared = folder + "/sharedassets0.assets";
    std::string error;
    if (!WriteFirstSceneFiles(level, shared, &error))
    {
        ADD_FAILURE() << error;
        return "";
    }
    InitializeAsyncReadManager();
    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    const bool read = file->InitializeRead(shared.c_str(), group, 256, 2, 0) == SerializedFile::kReadOK;
    EXPECT_TRUE(read) << shared;
    bool changed = false;
    for (const DemoSharedObjectForTests& o : objects)
        if (read)
            file->ReadObject(o.localIdentifier, kCreateObjectDefault, true, nullptr, &changed, *o.object);
    file->Release();
    CleanupAsyncReadManager();
    return read ? folder : "";
}
