// Building and releasing the tables a context owns.
#ifndef UNWARP_REBUILD_H
#define UNWARP_REBUILD_H

#include <cstdint>

#include "context/context.h"

namespace unwarp {

// Discards the owned tables and builds new ones from the current
// parameters. Returns UNWARP_E_PARAM while no target size is set (tables
// kept) and UNWARP_E_NOMEM when an allocation fails (no tables left).
int32_t rebuild(UnwarpContext& ctx);

// Releases the map, fractions, tone and cubic tables and the cubic weights;
// every pointer is null afterwards.
void release_tables(UnwarpContext& ctx);

}  // namespace unwarp

#endif
