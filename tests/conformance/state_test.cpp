// Saved state as hosts handle it: blobs from other plug-ins, truncated files, slow streams, and projects
// saved in one session and opened in the next.

#include "tests/conformance/harness.h"

#include <algorithm>
#include <clap/ext/state.h>
#include <cstring>

namespace conformance {
namespace {

// The tests below build and cut blobs by hand, so they rely on the layout of a state: "WRPL", a
// version at byte 4, an entry count at byte 8, entries of 8 bytes from byte 16 on, then a 32-bit
// count of text pairs and the pairs themselves. With 300 entries the pair count sits at 16 + 8 *
// 300 = 2416. Numbers are little-endian, and a change of layout has to be followed here.
class State : public PluginTest {
protected:
    // Every parameter moved to a random value through the host's automation.
    static void randomise(Instance& instance, std::uint64_t seed) {
        // The tests call this before any activation, so a flush carries the events instead of a
        // process call. Moving the values off their defaults matters: a failed load that reset the
        // instance would otherwise look like one that changed nothing.
        const auto infos = param_infos(instance);
        Traffic traffic(seed, infos);
        EventList in;
        for (const auto& info : infos) in.param(0, info.id, traffic.uniform(info.min_value, info.max_value));
        instance.flush(&in, nullptr, false);
    }
};

// Takes the low eight bits of one draw per byte, so a fixed seed gives the same blobs on each run
// and a failing blob number can be reproduced.
std::vector<std::uint8_t> random_bytes(Traffic& traffic, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(traffic.rng()());
    return bytes;
}

// Overwrites four bytes in place, lowest first, so 65536 becomes 0, 0, 1, 0. It neither grows the
// vector nor checks the range: the caller makes sure that at + 4 bytes exist.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

TEST_F(State, EmptyAndForeignStreamsFailAndChangeNothing) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    randomise(*instance, 31);
    const auto before = save_state(*instance);
    ASSERT_TRUE(before.has_value());
    Traffic traffic(37);

    std::vector<std::vector<std::uint8_t>> blobs;
    // An empty blob, so the very first read finds the end of the stream.
    blobs.emplace_back();
    blobs.push_back(random_bytes(traffic, 4 << 20));
    // With our magic in front, every later field is where a decoder could go wrong.
    for (const std::uint32_t version : {0u, 4u, 0xFFFFFFFFu}) {
        // These versions lie just outside the 1 to 3 of the next loop, and at the far end of the
        // field.
        auto b = random_bytes(traffic, 1 << 20);
        std::memcpy(b.data(), "WRPL", 4);
        put_u32(b, 4, version);
        blobs.push_back(std::move(b));
    }
    for (const std::uint32_t version : {1u, 2u, 3u}) {
        auto b = random_bytes(traffic, 2 << 20);
        std::memcpy(b.data(), "WRPL", 4);
        put_u32(b, 4, version);
        // A size worked out in 32 bits would wrap: 16 + 8 * 0xFFFFFFFF comes to 8, which fits the
        // stream, so a careless bounds check would let this count through.
        put_u32(b, 8, 0xFFFFFFFFu); // more entries than any stream holds
        blobs.push_back(std::move(b));
    }
    {
        // A whole parameter block, then a text pair count the rest cannot hold.
        auto b = *before;
        const std::size_t entries = std::size_t{b[8]} | std::size_t{b[9]} << 8;
        const std::size_t pairs_at = 16 + 8 * entries;
        // Drops the saved pairs but keeps room for their count, which the next line overwrites.
        b.resize(pairs_at + 4);
        put_u32(b, pairs_at, 0xFFFFFFFFu);
        blobs.push_back(b);
        // The same impossible count, now with 3 MiB of noise behind it, so a decoder finds plenty
        // to read as pairs before the bytes run out. The blob above was pushed as a copy because
        // its bytes are needed again here.
        auto big = random_bytes(traffic, 3 << 20);
        big.insert(big.begin(), b.begin(), b.end());
        blobs.push_back(std::move(big));
    }
    // Cuts at 1, 2, 3, 5, 7, 10, 14, 19 and so on: dense across the header, then in steps of about
    // a third, so a long state needs few blobs. The full length is left out because it would load.
    for (std::size_t cut = 1; cut < before->size(); cut += 1 + cut / 3)
        blobs.emplace_back(before->begin(), before->begin() + cut);

