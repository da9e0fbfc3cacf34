// Physic materials on the recording fake: combine-mode conversion, the
// setters' checks and texts, what reaches the kit material and the kit's
// first (default) material, creation failure, per-owner copies, the stored
// form with its old field name and damaged values, colliders' shapes
// taking the material, and a material outliving the kit.
#include <cmath>
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using namespace korvipx;

namespace
{
// Keeps every material a test makes in one list and destroys them at the end, before the base
// fixture is torn down.
class PhysicMaterialKit : public RecordingPhysicsTest
{
protected:
    void TearDown() override
    {
        // The default reference is cleared first, so the manager does not point at a material
        // destroyed in the loop.
        manager->SetDefaultMaterial(PPtr<PhysicMaterial>());
        for (PhysicMaterial* material : m_Materials)
            DestroySingleObject(material);
        RecordingPhysicsTest::TearDown();
    }
    // Follows the order a new material needs: defaults, name, then AwakeFromLoad, which creates
    // the kit material. The name is set before waking so that error texts can carry it.
    PhysicMaterial& MakeMaterial(const char* name)
    {
        PhysicMaterial* material = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        material->Reset();
        material->SetName(name);
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Materials.push_back(material);
        return *material;
    }
    // Copies from GetInstantiatedMaterial and materials produced directly must be added by the
    // test itself.
    std::vector<PhysicMaterial*> m_Materials;
};

TEST_F(PhysicMaterialKit, CombineModesConvertBetweenScriptAndKitValues)
{
    PhysicMaterial& material = MakeMaterial("Rubber");
    // Each row holds the script value set, the mode expected in the kit and the script value read
    // back. Script 1 must arrive as kit 2 and read back as 1; 7 and -1 lie outside the range and
    // become 0 on both sides.
    struct { int script, kit, back; } cases[] = {{0, 0, 0}, {1, 2, 1}, {2, 1, 2}, {3, 3, 3}, {7, 0, 0}, {-1, 0, 0}};
    for (auto c : cases)
    {
        material.SetFrictionCombine(c.script);
        material.SetBounceCombine(c.script);
        EXPECT_EQ(material.GetPxMaterial()->getFrictionCombineMode(), c.kit) << c.script;
        EXPECT_EQ(material.GetPxMaterial()->getRestitutionCombineMode(), c.kit) << c.script;
        EXPECT_EQ(material.GetFrictionCombine(), c.back);
        EXPECT_EQ(material.GetBounceCombine(), c.back);
    }
}

TEST_F(PhysicMaterialKit, SettersReportAndClampOutOfRangeValues)
{
    PhysicMaterial& material = MakeMaterial("Ice");
    EXPECT_EQ(material.GetDynamicFriction(), 0.6f);
    EXPECT_EQ(material.GetStaticFriction(), 0.6f);
    EXPECT_EQ(material.GetBounciness(), 0.0f);
    // Member pointers let one loop run three setters. A null text marks a value in range, which
    // must be stored unchanged and log nothing.
    struct { void (PhysicMaterial::*set)(float); float (PhysicMaterial::*get)() const; float in, stored; const char* text; } cases[] = {
        {&PhysicMaterial::SetDynamicFriction, &PhysicMaterial::GetDynamicFriction, -1.0f, 0.0f, "Physics material Ice cannot have dynamicFriction = -1.000000"},
        {&PhysicMaterial::SetStaticFriction, &PhysicMaterial::GetStaticFriction, -2.0f, 0.0f, "Physics material Ice cannot have staticFriction = -2.000000"},
        {&PhysicMaterial::SetBounciness, &PhysicMaterial::GetBounciness, 1.5f, 1.0f, "Physics material Ice cannot have bounciness = 1.500000"},
        {&PhysicMaterial::SetBounciness, &PhysicMaterial::GetBounciness, -0.5f, 0.0f, "Physics material Ice cannot have bounciness = -0.500000"},
        {&PhysicMaterial::SetDynamicFriction, &PhysicMaterial::GetDynamicFriction, 0.25f, 0.25f, nullptr},
    };
    for (auto& c : cases)
    {
        // A new capture for each row, so that a message from an earlier row cannot satisfy or
        // spoil this one.
        LogCapture log;
        (material.*c.set)(c.in);
        EXPECT_EQ((material.*c.get)(), c.stored);
        if (c.text != nullptr)
            EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
        else
            EXPECT_TRUE(CapturedLogTypes().empty());
    }
    // The last row left 0.25 in the kit material, overwriting the 0 from the first; the NaN check
    // below relies on this value.
    EXPECT_EQ(material.GetPxMaterial()->getDynamicFriction(), 0.25f);

    // A NaN passes the engine's check; the kit refuses it and keeps its value.
    material.SetDynamicFriction(std::nanf(""));
    EXPECT_TRUE(std::isnan(material.GetDynamicFriction()));
    EXPECT_EQ(material.GetPxMaterial()->getDynamicFriction(), 0.25f);
}

TEST_F(PhysicMaterialKit, TheDefaultMaterialRefreshesTheKitsFirstMaterialOnEveryChange)
{
    // Before a default is assigned, the kit's first material holds friction 0.6 and no bounce, the
    // same values a reset PhysicMaterial has.
    PxMaterial* first = PhysicsManager::GetDefaultPxMaterial();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getDynamicFriction(), 0.6f);
    EXPECT_EQ(first->getRestitution(), 0.0f);
    PhysicMaterial& material = MakeMaterial("Project default");
    // Set while the material is not yet the default, so the 0.1 can reach the kit's first material
    // only through SetDefaultMaterial.
    material.SetDynamicFriction(0.1f);
    manager->SetDefaultMaterial(PPtr<PhysicMaterial>(&material));
    EXPECT_TRUE(material.IsDefaultMaterial());
    EXPECT_EQ(first->getDynamicFriction(), 0.1f) << "SetupDefaultMaterial copies all values";

