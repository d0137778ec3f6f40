// How the shared kernel headers keep code out of other translation units.
//
// Every header in this folder is included by the scalar level and by the
// vector levels, whose files are compiled with wider instruction sets
// (-mavx2). A function with external linkage defined in a header is merged
// across translation units by the linker, which may keep the copy compiled
// with -mavx2 and call it from baseline code. So everything these headers
// define lives in an unnamed namespace (one copy per file), and is forced
// inline where it sits in a loop.
#ifndef UNWARP_KERNELS_SHARED_LINKAGE_H
#define UNWARP_KERNELS_SHARED_LINKAGE_H

#define UNWARP_FORCE_INLINE inline __attribute__((always_inline))

#endif
