// Links the run configuration and the sender alone: sonar_src must need nothing of
// the board's other libraries. It derives the initial configuration's packet size.
#include <cstdio>
#include <string>
#include <vector>

#include "src/ctrl_params.h"
#include "src/eth_server_mcast.h"

int main() {
    ctrl_params_t q;
    run_derivation d;
    std::string error;
    if (!derive_run(q, d, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    std::vector<float> table(d.eth_out_len);
    float inv_treshold = 0.0f;
    fillCompTable(q, table.data(), d.eth_out_len, &inv_treshold);
    mcast_sender tx;  // the sender links; no socket is made
    (void)tx;
    (void)&eth_mcast_send_datagram;
    return d.blen == 25017 ? 0 : 1;
}
