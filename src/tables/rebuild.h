// Building and releasing the tables a context owns.
#ifndef UNWARP_REBUILD_H
#define UNWARP_REBUILD_H

#include <cstdint>

#include "context/context.h"
#include "parallel/bands.h"

namespace unwarp {

// Builds the tables from the current parameters, reusing the ones the
// context has when their sizes did not change (nothing is allocated then).
// With a runner, the column profiles and the map rows run in bands through
// it; the tables are the same for every split. Returns UNWARP_E_PARAM while
// no target size is set (tables kept), UNWARP_E_NOMEM when an allocation
// fails (no tables left) and UNWARP_E_RUNNER when the runner fails (the
// tables are kept but marked unusable until a rebuild succeeds).
int32_t rebuild(UnwarpContext& ctx, const BandRunner* runner = nullptr);

// Releases the map, fractions, tone and cubic tables, the cubic weights and
// the column profiles; every pointer is null afterwards.
void release_tables(UnwarpContext& ctx);

}  // namespace unwarp

#endif
