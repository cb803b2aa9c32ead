#include "kernels/bf_adjust_phase.h"