    // The colliders without a material of their own use the kit's first
    // one: each change of the default reaches it at once.
    material.SetDynamicFriction(0.3f);
    EXPECT_EQ(first->getDynamicFriction(), 0.3f);
    material.SetStaticFriction(0.4f);
    EXPECT_EQ(first->getStaticFriction(), 0.4f);
    material.SetBounciness(0.5f);
    EXPECT_EQ(first->getRestitution(), 0.5f);
    // Mode 3 is maximum for scripts and kit alike, so no conversion shows in this check.
    material.SetFrictionCombine(3);
    EXPECT_EQ(first->getFrictionCombineMode(), PxCombineMode::eMAX);
}

TEST_F(PhysicMaterialKit, AMaterialTheKitRefusesOnlyStoresItsValues)
{
    // Must come before MakeMaterial, whose AwakeFromLoad makes the createMaterial call that is to
    // fail.
    PxKitRecorder::failNext("createMaterial");
    LogCapture log;
    PhysicMaterial& material = MakeMaterial("Too many");
    EXPECT_NE(log.Text().find("Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed."), std::string::npos);
    EXPECT_EQ(material.GetPxMaterial(), nullptr);
    // With no kit material the setter skips the kit call and still stores the value.
    material.SetBounciness(0.5f);
    EXPECT_EQ(material.GetBounciness(), 0.5f);
}

