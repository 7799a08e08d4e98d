/* The texts the module record and the version resource share, as plain
 * macros so that windres's preprocessor reads them as well as the compiler. */
#ifndef KMP_MODULE_TEXTS_H
#define KMP_MODULE_TEXTS_H

#define KMP_DESCRIPTION "Opus decoder plugin for KbMedia Player"

/* One line: ours, then the holders of the rights in the libraries linked in. */
#define KMP_CREDITS                                                                              \
    "kmp-opus (c) 2026 the kmp-opus developers; Opus (c) Xiph.Org Foundation, Skype Limited, "   \
    "Octasic, Jean-Marc Valin, Timothy B. Terriberry, CSIRO, Gregory Maxwell, Mark Borgerding, " \
    "Erik de Castro Lopo; Ogg (c) Xiph.Org Foundation"

#endif
