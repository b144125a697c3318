// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// An execution as a timeline file in the JSON trace-event format: a lane
// (tid) per modelled thread, named as the trace names it; a complete slice
// ("X") per call the trace shows, named as it writes it, its outcome in
// args.result. A call that blocks or waits spans from its block to its
// return, over other threads' steps, with a "blocked" slice under it (to the
// end, if still blocked there). Preemptions and choose() are instants on
// their lanes; the failure a global one named by its kind. The time axis
// counts steps, since the virtual clock stands still over most of them: each
// step takes a millisecond, and what comes between steps (a library call's
// begin and return, a switch, the failure) sits at the border after the last
// step so far. The args hold the virtual time and the steps.
//
// A run the trace folds (a spin, a round of a few calls again and again) is
// folded here too: its first round is drawn as any other steps, and the
// rounds after it are one slice a step wide on each lane the round has a
// call on, "the round again, 332 times". The axis leaves their steps out, so
// that a slice over them (a thread blocked all along) is as short as the
// run's is: every point after the first round is moved back by the width
// left out, which keeps each lane's slices nested as they were, and a
// point within the rounds left out goes to the folded slice's start.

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
#include "report/trace_lines.h"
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

// A run the trace folds, as the timeline draws it: the events of its
// rounds after the first, the borders before and after them on the axis as
// it would be unfolded, and the lanes of the round's calls.
struct Fold {
    size_t firstEvent = 0;  // of the rounds after the first
    size_t lastEvent = 0;
    long long from = 0;
    long long to = 0;
    long long times = 0;  // its rounds, the first with them
    std::string round;    // the first round's steps
    std::vector<int> threads;

    // The width the rounds after the first keep: a step's, or none when
    // they made no step (library calls that make none).
    long long width() const {
        return std::min(kStep, to - from);
    }
};

// A trace event, with where it lies for the file's order.
struct Entry {
    long long at;
    long long length;  // a slice's; -1 for an instant
    std::string json;
};

