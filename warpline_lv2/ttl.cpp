/*
 * Writes an LV2 bundle's Turtle documents as strings: the manifest, the plug-in, its UI and its
 * presets. Each starts from the same prefix block and is built by appending, so the separators
 * between statements depend on the order of the appends. Control ports are numbered through
 * PortMap and named through symbol(), the numbering by which the running plug-in connects its
 * buffers, so ports and presets agree with it. Parameter text passes through quoted() and float
 * values through decimal(), which keep the output valid Turtle.
 */
#include "warpline_lv2/ttl.h"

#include "warpline_lv2/ports.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

namespace warpline_lv2 {

namespace {

// A prefix used in any of the documents must be declared here, or a Turtle parser rejects the
// document that uses it.
constexpr std::string_view PREFIXES = R"(@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .
@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .
@prefix opts:  <http://lv2plug.in/ns/ext/options#> .
@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix time:  <http://lv2plug.in/ns/ext/time#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .

)";

// Spelled out as a full IRI because the prefix block declares no short form for it.
constexpr std::string_view INSTANCE_ACCESS = "<http://lv2plug.in/ns/ext/instance-access>";

std::string iri(std::string_view uri) {
    return "<" + std::string(uri) + ">";
}

// The units LV2 hosts know, for values shown as they are stored.
std::optional<std::string_view> known_unit(std::string_view unit) {
    // The match is exact, including case: "Hz" finds units:hz, while "hz" would fall through to a
    // unit described in place.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> UNITS{{
        {"ct", "units:cent"},
        {"dB", "units:db"},
        {"s", "units:s"},
        {"ms", "units:ms"},
        {"Hz", "units:hz"},
        {"st", "units:semitone12TET"},
    }};
    for (const auto& [text, uri] : UNITS)
        if (text == unit) return uri;
    return std::nullopt;
}

// Appends one port description without a separator after its closing bracket; the caller adds the
// comma or the final full stop. Here `index` is the LV2 port number, not the parameter's place in
// the table. The semicolon left before the bracket is allowed in Turtle.
void control_port(std::string& out, const warpline_model::ParamSpec& param, std::uint32_t index) {
    out += "    [\n        a lv2:InputPort , lv2:ControlPort ;\n";
    out += "        lv2:index " + std::to_string(index) + " ;\n";
    out += "        lv2:symbol " + quoted(symbol(param)) + " ;\n";
    out += "        lv2:name " + quoted(param.name()) + " ;\n";
    out += "        lv2:default " + decimal(param.default_value()) + " ;\n";
    out += "        lv2:minimum " + decimal(param.min()) + " ;\n";
    out += "        lv2:maximum " + decimal(param.max()) + " ;\n";
    const auto& kind = param.kind();
    if (kind.tag == warpline_model::ParamKind::Tag::toggle)
        out += "        lv2:portProperty lv2:integer , lv2:toggled ;\n";
    else if (kind.tag == warpline_model::ParamKind::Tag::stepped)
        out += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
    // A label's position is the value it stands for, so the third label is written with rdf:value
    // 2.0.
    if (param.is_discrete()) {
        const auto labels = param.labels();
        out += "        lv2:scalePoint";
        for (std::size_t k = 0; k < labels.size(); ++k) {
            out += k ? " , [" : " [";
            out += " rdfs:label " + quoted(labels[k]) + " ; rdf:value " + decimal(float(k)) + " ]";
        }
        out += " ;\n";
    } else if (!param.display() && !param.unit().empty()) {
        // A value shown through a display mapping is not in the unit it is shown in, so only values shown
        // as they are stored get one.
        if (const auto unit = known_unit(param.unit())) {
            out += "        units:unit " + std::string(*unit) + " ;\n";
        } else {
            // Hosts have no name for this unit, so it is described in place. The render string is
            // a printf format: two decimals and the unit "oct" give "%.2f oct".
            out += "        units:unit [ a units:Unit ; rdfs:label " + quoted(param.unit()) +
                   " ; units:symbol " + quoted(param.unit()) + " ; units:render " +
                   quoted("%." + std::to_string(param.decimals()) + "f " + std::string(param.unit())) +
                   " ] ;\n";
        }
    }
    out += "    ]";
}

} // namespace

