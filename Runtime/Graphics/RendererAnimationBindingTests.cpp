// The renderer's animation bindings: which curve paths bind (material
// slots, material property components, the receive-shadows switch), the
// values read and written through a bound curve on a renderer (its own
// property sheet first, then its materials in order) and the installation
// through the animation module.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Graphics/RendererAnimationBinding.h"
#include "Runtime/Misc/GenericPropertyBinding.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    using KorviEngine::Animation::BoundCurve;
    using KorviEngine::Animation::GenericBinding;

    // Stands in for the animation module and notes registrations in call order. It does not own
    // the bindings, so its pointers may be compared only until the next cleanup.
    struct RecordingRendererAnimation : public IAnimation
    {
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            registrations.push_back({ classID, customType, binding });
        }
        struct Registration { int classID; int customType; IAnimationBinding* binding; };
        std::vector<Registration> registrations;
    };

    // Holds its own slot and property bindings, so path and value tests run without installing
    // anything through the module.
    class RendererAnimationBindingTest : public RendererTestBase
    {
    protected:
        // The materials made by a test belong to the fixture and are destroyed before the base
        // class tears down its own part.
        void TearDown() override
        {
            for (Material* material : m_Materials)
                DestroySingleObject(material);
            RendererTestBase::TearDown();
        }
        // The returned reference stays valid until TearDown, which destroys what is listed here.
        Material& MakeMaterial()
        {
            Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            material->Reset();
            m_Materials.push_back(material);
            return *material;
        }
        // A float curve on path bound to renderer.
        BoundCurve BindProperty(const char* path, Renderer& renderer)
        {
            GenericBinding binding;
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(m_Properties.GenerateBinding(path, false, binding)) << path;
            BoundCurve bound;
            bound.targetObject = &renderer;
            EXPECT_EQ(m_Properties.BindValue(renderer, binding, bound), RendererMaterialAnimationBinding::kFloatCurveClassID);
            return bound;
        }
        RendererAnimationBinding m_Slots;
        RendererMaterialAnimationBinding m_Properties;
        std::vector<Material*> m_Materials;
    };
}

// Pins the layout of the attribute word with literal masks and shifts, so a change to the
// constants in the header shows up here.
TEST_F(RendererAnimationBindingTest, MaterialPropertyPathsBindByComponentAndKind)
{
    struct Case { const char* path; bool objectReference; bool binds; const char* property; int kind; int component; };
    // The ".z" row shows that the letter, not the property, picks the kind: a color name still
    // binds as vector kind 0, component 2. The refused rows cover a too long, unknown and empty
    // component, an object reference curve, a slot path and a near miss of the prefix.
    const Case cases[] = {
        { "material._EmissionColor.r", false, true, "_EmissionColor", 1, 0 },
        { "material._EmissionColor.a", false, true, "_EmissionColor", 1, 3 },
        { "material._EmissionColor.z", false, true, "_EmissionColor", 0, 2 },
        { "material._MainTex", false, true, "_MainTex", 2, 0 },
        { "material._EmissionColor.rgb", false, false, nullptr, 0, 0 },
        { "material._EmissionColor.q", false, false, nullptr, 0, 0 },
        { "material._EmissionColor.", false, false, nullptr, 0, 0 },
        { "material._EmissionColor.r", true, false, nullptr, 0, 0 },
        { "m_Materials.Array.data[1]", false, false, nullptr, 0, 0 },
        { "materials._Color", false, false, nullptr, 0, 0 },
    };
    for (const Case& c : cases)
    {
        GenericBinding binding;
        ASSERT_EQ(m_Properties.GenerateBinding(c.path, c.objectReference, binding), c.binds) << c.path;
        if (!c.binds)
            continue;
        // The expected hash is compared unmasked, so this also requires it to fit in 28 bits.
        EXPECT_EQ(binding.attribute & 0x0FFFFFFFu, Prismel::GenerateFastPropertyName28BitHash(c.property)) << c.path;
        EXPECT_EQ(int(binding.attribute >> 30), c.kind) << c.path;
        EXPECT_EQ(int((binding.attribute >> 28) & 3u), c.component) << c.path;
    }
}

