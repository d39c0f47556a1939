// A drawing device for tests: records every call with its arguments as one line of text, so a
// test can assert the exact sequence the page printer issues. Any call can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dolm/platform/device.h"

namespace test_support {

// What the recorded calls share: the log, the objects alive, the failures to inject.
struct recording_state {
    std::vector<std::string> log;
    // Calls that fail: name as logged ("StartDoc", "CreateFont", "mem.SelectObject", ...) and
    // which occurrence (1 = the first). Failing calls set this error number.
    std::map<std::string, int> fail_at;
    std::map<std::string, int> seen;
    std::uint32_t error = 5;
    std::map<dolm::gdi_object, dolm::font_desc> fonts;  // fonts alive
    std::set<dolm::gdi_object> bitmaps;                 // bitmaps alive
    int memory_devices = 0;                             // memory devices alive
    dolm::gdi_object next = 100;

    // Counts a call and tells whether it must fail.
    bool fails(const std::string& name);
    // Lines of the log that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const;
};

struct device_caps {
    std::int32_t horzres = 4800;  // 8 x 11 inches at 600 dpi: 11520 x 15840 twips
    std::int32_t vertres = 6600;
    std::int32_t logpixelsx = 600;
    std::int32_t logpixelsy = 600;
};

class recording_device : public dolm::device {
  public:
    explicit recording_device(device_caps caps = {}, std::string prefix = {},
                              std::shared_ptr<recording_state> state = nullptr);
    ~recording_device() override;

    recording_state& state() { return *state_; }
    dolm::gdi_object selected() const { return selected_; }

    std::uint32_t last_error() const override { return last_error_; }
    // The code page text bytes are in (Windows-1252 until set).
    void set_text_page(const dolm::code_page& page) { page_ = &page; }
    const dolm::code_page& text_page() const override { return *page_; }
    std::int32_t caps(dolm::device_cap which) const override;
    int start_doc(const std::string& name) override;
    int end_doc() override;
    int start_page() override;
    int end_page() override;
    void set_map_mode(dolm::map_mode mode) override;
    void set_window_ext(std::int32_t cx, std::int32_t cy) override;
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override;
    void set_window_org(std::int32_t x, std::int32_t y) override;
    dolm::gdi_object create_font(const dolm::font_desc& desc) override;
    dolm::gdi_object load_bitmap(const std::string& file) override;
    dolm::gdi_object select_object(dolm::gdi_object object) override;
    bool delete_object(dolm::gdi_object object) override;
    void set_bk_mode(dolm::bk_mode mode) override;
    void set_text_align(std::uint32_t align) override;
    void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) override;
    dolm::text_size text_extent(const char* text, std::size_t size) override;
    std::unique_ptr<dolm::device> create_compatible_dc() override;
    bool bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                 dolm::device& source, std::int32_t sx, std::int32_t sy) override;
    bool stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                     dolm::device& source, std::int32_t sx, std::int32_t sy, std::int32_t scx,
                     std::int32_t scy) override;

    // The stock objects selected when a device is made.
    static constexpr dolm::gdi_object stock_font = 1;
    static constexpr dolm::gdi_object stock_bitmap = 2;

  private:
    void record(const std::string& line);
    bool fails(const std::string& name);

    device_caps caps_;
    std::string prefix_;
    std::shared_ptr<recording_state> state_;
    std::uint32_t last_error_ = 0;
    dolm::gdi_object selected_;
    const dolm::code_page* page_ = &dolm::windows_1252();
};

}  // namespace test_support
