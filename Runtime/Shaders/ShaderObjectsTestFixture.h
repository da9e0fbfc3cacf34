#pragma once
// A fixture for tests of shader-system objects on a device of the test's
// choosing: the object system, a temporary folder, the read manager, the
// quiet program factory and the shared pass context are up (a read manager
// that was up before stays after); objects kept
// with Keep are destroyed (last first) and files read with ReadFromImage
// released after the test, and the previous device comes back. Test code
// only.
#include <string>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

class ShaderObjectsTest : public TemporaryFolderTest
{
protected:
    // The device lives as long as the fixture (a member of the derived test).
    explicit ShaderObjectsTest(GfxDevice& device) : m_TestDevice(device) {}

    void SetUp() override
    {
        EnsureShaderObjectsForTests();
        TemporaryFolderTest::SetUp();
        // A read manager the engine's start-up made stays for later tests.
        m_MadeReadManager = GetAsyncReadManager() == nullptr;
        InitializeAsyncReadManager();
        m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_TestDevice);
        SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
        ShaderPassContextInitialize();
    }
    void TearDown() override
    {
        Shader::HandleShadersWithErrors();
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroySingleObject(*it);
        for (SerializedFile* file : m_Files)
            file->Release();
        Shader::SetDefaultShaderForTests(nullptr);
        if (m_MadeReadManager)
            CleanupAsyncReadManager();
        SetGpuProgramFactory(nullptr);
        SetGfxDevice(m_PreviousDevice);
        TemporaryFolderTest::TearDown();
    }
    template<class T>
    T* Keep(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }
    // The device shaders are parsed on (the test's own unless a test says otherwise).
    virtual GfxDevice& ParsingDevice() { return m_TestDevice; }
    Shader* MakeShader(const std::string& text)
    {
        Shader* shader = Keep(MakeShaderObject<Shader>());
        SetGfxDevice(&ParsingDevice());
        shader->SetScript(core::string(text.c_str()));
        SetGfxDevice(&m_TestDevice);
        return shader;
    }
    // Object 1 of the image, through a file of the temporary folder, into object.
    void ReadFromImage(const SerializedFileImage& image, Object& object)
    {
        const core::string path = Path(("object" + std::to_string(m_Files.size()) + ".assets").c_str());
        ASSERT_TRUE(image.WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        m_Files.push_back(file);
        ResourceImageGroup group;
        ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        bool changed = false;
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, object);
    }

    GfxDevice& m_TestDevice;
    GfxDevice* m_PreviousDevice = nullptr;
    bool m_MadeReadManager = false;
    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};
