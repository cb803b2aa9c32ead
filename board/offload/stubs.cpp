// offload stubs: see stubs.h
