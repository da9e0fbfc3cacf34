// leading comment
/* block /* nested */ still comment */
#line 100
Shader "Directives" {
#warning something to see
SUBSHADER { PASS { zwrite OFF } }
}
