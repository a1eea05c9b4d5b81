#pragma once
// The small panels the preset browser opens over itself: the export menu, the menus of a user preset and of
// a user folder, their rename fields, the move menu and the delete confirmations. Each acts on the store and
// the editor's preset state and reports back through the browser's shared record.

#include "warpline/browser.h"

#include <memory>
#include <string>

namespace warpline::browser {

// A menu of `rows` rows opened at (px, py), kept inside the bounds; it opens upwards when it would reach
// the bottom.
Rect menu_rect(const Context& context, float px, float py, std::size_t rows);

std::unique_ptr<Panel> export_menu(const Context& context, const Rect& at);
// "Rename", "Move to…", "Delete" for a user preset; `row` is its row in the presets list.
std::unique_ptr<Panel> preset_menu(const Context& context, const Entry& entry, const Rect& row, float px,
                                   float py);
// "Rename", "Delete" for a named folder; `selected` when it is the browser's selected place.
std::unique_ptr<Panel> folder_menu(const Context& context, const std::string& folder, const Rect& row,
                                   bool selected, float px, float py);

std::unique_ptr<Panel> preset_rename(const Context& context, const Entry& entry, const Rect& row);
// The destinations leave out the preset's own folder. (ax, ay) is where the preset menu opened.
std::unique_ptr<Panel> move_menu(const Context& context, const Entry& entry, float ax, float ay);
std::unique_ptr<Panel> preset_delete(const Context& context, const Entry& entry);
// With `follow`, the browser selects the folder under its new name.
std::unique_ptr<Panel> folder_rename(const Context& context, const std::string& folder, const Rect& row,
                                     bool follow);
// The delete confirmation's question, counting the folder's presets.
std::string folder_question(const Context& context, const std::string& folder);
std::unique_ptr<Panel> folder_delete(const Context& context, const std::string& folder);

} // namespace warpline::browser
