// The link-layering check's fixture: an area above LowerArea.cpp's.
int HigherAreaValue()
{
    return 2;
}
