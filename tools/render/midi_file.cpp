/*
 * Parses a MIDI byte buffer in two passes. The first walks the chunks through a bounds-tracking
 * cursor and collects channel messages and tempo changes stamped with absolute ticks, returning an
 * error as soon as a check fails. The second sorts that list across tracks and converts ticks to
 * seconds. Conversion has to wait for the sort because a tempo change in one track also governs
 * the others.
 */
#include "tools/render/midi_file.h"

#include <algorithm>
#include <cstdio>

namespace gorwick_render {

namespace {

// Ticks count from the start of the track, not from the previous event. When `tempo` is set only
// `micros_per_quarter` carries data; otherwise only the three message bytes do.
struct Timed {
    std::uint64_t tick;
    std::uint32_t order;
    bool tempo;
    std::uint32_t micros_per_quarter;
    std::uint8_t status, data1, data2;
};

// Only `tag` and `varlen` check bounds themselves. Before `u8`, `peek`, `be` or `skip` the caller
// must know the bytes exist, because `has` and `left` subtract `pos_` from the size and would wrap
// if it ever passed the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }
    std::size_t left() const { return bytes_.size() - pos_; }
    std::size_t pos() const { return pos_; }
    std::uint8_t u8() { return bytes_[pos_++]; }
    std::uint8_t peek() const { return bytes_[pos_]; }
    std::uint32_t be(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_++];
        return v;
    }
    void skip(std::size_t n) { pos_ += n; }
    // Compares without advancing, so the caller skips the four bytes itself.
    bool tag(const char* t) {
        if (!has(4)) return false;
        for (int i = 0; i < 4; ++i)
            if (bytes_[pos_ + i] != static_cast<std::uint8_t>(t[i])) return false;
        return true;
    }
    // Variable-length quantity of at most four bytes; false when it runs past `end` or is longer.
    bool varlen(std::size_t end, std::uint32_t& out) {
        // Seven bits per byte, high bit meaning more follow: 0x83 0x60 gives 3 * 128 + 96 = 480.
        // On failure the bytes read stay consumed, which moves the offset shown in error messages.
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end) return false;
            const std::uint8_t b = bytes_[pos_++];
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_{0};
};

MidiError fail(const std::string& what) {
    return MidiError{"malformed MIDI file: " + what};
}

std::string at(std::size_t track, std::size_t offset) {
    char text[80];
    std::snprintf(text, sizeof text, " (track %zu, byte %zu)", track + 1, offset);
    return text;
}

} // namespace

