Shader "Passes" { Category { Tags { "Queue"="Overlay+1" } Lighting Off
 SubShader { UsePass "Legacy Shaders/VertexLit/SHADOWCASTER" GrabPass { } GrabPass { "_Tex" Name "g" Tags { LightMode = Always } } LOD 100 Pass { } }
 Category { SubShader { Pass { } } }
} CustomEditor "Ed" Dependency "BaseMapShader" = "Diffuse" Fallback Off }
