#include "engine/beam_engine.h"

// Placeholder until the fast engine lands: no engine.
std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup&) { return nullptr; }