TEST_F(RendererAnimationBindingTest, MaterialSlotCurvesReadAndWriteOnlyExistingSlots)
{
    struct Case { const char* path; bool objectReference; bool binds; uint32_t slot; };
    // Refused are a negative slot, a missing bracket, a float curve on a slot path and a material
    // property path.
    const Case cases[] = {
        { "m_Materials.Array.data[1]", true, true, 1 },
        { "m_Materials.Array.data[0]", true, true, 0 },
        { "m_Materials.Array.data[-1]", true, false, 0 },
        { "m_Materials.Array.data[1", true, false, 0 },
        { "m_Materials.Array.data[1]", false, false, 0 },
        { "material._Color", true, false, 0 },
    };
    for (const Case& c : cases)
    {
        GenericBinding binding;
        ASSERT_EQ(m_Slots.GenerateBinding(c.path, c.objectReference, binding), c.binds) << c.path;
        if (c.binds)
        {
            EXPECT_EQ(binding.attribute, c.slot) << c.path;
        }
    }

    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    Material& only = MakeMaterial();
    Material& other = MakeMaterial();
    // One material means slot 0 is the only valid index, so the curve on slot 1 below binds but
    // reads 0 and its write is dropped.
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(&only), 0);
    GenericBinding binding;
    ASSERT_TRUE(m_Slots.GenerateBinding("m_Materials.Array.data[1]", true, binding));
    BoundCurve bound;
    bound.targetObject = &renderer;
    EXPECT_EQ(m_Slots.BindValue(renderer, binding, bound), RendererAnimationBinding::kMaterialClassID);
    EXPECT_EQ(m_Slots.GetPPtrValue(bound), 0) << "slot 1 of one material: no material";
    m_Slots.SetPPtrValue(bound, other.GetInstanceID());
    EXPECT_EQ(renderer.GetMaterialCount(), 1) << "the slot count never grows";

    ASSERT_TRUE(m_Slots.GenerateBinding("m_Materials.Array.data[0]", true, binding));
    // The same bound curve is used again: BindValue replaces only its custom index, and the target
    // stays the renderer.
    m_Slots.BindValue(renderer, binding, bound);
    EXPECT_EQ(m_Slots.GetPPtrValue(bound), only.GetInstanceID());
    m_Slots.SetPPtrValue(bound, other.GetInstanceID());
    EXPECT_EQ(renderer.GetMaterial(0).GetInstanceID(), other.GetInstanceID());
}

// Follows one renderer from having no sheet, where reads come from its materials, to having one
// whose values take precedence.
TEST_F(RendererAnimationBindingTest, WritesGoToTheRenderersOwnSheetAndReadsFallBackToItsMaterials)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    Material& plain = MakeMaterial();
    Material& tinted = MakeMaterial();
    const Prismel::FastPropertyName tint("_AnimatedTint");
    tinted.SetColor(tint, ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    // A stored slot may name an object that is no material: it is passed over.
    renderer.SetMaterialCount(3);
    renderer.SetMaterial(PPtr<Material>(&plain), 0);
    // The renderer's own instance ID serves as the object of a wrong class; the read has to step
    // over it to reach slot 2.
    renderer.SetMaterial(PPtr<Material>(renderer.GetInstanceID()), 1);
    renderer.SetMaterial(PPtr<Material>(&tinted), 2);
    // Needed for what follows: without a sheet the first reads can only come from materials, and
    // the later non-null check proves that the write created it.
    ASSERT_EQ(renderer.GetCustomProperties(), nullptr);

    const BoundCurve alpha = BindProperty("material._AnimatedTint.a", renderer);
    // Slot 0 lacks the property and slot 1 is no material, so the alpha 0.4 comes from slot 2.
    EXPECT_FLOAT_EQ(m_Properties.GetFloatValue(alpha), 0.4f) << "the third slot's alpha";
    // Neither a sheet nor any material has this name, which ends in the final zero.
    EXPECT_EQ(m_Properties.GetFloatValue(BindProperty("material._NoSuchTint.a", renderer)), 0.0f);

    const BoundCurve green = BindProperty("material._EmissionColor.g", renderer);
    m_Properties.SetFloatValue(green, 0.75f);
    const ShaderPropertySheet* sheet = renderer.GetCustomProperties();
    ASSERT_NE(sheet, nullptr) << "the write made the renderer a sheet";
    const int index = sheet->FindPropertyIndex(Prismel::FastPropertyName("_EmissionColor"), ShaderPropertySheet::kPropertyVector);
    ASSERT_GE(index, 0);
    const ColorRGBAf value = sheet->GetVectorValueInsRGBSpace(index);
    // Only g was written; r and b show the zero vector that a new entry starts from.
    EXPECT_EQ(value.r, 0.0f);
    EXPECT_EQ(value.g, 0.75f);
    EXPECT_EQ(value.b, 0.0f);
    EXPECT_EQ(m_Properties.GetFloatValue(green), 0.75f) << "read back from the sheet";
    EXPECT_FALSE(plain.HasProperty(Prismel::FastPropertyName("_EmissionColor"))) << "materials are never changed";

    // The sheet exists by now but has no tint entry yet; this write adds it, and the material
    // keeps its 0.4.
    m_Properties.SetFloatValue(alpha, 0.9f);
    EXPECT_EQ(m_Properties.GetFloatValue(alpha), 0.9f) << "the sheet now wins over the material";
    EXPECT_FLOAT_EQ(tinted.GetColor(tint).a, 0.4f);
}

