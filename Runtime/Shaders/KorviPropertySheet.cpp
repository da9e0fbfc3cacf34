/*
 * Carries property values between a material's saved maps and its runtime sheet. Assigning goes
 * from the maps to the sheet and is limited to what the sheet declares, while the two adding
 * methods go the other way or between maps and leave existing entries untouched. A material build
 * adds the shader's missing defaults first and assigns afterwards, so a saved value wins over a
 * default.
 */
#include "Runtime/Shaders/KorviPropertySheet.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

void KorviPropertySheet::AssignDefinedPropertiesTo(ShaderPropertySheet& sheet) const
{
    // The lookup includes the type, so a float whose name the sheet holds as a vector is skipped
    // and stays saved.
    for (const auto& entry : m_Floats)
        if (sheet.FindPropertyIndex(entry.first, ShaderPropertySheet::kPropertyFloat) >= 0)
            sheet.SetFloat(entry.first, entry.second);
    for (const auto& entry : m_Colors)
        if (sheet.FindPropertyIndex(entry.first, ShaderPropertySheet::kPropertyVector) >= 0)
        {
            const ColorRGBAf& c = entry.second;
            sheet.SetVector(entry.first, Vector4f(c.r, c.g, c.b, c.a));
        }
    for (const auto& entry : m_TexEnvs)
        if (sheet.FindPropertyIndex(entry.first, ShaderPropertySheet::kPropertyTexture) >= 0)
        {
            const Texture* texture = entry.second.m_Texture;
            sheet.SetTextureWithPlacement(entry.first, texture, entry.second.m_Scale, entry.second.m_Offset);
        }
}

void KorviPropertySheet::AddNewSerializedProps(const KorviPropertySheet& other)
{
    // Inserting into a std::map keeps the value of a key that is already there.
    m_Floats.insert(other.m_Floats.begin(), other.m_Floats.end());
    m_Colors.insert(other.m_Colors.begin(), other.m_Colors.end());
    m_TexEnvs.insert(other.m_TexEnvs.begin(), other.m_TexEnvs.end());
}

bool KorviPropertySheet::AddNewPrismelProps(const ShaderPropertySheet& sheet)
{
    bool added = false;
    // The properties of one type fill one run of indices: start 3 and count 2 give 3 and 4.
    const int floatStart = sheet.GetTypeStart(ShaderPropertySheet::kPropertyFloat);
    for (int i = floatStart; i < floatStart + sheet.GetTypeCount(ShaderPropertySheet::kPropertyFloat); i++)
        added |= m_Floats.insert(std::make_pair(sheet.GetPropertyName(i), sheet.GetFloatValueInsRGBSpace(i))).second;
    const int vectorStart = sheet.GetTypeStart(ShaderPropertySheet::kPropertyVector);
    // Auxiliary vectors of textures are skipped, since scale and offset are saved in the texture
    // entries below.
    for (int i = vectorStart; i < vectorStart + sheet.GetTypeCount(ShaderPropertySheet::kPropertyVector); i++)
        if (!sheet.IsPropertyTextureAux(i))
            added |= m_Colors.insert(std::make_pair(sheet.GetPropertyName(i), sheet.GetVectorValueInsRGBSpace(i))).second;
    const int textureStart = sheet.GetTypeStart(ShaderPropertySheet::kPropertyTexture);
    for (int i = textureStart; i < textureStart + sheet.GetTypeCount(ShaderPropertySheet::kPropertyTexture); i++)
    {
        const Prismel::FastPropertyName name = sheet.GetPropertyName(i);
        if (m_TexEnvs.count(name) != 0)
            continue;
        // m_Texture stays null: only the placement is taken from the sheet.
        KorviTexEnv texEnv;
        const Vector4f st = sheet.GetTextureScaleOffsetAt(sheet.GetPropertyOffset(i));
        texEnv.m_Scale = Vector2f(st.x, st.y);
        texEnv.m_Offset = Vector2f(st.z, st.w);
        m_TexEnvs.insert(std::make_pair(name, texEnv));
        added = true;
    }
    return added;
}

void KorviPropertySheet::Clear()
{
    // Pointers into these maps die here, so Material drops its remembered float slot beforehand.
    m_TexEnvs.clear();
    m_Floats.clear();
    m_Colors.clear();
}