MidiParse parse_midi(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    if (!r.tag("MThd")) return fail("no MThd header");
    r.skip(4);
    if (!r.has(4)) return fail("header is cut short");
    const std::uint32_t header_length = r.be(4);
    if (header_length < 6 || r.left() < header_length) return fail("header is cut short");
    // A header longer than six bytes is accepted, and the surplus is skipped once the three known
    // fields are read.
    const std::size_t header_end = r.pos() + header_length;
    MidiSong song;
    song.format = static_cast<std::uint16_t>(r.be(2));
    song.tracks = static_cast<std::uint16_t>(r.be(2));
    const std::uint16_t division = static_cast<std::uint16_t>(r.be(2));
    r.skip(header_end - r.pos());

    if (song.format > 1)
        return MidiError{"unsupported MIDI file format " + std::to_string(song.format) +
                         " (only formats 0 and 1 can be played)"};
    if (song.tracks == 0) return fail("no tracks");
    if (song.format == 0 && song.tracks != 1) return fail("format 0 must have exactly one track");

    // Ticks per quarter note, or for SMPTE time a fixed number of ticks per second.
    double ticks_per_second_smpte = 0.0;
    double ticks_per_quarter = 0.0;
    // The high byte is a negated frame rate: 0xE728 gives -25, so 25 frames of 40 ticks, or 1000
    // ticks per second. Rate 29 stands for 29.97.
    if (division & 0x8000) {
        const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        const int per_frame = division & 0xFF;
        if (fps <= 0 || per_frame == 0) return fail("bad SMPTE time division");
        ticks_per_second_smpte = (fps == 29 ? 29.97 : fps) * per_frame;
    } else {
        if (division == 0) return fail("time division is zero");
        ticks_per_quarter = division;
    }

    std::vector<Timed> events;
    std::uint64_t last_tick = 0;
    std::uint32_t order = 0;
    // `track` advances only for MTrk chunks, so skipped chunks don't use up the declared count.
    // Each pass consumes at least eight bytes, so the loop ends even if tracks are missing.
    for (std::size_t track = 0; track < song.tracks;) {
        if (!r.has(8)) return fail("file ends before track " + std::to_string(track + 1));
        const bool is_track = r.tag("MTrk");
        r.skip(4);
        const std::uint32_t length = r.be(4);
        // This puts `end` inside the buffer, so the event code below need only compare against
        // `end`.
        if (r.left() < length)
            return fail("track " + std::to_string(track + 1) + " runs past the end of the file");
        const std::size_t end = r.pos() + length;
        if (!is_track) { // chunks of unknown types are skipped
            r.skip(length);
            continue;
        }

        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        bool ended = false;
        while (r.pos() < end && !ended) {
            std::uint32_t delta = 0;
            if (!r.varlen(end, delta)) return fail("bad delta time" + at(track, r.pos()));
            tick += delta;
            if (r.pos() >= end) return fail("event missing after delta time" + at(track, r.pos()));
            std::uint8_t status = r.peek();
            if (status & 0x80) {
                r.skip(1);
            } else {
                // Zero can mean "none yet" because a real status has its high bit set. The data
                // byte was only peeked at, so it is still there to be read as the first data byte.
                if (running == 0) return fail("data byte without a status" + at(track, r.pos()));
                status = running;
            }

            if (status == 0xFF) {
                if (r.pos() >= end) return fail("meta event cut short" + at(track, r.pos()));
                const std::uint8_t type = r.u8();
                std::uint32_t len = 0;
                if (!r.varlen(end, len) || end - r.pos() < len)
                    return fail("meta event cut short" + at(track, r.pos()));
                if (type == 0x51) {
                    if (len != 3) return fail("tempo event must have 3 bytes" + at(track, r.pos()));
                    const std::uint32_t micros = r.be(3);
                    if (micros == 0) return fail("tempo of zero" + at(track, r.pos()));
                    events.push_back({tick, order++, true, micros, 0, 0, 0});
                } else {
                    r.skip(len);
                    if (type == 0x2F) ended = true;
                }
            } else if (status == 0xF0 || status == 0xF7) {
                std::uint32_t len = 0;
                if (!r.varlen(end, len) || end - r.pos() < len)
                    return fail("sysex cut short" + at(track, r.pos()));
                r.skip(len);
                // After sysex the next channel message must spell out its status.
                running = 0;
            } else if (status >= 0xF0) {
                return fail("unexpected system message in a track" + at(track, r.pos()));
            } else {
                running = status;
                const std::uint8_t kind = status & 0xF0;
                const unsigned size = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (end - r.pos() < size) return fail("channel message cut short" + at(track, r.pos()));
                const std::uint8_t d1 = r.u8();
                const std::uint8_t d2 = size == 2 ? r.u8() : 0;
                if ((d1 | d2) & 0x80) return fail("data byte above 127" + at(track, r.pos()));
                // Program changes are dropped, yet they still set the running status and count
                // towards the song length.
                if (kind != 0xC0) events.push_back({tick, order++, false, 0, status, d1, d2});
            }
            last_tick = std::max(last_tick, tick);
        }
        r.skip(end - r.pos());
        ++track;
    }

    // Events were appended track by track, so a stable sort keeps file order among equal ticks.
    std::stable_sort(events.begin(), events.end(),
                     [](const Timed& a, const Timed& b) { return a.tick < b.tick; });

    // Walk the merged list, converting ticks to seconds under the tempo in force.
    double seconds_per_tick = ticks_per_second_smpte > 0.0 ? 1.0 / ticks_per_second_smpte
                                                           : 0.5 / ticks_per_quarter; // 120 BPM default
    double base_seconds = 0.0;
    std::uint64_t base_tick = 0;
    song.messages.reserve(events.size());
    for (const Timed& e : events) {
        // Time is measured from the latest tempo change. At 480 ticks per quarter with 1 000 000
        // us set at tick 480, the base becomes 0.5 s and tick 960 lands at 0.5 + 480 / 480 = 1.5
        // s. Sorting keeps the tick difference from going negative.
        const double now = base_seconds + static_cast<double>(e.tick - base_tick) * seconds_per_tick;
        if (e.tempo) {
            base_seconds = now;
            base_tick = e.tick;
            // SMPTE ticks have a fixed length, so a tempo event is then recorded but leaves timing
            // alone.
            if (ticks_per_second_smpte == 0.0)
                seconds_per_tick = e.micros_per_quarter * 1e-6 / ticks_per_quarter;
            song.tempos.push_back({now, 60e6 / e.micros_per_quarter});
        } else {
            song.messages.push_back({now, e.status, e.data1, e.data2});
        }
    }
    // `last_tick` can lie beyond the last stored event, since end-of-track and other skipped
    // events move it too.
    song.length_seconds = base_seconds + static_cast<double>(last_tick - base_tick) * seconds_per_tick;
    return song;
}

} // namespace gorwick_render
