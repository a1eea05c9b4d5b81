/*
 * Plays the program's audio through an ALSA device from one dedicated thread. `open` negotiates
 * format, channels, rate and period with the device and sizes the buffers; `start` launches `run`,
 * which fills the device with silence and then repeats render, convert and write. `running_` tells
 * the thread to end, and `failed_` carries a device error back to the caller of `take_failure`.
 * The buffers belong to the thread while it runs, so nothing may resize them after `start`.
 */
#include "tools/standalone/alsa_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace polygorwick {

namespace {

// Formats the program can write, best first; "plug" devices take the first.
constexpr snd_pcm_format_t FORMATS[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_LE,
                                        SND_PCM_FORMAT_S16_LE};
// Periods asked for in the device buffer; the device may settle on another number, so `open` reads
// back the real buffer size.
constexpr unsigned PERIODS = 3;

std::string failed(const std::string& device, const char* what, int err) {
    return "the ALSA device \"" + device + "\" " + what + ": " + snd_strerror(err);
}

// Clamps before scaling, so 1.5 with a full scale of 32767 gives 32767 and not a wrapped value.
std::int32_t to_int(float v, float full) noexcept {
    const float s = std::clamp(v, -1.0f, 1.0f) * full;
    return static_cast<std::int32_t>(std::lrint(s));
}

void quiet(const char*, int, const char*, int, const char*, ...) {}

} // namespace

// The handler is global to the library, so this quiets its messages for the whole process.
void silence_alsa_lib() noexcept {
    snd_lib_error_set_handler(&quiet);
}

Result<std::unique_ptr<AlsaBackend>> AlsaBackend::open(const std::string& device, std::uint32_t rate,
                                                       std::uint32_t period, Player& player) {
    silence_alsa_lib();
    snd_pcm_t* pcm = nullptr;
    if (const int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); err < 0)
        return Error{failed(device, "cannot be opened", err)};
    // From here the object owns `pcm`, and each early return below closes it through the
    // destructor.
    std::unique_ptr<AlsaBackend> b(new AlsaBackend(pcm, device, player));

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (const int err = snd_pcm_hw_params_any(pcm, hw); err < 0)
        return Error{failed(device, "has no configuration", err)};
    if (const int err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0)
        return Error{failed(device, "takes no interleaved samples", err)};
    // Asks what the device still allows after the access mode was fixed; the order of FORMATS
    // decides between several matches.
    const auto format = std::find_if(std::begin(FORMATS), std::end(FORMATS), [&](snd_pcm_format_t f) {
        return snd_pcm_hw_params_test_format(pcm, hw, f) == 0;
    });
    if (format == std::end(FORMATS))
        return Error{"the ALSA device \"" + device +
                     "\" takes none of the sample formats float, 32, 24 or 16 bit"};
    b->format_ = *format;
    snd_pcm_hw_params_set_format(pcm, hw, b->format_);
    // Two channels are a wish: a mono device answers 1 and others may answer more, and `convert`
    // handles each case.
    unsigned channels = 2;
    if (const int err = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels); err < 0)
        return Error{failed(device, "has no usable channel count", err)};
    b->channels_ = channels;
    unsigned r = rate ? rate : 48000;
    if (const int err = snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr); err < 0)
        return Error{failed(device, "has no usable sample rate", err)};
    // A rate that was asked for must be met exactly. If 44100 is requested and the device offers
    // 48000, this reports the nearest rate instead of playing at it; with `rate` 0 the device's
    // choice is accepted.
    if (rate && r != rate)
        return Error{"the ALSA device \"" + device + "\" cannot play at " + std::to_string(rate) +
                     " Hz (nearest " + std::to_string(r) + " Hz)"};
    b->rate_ = r;
    snd_pcm_uframes_t frames = period;
    int dir = 0;
    if (const int err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, &dir); err < 0)
        return Error{failed(device, "has no usable period size", err)};
    unsigned periods = PERIODS;
    snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr);
    if (const int err = snd_pcm_hw_params(pcm, hw); err < 0)
        return Error{failed(device, "refused the configuration", err)};
    // Read back after the configuration is installed, because the sizes above were only requests.
    // The thread's loop, its buffers and `max_frames` all depend on the real period.
    snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &b->buffer_);
    b->period_ = static_cast<std::uint32_t>(frames);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Wakes the writer when there is room for a whole period.
    snd_pcm_sw_params_set_avail_min(pcm, sw, frames);
    // Playback starts by itself once all but one period is queued: with periods of 256 in a buffer
    // of 768, at 512 frames.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, b->buffer_ - frames);
    if (const int err = snd_pcm_sw_params(pcm, sw); err < 0)
        return Error{failed(device, "refused the start settings", err)};

    b->left_.assign(b->period_, 0.0f);
    b->right_.assign(b->period_, 0.0f);
    // The physical width counts padding, so S24_LE takes 32 bits a sample: 256 frames of 2
    // channels need 2048 bytes.
    b->device_bytes_.assign(
        std::size_t(b->period_) * b->channels_ * snd_pcm_format_physical_width(b->format_) / 8, 0);
    return b;
}

AlsaBackend::~AlsaBackend() {
    // The thread uses `pcm_`, so it has to be joined before the handle is closed.
    stop();
    snd_pcm_close(pcm_);
}

std::string AlsaBackend::describe() const {
    return "ALSA device \"" + device_ + "\", " + std::to_string(rate_) + " Hz, " + std::to_string(period_) +
           " frames a period, " + snd_pcm_format_name(format_);
}

