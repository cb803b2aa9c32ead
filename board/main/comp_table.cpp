#include "main/comp_table.h"

#include <cstddef>

#include "main/board_state.h"
#include "offload/sds_lib.h"

int takeCompTable(const ctrl_params_t& params) {
    sds_free(board.comp_table);
    const uint32_t n = params.pcm_length / params.env_sf;
    board.comp_table = static_cast<float*>(sds_alloc_non_cacheable(std::size_t(n) * sizeof(float)));
    if (!board.comp_table) return 1;
    fillCompTable(params, board.comp_table, n, &board.inv_treshold);
    return 0;
}
