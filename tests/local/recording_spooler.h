// An in-memory spooler for tests: records every printer opened and every job with its bytes,
// and can be told to refuse a job or to report a default paper (a printer without one is a raw
// queue).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dolm/platform/errors.h"
#include "dolm/platform/spooler_cups.h"

namespace dolm {

struct recorded_job {
    std::string printer;
    std::string title;
    job_format format = job_format::raw;
    orientation_type orientation = orientation_printer;
    std::optional<paper_size> sheet;  // the sheet the job asked for
    std::vector<std::string> writes;
    bool ended = false;
    bool printer_closed = false;  // the printer was closed after the job started

    std::string bytes() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
};

class recording_spooler : public spooler {
  public:
    std::vector<std::string> names;
    std::string default_name;
    std::vector<std::string> opened;
    std::vector<recorded_job> jobs;
    std::size_t fail_job = 0;         // 1-based job number whose start fails; 0: none
    std::optional<paper_size> paper;  // what every printer reports as its default paper

    std::vector<std::string> printers() override { return names; }
    std::string default_printer() override { return default_name; }

    std::unique_ptr<spooler_printer> open(const std::string& name) override {
        opened.push_back(name);
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw windows_error("OpenPrinter", 1030, "The printer or class does not exist.");
        return std::make_unique<printer>(*this, name);
    }

  private:
    class printer : public spooler_printer {
      public:
        printer(recording_spooler& owner, std::string name)
            : owner_(owner), name_(std::move(name)) {}
        ~printer() override {
            if (job_ != npos) owner_.jobs[job_].printer_closed = true;
        }
        std::optional<paper_size> default_paper() override { return owner_.paper; }
        bool raw_queue() override { return owner_.paper == std::nullopt; }
        void start_job(const std::string& title, job_format format, orientation_type orientation,
                       const std::optional<paper_size>& sheet) override {
            if (owner_.jobs.size() + 1 == owner_.fail_job)
                throw windows_error("StartDocPrinter", 1, "refused");
            job_ = owner_.jobs.size();
            owner_.jobs.push_back({name_, title, format, orientation, sheet, {}, false, false});
        }
        void write(const unsigned char* data, std::size_t size) override {
            owner_.jobs.back().writes.emplace_back(reinterpret_cast<const char*>(data), size);
        }
        void end_job() override { owner_.jobs.back().ended = true; }

      private:
        static constexpr std::size_t npos = static_cast<std::size_t>(-1);
        recording_spooler& owner_;
        std::string name_;
        std::size_t job_ = npos;
    };
};

}  // namespace dolm
