#ifndef KMP_HOST_ENTRY_H
#define KMP_HOST_ENTRY_H

// Marks every function of the plug-in that code not ours calls: the module
// record's entries, the two exports and DllMain. Nothing else is called from
// outside (the C runtime linked in calls only its own functions, and no
// callback of ours is handed to the system or the C library).
//
// The 32-bit DLL's code, ours and the libraries', is compiled for a stack
// aligned to 16 bytes at every call, as the SSE values it keeps on the stack
// need; a 32-bit Windows caller promises 4 bytes only. So these functions,
// and only these, realign the stack on the way in, once for the whole call,
// instead of every function with an SSE value on its stack doing so in its
// own prologue. CMake defines the attribute for that build (where it also
// gives the compiler its 16-byte promise); elsewhere the platform's ABI
// keeps the stack aligned and the mark is empty. tests/check_stack_realign.sh
// reads the DLL's code for both halves of the bargain.
#ifndef KMP_HOST_ENTRY
#define KMP_HOST_ENTRY
#endif

#endif
