#include "kernels/packetize.h"
