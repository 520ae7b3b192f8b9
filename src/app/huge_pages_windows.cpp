#include "app/huge_pages.h"

// Large pages need a privilege ordinary accounts lack.
void useHugePages(char**)
{
}
