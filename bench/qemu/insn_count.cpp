// A QEMU TCG plugin (plugin API version 1, QEMU 7.2) that counts the guest
// instructions executed, per function of the guest program.
//
//   qemu-arm -L /usr/arm-linux-gnueabihf -plugin ./libinsn_count.so,out=COUNTS PROGRAM
//
// At exit it writes one line per function and guest thread that ran it,
// "COUNT<TAB>THREAD<TAB>SYMBOL", most first, then "COUNT<TAB>-<TAB>(total)".
// THREAD is QEMU's vCPU index: under qemu-user every guest thread is a vCPU,
// numbered from 0 (the main thread) in the order the threads were created, the
// lowest free number going to the next new thread. Code for which QEMU finds no
// symbol in the program's own ELF file is listed by its block's address,
// "?0xADDR": the dynamic loader and shared libraries (link statically to see
// them by name), and assembly routines whose symbols carry no size (libgcc's
// __aeabi_uldivmod, say), which `nm -n` on the program names. Without out=FILE
// the lines go to QEMU's log (qemu-arm -d plugin -D FILE).
//
// Each translation block is charged to the function of its first instruction:
// a block ends at every branch, so it lies in one function (a fall-through from
// one function's end into the next is the one exception, and compilers do not
// emit it between functions). The count is exact: every execution of a block
// adds its instruction count with an atomic add, so concurrent guest threads
// lose nothing, and two runs of the same program give the same figures for all
// code whose path does not depend on time or on how threads meet (the C
// library's locks and thread start-up retry under contention).
//
// Debian's QEMU installs no plugin header, so the few functions and types used
// are declared here as QEMU 7.2 defines them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv);
}

namespace {

// Guest threads told apart; later ones share the last slot.
constexpr unsigned kThreads = 64;

struct Function {
    std::string name;
    uint64_t executed[kThreads] = {};  // instructions per thread, added atomically
};

// What one translated block charges per execution. Blocks are translated again
// (and so counted by a new record) whenever QEMU flushes its cache; records live
// to the end, their counts summed by function.
struct Block {
    Function* function;
    uint64_t insns;
};

std::mutex g_lock;  // guards the tables below (translation may run on several threads)
std::unordered_map<std::string, Function*> g_by_name;
std::deque<Function> g_functions;
std::deque<Block> g_blocks;
std::string g_out;  // out=FILE, or empty for QEMU's log

void on_exec(unsigned int vcpu, void* userdata) {
    const Block* b = static_cast<const Block*>(userdata);
    const unsigned t = vcpu < kThreads ? vcpu : kThreads - 1;
    __atomic_fetch_add(&b->function->executed[t], b->insns, __ATOMIC_RELAXED);
}

void on_translate(qemu_plugin_id_t, struct qemu_plugin_tb* tb) {
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (n == 0) return;
    const char* sym = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
    std::string name;
    if (sym && *sym) {
        name = sym;
    } else {
        char at[32];
        std::snprintf(at, sizeof at, "?0x%llx", static_cast<unsigned long long>(qemu_plugin_tb_vaddr(tb)));
        name = at;
    }
    Block* block;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Function*& f = g_by_name[name];
        if (!f) {
            g_functions.emplace_back();
            g_functions.back().name = name;
            f = &g_functions.back();
        }
        g_blocks.push_back(Block{f, n});
        block = &g_blocks.back();
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_exec, QEMU_PLUGIN_CB_NO_REGS, block);
}

void on_exit(qemu_plugin_id_t, void*) {
    struct Row {
        uint64_t count;
        unsigned thread;
        const std::string* name;
    };
    std::vector<Row> rows;
    uint64_t total = 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Function& f : g_functions) {
        for (unsigned t = 0; t < kThreads; ++t) {
            const uint64_t c = __atomic_load_n(&f.executed[t], __ATOMIC_RELAXED);
            if (c == 0) continue;
            rows.push_back(Row{c, t, &f.name});
            total += c;
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.thread != b.thread) return a.thread < b.thread;
        return *a.name < *b.name;
    });
    std::string text;
    for (const Row& r : rows)
        text += std::to_string(r.count) + "\t" + std::to_string(r.thread) + "\t" + *r.name + "\n";
    text += std::to_string(total) + "\t-\t(total)\n";
    if (g_out.empty()) {
        qemu_plugin_outs(text.c_str());
        return;
    }
    std::FILE* f = std::fopen(g_out.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        qemu_plugin_outs(("insn_count: cannot write " + g_out + "\n").c_str());
        qemu_plugin_outs(text.c_str());
    }
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "out=", 4) == 0 && argv[i][4]) {
            g_out = argv[i] + 4;
        } else {
            std::fprintf(stderr, "insn_count: unknown argument \"%s\" (expected out=FILE)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
