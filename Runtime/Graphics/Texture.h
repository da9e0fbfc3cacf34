#pragma once
// The texture system's process-wide limits as the quality settings push
// them: the anisotropic filtering mode (0 off, 1 per texture, 2 forced on)
// and the master mip limit (0 full size, 1 half, ...). The texture base
// class takes these over; changing the mip limit with reload set reloads
// every texture once textures reload. Main thread only.
class Texture
{
public:
    static void SetAnisoLimit(int mode);
    static int GetAnisoLimit();
    static void SetMasterTextureLimit(int limit, bool reloadTextures);
    static int GetMasterTextureLimit();
};
