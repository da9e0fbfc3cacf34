// korvi-build-writer: writes a serialized file of sample objects.
//
//     korvi-build-writer OUTPUT [--version N] [--big-endian] [--no-type-trees]
//                        [--objects N] [--class ID] [--external PATH]...
//
// Each object is a small structure (an int, a name and an array of floats)
// stored under the given class ID (default 18); every external path is
// added as a reference, and each object's name says which object it is.
// Exit status 0 when the file was written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    struct SampleData
    {
        DECLARE_SERIALIZE(SampleData)
        int32_t m_Value = 0;
        core::string m_Name;
        std::vector<float> m_Values;
    };

    template<class TransferFunction>
    void SampleData::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Values, "m_Values");
    }

    int Usage()
    {
        fprintf(stderr, "usage: korvi-build-writer OUTPUT [--version N] [--big-endian] [--no-type-trees] [--objects N] [--class ID] [--external PATH]...\n");
        return 2;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return Usage();
    RuntimeInitialize();
    const std::string output = argv[1];
    SerializedFileWriter::Settings settings;
    int objects = 3;
    int classID = 18;
    std::vector<std::string> externals;
    for (int i = 2; i < argc; i++)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--version" && hasValue)
            settings.version = atoi(argv[++i]);
        else if (option == "--big-endian")
            settings.bigEndian = true;
        else if (option == "--no-type-trees")
            settings.typeTrees = false;
        else if (option == "--objects" && hasValue)
            objects = atoi(argv[++i]);
        else if (option == "--class" && hasValue)
            classID = atoi(argv[++i]);
        else if (option == "--external" && hasValue)
            externals.push_back(argv[++i]);
        else
            return Usage();
    }
    if (settings.version < 2 || settings.version > SerializedFile::kCurrentSerializeVersion || objects < 0)
        return Usage();

    SerializedFileWriter writer(settings);
    for (const std::string& path : externals)
        writer.AddExternal(path);
    for (int i = 0; i < objects; i++)
    {
        SampleData data;
        data.m_Value = i * 10;
        data.m_Name = ("object " + std::to_string(i + 1)).c_str();
        for (int v = 0; v <= i; v++)
            data.m_Values.push_back(static_cast<float>(v) * 0.5f);
        writer.AddValue(i + 1, classID, data, "SampleData");
    }
    if (!writer.WriteToFile(output))
    {
        fprintf(stderr, "korvi-build-writer: cannot write '%s'\n", output.c_str());
        return 1;
    }
    return 0;
}
