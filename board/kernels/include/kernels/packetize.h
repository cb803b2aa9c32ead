#pragma once
#include <cstdint>

// packetize: copies words 0..2499 of the microphone stream A to B, in order.
void packetize(const uint32_t* A, uint32_t* B);
