#pragma once
// The fixture of the texture and mesh script-API tests: the managed runtime
// is up, the recording null device is the current device, and every object
// of the tracked class (textures by default) made during the test, by the
// test or by its scripts, is destroyed afterwards; the device and the
// switches the scripts may change (screen read-back, master texture limit,
// anisotropy) are put back.
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureTestSupport.h"

class GraphicsScriptTest : public ScriptObjectsTest
{
protected:
    explicit GraphicsScriptTest(const char* scriptClass, int trackedClassID = Texture::GetClassIDStatic())
        : ScriptObjectsTest(scriptClass), m_TrackedClassID(trackedClassID) {}

    void SetUp() override
    {
        ScriptObjectsTest::SetUp();
        m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_ScreenReadAllowed = Texture2D::s_ScreenReadAllowed;
        m_MasterLimit = Texture::GetMasterTextureLimit();
        m_Aniso = Texture::GetAnisoLimit();
        m_Before = Textures(m_TrackedClassID);
    }
    void TearDown() override
    {
        for (int id : Textures(m_TrackedClassID))
            if (std::find(m_Before.begin(), m_Before.end(), id) == m_Before.end())
                if (Object* object = Object::IDToPointer(id))
                    DestroySingleObject(object);
        Texture2D::s_ScreenReadAllowed = m_ScreenReadAllowed;
        Texture::SetMasterTextureLimit(m_MasterLimit, false);
        Texture::SetAnisoLimit(m_Aniso);
        ScriptObjectsTest::TearDown();
        SetGfxDevice(m_PreviousDevice);
    }

    // The live objects of a class (every kind of texture by default).
    static std::vector<int> Textures(int classID = Texture::GetClassIDStatic())
    {
        dynamic_array<int> found(kMemTempAlloc);
        Object::FindInstanceIDsOfType(classID, found);
        return std::vector<int>(found.begin(), found.end());
    }

    size_t CountCalls(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& call : m_Device.GetCalls())
            count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    GfxDeviceNull m_Device;

private:
    GfxDevice* m_PreviousDevice = nullptr;
    bool m_ScreenReadAllowed = true;
    int m_MasterLimit = 0;
    Texture::AnisotropicFiltering m_Aniso = Texture::kAnisoEnable;
    int m_TrackedClassID;
    std::vector<int> m_Before;
};
