/*
 * Carries presets between the session record in state.presets(), the parameter model and the
 * preset store. Whatever becomes the current sound, be it a list entry, an import, the init sound
 * or a random one, passes through load_named as one undo step; the caller then sets its place,
 * which load_named leaves alone. Saving runs the other way: capture_preset, text, store, and only
 * then the session's name and place. Functions that can fail hand back an error, and outer ones
 * such as step_preset and import_and_flash put it in the status text.
 */
#include "warpline/preset_session.h"

#include "warpline/browser.h"
#include "warpline/dialog.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace warpline {

using warpline_model::EditOrigin;
using warpline_model::Error;
using warpline_model::Ok;
using warpline_model::Preset;
using warpline_model::Result;
using warpline_model::Status;
using Rng = random::Xorshift64Star;

std::string quoted(std::string_view name) {
    return "\u201c" + std::string(name) + "\u201d";
}

// Factory presets come first, then the store's in the order of its tree. step() walks this same
// order. A null store just leaves the factory part.
std::vector<PresetEntry> all_presets(PresetStore* store, std::span<const FactoryPreset> factory) {
    std::vector<PresetEntry> out;
    for (const auto& p : factory)
        out.push_back({std::string(p.name), Place::factory(std::string(p.category))});
    if (store)
        for (const auto& folder : store->tree())
            for (const auto& name : folder.presets) out.push_back({name, Place::user(folder.name)});
    return out;
}

void set_presets(EditorState& state, std::shared_ptr<PresetStore> store,
                 std::span<const FactoryPreset> factory) {
    auto& s = state.presets();
    // The store is shared, but factory is only a view, so the array behind it must outlive the
    // session's use of it.
    s.store = std::move(store);
    s.factory = factory;
}

PresetSetup preset_setup(const EditorState& state) {
    return {state.presets().store, state.presets().factory};
}

namespace {

// A load is one undo step named `label`; undoing it brings back the name and place the sound had.
void load_named(EditorState& state, const Preset& preset, std::string label) {
    auto& s = state.presets();
    // Opened before any session field changes, while the old name and place are still there.
    const auto step = state.begin_named_step();
    s.category.reset();
    s.comment = preset.comment;
    const auto values = preset.values_for(state.model().table());
    // The flushes stand on both sides: earlier changes first, then the preset_loaded event, then
    // this load's edits and the second flush. Moving the event would put it among values it does
    // not belong to.
    state.flush_engine();
    state.link().send(warpline_bridge::EngineEvent::preset_loaded());
    // Stays set through the edits and the flush after them, so code that runs during either can
    // tell a load from edits by hand.
    s.loading = true;
    {
        auto edit = state.model().edit(EditOrigin::editor);
        edit.group([&](warpline_model::Edit& e) {
            // The index serves both as parameter number and as position in `values`, so values_for
            // has to follow the table's order. Comparing bits rather than floats makes 0 and -0
            // count as different and a NaN equal to itself.
            for (std::uint32_t i = 0; i < values.size(); ++i) {
                // Unchanged values would only send the host empty gestures.
                if (std::bit_cast<std::uint32_t>(e.value(i)) == std::bit_cast<std::uint32_t>(values[i]))
                    continue;
                e.begin(i);
                e.set(i, values[i]);
                e.end(i);
            }
        });
    }
    state.flush_engine();
    s.loading = false;
    // Name and flag are set after the edits, so nothing the edits do to `modified` outlasts the
    // load.
    s.name = preset.name;
    s.modified = false;
    state.end_named_step(step, std::move(label));
}

} // namespace

void load_preset(EditorState& state, const Preset& preset) {
    load_named(state, preset, "loading " + quoted(preset.name));
}

// Loads a preset that carries nothing but a name, then takes the name away again. Without a name
// and place the sound cannot be saved in place, and step() treats it as not in the list.
void init_preset(EditorState& state) {
    Preset init;
    init.name = std::string(INIT_NAME);
    load_named(state, init, std::string(INIT_NAME));
    state.presets().name.reset();
    state.presets().place = Place::none();
}