    for (std::size_t k = 0; k < blobs.size(); ++k) {
        // The chunk size varies with the blob, from 1 to 65536 bytes: blob 0 moves one byte at a
        // time, blob 1 moves 7920. Field boundaries thus fall at different places within a read.
        EXPECT_FALSE(load_state(*instance, blobs[k], 1 + k * 7919 % 65536))
            << "blob " << k << " of " << blobs[k].size() << " bytes";
        // Compared after each blob, so that a load which applied some values before failing is
        // pinned to the blob that did it.
        EXPECT_EQ(save_state(*instance), before) << "blob " << k;
    }
    EXPECT_EQ(host.rescans, 0) << "a failed load asks for no rescan";
}

// A stream that hands out a state's header and then empty UI text pairs for as long as it is read.
struct EndlessState {
    // The stream's context points back at this object, so it must stay where it was built: in a
    // copy, the callback would still read and count in the original. Past the head it hands out
    // zeros, fills each request completely and never signals an end, so the reader has to stop by
    // itself.
    std::vector<std::uint8_t> head;
    std::uint64_t given{0};
    clap_istream stream{this, [](const clap_istream* s, void* to, std::uint64_t size) -> std::int64_t {
                            auto& self = *static_cast<EndlessState*>(s->ctx);
                            auto* out = static_cast<std::uint8_t*>(to);
                            for (std::uint64_t k = 0; k < size; ++k, ++self.given)
                                out[k] = self.given < self.head.size() ? self.head[self.given] : 0;
                            return static_cast<std::int64_t>(size);
                        }};
};

TEST_F(State, HostileSizesAreRefusedAtOnceWithOneLine) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    const auto before = save_state(*instance);
    ASSERT_TRUE(before.has_value());
    // Only the low two bytes of the entry count are read, which is enough for counts below 65536.
    const std::size_t entries = std::size_t{(*before)[8]} | std::size_t{(*before)[9]} << 8;
    const std::size_t pairs_at = 16 + 8 * entries;
    const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);

    auto lines_of = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    {
        EndlessState endless;
        endless.head.assign(before->begin(), before->begin() + pairs_at);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(state->load(instance->plugin(), &endless.stream));
        const std::string said = testing::internal::GetCapturedStderr();
        // The 64 KiB on top leave room for the read that crosses the limit, as a reader notices
        // the excess after taking a chunk: at most 16,842,752 bytes in all.
        EXPECT_LE(endless.given, (16u << 20) + 65536u) << "reading stops past the limit";
        EXPECT_EQ(lines_of(said), 1) << said;
        EXPECT_NE(said.find("larger than 16 MiB"), std::string::npos) << said;
    }
    {
        // Below the size limit, but millions of empty pairs.
        auto b = std::vector<std::uint8_t>(before->begin(), before->begin() + pairs_at + 4);
        // An empty pair is two zero 16-bit lengths, four bytes, so 3,145,728 pairs take 12 MiB.
        // That passes the 16 MiB limit, and the refusal has to come from the pair count.
        const std::uint32_t pairs = 3u << 20;
        put_u32(b, pairs_at, pairs);
        b.resize(b.size() + 4 * std::size_t{pairs});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_state(*instance, b));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_of(said), 1) << said;
        EXPECT_NE(said.find("UI text pairs"), std::string::npos) << said;
    }
    {
        testing::internal::CaptureStderr();
        // Eleven bytes: the magic, version 3 and three of the four bytes of the entry count, so
        // the header breaks off inside a field.
        EXPECT_FALSE(load_state(*instance, {'W', 'R', 'P', 'L', 3, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()), 1) << "a refused state says so once";
    }
    // Checked before the load below, which succeeds and may replace the texts.
    EXPECT_EQ(save_state(*instance), before);
    // The most a state may hold still loads.
    auto most = std::vector<std::uint8_t>(before->begin(), before->begin() + pairs_at + 4);
    // 65536 is the largest accepted count, so the limit is inclusive. The pairs take 256 KiB and
    // all share the empty key, so repeated keys have to be accepted too.
    put_u32(most, pairs_at, 65536);
    most.resize(most.size() + 4 * 65536);
    EXPECT_TRUE(load_state(*instance, most));
}

