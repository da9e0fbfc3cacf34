#pragma once
// A device test that makes engine objects (textures, materials, assets) and
// destroys them after the test, and the GL name the device holds for a
// texture. Test code only.
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Testing/EngineTestSupport.h"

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