// Makes a Turtle string literal, quotes included. An unescaped quote would end the literal early,
// a lone backslash would start an escape, and a raw line break is not allowed in this short form.
// Other bytes pass through unchanged, so UTF-8 names survive.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string decimal(float value) {
    std::array<char, 32> buf{};
    // Without a precision argument, to_chars writes the shortest text that reads back as the same
    // float, whatever the locale; a locale's decimal comma would break the Turtle. The buffer has
    // room for any float in that form.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    std::string text(buf.data(), ec == std::errc{} ? end : buf.data());
    // Turtle reads bare digits as an integer, so 1 becomes "1.0". Text such as "0.5" or "1e+06"
    // already reads as a decimal or double and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three bytes, four characters each: 4 bytes reserve (4 + 2) / 3
    // * 4 = 8 characters. Empty input gives an empty string.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        // A group of n bytes yields n + 1 characters and is padded to four with '='. The single
        // byte 0x4D becomes v = 0x4D0000, whose top two six-bit pieces are 19 and 16, giving
        // "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// Turns a version of exactly three dotted numbers into LV2's minor and micro pair. Anything else,
// such as "1.2" or "1.2.3-beta", gives none, and plugin_ttl then leaves both version lines out.
std::optional<Lv2Version> lv2_version(std::string_view version) {
    std::array<std::uint32_t, 3> parts{};
    const char* at = version.data();
    const char* end = version.data() + version.size();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto [next, ec] = std::from_chars(at, end, parts[k]);
        // Rejects an empty part, a sign, and a number too large for 32 bits.
        if (ec != std::errc{} || next == at) return std::nullopt;
        at = next;
        if (k + 1 < parts.size()) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
    }
    // Keeping the middle part below 1000 stops it from running into the major part, so a newer
    // version still gets a higher number. The other limits keep the doubled results well within 32
    // bits.
    if (at != end || parts[0] > 1000 || parts[1] >= 1000 || parts[2] > 1'000'000) return std::nullopt;
    // LV2 takes an odd minor or micro version as a development release, so both are doubled to
    // stay even: 1.2.3 becomes minor 2 * 1002 = 2004 and micro 6.
    return Lv2Version{2 * (1000 * parts[0] + parts[1]), 2 * parts[2]};
}

