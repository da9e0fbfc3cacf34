// lem[m9nte 
#line
#line