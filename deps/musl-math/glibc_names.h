/* For the Linux builds of the DLLs' maths (deps/build.sh's linux-*
   flavours): glibc's <math.h> declares a double function __NAME beside
   every NAME, among them __sin, __cos and __tan, whose one argument clashes
   with the kernels of those names in musl's libm.h; and glibc's static
   libm defines helpers of musl's names (__math_oflow...) for its own exp.
   Read glibc's header first, then give musl's internal functions names of
   their own; no caller outside these files knows them. */
#include <math.h>
#define __sin __kmp_musl_sin
#define __cos __kmp_musl_cos
#define __tan __kmp_musl_tan
#define __sinl __kmp_musl_sinl
#define __cosl __kmp_musl_cosl
#define __tanl __kmp_musl_tanl
#define __lgamma_r __kmp_musl_lgamma_r
#define __lgammaf_r __kmp_musl_lgammaf_r
#define __math_xflow __kmp_musl_math_xflow
#define __math_uflow __kmp_musl_math_uflow
#define __math_oflow __kmp_musl_math_oflow
#define __math_divzero __kmp_musl_math_divzero
#define __math_invalid __kmp_musl_math_invalid
#define __math_xflowf __kmp_musl_math_xflowf
#define __math_uflowf __kmp_musl_math_uflowf
#define __math_oflowf __kmp_musl_math_oflowf
#define __math_divzerof __kmp_musl_math_divzerof
#define __math_invalidf __kmp_musl_math_invalidf
#define __math_invalidl __kmp_musl_math_invalidl
#define __exp_data __kmp_musl_exp_data
