#include "tests/render/recording_device.h"

#include <filesystem>

namespace test_support {

namespace {

std::string args(std::initializer_list<std::int64_t> values) {
    std::string s = "(";
    for (std::int64_t v : values) {
        if (s.size() > 1) s += ",";
        s += std::to_string(v);
    }
    return s + ")";
}

}  // namespace

bool recording_state::fails(const std::string& name) {
    const int n = ++seen[name];
    auto it = fail_at.find(name);
    return it != fail_at.end() && it->second == n;
}

std::vector<std::string> recording_state::lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

recording_device::recording_device(device_caps caps, std::string prefix,
                                   std::shared_ptr<recording_state> state)
    : caps_(caps),
      prefix_(std::move(prefix)),
      state_(state ? std::move(state) : std::make_shared<recording_state>()),
      selected_(prefix_.empty() ? stock_font : stock_bitmap) {}

recording_device::~recording_device() {
    if (!prefix_.empty()) {
        --state_->memory_devices;
        record("DeleteDC");
    }
}

void recording_device::record(const std::string& line) {
    state_->log.push_back(prefix_ + line);
}

bool recording_device::fails(const std::string& name) {
    if (!state_->fails(prefix_ + name)) return false;
    last_error_ = state_->error;
    return true;
}

std::int32_t recording_device::caps(dolm::device_cap which) const {
    switch (which) {
        case dolm::device_cap::horzres:
            return caps_.horzres;
        case dolm::device_cap::vertres:
            return caps_.vertres;
        case dolm::device_cap::logpixelsx:
            return caps_.logpixelsx;
        case dolm::device_cap::logpixelsy:
            return caps_.logpixelsy;
    }
    return 0;
}

int recording_device::start_doc(const std::string& name) {
    record("StartDoc(" + name + ")");
    return fails("StartDoc") ? 0 : 1;
}

int recording_device::end_doc() {
    record("EndDoc");
    return 1;
}

int recording_device::start_page() {
    record("StartPage");
    return fails("StartPage") ? -1 : 1;
}

int recording_device::end_page() {
    record("EndPage");
    return 1;
}

void recording_device::set_map_mode(dolm::map_mode mode) {
    record("SetMapMode" + args({static_cast<std::int32_t>(mode)}));
}

void recording_device::set_window_ext(std::int32_t cx, std::int32_t cy) {
    record("SetWindowExt" + args({cx, cy}));
}

void recording_device::set_viewport_ext(std::int32_t cx, std::int32_t cy) {
    record("SetViewportExt" + args({cx, cy}));
}

void recording_device::set_window_org(std::int32_t x, std::int32_t y) {
    record("SetWindowOrg" + args({x, y}));
}

dolm::gdi_object recording_device::create_font(const dolm::font_desc& d) {
    record("CreateFont" +
           args({d.height, d.width, d.weight, d.italic, d.underline, d.pitch_and_family}) +
           (d.graphics ? " graphics" : ""));
    if (fails("CreateFont")) return 0;
    const dolm::gdi_object id = state_->next++;
    state_->fonts[id] = d;
    return id;
}

dolm::gdi_object recording_device::load_bitmap(const std::string& file) {
    record("LoadImage(" + std::filesystem::path(file).filename().string() + ")");
    if (fails("LoadImage")) return 0;
    const dolm::gdi_object id = state_->next++;
    state_->bitmaps.insert(id);
    return id;
}

dolm::gdi_object recording_device::select_object(dolm::gdi_object object) {
    record("SelectObject" + args({object}));
    if (fails("SelectObject")) return 0;
    const dolm::gdi_object previous = selected_;
    selected_ = object;
    return previous;
}

bool recording_device::delete_object(dolm::gdi_object object) {
    record("DeleteObject" + args({object}));
    if (object == selected_) return false;  // never delete what is selected
    return state_->fonts.erase(object) + state_->bitmaps.erase(object) == 1;
}

void recording_device::set_bk_mode(dolm::bk_mode mode) {
    record("SetBkMode" + args({static_cast<std::int32_t>(mode)}));
}

void recording_device::set_text_align(std::uint32_t align) {
    record("SetTextAlign" + args({align}));
}

void recording_device::text_out(std::int32_t x, std::int32_t y, const char* text,
                                std::size_t size) {
    record("TextOut" + args({x, y}) + " " + std::string(text, size));
}

// Every character advances by the selected font's width (0.6 of the height when it has none).
dolm::text_size recording_device::text_extent(const char* text, std::size_t size) {
    (void)text;
    auto it = state_->fonts.find(selected_);
    std::int32_t advance = 0, height = 0;
    if (it != state_->fonts.end()) {
        height = it->second.height < 0 ? -it->second.height : it->second.height;
        advance = it->second.width != 0 ? it->second.width : height * 6 / 10;
    }
    return {static_cast<std::int32_t>(size) * advance, height};
}

std::unique_ptr<dolm::device> recording_device::create_compatible_dc() {
    record("CreateCompatibleDC");
    if (fails("CreateCompatibleDC")) return nullptr;
    ++state_->memory_devices;
    return std::make_unique<recording_device>(caps_, "mem.", state_);
}

bool recording_device::bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                               dolm::device& source, std::int32_t sx, std::int32_t sy) {
    auto* memory = dynamic_cast<recording_device*>(&source);
    record("BitBlt" + args({x, y, cx, cy, memory ? memory->selected_ : 0, sx, sy}));
    return !fails("BitBlt");
}

bool recording_device::stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                                   dolm::device& source, std::int32_t sx, std::int32_t sy,
                                   std::int32_t scx, std::int32_t scy) {
    auto* memory = dynamic_cast<recording_device*>(&source);
    record("StretchBlt" + args({x, y, cx, cy, memory ? memory->selected_ : 0, sx, sy, scx, scy}));
    return !fails("StretchBlt");
}

}  // namespace test_support
