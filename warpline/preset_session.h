#pragma once
// What the faceplate and the browser do with presets: load, step, initialise, save, randomise and import.
// Every failure becomes a short status text and leaves the loaded preset as it was. Main thread only.

#include "warpline/editor.h"
#include "warpline/library.h"
#include "warpline/presets.h"
#include "warpline/random.h"
#include "warpline_core/input.h"
#include "warpline_model/preset.h"
#include "warpline_model/result.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace warpline {

inline constexpr std::string_view NO_PRESETS = "no presets";
inline constexpr std::string_view NO_PRESETS_YET = "No presets yet";
inline constexpr std::string_view NO_USER_PRESETS = "this editor keeps no user presets";
inline constexpr std::string_view NOTHING_TO_SAVE_OVER = "nothing to save over";
inline constexpr std::string_view INIT_NAME = "Init";

// A name inside a message, in typographic quotes.
std::string quoted(std::string_view name);

// One preset as stepping and the browser list it.
struct PresetEntry {
    std::string name;
    Place place;
    friend bool operator==(const PresetEntry&, const PresetEntry&) = default;
};

// Every factory preset in the list's order, then every user preset in the store's tree order.
std::vector<PresetEntry> all_presets(PresetStore* store, std::span<const FactoryPreset> factory);

struct PresetSetup {
    std::shared_ptr<PresetStore> store;
    std::span<const FactoryPreset> factory;
};

void set_presets(EditorState& state, std::shared_ptr<PresetStore> store,
                 std::span<const FactoryPreset> factory);
PresetSetup preset_setup(const EditorState& state);

// Sets every value (defaults where the preset is silent) as one undo step. The caller sets the place.
void load_preset(EditorState& state, const warpline_model::Preset& preset);
void init_preset(EditorState& state);
// Loads one preset of the list under the list's name and takes its place; the error text, if any, says why
// nothing was loaded.
std::optional<std::string> load_entry(EditorState& state, const PresetEntry& entry);
// The error, if any, is also the status text.
std::optional<std::string> step_preset(EditorState& state, bool next);
// Tells the host which preset the editor has just loaded on the user's request. The editor's own actions
// (stepping, the browser, Init, Random, imports) call it; loads made for the host do not.
void note_preset_loaded(EditorState& state);

// Whether there is a user preset to save over.
bool can_save_in_place(const PresetSession& session);
warpline_model::Status save_preset_in_place(EditorState& state);
warpline_model::Status write_user_preset(EditorState& state, const std::string& name,
                                         const std::optional<std::string>& folder);

// (name, text) of the current sound; the name is "Init" when no named preset is loaded.
std::pair<std::string, std::string> current_preset_text(const EditorState& state);
warpline_model::Preset capture_preset(const EditorState& state, std::string name);

// Draws a fresh seed from the seed source, avoiding the last flavour half of the time.
void randomise_preset(EditorState& state);
void randomise_preset_seeded(EditorState& state, random::Seed seed);

warpline_model::Status import_preset_text(EditorState& state, std::string_view text);
void import_and_flash(EditorState& state, std::string_view bytes);
void flash_preset(EditorState& state, std::string text);
// True when the drop was used. Drops of anything but file paths go to `io`, when there is one.
bool import_drop(EditorState& state, const RawKind& drop, PresetIo* io = nullptr);

// The save-as dialog over `anchor`; none without a store. `folder_hint` is the folder proposed when the
// loaded sound has neither a user place nor a category.
std::unique_ptr<Panel> save_as_dialog(EditorState& state, const Rect& anchor,
                                      const std::optional<std::string>& folder_hint = std::nullopt);

// The faceplate commands carried out by the operations above.
class SessionActions final : public PresetActions {
public:
    void step(EditorState& state, bool next) override;
    bool save_in_place(EditorState& state) override;
    void init(EditorState& state) override;
    void randomise(EditorState& state) override;
    std::unique_ptr<Panel> browser(EditorState& state, const Rect& area) override;
    std::unique_ptr<Panel> save_as(EditorState& state, const Rect& anchor) override;
};

} // namespace warpline
