/*
 * Runs the plug-in's audio processing block by block under commands posted by the main thread. For
 * each block the audio thread reads the latest command, starts or stops processing to match,
 * merges the two MIDI sources into one list in frame order, and calls the plug-in in pieces no
 * longer than it was activated for. Only then does it acknowledge the command, which is what stop
 * waits for. The usual order is activate, render repeatedly, stop, deactivate.
 */
#include "tools/standalone/player.h"

#include <algorithm>
#include <clap/ext/params.h>
#include <thread>

namespace polygorwick {

// Both event lists are built once here; process only clears and refills them, so the audio thread
// constructs none.
Player::Player(PluginHost& host) : host_(host), in_(64 * 1024), out_(256 * 1024) {}

Player::~Player() {
    deactivate();
}

// While already active this returns Ok without looking at the arguments, so a new rate or block
// length needs deactivate first. max_frames_ is written before post, whose release store makes it
// visible to the audio thread that reads the command.
Status Player::activate(double rate, std::uint32_t max_frames) {
    const clap_plugin* plugin = host_.plugin();
    if (active_) return Ok{};
    if (!plugin->activate(plugin, rate, 1, max_frames))
        return Error{"the plug-in did not start at " + std::to_string(static_cast<long>(rate)) +
                     " Hz (details above)"};
    active_ = true;
    max_frames_ = max_frames;
    post(true);
    return Ok{};
}

// Raises the generation and sets bit 0: from 0, post(true) gives 3 (generation 1, process), then
// post(false) gives 4 (generation 2, stop). The relaxed load is enough because the main thread is
// the only writer.
void Player::post(bool process) noexcept {
    const Command next = ((command_.load(std::memory_order_relaxed) >> 1) + 1) << 1 | Command(process);
    command_.store(next, std::memory_order_release);
}

bool Player::stop(std::chrono::milliseconds timeout) {
    post(false);
    const Command wanted = command_.load(std::memory_order_relaxed);
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The whole word has to match, so an acknowledgement of an earlier stop does not count. After
    // a timeout the audio thread may still be inside the plug-in.
    while (acked_.load(std::memory_order_acquire) != wanted) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Player::deactivate() {
    if (!active_) return;
    const clap_plugin* plugin = host_.plugin();
    // processing_ is a plain bool of the audio thread; reading it here is sound only after an
    // acknowledged stop or once the callbacks have ended.
    if (processing_) {
        // The audio callbacks ended while the plug-in was processing; a thread of our own now plays the
        // audio thread's part, since none runs any more.
        std::thread([plugin] {
            PluginHost::AudioThread audio;
            plugin->stop_processing(plugin);
        }).join();
        processing_ = false;
    }
    plugin->deactivate(plugin);
    active_ = false;
}

void Player::follow(Command command) noexcept {
    const clap_plugin* plugin = host_.plugin();
    const bool wanted = command & 1;
    // A failed start is not tried again at every block: start_failed_ holds it back, and the error
    // is counted once, until a block sees a stop command.
    if (wanted && !processing_ && !start_failed_) {
        processing_ = plugin->start_processing(plugin);
        start_failed_ = !processing_;
        if (start_failed_) errors_.fetch_add(1, std::memory_order_relaxed);
    } else if (!wanted && processing_) {
        plugin->stop_processing(plugin);
        processing_ = false;
    }
    if (!wanted) start_failed_ = false;
}

void Player::render(const Block& block) noexcept {
    PluginHost::AudioThread audio;
    const Command command = command_.load(std::memory_order_acquire);
    follow(command);
    if (processing_) {
        gather(block);
        process(block);
    } else {
        // Nothing plays what arrives meanwhile; an engine that starts later starts silent.
        sequencer_.discard();
        std::fill_n(block.left, block.frames, 0.0f);
        std::fill_n(block.right, block.frames, 0.0f);
    }
    // Stored last, so that when stop sees it this block has finished with the plug-in and
    // processing_ is up to date.
    acked_.store(command, std::memory_order_release);
}

// Both sources are in frame order already: the block's own by the backend's promise, the sequencer's
// because its stamps only grow.
void Player::gather(const Block& block) noexcept {
    merged_count_ = 0;
    std::size_t l = 0;
    midi::Stamped s;
    bool have = sequencer_.pop(s);
    while (l < block.live.size() || have) {
        midi::Timed next;
        const std::uint32_t seq_frame =
            have ? midi::frame_of(s.usec, block.cycle_usec, block.period_usec, block.frames) : 0;
        // On equal frames the block's own message goes first. With live at 200 and the sequencer
        // at 128, the sequencer's message is taken first.
        if (l < block.live.size() && (!have || block.live[l].frame <= seq_frame)) {
            next = block.live[l++];
        } else {
            next = {seq_frame, s.message};
            have = sequencer_.pop(s);
        }
        // When the list is full the loop still drains both sources, counting each message it
        // loses, so nothing old spills into the next block.
        if (merged_count_ == merged_.size()) {
            note_dropped();
            continue;
        }
        // process takes only events before the block's end, so a later frame is pulled back to the
        // last one instead of being lost.
        next.frame = std::min(next.frame, block.frames - 1);
        merged_[merged_count_++] = next;
    }
}

void Player::process(const Block& block) noexcept {
    const clap_plugin* plugin = host_.plugin();
    // With 256 frames and an activation for 64 this makes four calls; an event at frame 200 falls
    // in the one starting at 192 and is passed with offset 8.
    const std::uint32_t chunk = max_frames_ > 0 ? max_frames_ : block.frames;
    std::size_t e = 0;
    // A block longer than the plug-in was activated for is played in several calls.
    for (std::uint32_t start = 0; start < block.frames; start += chunk) {
        const std::uint32_t frames = std::min(chunk, block.frames - start);
        in_.clear();
        out_.clear();
        for (; e < merged_count_ && merged_[e].frame < start + frames; ++e) {
            const auto& m = merged_[e].message;
            in_.midi(merged_[e].frame - start, m.bytes[0], m.bytes[1], m.bytes[2]);
        }
        float* channels[2] = {block.left + start, block.right + start};
        clap_audio_buffer output{};
        output.data32 = channels;
        output.channel_count = 2;
        clap_process p{};
        p.steady_time = steady_;
        p.frames_count = frames;
        p.audio_outputs = &output;
        p.audio_outputs_count = 1;
        p.in_events = in_.clap();
        p.out_events = out_.clap();
        // CLAP leaves the output unusable after an error, so this piece becomes silence; steady_
        // advances all the same to keep time continuous.
        if (plugin->process(plugin, &p) == CLAP_PROCESS_ERROR) {
            std::fill_n(channels[0], frames, 0.0f);
            std::fill_n(channels[1], frames, 0.0f);
            errors_.fetch_add(1, std::memory_order_relaxed);
        }
        steady_ += frames;
        // A parameter the plug-in reports changed makes the state worth saving again.
        for (std::uint32_t i = 0; i < out_.size(); ++i) {
            const clap_event_header* h = out_.get(i);
            if (h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE) {
                host_.mark_dirty();
                break;
            }
        }
    }
}

} // namespace polygorwick
