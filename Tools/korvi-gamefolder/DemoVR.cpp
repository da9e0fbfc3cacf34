/*
 * Switches a built demo game to stereo: the build settings get the VR device and its plug-in, the
 * camera gets a wider eye separation, and the plug-in is installed in the game folder. The
 * installation reads the library whole, signs those bytes with a fresh key pair and writes
 * library, signature and public key, three files that match only one another.
 */
#include "Tools/korvi-gamefolder/DemoVR.h"
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Testing/TestSigningKey.h"

namespace
{
    // Paths as the command line gives them (relative ones from the current
    // directory), so plain streams rather than the engine's file system.
    bool WriteWhole(const std::string& path, const void* bytes, size_t size, std::string* error)
    {
        // The stream is tested after close, because buffered bytes may reach the disk only then; a
        // failed open leaves it in a failed state too.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        out.close();
        if (out)
            return true;
        *error = "cannot write " + path;
        return false;
    }
}

void SetDemoVRBuildSettings(BuildSettings& build)
{
    // assign replaces whatever the lists held, leaving one device and one plug-in.
    build.enabledVRDevices.assign(1, core::string(kDemoVRDeviceName));
    build.preloadedPlugins.assign(1, core::string(kDemoVRPluginName));
}

void SetDemoVRCamera(Camera& camera)
{
    camera.SetStereoSeparation(kDemoVRStereoSeparation);
}

bool WriteDemoVRPlugin(const std::string& appPath, const std::string& keyPath, std::string* error)
{
    std::ifstream in(KORVI_VR_TEST_DEVICE_PATH, std::ios::binary);
    const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || library.empty())
    {
        *error = std::string("cannot read the VR device plug-in ") + KORVI_VR_TEST_DEVICE_PATH;
        return false;
    }
    const std::string folder = appPath + "/" + kDemoVRPluginFolder;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    {
        *error = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    // A key for this folder alone: its private half signs the plug-in and
    // goes with this process.
    TestSigningKey key;
    // The signature covers exactly the bytes written below. An unusable key and a failed signing
    // both end in an empty signature and share one message.
    const std::string signature = key.IsValid() ? key.Sign(library) : std::string();
    if (signature.empty())
    {
        *error = "cannot make a key to sign the VR device plug-in";
        return false;
    }
    const std::vector<unsigned char> blob = key.PublicBlob();
    const std::string file = std::string("lib") + kDemoVRPluginName + ".so";
    // The writes stop at the first failure, so files already written stay behind.
    return WriteWhole(folder + "/" + file, library.data(), library.size(), error) &&
           WriteWhole(appPath + "/" + file + ".signature", signature.data(), signature.size(), error) &&
           WriteWhole(keyPath, blob.data(), blob.size(), error);
}
