/*
 * Tests that settings survive being written and read back, that damaged text costs only the lines
 * it touches, and that command-line options override saved settings only where given. The settings
 * tests go through the parse helper and the option tests through parse_line, followed by apply
 * where the merged result matters. Expected messages are compared as exact text, so a change of
 * wording or of a limit shows up here.
 */
#include "tools/standalone/options.h"
#include "tools/standalone/settings.h"

#include <gtest/gtest.h>

namespace polygorwick {
namespace {

using Mode = Connections::Mode;

// from_text needs a list to write to, so `own` takes the messages when the caller does not ask for
// them.
Settings parse(std::string_view text, std::vector<std::string>* ignored = nullptr) {
    std::vector<std::string> own;
    return from_text(text, ignored ? *ignored : own);
}

TEST(Settings, TextRoundTripsEveryField) {
    // Every field gets a value other than its default; a field forgotten in to_text or from_text
    // would come back as the default and fail the comparison.
    Settings s;
    s.audio = AudioApi::alsa;
    s.jack_server = "studio";
    s.client_name = "Gorwick Live";
    s.outputs = {Mode::named, {"system:playback_3", "system:playback_4"}};
    s.alsa_device = "hw:CARD=USB,DEV=0";
    s.alsa_rate = 96000;
    s.alsa_period = 128;
    s.midi = {Mode::none, {}};
    std::vector<std::string> ignored;
    EXPECT_EQ(parse(to_text(s), &ignored), s);
    EXPECT_TRUE(ignored.empty());
    // The defaults cover what the values above do not: an empty server name, a rate of 0 and
    // "auto" connections.
    EXPECT_EQ(parse(to_text(Settings{})), Settings{});
}

TEST(Settings, UnreadableLinesKeepTheDefaultAndAreNamed) {
    std::vector<std::string> ignored;
    // Only the period line is good. The rate of 12 is below the minimum, the fourth line has no
    // '=', the fifth has an unknown key and the last an empty name.
    const Settings s = parse("audio = pulse\nalsa.rate = 12\nalsa.period = 64\nwhat is this\ncolour = red\n"
                             "client.name =\n",
                             &ignored);
    EXPECT_EQ(s.audio, AudioApi::automatic);
    EXPECT_EQ(s.alsa_rate, 0u);
    EXPECT_EQ(s.alsa_period, 64u);
    EXPECT_EQ(s.client_name, "PolyGorwick");
    ASSERT_EQ(ignored.size(), 5u);
    EXPECT_EQ(ignored[0], "line 1: \"audio = pulse\"");
    EXPECT_EQ(ignored[3], "line 5: \"colour = red\"");
}

TEST(Settings, ConnectionLinesAccumulateUntilAutoOrNone) {
    struct Case {
        const char* text;
        Connections expected;
    };
    // The empty text and the one ending in "auto" both expect the default. The last case puts a
    // tab, double spaces and '\r' around a name that itself holds spaces, brackets and colons,
    // which must stay untouched.
    const Case cases[] = {
        {"", {}},
        {"midi = 20:0\nmidi = Keystation:0\n", {Mode::named, {"20:0", "Keystation:0"}}},
        {"midi = 20:0\nmidi = none\n", {Mode::none, {}}},
        {"midi = none\nmidi = 20:0\n", {Mode::named, {"20:0"}}},
        {"midi = 20:0\nmidi = auto\n", {}},
        {"  midi\t=  a2j:Keystation [20] (capture): Keystation MIDI 1  \r\n",
         {Mode::named, {"a2j:Keystation [20] (capture): Keystation MIDI 1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text).midi, c.expected) << c.text;
}

// Whatever a user's editor leaves in the file reads as settings that write back to themselves.
TEST(Settings, AnyTextReadsAsSettingsThatRoundTrip) {
    // A fixed seed gives the same texts on every run, so a failure can be repeated. It must not be
    // zero, since shifts and xors would then yield zero for ever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    // Whole keys and values make lines that are nearly right common; random bytes alone would
    // hardly ever spell a key. "65536" is a valid rate but too large for a period.
    static constexpr std::string_view PIECES[] = {
        "audio", "alsa.rate", "alsa.period", "midi", "outputs", "client.name", "jack.server", "alsa.device",
        " = ",   "=",         "\n",          "\r\n", "#",       "auto",        "none",        "96000",
        "0",     "\t",        "é",           "\xff", "x:y",     "65536",       "-1",          " "};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (std::uint64_t n = next() % 40; n > 0; --n) {
            // About one piece in five is a single arbitrary byte, which may be a control character
            // or part of broken UTF-8.
            if (next() % 5 == 0)
                text.push_back(static_cast<char>(next()));
            else
                text.append(PIECES[next() % std::size(PIECES)]);
        }
        // The random text itself may well have unreadable lines, so its messages are not checked.
        // What counts is that the settings it gave are written in a form that reads back equal and
        // without complaint.
        const Settings once = parse(text);
        std::vector<std::string> ignored;
        EXPECT_EQ(parse(to_text(once), &ignored), once) << text;
        EXPECT_TRUE(ignored.empty()) << text;
    }
}

// An empty result means the arguments were accepted; otherwise it holds the message for the user.
std::optional<std::string> parse_line(std::initializer_list<std::string_view> args, Options& o) {
    const std::vector<std::string_view> v(args);
    return parse_args(v, o);
}

TEST(Options, CommandLineOverridesOnlyWhatItNames) {
    Options o;
    ASSERT_EQ(parse_line({"--audio", "jack", "--connect", "a:1", "--connect", "b:2", "--period", "512",
                          "--no-midi-connect", "--headless", "--server", ""},
                         o),
              std::nullopt);
    // These differ from the defaults, so a field that apply resets can be told from one that it
    // keeps.
    Settings saved;
    saved.alsa_device = "hw:1";
    saved.client_name = "Mine";
    saved.jack_server = "studio";
    const Settings s = apply(o, saved);
    EXPECT_EQ(s.audio, AudioApi::jack);
    EXPECT_EQ(s.outputs, (Connections{Mode::named, {"a:1", "b:2"}}));
    EXPECT_EQ(s.alsa_period, 512u);
    EXPECT_EQ(s.midi.mode, Mode::none);
    EXPECT_EQ(s.alsa_device, "hw:1");
    EXPECT_EQ(s.client_name, "Mine");
    EXPECT_EQ(s.jack_server, "") << "an empty --server goes back to the default server";
    EXPECT_TRUE(o.headless);

    // With no arguments at all, apply must return the saved settings unchanged.
    Options none;
    ASSERT_EQ(parse_line({}, none), std::nullopt);
    EXPECT_EQ(apply(none, saved), saved);
}

TEST(Options, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::initializer_list<std::string_view> args;
        const char* message;
    };
    // A missing value and one out of range give the same message for --period. --server is refused
    // only when nothing follows it, as an empty name is accepted in the test above, while --name
    // refuses an empty one.
    const Case cases[] = {
        {{"--rate", "44"}, "--rate must be a whole number of hertz from 22050 to 192000"},
        {{"--rate", "48000x"}, "--rate must be a whole number of hertz from 22050 to 192000"},
        {{"--period"}, "--period must be a whole number of frames from 16 to 8192"},
        {{"--period", "9000"}, "--period must be a whole number of frames from 16 to 8192"},
        {{"--audio", "pulse"}, "--audio must be auto, jack or alsa"},
        {{"--connect"}, "--connect needs a port, \"auto\" or \"none\""},
        {{"--midi-connect", ""}, "--midi-connect needs a port, \"auto\" or \"none\""},
        {{"--load-state"}, "--load-state needs a value (see --help)"},
        {{"--name", ""}, "--name needs a value (see --help)"},
        {{"--server"}, "--server needs a name (see --help)"},
        {{"--fullscreen"}, "unknown option \"--fullscreen\" (see --help)"},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so nothing an earlier command line set can affect the
        // next.
        Options o;
        EXPECT_EQ(parse_line(c.args, o), std::string(c.message)) << *c.args.begin();
    }
}

} // namespace
} // namespace polygorwick
