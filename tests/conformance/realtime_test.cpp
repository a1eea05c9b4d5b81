// Real-time safety of the audio thread, measured rather than trusted: while it processes every kind of
// host traffic, the allocation counter counts heap allocations, its interposed
// pthread locks count lock calls, and a seccomp filter on the audio thread alone traps every system call.
// The plug-in resolves these symbols against the executable, so what it does is counted too.

#include "tests/conformance/harness.h"
#include "tests/support/alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

// Locks and system calls are counted where allocations are.
#define REALTIME_COUNTING TEST_ALLOC_COUNTING

namespace {

// Only the thread under watch is counted: the main thread may allocate and lock as it likes.
using test_alloc_counter::allocations;
using test_alloc_counter::watched;
std::atomic<long> locks{0};
std::atomic<long> syscalls{0};
std::atomic<long> first_syscall{-1};

} // namespace

#if REALTIME_COUNTING
namespace {
inline void note_lock() noexcept {
    if (watched) locks.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
// glibc's own entry points behind the public lock functions; only their versioned names link.
int real_mutex_lock(pthread_mutex_t*);
int real_mutex_trylock(pthread_mutex_t*);
int real_rwlock_rdlock(pthread_rwlock_t*);
int real_rwlock_wrlock(pthread_rwlock_t*);
__asm__(".symver real_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver real_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver real_rwlock_rdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver real_rwlock_wrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

int pthread_mutex_lock(pthread_mutex_t* m) {
    note_lock();
    return real_mutex_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note_lock();
    return real_mutex_trylock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note_lock();
    return real_rwlock_rdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note_lock();
    return real_rwlock_wrlock(l);
}
}

#endif

namespace conformance {
namespace {

// A trapped system call is counted and answered with ENOSYS instead of being made.
void on_sigsys(int, siginfo_t* info, void* context) {
    if (watched) {
        syscalls.fetch_add(1, std::memory_order_relaxed);
        long expected = -1;
        first_syscall.compare_exchange_strong(expected, info->si_syscall);
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Traps every system call of the calling thread for the rest of its life, except the ones a signal
// return and the thread's own end need.
bool trap_system_calls() {
    struct sigaction action {};
    action.sa_sigaction = &on_sigsys;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

struct Block {
    std::uint32_t frames;
    std::uint32_t layout; // index into the layouts below
    bool transport;
    bool flush;
    bool reset;
};

class Realtime : public PluginTest {};

TEST_F(Realtime, AudioThreadNeitherAllocatesNorLocksNorCallsTheSystem) {
    if (!REALTIME_COUNTING) GTEST_SKIP() << "the sanitizer owns allocation, locks and system calls";
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto infos = param_infos(*instance);
    Traffic traffic(61, infos);

    // Everything the audio thread will touch is made here, on the main thread.
    constexpr std::size_t BLOCKS = 64;
    std::vector<std::unique_ptr<EventList>> lists;
    std::vector<Block> blocks;
    std::vector<clap_event_transport> transports;
    static constexpr std::uint32_t SIZES[] = {1, 7, 64, 256, 509, 1024, 4096, MAX_FRAMES};
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        const std::uint32_t frames = SIZES[traffic.below(8)];
        lists.push_back(std::make_unique<EventList>(1 << 18));
        traffic.block(*lists.back(), frames, traffic.below(frames < 128 ? frames + 1 : 128));
        if (b % 8 == 0)
            for (std::int16_t key : {40, 47, 52, 56, 59, 64, 71, 76}) lists.back()->note_on(0, key, 1.0);
        // The odd block sets every parameter at once, the heaviest automation a host sends.
        if (b % 17 == 5)
            for (const auto& info : infos) lists.back()->param(0, info.id, traffic.value_for(info));
        blocks.push_back({frames, traffic.below(5), traffic.below(3) != 0, b % 11 == 10, b % 29 == 28});
        transports.push_back(traffic.transport());
    }
    AudioPort stereo(2, MAX_FRAMES), mono(1, MAX_FRAMES), quad(4, MAX_FRAMES), input(2, MAX_FRAMES);
    input.fill(0.1f);
    AudioPort in_place(2, MAX_FRAMES);
    in_place.alias(0, stereo.channel(0));
    in_place.alias(1, stereo.channel(1));
    OutputEvents events;
    const auto saved = save_state(*instance);
    ASSERT_TRUE(saved.has_value());

    // Activation may allocate, and does: proof that the counters see the plug-in at all.
    watched = true;
    const bool activated = instance->activate(48000.0, 1, MAX_FRAMES);
    watched = false;
    ASSERT_TRUE(activated);
    EXPECT_GT(allocations.exchange(0), 0) << "the replaced allocation functions do not see the plug-in";

    std::atomic<bool> audio_done{false};
    bool trapped = false, started = false;
    long probe = 0;
    long failed_calls = 0;
    std::thread audio([&] {
        AudioThreadScope scope;
        started = instance->start_processing();
        auto run = [&] {
            for (std::size_t b = 0; b < BLOCKS; ++b) {
                const Block& block = blocks[b];
                events.clear();
                ProcessArgs args{block.frames, lists[b].get(), &events,
                                 &stereo,      nullptr,        block.transport ? &transports[b] : nullptr};
                if (block.layout == 1) args.output = &mono;
                if (block.layout == 2) args.output = &quad;
                if (block.layout == 3) args.input = &input;
                if (block.layout == 4) args.input = &in_place;
                if (!ran(instance->process(args))) ++failed_calls;
                if (block.flush) instance->flush(lists[b].get(), &events, true);
                if (block.reset) instance->reset();
            }
        };
        run(); // first touches of every page and lazy binding happen before anything is counted
        trapped = trap_system_calls();
        if (trapped) {
            watched = true;
            syscall(SYS_getppid); // the trap must see a deliberate one
            watched = false;
            probe = syscalls.exchange(0);
            first_syscall = -1;
        }
        watched = true;
        for (int pass = 0; pass < 2; ++pass) run();
        watched = false;
        instance->stop_processing();
        audio_done = true;
    });
    // Meanwhile the main thread loads state, which the audio side takes in at its next block.
    while (!audio_done.load()) {
        EXPECT_TRUE(load_state(*instance, *saved));
        std::this_thread::yield();
    }
    audio.join();
    instance->deactivate();

    ASSERT_TRUE(started);
    EXPECT_EQ(failed_calls, 0);
    EXPECT_EQ(allocations.load(), 0) << "heap allocations on the audio thread";
    EXPECT_EQ(locks.load(), 0) << "lock calls on the audio thread";
    if (trapped) {
        EXPECT_EQ(probe, 1) << "the system call trap did not see a deliberate call";
        EXPECT_EQ(syscalls.load(), 0)
            << "system calls on the audio thread, the first one number " << first_syscall.load();
    } else {
        std::fprintf(stderr, "no seccomp here: system calls on the audio thread were not counted\n");
    }

    // The lock counter must see the plug-in too: the entry's mutex guards every factory call.
    watched = true;
    lib->factory();
    watched = false;
    EXPECT_GT(locks.load(), 0) << "the interposed locks do not see the plug-in";
}

} // namespace
} // namespace conformance
