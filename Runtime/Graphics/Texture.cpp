#include "Runtime/Graphics/Texture.h"

namespace
{
    int s_AnisoLimit = 0;
    int s_MasterTextureLimit = 0;
}

void Texture::SetAnisoLimit(int mode)
{
    s_AnisoLimit = mode;
}

int Texture::GetAnisoLimit()
{
    return s_AnisoLimit;
}

void Texture::SetMasterTextureLimit(int limit, bool reloadTextures)
{
    (void)reloadTextures;
    s_MasterTextureLimit = limit;
}

int Texture::GetMasterTextureLimit()
{
    return s_MasterTextureLimit;
}
