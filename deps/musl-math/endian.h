/* musl's libm.h reads the byte order to describe long double; every target
   of mingw-w64 that deps/build.sh builds for is little-endian. */
#define __LITTLE_ENDIAN 1234
#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __LITTLE_ENDIAN