TEST_F(State, StreamsThatFailOrStallAreReportedAsFailures) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    randomise(*instance, 41);
    const auto before = save_state(*instance);
    ASSERT_TRUE(before.has_value());
    const auto* state = instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    const clap_plugin* p = instance->plugin();

    // The saves come first and the loads after them, and the final comparison shows that none of
    // these failures left a trace in the instance.
    OutStream broken;
    broken.fail = true;
    EXPECT_FALSE(state->save(p, broken.clap()));
    clap_ostream stalled{};
    stalled.write = [](const clap_ostream*, const void*, std::uint64_t) -> std::int64_t { return 0; };
    EXPECT_FALSE(state->save(p, &stalled)) << "a stream that takes nothing must not be retried for ever";
    // Claims more bytes than it was offered. A writer that simply added the result to its position
    // would run past the end of its buffer.
    clap_ostream boastful{};
    boastful.write = [](const clap_ostream*, const void*, std::uint64_t size) -> std::int64_t {
        return static_cast<std::int64_t>(size) + 100;
    };
    EXPECT_FALSE(state->save(p, &boastful));
    // Value-initialised, so the write callback is null, which has to be noticed before the call.
    clap_ostream hollow_out{};
    EXPECT_FALSE(state->save(p, &hollow_out));
    EXPECT_FALSE(state->save(p, nullptr));

    InStream failing(*before, 13);
    failing.fail = true;
    EXPECT_FALSE(state->load(p, failing.clap()));
    // Claims one byte more than was asked for and leaves the buffer untouched, so neither the
    // count nor the contents may be used.
    clap_istream bragging{};
    bragging.read = [](const clap_istream*, void*, std::uint64_t size) -> std::int64_t {
        return static_cast<std::int64_t>(size) + 1;
    };
    EXPECT_FALSE(state->load(p, &bragging));
    clap_istream hollow_in{};
    EXPECT_FALSE(state->load(p, &hollow_in));
    EXPECT_FALSE(state->load(p, nullptr));
    EXPECT_EQ(save_state(*instance), before);
}

// The state's text pairs are the editor's own: whatever a file holds there has to load without harm.
TEST_F(State, HostileEditorTextsLoadWithoutHarm) {
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    randomise(*instance, 67);
    const auto saved = save_state(*instance);
    ASSERT_TRUE(saved.has_value());
    // The parameter block of the saved state, up to the text pair count.
    const std::size_t entries = std::size_t{(*saved)[8]} | std::size_t{(*saved)[9]} << 8;
    // Ends before the pair count, since each round appends a count of its own.
    const std::vector<std::uint8_t> head(saved->begin(), saved->begin() + 16 + 8 * entries);

    // The longest text a 16-bit length can describe. One more byte would be written as length 0,
    // and its contents would then be read as further pairs.
    const std::string long_text(65535, 'x');
    const std::vector<std::string> values = {"",
                                             "0",
                                             "+1",
                                             "-1",
                                             "9",
                                             "65536",
                                             "+",
                                             "x",
                                             "1.5",
                                             "1e3",
                                             "00000000001",
                                             "\xff\xfe",
                                             "user:",
                                             "user:../../../etc",
                                             "user:/tmp",
                                             "factory:",
                                             "factory:Pad",
                                             "factory:\xC3",
                                             std::string("a\0b", 3),
                                             long_text};
    const std::vector<std::string> keys = {
        "page.osc",      "page.fx",        "page.mod",     "page.",           "page",
        "preset.name",   "preset.comment", "preset.place", "preset.modified", "",
        "preset.name\n", "\xE2\x80",       long_text};
    // All rounds load into the same instance, so each one also meets the texts that earlier rounds
    // left behind.
    Traffic traffic(71);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::uint8_t> blob = head;
        // Round 0 stays below the size at which a state is refused.
        const std::uint32_t pairs = round == 0 ? 1500 : 1 + traffic.below(24);
        for (int k = 0; k < 4; ++k) blob.push_back(static_cast<std::uint8_t>(pairs >> (8 * k)));
        // Writes the length, low byte first, then the bytes without a terminator, so the value
        // with a zero in its middle goes out whole as three bytes.
        auto text = [&](const std::string& t) {
            blob.push_back(static_cast<std::uint8_t>(t.size()));
            blob.push_back(static_cast<std::uint8_t>(t.size() >> 8));
            blob.insert(blob.end(), t.begin(), t.end());
        };
        for (std::uint32_t k = 0; k < pairs; ++k) {
            text(keys[traffic.below(static_cast<std::uint32_t>(keys.size()))]);
            text(values[traffic.below(static_cast<std::uint32_t>(values.size()))]);
        }
        ASSERT_TRUE(load_state(*instance, blob)) << "round " << round;
        const auto again = save_state(*instance);
        ASSERT_TRUE(again.has_value()) << "round " << round;
        ASSERT_TRUE(load_state(*instance, *again)) << "what it saved it reads";
    }
    // After the last round the instance still has to activate and render a block, here without
    // event lists.
    Running run(*instance, 48000.0);
    ASSERT_TRUE(run.ok());
    AudioPort out(2, 256);
    EXPECT_TRUE(ran(instance->process({256, nullptr, nullptr, &out})));
}

