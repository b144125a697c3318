// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// An execution as a timeline file in the JSON trace-event format: a lane
// (tid) per modelled thread, named as the trace names it; a complete slice
// ("X") per call the trace shows, named as it writes it, its outcome in
// args.result. A call that blocks or waits spans from its block to its
// return, over other threads' steps, with a "blocked" slice under it (to the
// end, if still blocked there). Preemptions and choose() are instants on
// their lanes; the failure a global one named by its kind. The time axis
// counts steps, since the virtual clock stands still over most of them: step
// n takes the millisecond from n ms, and what comes between steps (a library
// call's begin and return, a switch, the failure) sits at the border after
// the last step so far. The args hold the virtual time.

#include "report/timeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "model/objects.h"
#include "report/trace.h"
#include "search/session.h"

namespace zylo::check::engine {
namespace {

constexpr long long kStep = 1000;  // a step's width, in the format's microseconds
constexpr size_t kNoEvent = std::numeric_limits<size_t>::max();

// `text` as a JSON string: quotes and backslashes escaped, control
// characters as \u00XX; other bytes (UTF-8 included) as they are.
std::string quoted(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            json += {'\\', c};
        else if (byte < 0x20)
            json += {'\\', 'u', '0', '0', kHex[byte >> 4U], kHex[byte & 0xfU]};
        else
            json += c;
    }
    return json + "\"";
}

// A JSON object, field by field.
class Fields {
  public:
    Fields& add(const char* key, const std::string& value) {
        return raw(key, quoted(value));
    }
    Fields& add(const char* key, long long value) {
        return raw(key, std::to_string(value));
    }
    Fields& add(const char* key, const Fields& object) {
        return raw(key, object.json());
    }
    std::string json() const {
        return "{" + text_ + "}";
    }

  private:
    Fields& raw(const char* key, const std::string& json) {
        text_ += (text_.empty() ? "" : ",") + quoted(key) + ":" + json;
        return *this;
    }
    std::string text_;
};

// Kinds of event after which a call goes on: its thread blocks or waits (in
// kBlocking), its wait ends before it returns, its object was made on the way.
constexpr What kBlocking[] = {
    What::Blocked,    What::ReadBlocked,  What::WriteBlocked, What::OnceBlocked, What::FutexWaits,
    What::SemBlocked, What::BarrierWaits, What::Waits,        What::Joins,       What::Sleeps};

bool blocks(What what) {
    return std::find(std::begin(kBlocking), std::end(kBlocking), what) != std::end(kBlocking);
}

bool goesOn(What what) {
    return blocks(what) || what == What::TimesOut || what == What::WakesSpuriously ||
           what == What::MadeImplicitly;
}

// A library call begun and not returned yet: where its slice starts.
struct OpenCall {
    long long at;
    size_t event;
};

// A trace event, with where it lies for the file's order.
struct Entry {
    long long at;
    long long length;  // a slice's; -1 for an instant
    std::string json;
};

class Layout {
  public:
    explicit Layout(const Session& s) : s_(s) {}

