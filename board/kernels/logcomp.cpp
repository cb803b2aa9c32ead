#include "kernels/logcomp.h"
