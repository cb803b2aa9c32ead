#include "kernels/findmax.h"
