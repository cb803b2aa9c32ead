#include "kernels/wavgen.h"
