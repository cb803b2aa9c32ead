#include "main/comp_table.h"

#include <cstddef>

#include "offload/sds_lib.h"

int takeCompTable(const ctrl_params_t& params) {
    sds_free(comptab);
    const uint32_t n = params.pcm_length / params.env_sf;
    comptab = static_cast<float*>(sds_alloc_non_cacheable(std::size_t(n) * sizeof(float)));
    if (!comptab) return 1;
    fillCompTable(params, comptab, n);
    return 0;
}
