// The same calls as C++, whose headers may send them to other names.
#include "wide_routes.c"
