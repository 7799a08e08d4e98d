/* musl's maths files include <features.h> for the one macro they need of
   it, "hidden", which deps/build.sh defines on the command line. */
