#pragma once
// The demo's stereo run (korvi-gamefolder --vr <key file>): the build
// settings enable the stand-in VR device "TestSideBySide" and preload the
// plug-in that registers it, so the player creates that device and renders
// the demo camera once per eye; the device shows both eyes side by side on
// the back buffer (External/KorviVR/KorviVRTestDevice.h).
//
// The player loads only plug-ins whose detached signature verifies with its
// plug-in key. The writer copies the plug-in built beside it into the
// folder's plug-in directory (kDemoVRPluginFolder in the application
// folder, "lib<name>.so"), signs it with a key pair made for this folder
// alone ("lib<name>.so.signature" in the application folder) and writes the
// key's public half, as the player's key blob, to the key file: the host
// hands the folder and that key to the player before it starts
// (korvi-host --plugin-folder, --plugin-key). The private half is never
// written.
//
// The camera's stereo separation is widened so that the two eyes' views
// differ by whole pixels at the demo's sizes.
#include <string>

class BuildSettings;
class Camera;

const char* const kDemoVRDeviceName = "TestSideBySide";
const char* const kDemoVRPluginName = "KorviVRTestDevice";
const char* const kDemoVRPluginFolder = "dtv";
// Distance between the eyes in world units (the demo cube is 5 away).
const float kDemoVRStereoSeparation = 0.4f;

// The device enabled and its plug-in preloaded.
void SetDemoVRBuildSettings(BuildSettings& build);
void SetDemoVRCamera(Camera& camera);
// Installs and signs the plug-in; false with *error set when a file cannot
// be read or written or no key could be made.
bool WriteDemoVRPlugin(const std::string& appPath, const std::string& keyPath, std::string* error);
