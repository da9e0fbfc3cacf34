Shader "X" { /* no end