TEST_F(PhysicMaterialKit, EachOwnerGetsOneCopy)
{
    PhysicMaterial& shared = MakeMaterial("Wood");
    // Differs from the default of 0, so the copy's 0.4 below proves that the values were carried
    // over.
    shared.SetBounciness(0.4f);
    GameObject& a = MakeObject("A", "Transform");
    GameObject& b = MakeObject("B", "Transform");
    PhysicMaterial* copyA = PhysicMaterial::GetInstantiatedMaterial(&shared, a);
    ASSERT_NE(copyA, nullptr);
    // MakeMaterial did not create this copy, so it is listed by hand for TearDown.
    m_Materials.push_back(copyA);
    EXPECT_STREQ(copyA->GetName(), "Wood (Instance)");
    EXPECT_EQ(copyA->GetBounciness(), 0.4f);
    EXPECT_NE(copyA->GetPxMaterial(), nullptr);
    // A separate kit material is what lets one owner change its copy without affecting the shared
    // one.
    EXPECT_NE(copyA->GetPxMaterial(), shared.GetPxMaterial());
    // The copy already belongs to A, so asking again with it returns the same object.
    EXPECT_EQ(PhysicMaterial::GetInstantiatedMaterial(copyA, a), copyA);
    // Here the source is A's copy. Its owner is not B, so B gets a new material instead of sharing
    // A's.
    PhysicMaterial* copyB = PhysicMaterial::GetInstantiatedMaterial(copyA, b);
    m_Materials.push_back(copyB);
    EXPECT_NE(copyB, copyA);
    // Without a source the copy keeps the values from Reset, which is why the friction below is
    // 0.6.
    PhysicMaterial* fresh = PhysicMaterial::GetInstantiatedMaterial(nullptr, a);
    m_Materials.push_back(fresh);
    EXPECT_STREQ(fresh->GetName(), "Default (Instance)");
    EXPECT_EQ(fresh->GetDynamicFriction(), 0.6f);
}

TEST_F(PhysicMaterialKit, ShapesTakeTheirCollidersMaterialOrTheKitsFirst)
{
    GameObject& gameObject = MakeObject("Box", "BoxCollider");
    Collider& box = *gameObject.QueryComponent<Collider>();
    PxMaterial* used = nullptr;
    // The kit returns how many materials it wrote; a box shape has exactly one.
    ASSERT_EQ(box.GetShape()->getMaterials(&used, 1), 1u);
    EXPECT_EQ(used, PhysicsManager::GetDefaultPxMaterial());
    PhysicMaterial& rubber = MakeMaterial("Rubber");
    box.SetMaterial(PPtr<PhysicMaterial>(&rubber));
    box.GetShape()->getMaterials(&used, 1);
    EXPECT_EQ(used, rubber.GetPxMaterial());
    EXPECT_EQ(box.GetPxMaterial(), rubber.GetPxMaterial());
    // A reference to something that is not a material resolves to nothing.
    box.SetMaterial(PPtr<PhysicMaterial>(gameObject.GetInstanceID()));
    // The variable still holds the rubber material from the read before, so the check passes only
    // if the shape really went back to the first one.
    box.GetShape()->getMaterials(&used, 1);
    EXPECT_EQ(used, PhysicsManager::GetDefaultPxMaterial());
}

// Wheels and character controllers have no material of their own: setting
// one says so, naming the class, and is still stored.
TEST_F(PhysicMaterialKit, CollidersWithoutAMaterialOfTheirOwnSayItWhenOneIsSet)
{
    PhysicMaterial& rubber = MakeMaterial("Rubber");
    for (const char* className : {"WheelCollider", "CharacterController"})
    {
        GameObject& gameObject = MakeObject(className, className);
        Collider& collider = *gameObject.QueryComponent<Collider>();
        // Started after the object is made, so that only messages from SetMaterial are counted.
        LogCapture log;
        collider.SetMaterial(PPtr<PhysicMaterial>(&rubber));
        EXPECT_EQ(1u, log.Count(std::string("Setting the Material property is not supported for Colliders of type ") + className + "."))
            << log.Text();
        // The warning does not reject the value: the getter must still return the rubber material.
        EXPECT_EQ(&rubber, static_cast<PhysicMaterial*>(collider.GetMaterial()));
    }
    GameObject& box = MakeObject("Box", "BoxCollider");
    LogCapture log;
    box.QueryComponent<Collider>()->SetMaterial(PPtr<PhysicMaterial>(&rubber));
    EXPECT_EQ(0u, log.Count("Setting the Material property is not supported")) << "a box has a material of its own";
}

