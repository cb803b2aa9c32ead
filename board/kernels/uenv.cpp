#include "kernels/uenv.h"
