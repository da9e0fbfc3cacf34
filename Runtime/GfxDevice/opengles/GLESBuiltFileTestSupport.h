#pragma once
// Objects read back from files the build writer makes, as a loaded game
// reads them: object 1 of a writer through a file of a temporary folder into
// a given object (not yet awake), and a shader's stored form into a loaded,
// parsed shader. The reader keeps the files and the objects given to Keep
// (the shaders it loads among them); when it goes it destroys the objects in
// the order kept, releases the files and removes the folder. The fixture
// starts the asynchronous read manager. Test code only.
#include <string>
#include <vector>
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"

class BuiltFileReaderForTests
{
public:
    BuiltFileReaderForTests() = default;
    ~BuiltFileReaderForTests()
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
    }
    BuiltFileReaderForTests(const BuiltFileReaderForTests&) = delete;
    BuiltFileReaderForTests& operator=(const BuiltFileReaderForTests&) = delete;

    void ReadFromFile(SerializedFileWriter& writer, Object& object)
    {
        const std::string path = m_Folder.path + "/object" + std::to_string(m_Files.size());
        ASSERT_TRUE(writer.Build().WriteToFile(path));
        SerializedFile* file = SerializedFile::Create();
        m_Files.push_back(file);
        ResourceImageGroup group;
        ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(core::string(path.c_str()), group, 256, 2, 0));
        bool changed = false;
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, object);
    }
    Shader* Load(const ShaderStoredForm& form)
    {
        SerializedFileWriter writer;
        AddShaderObject(writer, 1, form);
        Shader* shader = Keep(MakeShaderObject<Shader>());
        ReadFromFile(writer, *shader);
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        return shader;
    }
    template<class T>
    T* Keep(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }

private:
    TempFolderForTests m_Folder;
    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};
