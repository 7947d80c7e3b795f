// The SDK header names mingw-w64's eventtoken.h with capitals; file names are case-sensitive here.
#include <eventtoken.h>
