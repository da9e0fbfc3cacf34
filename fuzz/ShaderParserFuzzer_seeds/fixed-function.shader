Shader "FF" { Properties { _Shine ("S", Range(0.01, 1)) = 0.7 _Tex ("T", Any) = "" { Matrix [_M] LightmapMode 3D TexGen EyeLinear }
 _T1 ("1", 2D) = "" { TexGen SphereMap } _T2 ("2", Cube) = "" { TexGen CubeReflect } _T3 ("3", 2DArray) = "" { TexGen CubeNormal }
 _T4 ("4", Rect) = "" { TexGen ObjectLinear } }
SubShader { Pass {
 Material { Ambient (1,1,1) Diffuse [_Color] Specular (0,0,0,1) Emission (0.1,0.1,0.1,0) Shininess [_Shine] }
 Lighting On SeparateSpecular On ColorMaterial AmbientAndDiffuse
 Fog { Color (0,0,0,0) Mode Exp Density 0.2 Range 0, 100 } Fog { Mode Off } Fog { Mode Exp2 } Fog { Mode Linear } Fog { Mode Global }
 AlphaTest Greater [_Cutoff] AlphaToMask Off Cull Back Offset 1, 1 Color [_Tint]
 BindChannels { Bind "Vertex", vertex Bind "normal", normal Bind "Color", color Bind "texcoord1", texcoord1 Bind "tangent", attr3 }
 SetTexture [_MainTex] { ConstantColor [_Tint] combine texture * primary double, texture * constant }
 SetTexture [_Detail] { combine previous * texture quad Matrix [korvi_LightmapMatrix] }
 SetTexture [_A] { combine one - previous alpha + constant alpha, primary alpha lerp(constant) previous }
 SetTexture [_B] { combine texture +- previous, texture dot3rgba previous }
 SetTexture [_C] { combine texture * previous +- constant, one - texture * previous - primary }
 SetTexture [_D] { combine previous - texture }
} } }