// Randomised parameters, saved, loaded into a fresh instance and saved again give the same bytes, also
// through streams that move a prime number of bytes at a time.
TEST_F(State, SaveLoadSaveAcrossInstancesIsByteIdentical) {
    // SIZE_MAX lets the whole state pass in one call; a chunk of 1 splits each field at every
    // byte.
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{13}, std::size_t{251}, std::size_t{4093}}) {
        SCOPED_TRACE(chunk);
        auto first = make();
        ASSERT_NE(first, nullptr);
        // The remainder keeps the seeds small and still distinct: 44 for chunk 1, 136 for chunk
        // 4093, so each pace is tried with different values.
        randomise(*first, 43 + chunk % 1000);
        const auto saved = save_state(*first, chunk);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(save_state(*first), saved) << "the stream's pace changed the bytes";

        // A host of its own, so the rescan count below belongs to the second instance alone. It is
        // declared first because it has to outlive that instance.
        Host other_host;
        auto second = make(other_host);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(load_state(*second, *saved, chunk));
        EXPECT_EQ(other_host.rescans, 1);
        // The values are compared as well as the bytes: an instance that merely kept the blob and
        // handed it back would pass the byte comparison.
        EXPECT_EQ(values_of(*second), values_of(*first));
        EXPECT_EQ(save_state(*second, chunk), saved);
    }
}

TEST_F(State, LoadsWhileActiveReachTheEngineAndSurviveReactivation) {
    auto source = make();
    ASSERT_NE(source, nullptr);
    randomise(*source, 47);
    const auto saved = save_state(*source);
    ASSERT_TRUE(saved.has_value());

    // A second instance at its defaults, so the randomised values can reach it through the blob
    // alone.
    auto instance = make();
    ASSERT_NE(instance, nullptr);
    AudioPort out(2, 512);
    EventList in;
    in.note_on(0, 60, 1.0);
    OutputEvents events;
    {
        Running run(*instance, 48000.0);
        ASSERT_TRUE(run.ok());
        ASSERT_TRUE(ran(instance->process({512, &in, &events, &out})));
        // Loaded between two blocks while active, so the next process call is the first that can
        // take the values in.
        ASSERT_TRUE(load_state(*instance, *saved));
        // Cleared so that the count below covers just the block after the load.
        events.clear();
        ASSERT_TRUE(ran(instance->process({512, &in, &events, &out})));
        EXPECT_TRUE(clean(out, 2, 512));
        EXPECT_EQ(events.of_type(CLAP_EVENT_PARAM_VALUE).size(), 0u) << "a load is not automation";
    }
    // Audio has run since the load, so values the engine still held from before would show up here
    // if they were written back over the loaded ones.
    EXPECT_EQ(save_state(*instance), saved);
    // The first run ended with its scope. Activating again at another rate must neither bring back
    // older values nor alter what is saved.
    Running again(*instance, 96000.0);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(ran(instance->process({512, &in, nullptr, &out})));
    EXPECT_TRUE(clean(out, 2, 512));
    EXPECT_EQ(save_state(*instance), saved);
}

} // namespace
} // namespace conformance