class Layout {
  public:
    explicit Layout(const Session& s) : s_(s) {
        const std::vector<Line> lines = traceLines(events_, s.options.platformCalls);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].times > 1) fold(lines, i);
        }
        std::sort(folds_.begin(), folds_.end(),
                  [](const Fold& a, const Fold& b) { return a.from < b.from; });
    }

    // Viewers nest a lane's slices by their order in time. At the same start
    // a call of no length (that made no step) ends before the others begin,
    // the longer holds the shorter, and of two alike the later made (a
    // library call, made at its return) holds the other.
    std::string json(const std::string& token) {
        for (size_t i = 0; i < events_.size(); ++i)
            take(i);
        for (const Fold& fold : folds_)
            repeated(fold);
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

    // The run folded at line `i` of the trace (a folded line, or a heading
    // before its round's lines).
    void fold(const std::vector<Line>& lines, size_t i) {
        const Line& run = lines[i];
        Fold fold;
        fold.firstEvent = run.roundEnd + 1;
        fold.lastEvent = run.lastEvent;
        fold.from = borderAfter(run.roundEnd);
        fold.to = borderAfter(run.lastEvent);
        fold.times = run.times;
        fold.round = stepsText(run.firstEvent, run.roundEnd);
        // A folded line is its own round; a heading's round follows it.
        const size_t first = run.round > 0 ? i + 1 : i;
        const size_t count = run.round > 0 ? static_cast<size_t>(run.round) : 1;
        for (size_t line = first; line < first + count; ++line) {
            const int thread = lines[line].threadNumber;
            if (thread != kNobody &&
                std::find(fold.threads.begin(), fold.threads.end(), thread) == fold.threads.end())
                fold.threads.push_back(thread);
        }
        for (size_t event = fold.firstEvent; event <= fold.lastEvent; ++event)
            folded_[event] = true;
        folds_.push_back(std::move(fold));
    }

    // The border after event `i` on the unfolded axis: after the last step
    // up to it.
    long long borderAfter(size_t i) const {
        for (size_t event = i + 1; event-- > 0;) {
            if (events_[event].step != 0) return (events_[event].step + 1) * kStep;
        }
        return kStep;
    }

    // The first and the last step of events [first, last] (0 for none).
    std::pair<int, int> stepsIn(size_t first, size_t last) const {
        std::pair<int, int> steps{0, 0};
        for (size_t event = first; event <= last; ++event) {
            if (events_[event].step == 0) continue;
            if (steps.first == 0) steps.first = events_[event].step;
            steps.second = events_[event].step;
        }
        return steps;
    }

    // Those steps as the trace writes them: "steps 4-6", "step 4".
    std::string stepsText(size_t first, size_t last) const {
        const std::pair<int, int> steps = stepsIn(first, last);
        if (steps.first == 0) return "no step";
        if (steps.first == steps.second) return "step " + std::to_string(steps.first);
        return "steps " + std::to_string(steps.first) + "-" + std::to_string(steps.second);
    }

    // Where a point of the unfolded axis goes: back by the width of the
    // folded rounds before it, or to their slice's start within them.
    long long placed(long long at) const {
        long long shift = 0;
        for (const Fold& fold : folds_) {
            if (at <= fold.from) break;
            if (at < fold.to) return fold.from - shift;
            shift += fold.to - fold.from - fold.width();
        }
        return at - shift;
    }

    void take(size_t i) {
        const Event& event = events_[i];
        if (event.step != 0) border_ = (event.step + 1) * kStep;
        // Of the rounds folded, only the library calls' begins and returns
        // count, so that each return ends its own call.
        const bool drawn = !folded_[i] || event.what == What::LibraryBegins ||
                           event.what == What::LibraryReturns || event.what == What::Violation;
        if (!drawn) return;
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
            returns(i);
            return;
        case What::Chooses:
            instant(event.thread, "t", callText(event), Fields().add("result", outcome(event)));
            return;
        default:
            if (event.step != 0 && event.thread != kNobody && !taken_[i]) call(i);
        }
    }

    // The rounds of a run after its first, on each lane of its round.
    void repeated(const Fold& fold) {
        const Event& first = events_[fold.firstEvent];
        const Event& last = events_[fold.lastEvent];
        const std::pair<int, int> steps = stepsIn(fold.firstEvent, fold.lastEvent);
        Fields args = times(first, last).add("step", steps.first).add("last step", steps.second);
        args.add("round", fold.round);
        const std::string name = "the round again, " + counted(fold.times - 1, "time", "times");
        for (const int thread : fold.threads) {
            const long long at = placed(fold.from);
            push(common("X", thread, at, name).add("dur", fold.width()), at, fold.width(), args);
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

    // The return at event `i` ends the thread's innermost library call
    // begun: drawn unless both lie in folded rounds.
    void returns(size_t i) {
        const Event& event = events_[i];
        std::vector<OpenCall>& open = open_[static_cast<size_t>(event.thread)];
        if (open.empty()) return;
        const OpenCall call = open.back();
        open.pop_back();
        if (folded_[call.event] && folded_[i]) return;
        const Event& begin = events_[call.event];
        slice(event.thread, libraryCallText(begin), call.at, border_,
              times(begin, event).add("result", outcome(event)));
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

    // A slice from `from` to `to` on the unfolded axis.
    void slice(int thread, const std::string& name, long long from, long long to,
               const Fields& args) {
        const long long at = placed(from);
        const long long length = placed(to) - at;
        push(common("X", thread, at, name).add("dur", length), at, length, args);
    }

    // An instant at the border: "t" on the thread's lane, "g" across all.
    void instant(int thread, const char* scope, const std::string& name, const Fields& args) {
        const long long at = placed(border_);
        push(common("i", thread, at, name).add("s", scope), at, -1, args);
    }

    void push(Fields fields, long long at, long long length, const Fields& args) {
        entries_.push_back({at, length, fields.add("args", args).json()});
    }

    const Session& s_;
    const std::vector<Event>& events_ = s_.execution.events;
    // Per step event: drawn already, as part of an earlier step's call.
    std::vector<bool> taken_ = std::vector<bool>(events_.size());
    // Per event: in the rounds of a folded run after its first.
    std::vector<bool> folded_ = std::vector<bool>(events_.size());
    std::vector<Fold> folds_;  // by their place on the axis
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
