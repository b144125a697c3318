// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// zylo_check_fuzz: the differential fuzzer of the checker's searches. For
// each generated program it explores with the plain search and with the
// reduced one at preemption bounds 0, 1, 2 and unbounded, and with the
// reduced one split among two workers against unsplit; the reduced search
// must reach exactly the plain search's outcomes, with the same verdict. A
// difference is minimized and printed as a program of its own.
//
//   zylo_check_fuzz --seed S | --first A --count N | --seconds T [--first A]
//                   [--profile NAME] [--budget EXECUTIONS] [--verbose]
//
// The exit status is 1 when a difference was found.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "print.h"
#include "program.h"
#include "run.h"

namespace {

namespace check = zylo::check;
using fuzz::Program;

// What the two sides of a comparison are: the plain search against the
// reduced one at a bound, or the reduced search split against unsplit.
struct Comparison {
    const char* name;
    int bound;
    bool split;
};

const Comparison kComparisons[] = {
    {"bound 0", 0, false},
    {"bound 1", 1, false},
    {"bound 2", 2, false},
    {"unbounded", check::kUnbounded, false},
// The split search forks its workers, which an emulator of another machine
// does not carry through.
#ifndef ZYLO_TESTS_EMULATED
    {"split in two workers", check::kUnbounded, true},
#endif
};

struct Settings {
    // Executions per exploration. Built for the check, every access the
    // interpreter makes is seen, and an execution costs some fifty times more.
    long budget = ZYLO_FUZZ_FOR_CHECK ? 2000 : 50000;
    bool verbose = false;  // a line per comparison
};

enum class Status { Same, Differ, Skipped };

struct Compared {
    Status status = Status::Same;
    std::string why;
    const char* leftName = "";
    const char* rightName = "";
    fuzz::Explored left;
    fuzz::Explored right;
};

check::Options optionsFor(const Program& program, const Settings& settings, check::Search search,
                          int bound, int workers) {
    check::Options options;
    options.name = "fuzz";
    // The comparisons' lines are the fuzzer's output; a long plain search's
    // progress would interleave with them.
    options.print = false;
    options.progress = false;
    options.search = search;
    options.preemptions = bound;
    options.spuriousWakeups = program.spuriousWakeups;
    options.maxExecutions = settings.budget;
    options.maxSeconds = 0;
    options.workers = workers;
    return options;
}

// How the two results differ, or "": the verdict and the kind of failure,
// then, where both passed, the outcomes.
std::string difference(const fuzz::Explored& left, const fuzz::Explored& right) {
    const check::Result& a = left.result;
    const check::Result& b = right.result;
    if (a.failure != b.failure) {
        return std::string("failure ") + check::nameOf(a.failure) + " against " +
               check::nameOf(b.failure);
    }
    // Complete and CompleteWithinBounds are the same pass: a search that
    // reaches fewer executions may never meet the bound that cut the other.
    if (a.passed() != b.passed()) {
        return std::string("verdict ") + check::nameOf(a.verdict) + " against " +
               check::nameOf(b.verdict);
    }
    // A failing exploration stops at its first failure: its outcomes so far
    // depend on the order of the search.
    if (a.verdict == check::Verdict::Failed) return "";
    if (left.outcomes != right.outcomes) return "outcomes";
    return "";
}

Compared compare(const Program& program, const Comparison& comparison, const Settings& settings) {
    Compared compared;
    if (comparison.split) {
        compared.leftName = "reduced";
        compared.rightName = "reduced in two workers";
        compared.left = fuzz::explore(
            program, optionsFor(program, settings, check::Search::Reduced, comparison.bound, 0));
        compared.right = fuzz::explore(
            program, optionsFor(program, settings, check::Search::Reduced, comparison.bound, 2));
    } else {
        compared.leftName = "plain";
        compared.rightName = "reduced";
        compared.left = fuzz::explore(
            program, optionsFor(program, settings, check::Search::Plain, comparison.bound, 0));
        compared.right = fuzz::explore(
            program, optionsFor(program, settings, check::Search::Reduced, comparison.bound, 0));
    }
    // A search cut short by the budget claims nothing to compare.
    if (compared.left.result.verdict == check::Verdict::BudgetExhausted ||
        compared.right.result.verdict == check::Verdict::BudgetExhausted) {
        compared.status = Status::Skipped;
        return compared;
    }
    compared.why = difference(compared.left, compared.right);
    compared.status = compared.why.empty() ? Status::Same : Status::Differ;
    return compared;
}

bool stillDiffers(const Program& candidate, const Comparison& comparison,
                  const Settings& settings) {
    return fuzz::firstViolation(candidate).empty() &&
           compare(candidate, comparison, settings).status == Status::Differ;
}

// The simpler programs one deletion away: each thread but the body's, then
// each operation, the last first; then the settings at their plainest.
std::vector<Program> smallerThan(const Program& program) {
    std::vector<Program> candidates;
    for (size_t t = program.threads.size(); t-- > 1;) {
        Program candidate = program;
        candidate.threads.erase(candidate.threads.begin() + static_cast<long>(t));
        candidates.push_back(candidate);
    }
    for (size_t t = program.threads.size(); t-- > 0;) {
        for (size_t i = program.threads[t].size(); i-- > 0;) {
            Program candidate = program;
            std::vector<fuzz::Step>& steps = candidate.threads[t];
            steps.erase(steps.begin() + static_cast<long>(i));
            candidates.push_back(candidate);
        }
    }
    if (program.spawn != fuzz::Spawn::StdThread) {
        Program candidate = program;
        candidate.spawn = fuzz::Spawn::StdThread;
        candidates.push_back(candidate);
    }
    if (program.spuriousWakeups != 0) {
        Program candidate = program;
        candidate.spuriousWakeups = 0;
        candidates.push_back(candidate);
    }
    return candidates;
}

// Deletes operations and threads one at a time while the difference stays,
// until no single deletion keeps it.
Program minimize(Program program, const Comparison& comparison, const Settings& settings) {
    bool shrunk = true;
    while (shrunk) {
        shrunk = false;
        for (const Program& candidate : smallerThan(program)) {
            if (!stillDiffers(candidate, comparison, settings)) continue;
            program = candidate;
            shrunk = true;
            break;
        }
    }
    return program;
}

void printOutcomes(const char* name, const fuzz::Explored& explored,
                   const std::set<std::string>& other) {
    const check::Result& result = explored.result;
    std::cout << "  " << name << ": " << check::nameOf(result.verdict);
    if (result.failure != check::Failure::None)
        std::cout << " (" << check::nameOf(result.failure) << ": " << result.message << ")";
    std::cout << ", " << result.executions << " executions, " << explored.outcomes.size()
              << " outcomes\n";
    for (const std::string& outcome : explored.outcomes)
        std::cout << (other.count(outcome) == 0 ? "    only here: " : "    ") << outcome << "\n";
}

void report(const Program& found, const Comparison& comparison, const Settings& settings) {
    const Program small = minimize(found, comparison, settings);
    const Compared compared = compare(small, comparison, settings);
    std::cout << "difference: seed " << found.seed << ", profile " << found.profile << ", "
              << comparison.name << ", " << compared.leftName << " against " << compared.rightName
              << ": " << compared.why << "\n"
              << "  generated: " << fuzz::describe(found)
              << "  minimized: " << fuzz::describe(small);
    printOutcomes(compared.leftName, compared.left, compared.right.outcomes);
    printOutcomes(compared.rightName, compared.right, compared.left.outcomes);
    std::cout << "  as a program of its own:\n"
              << fuzz::standalone(small, comparison.bound, comparison.split) << "\n";
}

struct Totals {
    long programs = 0;
    long comparisons = 0;
    long skipped = 0;
    long differences = 0;
};

void fuzzOne(std::uint64_t seed, const fuzz::Profile* only, const Settings& settings,
             Totals& totals) {
    const std::vector<fuzz::Profile>& all = fuzz::profiles();
    const fuzz::Profile& profile = only != nullptr ? *only : all[seed % all.size()];
    const Program program = fuzz::generate(seed, profile);
    ++totals.programs;
    for (const Comparison& comparison : kComparisons) {
        const Compared compared = compare(program, comparison, settings);
        ++totals.comparisons;
        if (settings.verbose) {
            std::cout << "seed " << seed << " " << profile.name << " " << comparison.name << ": "
                      << compared.left.result.summary << " / " << compared.right.result.summary
                      << "\n";
        }
        if (compared.status == Status::Skipped) ++totals.skipped;
        if (compared.status != Status::Differ) continue;
        ++totals.differences;
        report(program, comparison, settings);
    }
}

struct Arguments {
    std::optional<std::uint64_t> seed;
    std::uint64_t first = 1;
    long count = 0;
    double seconds = 0;
    std::string profile;
    Settings settings;
};

int usage() {
    std::cerr << "usage: zylo_check_fuzz --seed S | --first A --count N | --seconds T "
                 "[--first A] [--profile NAME] [--budget EXECUTIONS] [--verbose]\nprofiles:";
    for (const fuzz::Profile& profile : fuzz::profiles())
        std::cerr << " " << profile.name;
    std::cerr << "\n";
    return 2;
}

bool parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--verbose") {
            arguments.settings.verbose = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (flag == "--seed") {
            arguments.seed = std::strtoull(value, nullptr, 10);
        } else if (flag == "--first") {
            arguments.first = std::strtoull(value, nullptr, 10);
        } else if (flag == "--count") {
            arguments.count = std::strtol(value, nullptr, 10);
        } else if (flag == "--seconds") {
            arguments.seconds = std::strtod(value, nullptr);
        } else if (flag == "--profile") {
            arguments.profile = value;
        } else if (flag == "--budget") {
            arguments.settings.budget = std::strtol(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return arguments.seed || arguments.count > 0 || arguments.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) return usage();
    const fuzz::Profile* only = nullptr;
    if (!arguments.profile.empty()) {
        only = fuzz::findProfile(arguments.profile);
        if (only == nullptr) return usage();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Totals totals;
    if (arguments.seed) {
        fuzzOne(*arguments.seed, only, arguments.settings, totals);
    } else if (arguments.count > 0) {
        for (long i = 0; i < arguments.count; ++i)
            fuzzOne(arguments.first + static_cast<std::uint64_t>(i), only, arguments.settings,
                    totals);
    } else {
        for (std::uint64_t seed = arguments.first; elapsed() < arguments.seconds; ++seed)
            fuzzOne(seed, only, arguments.settings, totals);
    }
    std::printf(
        "zylo_check_fuzz: %ld programs, %ld comparisons, %ld skipped (budget), %ld "
        "differences, %.1f s\n",
        totals.programs, totals.comparisons, totals.skipped, totals.differences, elapsed());
    return totals.differences > 0 ? 1 : 0;
}
