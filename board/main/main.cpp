#include "main/pipeline.h"

int main(int, char**) { return sonarray_main(); }