TEST_F(RendererAnimationBindingTest, TheReceiveShadowsSwitchIgnoresValuesNearZero)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    struct Case { float value; bool on; };
    // Both signs of the threshold itself are listed as off, which fixes the comparison as strict.
    const Case cases[] = { { 0.0005f, false }, { -0.001f, false }, { 0.001f, false }, { 0.002f, true }, { -0.5f, true }, { 0.0f, false } };
    for (const Case& c : cases)
    {
        // Starting from the opposite state makes each row prove that the setter really wrote the
        // switch.
        renderer.SetReceiveShadows(!c.on);
        SetRendererReceiveShadows(&renderer, c.value);
        EXPECT_EQ(renderer.GetFlags().GetReceiveShadows(), c.on) << c.value;
        EXPECT_EQ(GetRendererReceiveShadows(&renderer), c.on ? 1.0f : 0.0f) << c.value;
    }
}

// Swaps in a recording module, checks the three registrations, then puts the process back into the
// state it started in.
TEST_F(RendererAnimationBindingTest, BindingsAreRegisteredOnlyWithTheAnimationModule)
{
    IAnimation* previous = GetIAnimation();
    if (previous == nullptr)
    {
        EXPECT_EQ(GetRendererAnimationBinding(), nullptr) << "without the module nothing exists";
    }
    // Bindings left from startup would make the initialization below return early and record
    // nothing.
    CleanupRendererAnimationBindingInterface();
    RecordingRendererAnimation animation;
    SetIAnimation(&animation);
    InitializeRendererAnimationBindingInterface();
    // Restored before the first fatal assertion, so an early return cannot leave the module
    // pointing at a local object.
    SetIAnimation(previous);
    ASSERT_EQ(animation.registrations.size(), 3u);
    // Slot, material property and flag table, in the order the initialization registers them.
    const int types[] = { 21, 22, 26 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(animation.registrations[i].classID, 25);
        EXPECT_EQ(animation.registrations[i].customType, types[i]);
    }
    EXPECT_EQ(animation.registrations[0].binding, GetRendererAnimationBinding());
    EXPECT_EQ(animation.registrations[1].binding, GetRendererMaterialAnimationBinding());
    ASSERT_NE(GetRendererPropertyBinding(), nullptr);
    EXPECT_EQ(GetRendererPropertyBinding()->GetCount(), 1);
    // Back to the state of the process: installed only when the module is.
    CleanupRendererAnimationBindingInterface();
    // The bindings made for the recorder are gone by now; this call registers new ones with the
    // previous module, or does nothing if there was none.
    InitializeRendererAnimationBindingInterface();
    EXPECT_EQ(GetRendererAnimationBinding() != nullptr, previous != nullptr);
}
