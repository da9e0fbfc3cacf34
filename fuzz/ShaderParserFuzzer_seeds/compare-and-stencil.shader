Shader "Compare" { SubShader {
 Pass { ZTest Never } Pass { ZTest Less } Pass { ZTest Equal } Pass { ZTest LEqual } Pass { ZTest Greater }
 Pass { ZTest NotEqual } Pass { ZTest GEqual } Pass { ZTest Always } Pass { ZTest On } Pass { ZTest Off } Pass { ZTest [_ZTest] }
 Pass { AlphaTest Off } Pass { AlphaTest On 0.5 } Pass { ZWrite [_ZWrite] Cull [_Cull] ColorMask [_Mask] Cull Front Cull Off }
 Pass { Stencil { Ref 1 ReadMask 255 WriteMask [_WM] Comp Always CompFront Never CompBack [_CB] Pass Keep Fail Zero ZFail Replace
   PassFront IncrSat FailFront DecrSat ZFailFront Invert PassBack IncrWrap FailBack DecrWrap ZFailBack [_ZF]
   Comp Less Comp Equal Comp LEqual Comp Greater Comp NotEqual Comp GEqual } }
} }