// Hosts read the manifest first to learn what the bundle holds, so it carries only types, binaries
// and pointers. The seeAlso names are relative, so the other documents must be stored beside it
// under exactly those names.
std::string manifest_ttl(const Bundle& b) {
    std::string out(PREFIXES);
    out += iri(b.uris.plugin) + "\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n    lv2:binary <" + b.binary +
           "> ;\n    rdfs:seeAlso <plugin.ttl> .\n\n";
    out += iri(b.uris.ui) + "\n    a ui:X11UI ;\n    lv2:binary <" + b.binary +
           "> ;\n    rdfs:seeAlso <ui.ttl> .\n";
    for (const auto& p : b.presets) {
        // This IRI must equal the one presets_ttl writes for the same preset; it is all that links
        // the two descriptions.
        out += "\n" + iri(b.uris.preset(p.category, p.name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               iri(b.uris.plugin) + " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
    return out;
}

std::string plugin_ttl(const Bundle& b) {
    const auto version = lv2_version(b.info.version);
    std::string out(PREFIXES);
    out += iri(b.uris.plugin) + "\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n";
    out += "    doap:name " + quoted(b.info.name) + " ;\n";
    out += "    doap:maintainer [ foaf:name " + quoted(b.info.vendor) + " ] ;\n";
    if (version) {
        out += "    lv2:minorVersion " + std::to_string(version->minor) + " ;\n";
        out += "    lv2:microVersion " + std::to_string(version->micro) + " ;\n";
    }
    // Matches instantiate(), which refuses a host without urid:map. Options stay optional because
    // a missing sequence size only makes the plug-in fall back to its default number of event
    // slots.
    out += "    lv2:requiredFeature urid:map ;\n";
    out += "    lv2:optionalFeature lv2:hardRTCapable , opts:options ;\n";
    out += "    opts:supportedOption bufsz:sequenceSize ;\n";
    out += "    lv2:extensionData state:interface ;\n";
    out += "    ui:ui " + iri(b.uris.ui) + " ;\n";
    // The fixed ports take their indices from the constants connect_port switches on, so a changed
    // constant reaches both. The last bracket is left without a separator for the loop below to
    // continue the list.
    out += "    lv2:port [\n"
           "        a lv2:InputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports midi:MidiEvent , time:Position ;\n"
           "        lv2:designation lv2:control ;\n"
           "        lv2:index " +
           std::to_string(port::EVENTS) +
           " ;\n"
           "        lv2:symbol \"events\" ;\n"
           "        lv2:name \"Events\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index " +
           std::to_string(port::OUT_LEFT) +
           " ;\n"
           "        lv2:symbol \"out_left\" ;\n"
           "        lv2:name \"Left\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index " +
           std::to_string(port::OUT_RIGHT) +
           " ;\n"
           "        lv2:symbol \"out_right\" ;\n"
           "        lv2:name \"Right\"\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:ControlPort ;\n"
           "        lv2:index " +
           std::to_string(port::LATENCY) +
           " ;\n"
           "        lv2:symbol \"latency\" ;\n"
           "        lv2:name \"Latency\" ;\n"
           "        lv2:designation lv2:latency ;\n"
           "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
           "        units:unit units:frame ;\n"
           "        lv2:minimum 0 ;\n"
           "        lv2:maximum 65536\n"
           "    ] , [\n"
           "        a lv2:OutputPort , atom:AtomPort ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        lv2:designation lv2:control ;\n"
           "        lv2:index " +
           std::to_string(port::NOTIFY) +
           " ;\n"
           "        lv2:symbol \"notify\" ;\n"
           "        lv2:name \"Notify\"\n"
           "    ]";
    const PortMap map(b.ui.params);
    for (std::uint32_t k = 0; k < map.controls(); ++k) {
        out += " ,\n";
        // Control k sits at port 5 + k, while its specification is found through the map, since
        // hidden parameters make table index and control number differ.
        control_port(out, b.ui.params[map.params()[k]], port::FIRST_CONTROL + k);
    }
    out += " .\n";
    return out;
}

std::string ui_ttl(const Bundle& b) {
    std::string out(PREFIXES);
    out += iri(b.uris.ui) + "\n    a ui:X11UI ;\n    lv2:binary <" + b.binary + "> ;\n";
    // Without the running instance the editor would show no meters or scope; a host that cannot give it
    // shows its own controls instead.
    out += "    lv2:requiredFeature ui:parent , " + std::string(INSTANCE_ACCESS) + " ;\n";
    out += "    lv2:optionalFeature ui:resize , ui:touch , ui:idleInterface ;\n";
    // Both interfaces are also listed as features because they work in two directions: the host
    // offers them to the UI, and the UI provides its own side for the host to call.
    out += "    lv2:extensionData ui:idleInterface , ui:resize .\n";
    return out;
}

std::string presets_ttl(const Bundle& b) {
    std::string out(PREFIXES);
    std::set<std::string> banks;
    for (const auto& p : b.presets) {
        // Describes each category once, at its first appearance; the set serves only to spot
        // repeats.
        if (!banks.insert(p.category).second) continue;
        out += iri(b.uris.bank(p.category)) + "\n    a pset:Bank ;\n    rdfs:label " + quoted(p.category) +
               " .\n\n";
    }
    const PortMap map(b.ui.params);
    for (const auto& p : b.presets) {
        out += iri(b.uris.preset(p.category, p.name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               iri(b.uris.plugin) + " ;\n";
        // Hosts list presets by label: the category first keeps each category together.
        out += "    rdfs:label " + quoted(p.category + ": " + p.name) + " ;\n";
        out += "    pset:bank " + iri(b.uris.bank(p.category)) + " ;\n";
        out += "    lv2:port";
        for (std::uint32_t k = 0; k < map.controls(); ++k) {
            const std::uint32_t index = map.params()[k];
            // Preset values are stored by table index, not by control number: with parameter 1
            // hidden, control 1 reads values[2]. A preset with fewer values than the table takes
            // the parameter's default for the rest.
            const float value =
                index < p.values.size() ? p.values[index] : b.ui.params[index].default_value();
            out += k ? " , [" : " [";
            out += " lv2:symbol " + quoted(symbol(b.ui.params[index])) + " ; pset:value " + decimal(value) +
                   " ]";
        }
        // The state holds what the ports cannot, such as hidden parameters. LV2 hosts hand
        // xsd:base64Binary back as an atom:Chunk, the one type restore() accepts, so another
        // datatype here would make the preset's state fail to load.
        out += " ;\n    state:state [\n        " + iri(b.uris.state) + " \"" + base64(p.state) +
               "\"^^xsd:base64Binary\n    ] .\n\n";
    }
    return out;
}

} // namespace warpline_lv2
