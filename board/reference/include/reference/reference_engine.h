#pragma once
#include <memory>

#include "engine/beam_engine.h"

// The reference beamformer: for every direction the seven kernels of the direction
// chain, one after the other, through their offload stubs. The packets it forms are
// the ones every other engine must match byte for byte.
std::unique_ptr<BeamEngine> make_reference_engine(const BeamSetup& setup);
