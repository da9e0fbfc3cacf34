#pragma once
// A fixture for stored-form tests of one object class: writes an image of
// the build writer to a file, reads object 1 back into a fresh object
// (through the safe reader when the image has type trees) and destroys
// what it made at the end.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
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

// Seed inputs of the stored-object fuzz targets, written by the disabled
// WriteFuzzSeeds tests into <target>_seeds/ of the folder that
// KORVI_FUZZ_SEED_DIR names (fuzz/): the mode byte, a type tree blob (may be empty),
// then the object's bytes.
inline void WriteFuzzSeedForTests(const char* target, const std::string& name, uint8_t mode, const dynamic_array<uint8_t>& tree,
                                  const dynamic_array<uint8_t>& bytes)
{
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    FILE* file = fopen((std::string(folder) + "/" + target + "_seeds/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, file) << name;
    fwrite(&mode, 1, 1, file);
    if (!tree.empty())
        fwrite(tree.data(), 1, tree.size(), file);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// The object's stored bytes, and its type tree as a blob.
inline dynamic_array<uint8_t> StoredBytesForTests(Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(object, bytes);
    return bytes;
}
inline dynamic_array<uint8_t> TreeBlobForTests(Object& object)
{
    TypeTree tree(kMemTempAlloc);
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    object.VirtualRedirectTransfer(proxy);
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    tree.BlobWrite(blob, false);
    return blob;
}
// A seed of a value in an old stored form, its own type tree first (mode
// should ask the target to read that tree).
template<class V>
void WriteFuzzSeedWithTreeForTests(const char* target, const std::string& name, uint8_t mode, V& value, const char* typeName)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(value, typeName, 0, bytes, tree);
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    tree.BlobWrite(blob, false);
    WriteFuzzSeedForTests(target, name, mode, blob, bytes);
}
