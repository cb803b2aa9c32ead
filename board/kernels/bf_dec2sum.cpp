#include "kernels/bf_dec2sum.h"
