/* The same calls with the GNU extensions, which add the unlocked forms and keep the plain scanf names. */
#define _GNU_SOURCE 1
#include "wide_call_probe.c"