namespace {

// Nothing comes back when the entry no longer exists or, for a user entry, when there is no store.
// Factory entries need both category and name to match, as one name may occur in two categories.
std::optional<std::string> read_entry(const PresetSession& s, const PresetEntry& entry) {
    if (entry.place.kind == Place::Kind::Factory) {
        for (const auto& p : s.factory)
            if (p.category == entry.place.category && p.name == entry.name) return std::string(p.text);
        return std::nullopt;
    }
    if (!s.store) return std::nullopt;
    return s.store->read(PresetPath{entry.place.folder, entry.name});
}

std::optional<std::string> step(EditorState& state, bool next) {
    auto& s = state.presets();
    if (!s.store) return std::string(NO_PRESETS);
    const auto list = all_presets(s.store.get(), s.factory);
    if (list.empty()) return std::string(NO_PRESETS_YET);
    const std::size_t n = list.size();
    // The place must match as well as the name, so equal names in two folders stay apart. A sound
    // without a name is never found.
    const auto found = std::find_if(list.begin(), list.end(), [&](const PresetEntry& e) {
        return s.name && e.name == *s.name && e.place == s.place;
    });
    std::size_t i;
    if (found != list.end()) {
        const auto at = static_cast<std::size_t>(found - list.begin());
        // Adding n before taking 1 keeps the unsigned index from wrapping below zero: of 5
        // entries, back from 0 gives (0 + 4) % 5 = 4, and on from 4 gives 0.
        i = next ? (at + 1) % n : (at + n - 1) % n;
    } else {
        // A sound that is not in the list enters it at the near end: the first entry going
        // forward, the last going back.
        i = next ? 0 : n - 1;
    }
    return load_entry(state, list[i]);
}

} // namespace

// Returns the error text, or nothing on success. Reading and parsing both finish before the load
// begins, so a failed entry leaves the current sound and session as they were.
std::optional<std::string> load_entry(EditorState& state, const PresetEntry& entry) {
    const auto text = read_entry(state.presets(), entry);
    if (!text) return quoted(entry.name) + " has gone";
    auto preset = Preset::parse(*text);
    if (!preset) return quoted(entry.name) + ": " + preset.error();
    // The list's name wins over the one inside the file, which a rename leaves behind.
    preset.value().name = entry.name;
    load_preset(state, preset.value());
    state.presets().place = entry.place;
    return std::nullopt;
}

std::optional<std::string> step_preset(EditorState& state, bool next) {
    auto error = step(state, next);
    if (error)
        flash_preset(state, *error);
    else
        note_preset_loaded(state);
    return error;
}

// Reads name and place from the session, so it must be called after both are set for the new
// sound.
void note_preset_loaded(EditorState& state) {
    const auto& s = state.presets();
    state.notices.preset_loaded = HostNotices::PresetLoaded{s.place, s.name.value_or(std::string(INIT_NAME))};
}

bool can_save_in_place(const PresetSession& s) {
    return s.place.kind == Place::Kind::User && s.name.has_value();
}

Status save_preset_in_place(EditorState& state) {
    const auto& s = state.presets();
    if (!can_save_in_place(s)) return Error{std::string(NOTHING_TO_SAVE_OVER)};
    // Copies, because write_user_preset takes references and assigns the session's name and place;
    // it must not be handed the very fields it overwrites.
    const std::string name = *s.name;
    const auto folder = s.place.folder;
    return write_user_preset(state, name, folder);
}

Status write_user_preset(EditorState& state, const std::string& name,
                         const std::optional<std::string>& folder) {
    auto& s = state.presets();
    if (!s.store) return Error{std::string(NO_PRESETS)};
    const auto text = capture_preset(state, name).to_text(state.model().table());
    auto written = s.store->write(PresetPath{folder, name}, text);
    // A failed write returns here, before the session changes, so the sound keeps its old name,
    // place and modified flag.
    if (!written) return written;
    s.name = name;
    s.place = Place::user(folder);
    s.modified = false;
    return Ok{};
}

std::pair<std::string, std::string> current_preset_text(const EditorState& state) {
    std::string name = state.presets().name.value_or(std::string(INIT_NAME));
    // The name is copied into the capture because the return still needs it.
    auto text = capture_preset(state, name).to_text(state.model().table());
    return {std::move(name), std::move(text)};
}

Preset capture_preset(const EditorState& state, std::string name) {
    const auto& s = state.presets();
    auto p = Preset::capture(std::move(name), state.model().table(), state.model().values());
    // Without a product name in the session the preset keeps its own default product and version.
    if (!s.product.empty()) {
        p.product = s.product;
        p.version = s.version;
    }
    p.comment = s.comment;
    return p;
}

namespace {

// The SplitMix64 finalisation of a whole 64-bit state; never 0, so xorshift can run from it.
std::uint64_t mix(std::uint64_t s) {
    s += 0x9E3779B97F4A7C15ULL;
    s = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ULL;
    s = (s ^ (s >> 27)) * 0x94D049BB133111EBULL;
    s ^= s >> 31;
    return s == 0 ? 1 : s;
}

random::Seed seed_of(std::uint64_t h) {
    // Multiplies the state as the generator does for its output, then keeps only the bits in MASK.
    return {static_cast<std::uint32_t>((h * Rng::MULTIPLIER) & random::Seed::MASK)};
}

} // namespace