// Writes a material in the stored layout, with the bounciness under its older field name. The type
// string matches the real class so that the data can be read into a PhysicMaterial.
struct StoredMaterial
{
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(dynamicFriction, "dynamicFriction");
        transfer.Transfer(staticFriction, "staticFriction");
        transfer.Transfer(bounciness, "bouncyness");
        transfer.Transfer(frictionCombine, "frictionCombine");
        transfer.Transfer(bounceCombine, "bounceCombine");
    }
    KorviStr name;
    // All of these differ from a new material's defaults (0.6, 0.6 and 0), so a field that is not
    // read shows up as a wrong value.
    float dynamicFriction = 0.2f, staticFriction = 0.3f, bounciness = 0.7f;
    // These are kit values: 3 is maximum, and 1 is minimum, which scripts see as 2.
    int32_t frictionCombine = 3, bounceCombine = 1;
};

// Covers both halves: the pointer is null once the kit has been replaced, and because it is null
// AwakeFromLoad creates a material from the new kit.
TEST_F(PhysicMaterialKit, AMaterialOutlivingTheKitKeepsNoKitMaterial)
{
    PhysicMaterial& material = MakeMaterial("Felt");
    ASSERT_NE(material.GetPxMaterial(), nullptr);
    // The kit goes with its materials and a new one starts: the material
    // must not release what the old kit already freed.
    RestartPhysicsKit(PxKitBackend::eRECORDING);
    EXPECT_EQ(material.GetPxMaterial(), nullptr);
    material.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(material.GetPxMaterial(), nullptr) << "a new kit material from the new kit";
}

TEST_F(PhysicMaterialKit, StoredMaterialsReadTheOldNameAndRefuseDamagedValues)
{
    // Expected modes are script values, as the getters return them.
    struct { StoredMaterial stored; float dynamic, statics, bounce; int friction, bounceMode; } cases[2];
    // The stored bounce mode 1 is expected back as 2, since the getter converts from kit to script
    // values.
    cases[0] = {StoredMaterial(), 0.2f, 0.3f, 0.7f, 3, 2};
    StoredMaterial damaged;
    damaged.dynamicFriction = std::numeric_limits<float>::infinity();
    damaged.staticFriction = -1.0f;
    damaged.bounciness = std::nanf("");
    damaged.frictionCombine = 99;
    damaged.bounceCombine = -4;
    // Infinite friction falls back to 0.6, negative friction to 0, NaN bounciness to 0, and the
    // modes 99 and -4 to average.
    cases[1] = {damaged, 0.6f, 0.0f, 0.0f, 0, 0};
    for (auto& c : cases)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        // Produces the bytes together with a type tree describing them; the reader finds the
        // fields through that tree, so the older name is really matched by name.
        WriteValueAndTree(c.stored, "PhysicMaterial", 0, bytes, tree);
        PhysicMaterial* material = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        // Listed before any check, because a failing ASSERT leaves the test at once and TearDown
        // must still destroy the material.
        m_Materials.push_back(material);
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        // Runs PhysicMaterial::Transfer in reading mode, including its checks on the loaded
        // values.
        material->VirtualRedirectTransfer(reader);
        cache.End();
        // Only now is the kit material created, from fields that Transfer has already corrected.
        material->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(material->GetDynamicFriction(), c.dynamic);
        EXPECT_EQ(material->GetStaticFriction(), c.statics);
        EXPECT_EQ(material->GetBounciness(), c.bounce);
        EXPECT_EQ(material->GetFrictionCombine(), c.friction);
        EXPECT_EQ(material->GetBounceCombine(), c.bounceMode);
        ASSERT_NE(material->GetPxMaterial(), nullptr);
        // Shows that the corrected value reached the kit too: 0.7 for the intact data and 0 in
        // place of the NaN.
        EXPECT_EQ(material->GetPxMaterial()->getRestitution(), c.bounce);
    }
}
} // namespace
