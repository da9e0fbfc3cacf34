// korvi-build-writer: writes a serialized file of sample objects.
//
//     korvi-build-writer OUTPUT [--version N] [--big-endian] [--no-type-trees]
//                        [--objects N] [--class ID] [--external PATH]...
//
// Each object is a small structure (an int, a name and an array of floats)
// stored under the given class ID (default 18); every external path is
// added as a reference, and each object's name says which object it is.
// Exit status 0 when the file was written.
//
//     korvi-build-writer OUTPUT --archive FORM [--codec CODEC] [--info-codec CODEC]
//                        [--block-size N] [--streamed] [--info-at-end] [--file PATH SIZE]...
//
// writes an archive instead: FORM is current, upgraded-web, web, raw or whole;
// CODEC none, lzma, lz4 or lz4hc; each file holds SIZE sample bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Tools/BuildWriter/ArchiveWriter.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The structure stored for every sample object. DECLARE_SERIALIZE declares the Transfer
    // template that is defined below.
    struct SampleData
    {
        DECLARE_SERIALIZE(SampleData)
        int32_t m_Value = 0;
        core::string m_Name;
        std::vector<float> m_Values;
    };

    // The order of these calls is the order of the fields in the stored object, so changing it
    // changes the layout of the output.
    template<class TransferFunction>
    void SampleData::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Values, "m_Values");
    }

    // Declared ahead because WriteArchive reports bad options through it.
    int Usage();

    // The position of a name in the list is cast straight to CompressionType, so the list has to
    // follow the order of that enum's values, from 0. An unknown name returns false and leaves
    // codec unchanged.
    bool ParseCodec(const std::string& name, CompressionType& codec)
    {
        const char* names[] = {"none", "lzma", "lz4", "lz4hc"};
        for (int i = 0; i < 4; i++)
            if (name == names[i])
            {
                codec = static_cast<CompressionType>(i);
                return true;
            }
        return false;
    }

    // Reads the archive options, fills the files with sample bytes and writes the archive. Returns
    // the exit status: 0 when written, 1 when the output cannot be written, 2 for bad usage.
    int WriteArchive(const std::string& output, int argc, char** argv)
    {
        ArchiveWriter::Settings settings;
        std::vector<std::pair<std::string, size_t> > files;
        // Same order as ArchiveWriter::Form, because the index found is cast to it.
        const char* forms[] = {"current", "upgraded-web", "web", "raw", "whole"};
        for (int i = 2; i < argc; i++)
        {
            const std::string option = argv[i];
            const bool hasValue = i + 1 < argc;
            // Set only by a branch that accepts the option. An unknown option, a bad name or a
            // missing value all leave it false and end in the usage text.
            bool known = false;
            if (option == "--archive" && hasValue)
            {
                const std::string form = argv[++i];
                for (int f = 0; f < 5; f++)
                    if (form == forms[f])
                    {
                        settings.form = static_cast<ArchiveWriter::Form>(f);
                        known = true;
                    }
            }
            else if (option == "--codec" && hasValue)
                known = ParseCodec(argv[++i], settings.blockCodec);
            else if (option == "--info-codec" && hasValue)
                known = ParseCodec(argv[++i], settings.blocksInfoCodec);
            else if (option == "--block-size" && hasValue)
            {
                // A value of 0 puts all data in one block.
                settings.blockSize = static_cast<uint32_t>(atoi(argv[++i]));
                known = true;
            }
            else if (option == "--streamed")
                known = settings.streamed = true;
            else if (option == "--info-at-end")
                known = settings.blocksInfoAtEnd = true;
            else if (option == "--file" && i + 2 < argc)
            {
                // This option takes two values, hence the test for i + 2 and the extra step of 2.
                files.push_back(std::make_pair(std::string(argv[i + 1]), static_cast<size_t>(atoi(argv[i + 2]))));
                i += 2;
                known = true;
            }
            if (!known)
                return Usage();
        }
        ArchiveWriter writer(settings);
        for (size_t f = 0; f < files.size(); f++)
        {
            std::vector<uint8_t> bytes(files[f].second);
            // A repeatable pattern: the 13 characters of the text in turn, raised by 0 to 4
            // depending on the run of 97 bytes. Byte 97 is character 97 % 13 = 6, a space, plus 1,
            // which gives '!'. The whole pattern repeats after 13 * 97 * 5 = 6305 bytes.
            for (size_t b = 0; b < bytes.size(); b++)
                bytes[b] = static_cast<uint8_t>("sample bytes "[b % 13] + (b / 97) % 5);
            // Only the first file is given node flag 4; the others get 0.
            writer.AddFile(files[f].first, bytes, f == 0 ? 4u : 0u);
        }
        if (!writer.WriteToFile(output))
        {
            fprintf(stderr, "korvi-build-writer: cannot write '%s'\n", output.c_str());
            return 1;
        }
        return 0;
    }

    int Usage()
    {
        fprintf(stderr, "usage: korvi-build-writer OUTPUT [--version N] [--big-endian] [--no-type-trees] [--objects N] [--class ID] [--external PATH]...\n"
                        "       korvi-build-writer OUTPUT --archive FORM [--codec CODEC] [--info-codec CODEC] [--block-size N] [--streamed] [--info-at-end] [--file PATH SIZE]...\n");
        return 2;
    }
}

int main(int argc, char** argv)
{
    // The output path has to come first, so an option in its place is refused rather than taken as
    // a file name.
    if (argc < 2 || argv[1][0] == '-')
        return Usage();
    // Looked for before any other parsing, since --archive may stand anywhere after the output and
    // selects a different set of options. Serialized file options such as --objects are then
    // refused.
    for (int i = 2; i < argc; i++)
        if (strcmp(argv[i], "--archive") == 0)
            return WriteArchive(argv[1], argc, argv);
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
    // Checked once after the loop, whatever order the options came in. Zero objects is allowed and
    // gives a file without any.
    if (settings.version < 2 || settings.version > SerializedFile::kCurrentSerializeVersion || objects < 0)
        return Usage();

    SerializedFileWriter writer(settings);
    for (const std::string& path : externals)
        writer.AddExternal(path);
    for (int i = 0; i < objects; i++)
    {
        // Identifiers and names count from 1, values from 0. The third object (i = 2) has
        // identifier 3, value 20, the name "object 3" and the floats 0, 0.5 and 1.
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
