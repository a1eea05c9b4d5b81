// The LV2 tools a user runs on the installed bundle: lv2info reads it, lv2bench runs it, and jalv plays it
// on a dummy JACK server that the test starts and stops itself, under a name of its own.

#include "tests/lv2/lv2_host.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using lv2_test_host::PLUGIN_URI;
using lv2_test_host::World;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A child process with its own environment additions, its output in files, stopped with the object.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& out_dir, const std::string& name, bool piped_stdin = false)
        : out_(out_dir + "/" + name + ".out"), err_(out_dir + "/" + name + ".err") {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
        }
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (piped_stdin && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
            stdin_ = fds[1];
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[0] >= 0) close(fds[0]);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for the child to end by itself; its exit status, or -1 when it had to be stopped.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return -1;
    }
    void close_stdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    void stop() {
        close_stdin();
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    pid_t pid_{0};
    int stdin_{-1};
    std::string out_, err_;
};

#ifdef POLYGORWICK_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Tools that load the shared object cannot load a sanitizer build's; the release build runs them.
#define SKIP_WHEN_SANITIZED()                                                                                \
    if (SANITIZED) GTEST_SKIP() << "the bundle is built with a sanitizer runtime this tool does not have"

class Lv2Tools : public ::testing::Test {
protected:
    // The tools' output lives apart from the LV2_PATH folder, where every entry is read as a bundle.
    void SetUp() override {
        ASSERT_NE(world.plugin(), nullptr);
        out = world.path() + "-run";
        std::filesystem::create_directory(out);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(out, ignored);
    }
    std::map<std::string, std::string> env() const {
        return {{"LV2_PATH", world.path() + ":/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2"}};
    }
    World world;
    std::string out;
};

TEST_F(Lv2Tools, Lv2infoReadsTheBundleWithoutAWarning) {
    Child info({"lv2info", PLUGIN_URI}, env(), out, "lv2info");
    ASSERT_TRUE(info.started()) << "lv2info is not installed";
    EXPECT_EQ(info.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(info.err(), "");
    const std::string out = info.out();
    for (const char* text : {"Name:              PolyGorwick", "Class:             Instrument Plugin",
                             "Has latency:       yes, reported by port 3", "Bass: Eerie Muffin",
                             "Poly: Wan Cardigan", "urn:tandry-labs:warpline:gorwick:ui"})
        EXPECT_NE(out.find(text), std::string::npos) << text;
}

TEST_F(Lv2Tools, Lv2benchRunsIt) {
    SKIP_WHEN_SANITIZED();
    Child bench({"lv2bench", "-b", "512", "-n", "48000", PLUGIN_URI}, env(), out, "lv2bench");
    ASSERT_TRUE(bench.started()) << "lv2bench is not installed";
    EXPECT_EQ(bench.wait(std::chrono::seconds(60)), 0);
    EXPECT_NE(bench.out().find(PLUGIN_URI), std::string::npos) << bench.out() << bench.err();
}

// A JACK server of the dummy backend under a name no one else uses, with jalv running the plug-in, a MIDI
// sequencer playing into it and a recorder taking a second of its left output.
TEST_F(Lv2Tools, JalvPlaysItOnADummyJackServer) {
    SKIP_WHEN_SANITIZED();
    const std::string server = "polygorwick-test-" + std::to_string(getpid());
    auto vars = env();
    vars["JACK_DEFAULT_SERVER"] = server;
    vars["JACK_NO_AUDIO_RESERVATION"] = "1";
    const std::string& dir = out;
    Child jackd({"jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, vars,
                dir, "jackd");
    ASSERT_TRUE(jackd.started()) << "jackd is not installed";
    auto ports = [&] {
        Child lsp({"jack_lsp"}, vars, dir, "jack_lsp");
        return lsp.wait(std::chrono::seconds(5)) == 0 ? lsp.out() : std::string();
    };
    auto wait_for = [&](const std::string& port) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (ports().find(port) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(wait_for("system:playback_1")) << jackd.err();

    const std::string client = "gorwick";
    // jalv reads commands from its standard input and quits at its end, so the test keeps it open.
    Child jalv({"jalv", "-n", client, "-x", PLUGIN_URI}, vars, dir, "jalv", true);
    ASSERT_TRUE(jalv.started()) << "jalv is not installed";
    ASSERT_TRUE(wait_for(client + ":out_left")) << jalv.out() << jalv.err();
    Child seq({"jack_midiseq", "seq", "24000", "0", "60", "12000"}, vars, dir, "seq");
    ASSERT_TRUE(wait_for("seq:out"));
    Child connect({"jack_connect", "seq:out", client + ":events"}, vars, dir, "connect");
    ASSERT_EQ(connect.wait(std::chrono::seconds(5)), 0) << connect.err();

    const std::string wav = dir + "/take.wav";
    Child rec({"jack_rec", "-f", wav, "-d", "1", client + ":out_left"}, vars, dir, "rec");
    EXPECT_EQ(rec.wait(std::chrono::seconds(20)), 0) << rec.err();
    seq.stop();
    jalv.close_stdin();
    EXPECT_EQ(jalv.wait(std::chrono::seconds(10)), 0) << jalv.err();
    jackd.stop();

    // 16-bit mono PCM after a 44-byte header.
    const std::string take = read_file(wav);
    ASSERT_GT(take.size(), 44u + 2 * 24000);
    int loudest = 0;
    for (std::size_t k = 44; k + 1 < take.size(); k += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(take[k]) |
                                                      static_cast<std::uint8_t>(take[k + 1]) << 8);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    EXPECT_GT(loudest, 300) << "jalv played the notes";
}

} // namespace