    // Viewers nest a lane's slices by their order in time. At the same start
    // a call of no length (that made no step) ends before the others begin,
    // the longer holds the shorter, and of two alike the later made (a
    // library call, made at its return) holds the other.
    std::string json(const std::string& token) {
        for (size_t i = 0; i < events_.size(); ++i)
            take(i);
        finish();
        std::reverse(entries_.begin(), entries_.end());
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            if (a.at != b.at) return a.at < b.at;
            if ((a.length == 0) != (b.length == 0)) return a.length == 0;
            return a.length > b.length;
        });
        std::string text =
            "{\"displayTimeUnit\":\"ms\",\"otherData\":" + Fields().add("token", token).json() +
            ",\"traceEvents\":[\n" + metadata("process_name", 0, "zylo::check: " + s_.options.name);
        for (int thread = 0; thread < static_cast<int>(open_.size()); ++thread)
            text += ",\n" + metadata("thread_name", thread, threadName(thread));
        for (const Entry& entry : entries_)
            text += ",\n" + entry.json;
        return text + "\n]}\n";
    }

  private:
    // The next step of the thread of step event `i`, or kNoEvent.
    size_t next(size_t i) const {
        for (size_t j = i + 1; j < events_.size(); ++j) {
            const Event& event = events_[j];
            if (event.thread == events_[i].thread && event.step != 0 &&
                event.what != What::Violation)
                return j;
        }
        return kNoEvent;
    }

    void take(size_t i) {
        const Event& event = events_[i];
        if (event.step != 0) border_ = (event.step + 1) * kStep;
        switch (event.what) {
        case What::Runs:
            if (event.other != kNobody)
                instant(event.thread, "t", "preempts " + threadName(event.other), Fields());
            return;
        case What::Violation:
            mark(event.thread);
            return;
        case What::LibraryBegins:
            open_[static_cast<size_t>(event.thread)].push_back({border_, i});
            return;
        case What::LibraryReturns:
            returns(event);
            return;
        case What::Chooses:
            instant(event.thread, "t", callText(event), Fields().add("result", outcome(event)));
            return;
        default:
            if (event.step != 0 && event.thread != kNobody && !taken_[i]) call(i);
        }
    }

    // The call that starts at step event `i`: that step and those of its
    // thread that follow while the call goes on.
    void call(size_t i) {
        const Event& first = events_[i];
        std::vector<size_t> steps{i};
        size_t after = next(i);
        for (; goesOn(events_[steps.back()].what) && after != kNoEvent; after = next(after)) {
            if (events_[after].call != first.call || events_[after].object != first.object) break;
            taken_[after] = true;
            steps.push_back(after);
        }
        bool shown = s_.options.platformCalls;
        for (const size_t step : steps)
            shown = shown || events_[step].depth == 0 || explains(events_[step]);
        if (!shown) return;
        const Event& last = events_[steps.back()];
        const bool stuck = goesOn(last.what) && after == kNoEvent;
        const long long stop = stuck ? end_ : (last.step + 1) * kStep;
        Fields args = times(first, last).add("step", first.step).add("last step", last.step);
        args.add("result", stuck ? "never returned: " + outcome(last) : outcome(last));
        slice(first.thread, callText(first), first.step * kStep, stop, args);
        for (const size_t step : steps)
            if (blocks(events_[step].what)) blocked(step, stop);
    }

    // The span the thread of blocking step event `i` could not go on: from
    // the middle of that step to its next, within its call's slice (`stop`).
    void blocked(size_t i, long long stop) {
        const Event& event = events_[i];
        const size_t until = next(i);
        const Event& last = until == kNoEvent ? event : events_[until];
        const long long to = until == kNoEvent ? end_ : last.step * kStep;
        slice(event.thread, "blocked", event.step * kStep + kStep / 2, std::min(to, stop),
              times(event, last).add("why", outcome(event)));
    }

    void returns(const Event& event) {
        std::vector<OpenCall>& open = open_[static_cast<size_t>(event.thread)];
        if (open.empty()) return;
        const Event& begin = events_[open.back().event];
        slice(event.thread, libraryCallText(begin), open.back().at, border_,
              times(begin, event).add("result", outcome(event)));
        open.pop_back();
    }

    // The failure's mark, where it happened (or at the end, for a failure
    // noted without an event of its own).
    void mark(int thread) {
        const Execution& r = s_.execution;
        if (std::exchange(marked_, true) || !r.failed) return;
        instant(thread == kNobody ? 0 : thread, "g", nameOf(r.failure),
                Fields().add("message", r.message).add("details", r.details));
    }

    // Library calls still open when the execution ends reach its end.
    void finish() {
        border_ = end_;
        for (const std::vector<OpenCall>& open : open_)
            for (const OpenCall& call : open) {
                const Event& begin = events_[call.event];
                slice(begin.thread, libraryCallText(begin), call.at, end_,
                      times(begin, begin).add("result", "never returned"));
            }
        mark(kNobody);
    }

    static Fields times(const Event& from, const Event& to) {
        return Fields().add("time", timeText(from.time)).add("end time", timeText(to.time));
    }

    static Fields common(const char* phase, int thread, long long at, const std::string& name) {
        Fields fields;
        fields.add("ph", phase).add("pid", 1).add("tid", thread + 1).add("ts", at);
        return fields.add("name", name);
    }

    static std::string metadata(const char* kind, int thread, const std::string& name) {
        return common("M", thread, 0, kind).add("args", Fields().add("name", name)).json();
    }

    void slice(int thread, const std::string& name, long long from, long long to,
               const Fields& args) {
        Fields fields = common("X", thread, from, name).add("dur", to - from);
        entries_.push_back({from, to - from, fields.add("args", args).json()});
    }

    // An instant at the border: "t" on the thread's lane, "g" across all.
    void instant(int thread, const char* scope, const std::string& name, const Fields& args) {
        Fields fields = common("i", thread, border_, name).add("s", scope);
        entries_.push_back({border_, -1, fields.add("args", args).json()});
    }

    const Session& s_;
    const std::vector<Event>& events_ = s_.execution.events;
    // Per step event: drawn already, as part of an earlier step's call.
    std::vector<bool> taken_ = std::vector<bool>(events_.size());
    // Per thread: its library calls under way.
    std::vector<std::vector<OpenCall>> open_ =
        std::vector<std::vector<OpenCall>>(s_.execution.threads.size());
    long long end_ = (s_.execution.step + 1) * kStep;
    long long border_ = kStep;  // after the last step so far: before step 1
    bool marked_ = false;
    std::vector<Entry> entries_;
};

}  // namespace

std::string timelinePath(const Options& options) {
    if (!options.timelineFile.empty()) return options.timelineFile;
    const char* path = std::getenv("ZYLO_CHECK_TIMELINE");  // NOLINT(concurrency-mt-unsafe)
    return path != nullptr ? path : "";
}

std::string writeTimeline(const Session& s, const std::string& token) {
    const std::string path = timelinePath(s.options);
    if (path.empty()) return "";
    const std::string text = Layout(s).json(token);
    // "e": O_CLOEXEC, beside the O_CREAT and O_TRUNC of "w".
    std::FILE* file = std::fopen(path.c_str(), "we");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is that of the call that failed: a close that succeeds keeps it.
    if (file != nullptr) written = std::fclose(file) == 0 && written;
    if (written) return "timeline: " + path + "\n";
    char why[256] = {};
    return "timeline: not written to " + path + ": " + strerror_r(errno, why, sizeof why) + "\n";
}

}  // namespace zylo::check::engine
