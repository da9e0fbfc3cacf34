#pragma once
// A fixture for stored-form tests of one object class: writes an image of
// the build writer to a file, reads object 1 back into a fresh object
// (through the safe reader when the image has type trees) and destroys
// what it made at the end.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

class ObjectStoredFormTest : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(StartEngineClassesOnce());
    }
    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
        TemporaryFolderTest::TearDown();
    }
    template<class T>
    T& Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        m_Objects.push_back(object);
        return *object;
    }
    // safe tells whether the type-tree reader did it.
    template<class T>
    T& ReadBack(const SerializedFileImage& image, bool* safe = nullptr)
    {
        const core::string path = Path(("stored" + std::to_string(m_Files.size()) + ".assets").c_str());
        EXPECT_TRUE(image.WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        m_Files.push_back(file);
        ResourceImageGroup group;
        EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(object);
        bool changed = false;
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, *object);
        if (safe != nullptr)
            *safe = changed;
        return *object;
    }
    template<class T>
    T& RoundTrip(T& source, bool typeTrees, bool bigEndian = false)
    {
        SerializedFileWriter::Settings settings;
        settings.typeTrees = typeTrees;
        settings.bigEndian = bigEndian;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        bool safe = false;
        T& read = ReadBack<T>(writer.Build(), &safe);
        EXPECT_EQ(typeTrees, safe);
        return read;
    }
    template<class V>
    SerializedFileImage WriteValue(ClassIDType classID, const V& value, const char* typeName)
    {
        SerializedFileWriter writer;
        writer.AddValue(1, classID, value, typeName);
        return writer.Build();
    }

    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};
