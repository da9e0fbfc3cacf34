Shader "Legacy Shaders/Transparent/Diffuse" {
Properties {
  _Color ("Main Color", Color) = (1,1,1,1)
  _MainTex ("Base (RGB) Trans (A)", 2D) = "white" {}
}
SubShader {
  Tags { "Queue"="Transparent" "IgnoreProjector"="True" "RenderType"="Transparent" }
  LOD 200
  Pass {
    Name "FORWARD"
    Tags { "LightMode" = "ForwardBase" }
    ZWrite Off Blend SrcAlpha OneMinusSrcAlpha ColorMask RGB
    GpuProgramID 1234
    Program "vp" {
      SubProgram { Keywords { } "#version 100" }
      SubProgram { Keywords { "DIRECTIONAL" } Bind "vertex" Vertex Bind "texcoord" TexCoord0 Vector 4 [_MainTex_ST] Matrix 0 [korvi_ObjectToWorld] "main" }
    }
    Program "fp" {
      SubProgram { Vector 0 [_Color] SetTexture 0 [_MainTex] 2D 0 }
    }
  }
}
Fallback "Legacy Shaders/Transparent/VertexLit"
}
