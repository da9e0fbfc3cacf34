#pragma once
// Test support: a bundle's serialized file written by the build writer. The
// bundle object is local identifier 1; each added asset is a text asset or a
// script (MonoScript) with the next local identifier; container entries name
// an asset and the assets of its preload slice.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Tools/BuildWriter/ArchiveWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// Registers the classes the builder writes, where the test program has not.
inline void RegisterBundleTestClasses()
{
    bool registered = false;
    if (Object::ClassIDToRTTI(AssetBundle::GetClassIDStatic()) == nullptr)
        AssetBundle::RegisterClass(), registered = true;
    if (Object::ClassIDToRTTI(TextAsset::GetClassIDStatic()) == nullptr)
        TextAsset::RegisterClass(), registered = true;
    if (Object::ClassIDToRTTI(MonoScript::GetClassIDStatic()) == nullptr)
        MonoScript::RegisterClass(), registered = true;
    if (registered)
        Object::IsDerivedFromImpl::Init();
}

class BundleFileBuilder
{
public:
    // Local identifier of the asset (2, 3, ...).
    int64_t AddTextAsset(const char* name, bool script = false)
    {
        const int classID = script ? MonoScript::GetClassIDStatic() : TextAsset::GetClassIDStatic();
        TextAsset* asset = static_cast<TextAsset*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        asset->SetName(name);
        asset->SetScriptDontDirty(name);
        m_Assets.push_back(asset);
        return static_cast<int64_t>(m_Assets.size()) + 1;
    }
    // A container entry: path, its asset and the assets its preload slice names.
    void AddEntry(const char* path, int64_t asset, std::vector<int64_t> preload)
    {
        m_Entries.push_back(Entry{path, asset, preload});
    }
    void SetMainAsset(int64_t asset, std::vector<int64_t> preload) { m_Main = Entry{"", asset, preload}; }

    bool Write(const std::string& file, bool typeTrees = true, const char* bundleName = "", std::vector<core::string> dependencies = {})
    {
        AssetBundle* bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        bundle->m_AssetBundleName = bundleName;
        bundle->m_Dependencies = dependencies;
        bundle->m_RuntimeCompatibility = 1;
        for (const Entry& entry : m_Entries)
            bundle->m_Container.insert(std::make_pair(core::string(entry.path.c_str()), Info(*bundle, entry)));
        if (m_Main.asset != 0)
            bundle->m_MainAsset = Info(*bundle, m_Main);
        SerializedFileWriter::Settings settings;
        settings.typeTrees = typeTrees;
        SerializedFileWriter writer(settings);
        writer.AddObject(*bundle, 1);
        for (size_t i = 0; i < m_Assets.size(); i++)
            writer.AddObject(*m_Assets[i], static_cast<int64_t>(i) + 2);
        const bool written = writer.WriteToFile(file);
        Object* object = bundle;
        DestroySingleObject(object);
        for (TextAsset* asset : m_Assets)
        {
            object = asset;
            DestroySingleObject(object);
        }
        m_Assets.clear();
        return written;
    }

private:
    struct Entry
    {
        std::string path;
        int64_t asset;
        std::vector<int64_t> preload;
    };
    AssetBundle::AssetInfo Info(AssetBundle& bundle, const Entry& entry)
    {
        AssetBundle::AssetInfo info;
        info.asset = Asset(entry.asset);
        info.preloadIndex = static_cast<int32_t>(bundle.m_PreloadTable.size());
        info.preloadSize = static_cast<int32_t>(entry.preload.size());
        for (int64_t local : entry.preload)
            bundle.m_PreloadTable.push_back(Asset(local));
        return info;
    }
    PPtr<Object> Asset(int64_t local) { return PPtr<Object>(m_Assets[static_cast<size_t>(local - 2)]->GetInstanceID()); }

    std::vector<TextAsset*> m_Assets;
    std::vector<Entry> m_Entries;
    Entry m_Main{"", 0, {}};
};

// A streamed-LZMA archive of a bundle with one text asset ("assets/text.txt")
// as the serialized file cabName, and padding as cabName + ".resS" that makes
// the archive span several ring blocks. The serialized file is written to
// scratchFile on the way; false when it could not be.
struct StreamedTextBundle
{
    std::vector<uint8_t> serialized, padding, archive;
};
inline bool BuildStreamedTextBundle(const std::string& scratchFile, const std::string& cabName, StreamedTextBundle& out)
{
    BundleFileBuilder builder;
    const int64_t text = builder.AddTextAsset("text");
    builder.AddEntry("assets/text.txt", text, {text});
    if (!builder.Write(scratchFile))
        return false;
    std::ifstream in(scratchFile, std::ios::binary);
    out.serialized.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out.padding.resize(300000);
    for (size_t i = 0; i < out.padding.size(); i++)
        out.padding[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
    ArchiveWriter::Settings settings;
    settings.blockCodec = kCompressionLzma;
    settings.streamed = true;
    settings.blockSize = 0;
    ArchiveWriter writer(settings);
    writer.AddFile(cabName, out.serialized, ArchiveStorageHeader::kNodeSerializedFile);
    writer.AddFile(cabName + ".resS", out.padding);
    out.archive = writer.Build().bytes;
    return true;
}