void randomise_preset(EditorState& state) {
    auto& s = state.presets();
    const std::uint64_t e = Rng::step(mix(s.seed_source));
    // The source moves on before the seed is used, so the next call draws a different one even if
    // nothing else has happened.
    s.seed_source = e * Rng::MULTIPLIER;
    std::uint64_t h = Rng::step(e);
    random::Seed seed = seed_of(h);
    if (s.seed_flavour) {
        // Makes two sounds of the same flavour in a row less likely without ruling them out. On a
        // repeat, half the time one new seed is drawn, and it may repeat too. With four equally
        // likely flavours a repeat falls from 1/4 to 1/4 x (1/2 + 1/2 x 1/4), about 0.16. The coin
        // and the new seed each take their own step of the generator.
        if (s.last_flavour && s.seed_flavour(seed) == *s.last_flavour) {
            h = Rng::step(h);
            if (Rng::unit_of(h * Rng::MULTIPLIER) < 0.5f) {
                h = Rng::step(h);
                seed = seed_of(h);
            }
        }
        // Recorded from the seed finally chosen, not from the one that may have been thrown away.
        s.last_flavour = s.seed_flavour(seed);
    }
    randomise_preset_seeded(state, seed);
}

// Builds the sound from the seed alone when there is no random_sound. With one, the present values
// and the defaults go in as well, so the same seed can also depend on the sound it starts from.
// The seed is written into the comment in both cases.
void randomise_preset_seeded(EditorState& state, random::Seed seed) {
    auto& s = state.presets();
    const auto table = state.model().table();
    std::uint64_t rng = random::Seed::rng(seed);
    Preset p;
    std::optional<std::string> category;
    if (s.random_sound) {
        std::vector<float> defaults;
        defaults.reserve(table.size());
        for (const auto& spec : table) defaults.push_back(spec.default_value());
        const std::vector<float> current(state.model().values().begin(), state.model().values().end());
        auto sound = s.random_sound(rng, current, defaults);
        p = Preset::capture(std::move(sound.name), table, sound.values);
        p.comment = sound.comment + ", seed " + seed.text();
        p.category = sound.category;
        category = std::move(sound.category);
    } else {
        Rng r{rng};
        std::vector<float> values;
        for (const auto& spec : table) {
            // One draw per parameter in table order, so reordering the table changes what a seed
            // gives. For anything not continuous the value is rounded to a whole step: range 0 to
            // 4 and a draw of 0.6 give 2.4, then 2.
            float v = spec.min() + r.unit() * (spec.max() - spec.min());
            if (spec.kind().tag != warpline_model::ParamKind::Tag::continuous) v = std::round(v);
            values.push_back(v);
        }
        p = Preset::capture("Random", table, values);
        p.comment = "Random, seed " + seed.text();
    }
    load_named(state, p, "Random " + quoted(p.name));
    s.place = Place::none();
    // Set after the load, because load_named clears the category. save_as_dialog uses it to
    // suggest a folder.
    s.category = std::move(category);
}

// Parsing and the version check come before the load, so refused text changes nothing. The check
// is skipped when the session names no product. An imported sound has no place, so saving it in
// place is not possible until it has been saved under a name.
Status import_preset_text(EditorState& state, std::string_view text) {
    auto& s = state.presets();
    auto preset = Preset::parse(text);
    if (!preset) return Error{preset.error()};
    if (!s.product.empty()) {
        const warpline_model::AppVersion app{s.product, s.version};
        auto accepted = app.accepts(preset.value().product, preset.value().version);
        if (!accepted) return accepted;
    }
    load_preset(state, preset.value());
    s.place = Place::none();
    return Ok{};
}

void import_and_flash(EditorState& state, std::string_view bytes) {
    auto& s = state.presets();
    if (library::is_library(bytes)) {
        if (!s.store) return flash_preset(state, std::string(NO_USER_PRESETS));
        auto lib = library::parse_library(bytes);
        if (!lib) return flash_preset(state, lib.error());
        std::optional<warpline_model::AppVersion> app;
        if (!s.product.empty()) app = warpline_model::AppVersion{s.product, s.version};
        // Importing a library only touches the store. The current sound stays, so no loaded notice
        // follows, unlike for a single preset below.
        return flash_preset(state, library::import_library(*s.store, lib.value(), app).summary());
    }
    auto imported = import_preset_text(state, bytes);
    // The name can be read here because a successful load has just set it.
    flash_preset(state, imported ? "Imported " + quoted(*s.name) : imported.error());
    if (imported) note_preset_loaded(state);
}

void flash_preset(EditorState& state, std::string text) {
    state.presets().status = std::move(text);
}

