#include "dolm/platform/spooler_cups.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dolm/platform/errors.h"
#include "dolm/platform/paper.h"
#include "dolm/platform/settings.h"

namespace dolm {

namespace {

// The current CUPS error of `call`, about the printer `printer` (none when empty).
[[noreturn]] void throw_cups_error(const char* call, std::string_view printer = {}) {
    windows_error error(call, static_cast<std::uint32_t>(cupsLastError()), cupsLastErrorString());
    if (!printer.empty()) error.about(printer);
    throw error;
}

struct http_closer {
    void operator()(http_t* http) const { httpClose(http); }
};
using http_ptr = std::unique_ptr<http_t, http_closer>;

struct dest_deleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using dest_ptr = std::unique_ptr<cups_dest_t, dest_deleter>;

// A connection of its own to the scheduler libcups is configured for, so a job streamed on it
// never shares a connection with another thread or another job.
http_ptr connect_scheduler(const char* call) {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    if (http == nullptr) {
        // libcups leaves neither errno nor its own text meaningful here ("Host is down" for a
        // refused connection); name the scheduler instead.
        std::string text =
            std::string("Unable to connect to the CUPS scheduler at ") + cupsServer();
        if (cupsServer()[0] != '/') text += ":" + std::to_string(ippPort());
        throw windows_error(call, static_cast<std::uint32_t>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE),
                            text.c_str());
    }
    return http_ptr(http);
}

// The options of one job: those of the destination (the queue's defaults as the scheduler lists
// them, and the user's saved options on top, as lp sends them), changed where dolm says so.
// Attributes of the printer itself in the list are left out by libcups when it encodes a job.
class job_options {
  public:
    explicit job_options(const cups_dest_t& dest) {
        for (int i = 0; i < dest.num_options; ++i)
            count = cupsAddOption(dest.options[i].name, dest.options[i].value, count, &list);
    }
    ~job_options() { cupsFreeOptions(count, list); }
    job_options(const job_options&) = delete;
    job_options& operator=(const job_options&) = delete;

    void set(const char* name, const char* value) {
        count = cupsAddOption(name, value, count, &list);
    }
    void remove(const char* name) { count = cupsRemoveOption(name, count, &list); }

    int count = 0;
    cups_option_t* list = nullptr;
};

// The PWG media name of a sheet ("iso_a4_210x297mm", "na_letter_8.5x11in", or a custom size).
const char* media_name(const paper_size& sheet) {
    // PWG sizes are in hundredths of a millimetre.
    const auto hundredths = [](double points) {
        return static_cast<int>(std::lround(points * 2540.0 / 72.0));
    };
    pwg_media_t* media = pwgMediaForSize(hundredths(sheet.width_pt), hundredths(sheet.height_pt));
    return media != nullptr ? media->pwg : "iso_a4_210x297mm";
}

class cups_printer final : public spooler_printer {
  public:
    cups_printer(http_ptr http, dest_ptr dest)
        : http_(std::move(http)), dest_(std::move(dest)), name_(dest_->name) {}

    ~cups_printer() override {
        if (job_id_ != 0) cancel();
    }

    std::optional<paper_size> default_paper() override {
        // The destination's media: the user's lpoptions, else the queue's default as the
        // scheduler lists it with the destination.
        if (const char* media = cupsGetOption("media", dest_->num_options, dest_->options)) {
            if (std::optional<paper_size> paper = media_paper(media)) return paper;
        }
        // The printer's media-default attribute (the driver's default sheet).
        cups_dinfo_t* info = cupsCopyDestInfo(http_.get(), dest_.get());
        if (info == nullptr) return std::nullopt;
        std::optional<paper_size> paper;
        if (ipp_attribute_t* media = cupsFindDestDefault(http_.get(), dest_.get(), info, "media")) {
            if (const char* name = ippGetString(media, 0, nullptr)) paper = media_paper(name);
        }
        cupsFreeDestInfo(info);
        return paper;
    }

    bool raw_queue() override {
        // The scheduler's name for a queue that has no driver.
        const char* model =
            cupsGetOption("printer-make-and-model", dest_->num_options, dest_->options);
        return model != nullptr && std::string_view(model) == "Local Raw Printer";
    }

    void start_job(const std::string& title, job_format format, orientation_type orientation,
                   const std::optional<paper_size>& sheet) override {
        format_ = format == job_format::raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
        title_ = title;
        job_options options(*dest_);
        if (orientation == orientation_portrait || orientation == orientation_landscape) {
            options.remove("landscape");
            // IPP orientation-requested: 3 portrait, 4 landscape.
            options.set("orientation-requested", orientation == orientation_portrait ? "3" : "4");
        }
        if (sheet) {
            for (const char* name : {"media-col", "PageSize", "PageRegion"}) options.remove(name);
            options.set("media", media_name(*sheet));
        }
        job_id_ =
            cupsCreateJob(http_.get(), name_.c_str(), title.c_str(), options.count, options.list);
        if (job_id_ == 0) throw_cups_error("StartDocPrinter", name_);
        document_started_ = false;
        pending_.clear();
    }

