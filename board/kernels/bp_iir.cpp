#include "kernels/bp_iir.h"
