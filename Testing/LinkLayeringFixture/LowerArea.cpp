// The link-layering check's fixture: a lower area that calls up into
// HigherArea.cpp without any header of it, so only its library's undefined
// symbols show the reference (Build.AreaLinkLayeringCatchesAnUndeclaredReference).
int HigherAreaValue();

int LowerAreaValue()
{
    return HigherAreaValue() + 1;
}