namespace {

Result<std::string> read_file(const std::string& path) {
    // Binary mode keeps the bytes as they are, with no line-end conversion.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{path + ": " + std::strerror(errno)};
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return Error{path + ": " + std::strerror(errno)};
    return out.str();
}

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool import_drop(EditorState& state, const RawKind& drop, PresetIo* io) {
    if (const auto* files = std::get_if<warpline_core::raw::DropFiles>(&drop)) {
        // Becomes true once a file of an importable kind is met, even if reading or importing it
        // then fails. With several files each result replaces the status of the one before, so the
        // last one shows.
        bool used = false;
        for (const auto& path : files->paths) {
            if (!is_import_file(file_name_of(path))) continue;
            used = true;
            auto text = read_file(path);
            if (text)
                import_and_flash(state, text.value());
            else
                flash_preset(state, text.error());
        }
        return used;
    }
    // Drops that are not files go to `io`; without one they count as unused.
    return io && io->import_dropped(drop);
}

std::unique_ptr<Panel> save_as_dialog(EditorState& state, const Rect& anchor,
                                      const std::optional<std::string>& folder_hint) {
    auto& s = state.presets();
    if (!s.store) return nullptr;
    const std::string name = s.name.value_or("New Preset");
    std::vector<std::string> folders;
    for (auto& f : s.store->tree())
        if (f.name) folders.push_back(std::move(*f.name));
    std::optional<std::string> folder;
    // A user preset suggests its own folder. Otherwise a random sound's category comes before the
    // caller's hint, matched without regard to case: "Bass" picks an existing "bass" rather than
    // adding a second folder. A category with no match joins the dialog's list only, and the list
    // is sorted again.
    if (s.place.kind == Place::Kind::User) {
        folder = s.place.folder;
    } else if (!s.category) {
        folder = folder_hint;
    } else {
        const auto same = std::find_if(folders.begin(), folders.end(),
                                       [&](const std::string& f) { return ascii_iequal(f, *s.category); });
        if (same != folders.end()) {
            folder = *same;
        } else {
            folder = *s.category;
            folders.push_back(*s.category);
            sort_names(folders);
        }
    }
    const auto size = state.layout().size;
    const Rect rect = dialog::centred_over(anchor, 280, 130, size.w, size.h);
    const Rect confirm_rect = dialog::centred_over(anchor, 260, 74, size.w, size.h);
    // Runs when the dialog is confirmed, after this function has returned, so it captures the
    // rectangle by value and gets the state as an argument.
    auto save = [confirm_rect](const std::string& text, const std::optional<std::string>& folder,
                               EditorState& st) -> Result<Reply> {
        auto valid = valid_name(text);
        if (!valid) return Error{valid.error()};
        std::string name = std::move(valid.value());
        auto& store = *st.presets().store;
        if (store.exists(PresetPath{folder, name})) {
            // Holds its own copies of name and folder, since it runs later from the dialog that
            // takes this one's place. It closes whether or not the write succeeds and leaves the
            // outcome in the status text.
            auto confirm = [name, folder](EditorState& st) {
                auto written = write_user_preset(st, name, folder);
                flash_preset(st, written ? "Saved " + quoted(name) : written.error());
                return Reply::close();
            };
            return Reply::replace(std::make_unique<dialog::Confirm>(
                confirm_rect, "Replace " + quoted(name) + "?", "Replace", std::move(confirm)));
        }
        auto written = write_user_preset(st, name, folder);
        // Here a failure goes back to the dialog as an error instead of closing it.
        if (!written) return Error{written.error()};
        flash_preset(st, "Saved " + quoted(name));
        return Reply::close();
    };
    return std::make_unique<dialog::SaveAs>(rect, name, std::move(folders),
                                            std::make_shared<std::optional<std::string>>(std::move(folder)),
                                            std::move(save));
}

void SessionActions::step(EditorState& state, bool next) {
    step_preset(state, next);
}

// False means there was nothing to save over and nothing was done. A failed write still returns
// true, with its error in the status text.
bool SessionActions::save_in_place(EditorState& state) {
    if (!can_save_in_place(state.presets())) return false;
    auto saved = save_preset_in_place(state);
    flash_preset(state, saved ? "Saved " + quoted(*state.presets().name) : saved.error());
    return true;
}

void SessionActions::init(EditorState& state) {
    // The load comes first so that the notice describes the new sound; randomise keeps the same
    // order.
    init_preset(state);
    note_preset_loaded(state);
}

void SessionActions::randomise(EditorState& state) {
    randomise_preset(state);
    note_preset_loaded(state);
}

std::unique_ptr<Panel> SessionActions::browser(EditorState& state, const Rect& area) {
    return browser::browser_for(state, area);
}

std::unique_ptr<Panel> SessionActions::save_as(EditorState& state, const Rect& anchor) {
    return save_as_dialog(state, anchor);
}

} // namespace warpline
