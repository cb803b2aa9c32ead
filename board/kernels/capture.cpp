#include "kernels/capture.h"
