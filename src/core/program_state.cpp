/*
 * Holds the one process-wide ProgramState, created on the first call to state().
 */
#include "core/program_state.h"

namespace korvane::core {

ProgramState& state()
{
    static ProgramState s;
    return s;
}

} // namespace korvane::core