    void write(const unsigned char* data, std::size_t size) override {
        if (size == 0) return;
        // The document starts with its first bytes: an empty one is closed without a document
        // (see end_job), which the scheduler accepts where an empty document is refused.
        if (!document_started_) {
            const http_status_t status =
                cupsStartDocument(http_.get(), name_.c_str(), job_id_, title_.c_str(), format_, 1);
            if (status != HTTP_STATUS_CONTINUE) fail_transfer("StartDocPrinter", status);
            document_started_ = true;
        }
        // Gathered into large writes: libcups sends a small one through a buffer of its own, a
        // couple of kilobytes at a time, four system calls for each.
        pending_.insert(pending_.end(), data, data + size);
        if (pending_.size() >= gather_bytes) send_pending();
    }

    void end_job() override {
        if (document_started_) send_pending();
        const ipp_status_t status =
            document_started_ ? cupsFinishDocument(http_.get(), name_.c_str()) : close_job();
        if (status > IPP_STATUS_OK_CONFLICTING) fail("EndDocPrinter");
        job_id_ = 0;
    }

  private:
    static constexpr std::size_t gather_bytes = 64 * 1024;

    void send_pending() {
        if (pending_.empty()) return;
        const http_status_t status = cupsWriteRequestData(
            http_.get(), reinterpret_cast<const char*>(pending_.data()), pending_.size());
        pending_.clear();
        if (status != HTTP_STATUS_CONTINUE) fail_transfer("WritePrinter", status);
    }

    // Close-Job: the job has all its documents (here none).
    ipp_status_t close_job() {
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", name_.c_str());
        ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id_);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippDelete(cupsDoRequest(http_.get(), request, "/jobs/"));
        return cupsLastError();
    }

    // Raises the current CUPS error after cancelling the job, which cannot complete.
    [[noreturn]] void fail(const char* call) {
        windows_error error(call, static_cast<std::uint32_t>(cupsLastError()),
                            cupsLastErrorString());
        error.about(name_);
        cancel();
        throw error;
    }

    // As fail, for the document transfer: libcups reports its failures by the HTTP status and
    // the connection's errno, and leaves its last IPP status untouched (often "successful-ok").
    [[noreturn]] void fail_transfer(const char* call, http_status_t status) {
        const int system_error = httpError(http_.get());
        if (system_error == 0 && status < HTTP_STATUS_BAD_REQUEST) fail(call);
        windows_error error =
            system_error != 0
                ? windows_error(call, static_cast<std::uint32_t>(system_error))
                : windows_error(call, static_cast<std::uint32_t>(status), httpStatus(status));
        error.about(name_);
        cancel();
        throw error;
    }

    // The job's connection may be in the middle of a request; cancel on a fresh one. Best
    // effort: a scheduler that is gone has no job to keep.
    void cancel() noexcept {
        const int job = job_id_;
        job_id_ = 0;
        if (http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                        cupsEncryption(), 1, 5000, nullptr)) {
            cupsCancelJob2(http, name_.c_str(), job, 0);
            httpClose(http);
        }
    }

    http_ptr http_;
    dest_ptr dest_;
    std::string name_;
    std::string title_;
    const char* format_ = CUPS_FORMAT_RAW;
    int job_id_ = 0;
    bool document_started_ = false;
    std::vector<unsigned char> pending_;  // written, not yet sent to the scheduler
};

class cups_spooler_impl final : public spooler {
  public:
    // `lpdest`, `printer`: the LPDEST and PRINTER settings.
    cups_spooler_impl(std::string lpdest, std::string printer)
        : lpdest_(std::move(lpdest)), printer_(std::move(printer)) {}

    std::vector<std::string> printers() override {
        std::vector<std::string> names;
        // A scheduler that cannot be reached is an error, not a machine without printers.
        const http_ptr http = connect_scheduler("EnumPrinters");
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(http.get(), &dests);
        // A scheduler without queues answers the list request with "not found".
        const ipp_status_t status = cupsLastError();
        if (count == 0 && status > IPP_STATUS_OK_CONFLICTING &&
            status != IPP_STATUS_ERROR_NOT_FOUND)
            throw_cups_error("EnumPrinters");
        for (int i = 0; i < count; ++i) {
            // Instances are the user's option sets of a queue, not printers of their own.
            if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
        }
        cupsFreeDests(count, dests);
        return names;
    }

    std::string default_printer() override {
        // LPDEST, PRINTER, the default of the lpoptions files, then the scheduler's default: the
        // destination lp prints on.
        if (const dest_ptr dest{cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr)})
            return dest->name;
        // A variable that names a queue the scheduler does not know is still the user's
        // choice: opening it then fails with the name.
        if (!lpdest_.empty()) return lpdest_;
        // PRINTER=lp is the traditional placeholder, which libcups ignores too.
        if (!printer_.empty() && printer_ != "lp") return printer_;
        return {};
    }

    std::unique_ptr<spooler_printer> open(const std::string& name) override {
        http_ptr http = connect_scheduler("OpenPrinter");
        dest_ptr dest(cupsGetNamedDest(http.get(), name.c_str(), nullptr));
        if (!dest) throw_cups_error("OpenPrinter", name);
        return std::make_unique<cups_printer>(std::move(http), std::move(dest));
    }

  private:
    std::string lpdest_;
    std::string printer_;
};

}  // namespace

std::unique_ptr<spooler> cups_spooler(const settings& s) {
    return std::make_unique<cups_spooler_impl>(s.lpdest, s.printer);
}

std::unique_ptr<spooler> system_spooler(const settings& s) {
    return cups_spooler(s);
}

}  // namespace dolm