std::uint64_t AlsaBackend::now_usec() const noexcept {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

Status AlsaBackend::start() {
    if (running_.load()) return Ok{};
    // Set before the thread exists, since `run` would otherwise see false and end at once.
    running_.store(true);
    thread_ = std::thread([this] { run(); });
    return Ok{};
}

void AlsaBackend::stop() noexcept {
    running_.store(false);
    // Waits for the period in progress. It also joins a thread that ended by itself on an error,
    // and a second call finds nothing to join.
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> AlsaBackend::take_failure() {
    const int err = failed_.load(std::memory_order_acquire);
    // A failure is handed out once. `failure_reported_` is a plain bool, so calls must come from
    // one thread at a time.
    if (err == 0 || failure_reported_) return std::nullopt;
    failure_reported_ = true;
    return failed(device_, "stopped playing", err);
}

void AlsaBackend::convert(const float* left, const float* right) noexcept {
    const std::uint32_t n = period_;
    const unsigned c = channels_;
    // One channel plays both sides; channels past the second stay silent.
    const auto sample = [&](std::uint32_t i, unsigned ch) -> float {
        // Half the sum keeps two full-scale sides within range: 0.5 * (1 + 1) = 1.
        if (c == 1) return 0.5f * (left[i] + right[i]);
        return ch == 0 ? left[i] : ch == 1 ? right[i] : 0.0f;
    };
    std::uint8_t* out = device_bytes_.data();
    for (std::uint32_t i = 0; i < n; ++i)
        for (unsigned ch = 0; ch < c; ++ch) {
            const float v = sample(i, ch);
            switch (format_) {
            case SND_PCM_FORMAT_FLOAT_LE:
                std::memcpy(out, &v, 4);
                out += 4;
                break;
            case SND_PCM_FORMAT_S32_LE: {
                // The largest float below 2^31. 2147483647 itself would round up to 2^31 as a
                // float and overflow the integer.
                const std::int32_t s = to_int(v, 2147483520.0f);
                std::memcpy(out, &s, 4);
                out += 4;
                break;
            }
            case SND_PCM_FORMAT_S24_LE: {
                // The value fills the low three bytes of a four-byte sample, so the step is 4 as
                // for 32 bits.
                const std::int32_t s = to_int(v, 8388607.0f);
                std::memcpy(out, &s, 4);
                out += 4;
                break;
            }
            // Only S16_LE remains, as `format_` was picked from FORMATS.
            default: {
                const auto s = static_cast<std::int16_t>(to_int(v, 32767.0f));
                std::memcpy(out, &s, 2);
                out += 2;
                break;
            }
            }
        }
}

bool AlsaBackend::write(const void* data) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t frame_bytes = device_bytes_.size() / period_;
    snd_pcm_uframes_t left = period_;
    // The device may take fewer frames than offered, so the loop goes on with the rest. A stop
    // ends it early with true; false is kept for a lost device.
    while (left > 0 && running_.load(std::memory_order_relaxed)) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes, left);
        if (n == -EAGAIN) continue;
        // Underruns and a suspend come back; anything else means the device is gone.
        if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (n < 0) {
            failed_.store(static_cast<int>(n), std::memory_order_release);
            return false;
        }
        bytes += std::size_t(n) * frame_bytes;
        left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return true;
}

void AlsaBackend::run() noexcept {
    // Real-time priority where the user may have it; without, the thread plays at normal priority.
    sched_param param{};
    param.sched_priority = std::min(60, sched_get_priority_max(SCHED_FIFO));
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    // Computed in 64 bits, because 4295 frames times 1000000 already exceeds 32. A period of 480
    // at 48000 Hz lasts 10000 microseconds.
    const std::uint64_t period_usec = std::uint64_t(period_) * 1000000u / rate_;
    // The device starts once its buffer is nearly full; silence fills it first.
    std::fill(device_bytes_.begin(), device_bytes_.end(), std::uint8_t(0));
    // With a period of 256 and a buffer of 768 this writes twice, reaching the start threshold of
    // 512 and leaving room for the first rendered period.
    for (snd_pcm_uframes_t done = 0; done + period_ <= buffer_ - period_ && running_.load(); done += period_)
        if (!write(device_bytes_.data())) return;

    // The null device takes every period at once; the thread keeps the pace a sound card would.
    const bool untimed = snd_pcm_type(pcm_) == SND_PCM_TYPE_NULL;
    auto due = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_relaxed)) {
        Player::Block block;
        block.left = left_.data();
        block.right = right_.data();
        block.frames = period_;
        block.cycle_usec = now_usec();
        block.period_usec = period_usec;
        player_.render(block);
        convert(left_.data(), right_.data());
        // The device write is the one system call of a block; rendering above makes none.
        if (!write(device_bytes_.data())) return;
        // Deadlines are added to the previous deadline, not to the current time, so rendering time
        // does not build up as drift.
        if (untimed) std::this_thread::sleep_until(due += std::chrono::microseconds(period_usec));
    }
    // Discards what is still queued, so a stop does not wait for the buffer to play out.
    snd_pcm_drop(pcm_);
}

std::string AlsaBackend::list() {
    std::string out = "ALSA playback devices (--device):\n";
    void** hints = nullptr;
    std::size_t found = 0;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* io = snd_device_name_get_hint(*h, "IOID");
            // A missing IOID means that the device does both input and output, so it is listed
            // too.
            if (name && (!io || std::strcmp(io, "Output") == 0)) {
                std::string d = desc ? desc : "";
                std::replace(d.begin(), d.end(), '\n', ' ');
                out.append("  ").append(name);
                if (!d.empty()) out.append("  (").append(d).append(")");
                out.append("\n");
                ++found;
            }
            // The hint strings are allocated for the caller; `free` accepts the null of a missing
            // one.
            std::free(name);
            std::free(desc);
            std::free(io);
        }
        snd_device_name_free_hint(hints);
    }
    if (found == 0) out.append("  (none)\n");
    return out;
}

} // namespace polygorwick
