Shader "Programs" { SubShader { Pass {
 Program "vp" { SubProgram "gles " { Keywords { "A_KW" "B_KW" } GpuProgramIndex 3
   Bind "vertex" Vertex Bind "color" Color0 Bind "normal" Normal Bind "texcoord" TexCoord Bind "texcoord1" TexCoord1
   Bind "texcoord2" TexCoord2 Bind "texcoord3" TexCoord3 Bind "texcoord4" TexCoord4 Bind "texcoord5" TexCoord5 Bind "texcoord6" TexCoord6
   Bind "texcoord7" TexCoord7 Bind "tangent" Attr0 Bind "tangent" Attr9 Bind "tangent" Attr10 Bind "color" Color
   Float 0 [_F] Int 1 [_I] ScalarInt 2 [_SI] ScalarBool 3 [_SB] ScalarHalf 4 [_SH] ScalarShort 5 [_SS]
   Vector 6 [_V] Vector 7 [_V3] 3 VectorInt 8 [_VI] 2 VectorBool 9 [_VB] 4 2 VectorHalf 10 [_VH] 3 VectorShort 11 [_VS] 4
   Matrix 12 [_M] MatrixHalf 13 [_MH] 3 Matrix 14 [_MA] 4 2
   ConstBuffer "$Globals" 256 Vector 0 [_InCB] BindCB "$Globals" 0 SetBuffer 1 [_Buf]
   SetTexture 0 [_T0] 2D 1 SetTexture 1 [_T1] 3D SetTexture [_T2] Cube SetTexture [_T3] 2DArray SetTexture [_T4] Any SetTexture [_T5] Rect
   "void main() {}" }
  SubProgram "d3d11 hw_tier02 " { Vector 0 [_Ignored] } }
 Program "gp" { } Program "hp" { } Program "dp" { }
} } }
