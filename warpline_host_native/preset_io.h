#pragma once

#include "warpline/library.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace warpline_host_native {

// Preset files through the desktop's file dialogs: zenity, or kdialog where only it is installed, run as a
// child process. Nothing blocks: take_event polls the dialog's output and exit, and only then reads or
// writes the chosen file. Main thread only.
class NativePresetIo final : public warpline::PresetIo {
public:
    // Dialogs stay above the X window `parent` (none when 0).
    explicit NativePresetIo(std::uint32_t parent = 0) : parent_(parent) {}
    NativePresetIo(const NativePresetIo&) = delete;
    NativePresetIo& operator=(const NativePresetIo&) = delete;
    // A dialog still open is closed.
    ~NativePresetIo() override;

    // Dropped while another dialog is open.
    void export_file(std::string_view suggested_name, std::string_view contents) override;
    void import_file() override;
    std::optional<warpline::preset_io::Event> take_event() override;

    // As of the last request or poll.
    bool dialog_open() const noexcept { return dialog_.has_value(); }

private:
    enum class Kind { Import, Export };
    struct Dialog {
        Kind kind = Kind::Import;
        pid_t pid = -1;
        int output = -1; // read end of the child's standard output, non-blocking
        bool closed = false;
        std::string chosen;
        std::string contents;
        std::string program;
    };

    void open(Kind kind, std::string_view suggested_name, std::string_view contents);
    void poll();
    bool drain();
    void finish(std::optional<int> status);
    void fail(Kind kind, const std::string& reason);

    std::uint32_t parent_ = 0;
    std::optional<Dialog> dialog_;
    std::deque<warpline::preset_io::Event> events_;
};

} // namespace warpline_host_native
