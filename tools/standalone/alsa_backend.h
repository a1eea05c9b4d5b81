#pragma once
// Audio straight to an ALSA playback device, for systems without a JACK server: a thread of its own
// renders a period, converts it to the device's format and writes it.

#include "tools/standalone/backend.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace polygorwick {

// The library's own lines on stderr repeat, in its words, what the program's messages say.
void silence_alsa_lib() noexcept;

class AlsaBackend final : public AudioBackend {
public:
    // Opens and configures `device` at `rate` (0: 48000 where it can, else its nearest) with periods of
    // about `period` frames. A message naming the device when that fails.
    static Result<std::unique_ptr<AlsaBackend>> open(const std::string& device, std::uint32_t rate,
                                                     std::uint32_t period, Player& player);
    ~AlsaBackend() override;

    double rate() const noexcept override { return rate_; }
    std::uint32_t max_frames() const noexcept override { return period_; }
    std::string describe() const override;
    Status start() override;
    void stop() noexcept override;
    std::optional<std::string> take_failure() override;
    std::uint64_t now_usec() const noexcept override;

    // For --list-devices.
    static std::string list();

private:
    AlsaBackend(snd_pcm_t* pcm, std::string device, Player& player) noexcept
        : pcm_(pcm), device_(std::move(device)), player_(player) {}
    void run() noexcept;
    // Writes one period; false when the device is lost.
    bool write(const void* data) noexcept;
    void convert(const float* left, const float* right) noexcept;

    snd_pcm_t* pcm_;
    std::string device_;
    Player& player_;
    snd_pcm_format_t format_{SND_PCM_FORMAT_FLOAT_LE};
    unsigned channels_{2};
    std::uint32_t rate_{0};
    std::uint32_t period_{0};
    snd_pcm_uframes_t buffer_{0};

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> failed_{0}; // the error that stopped the thread
    bool failure_reported_{false};
    // The thread's own, sized before it starts.
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<std::uint8_t> device_bytes_;
};

} // namespace polygorwick
