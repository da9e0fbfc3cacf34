#pragma once
// The demo's fountain, in the first scene (level0): the game object
// "Fountain" at kDemoFountainPosition with its Transform and a looping
// ParticleSystem written through the class's own stored form: kDemoFountainRate
// particles a second, each living kDemoFountainLifetime seconds at
// kDemoFountainSpeed, and one burst of kDemoFountainBurst at time 0. Its
// count therefore climbs as burst + rate · t until the burst dies, then
// levels at rate · lifetime. (Its renderer joins once the particle
// renderer class is built.)
//
// The objects live as long as the holder (the writer keeps pointers until
// it builds).
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"

class GameObject;
class ParticleSystem;
class SerializedFileWriter;

const char* const kDemoFountainName = "Fountain";
const Vector3f kDemoFountainPosition(-3.0f, 0.5f, 6.0f);
const float kDemoFountainRate = 40.0f;
const float kDemoFountainLifetime = 2.0f;
const float kDemoFountainSpeed = 3.0f;
const int kDemoFountainBurst = 20;
enum { kDemoFountainFirstLocalID = 1800 };

// Sets a system up as the fountain (also used by tests that build it in code).
void ConfigureDemoFountain(ParticleSystem& system);

class DemoParticlesSceneObjects
{
public:
    explicit DemoParticlesSceneObjects(SerializedFileWriter& scene);
    ~DemoParticlesSceneObjects();
    DemoParticlesSceneObjects(const DemoParticlesSceneObjects&) = delete;
    DemoParticlesSceneObjects& operator=(const DemoParticlesSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
};
