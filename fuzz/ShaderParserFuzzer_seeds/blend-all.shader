Shader "Blends" { SubShader {
 Pass { Blend Zero One, DstColor SrcColor } Pass { Blend OneMinusDstColor SrcAlpha, OneMinusSrcColor DstAlpha }
 Pass { Blend OneMinusDstAlpha SrcAlphaSaturate, OneMinusSrcAlpha ConstantColor }
 Pass { Blend OneMinusConstantColor ConstantAlpha, OneMinusConstantAlpha [_Dst] } Pass { Blend Off }
 Pass { BlendOp Add, Sub } Pass { BlendOp RevSub, Min } Pass { BlendOp Max, LogicalClear } Pass { BlendOp LogicalSet, LogicalCopy }
 Pass { BlendOp LogicalCopyInverted, LogicalNoop } Pass { BlendOp LogicalInvert, LogicalAnd } Pass { BlendOp LogicalNand, LogicalOr }
 Pass { BlendOp LogicalNor, LogicalXor } Pass { BlendOp LogicalEquiv, LogicalAndReverse } Pass { BlendOp LogicalAndInverted, LogicalOrReverse }
 Pass { BlendOp LogicalOrInverted, Multiply } Pass { BlendOp Screen, Overlay } Pass { BlendOp Darken, Lighten }
 Pass { BlendOp ColorDodge, ColorBurn } Pass { BlendOp HardLight, SoftLight } Pass { BlendOp Difference, Exclusion }
 Pass { BlendOp HSLHue, HSLSaturation } Pass { BlendOp HSLColor, HSLLuminosity } Pass { BlendOp [_Op] }
} }
