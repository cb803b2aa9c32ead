/*
 * Replaces the compensation table with one of eth_out_len floats; a failed allocation returns 1
 * and leaves the pointer null.
 */
#include "main/comp_table.h"

#include <cstddef>

#include "offload/sds_lib.h"

int takeCompTable(board_state& board) {
    sds_free(board.comp_table);
    const uint32_t n = board.derived.eth_out_len;
    board.comp_table = static_cast<float*>(sds_alloc_non_cacheable(std::size_t(n) * sizeof(float)));
    if (!board.comp_table) return 1;
    fillCompTable(board.params, board.comp_table, n, &board.inv_treshold);
    return 0;
}
