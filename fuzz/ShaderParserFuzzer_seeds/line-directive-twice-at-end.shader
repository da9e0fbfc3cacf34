// lm#line
#line  0