// The same cartridge as C++.
#include "wide_save.c"
