// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The interposed calls that end the process: the exits and abort.

#include <stdlib.h>
#include <unistd.h>

#include "platform/calls.h"
#include "platform/linked.h"
#include "threads/crash.h"
#include "threads/turns.h"

namespace zylo::check::engine {

const int kExitInterposersLinked = 1;

}  // namespace zylo::check::engine

// Ending the process. On a modelled thread exit, _exit, _Exit and quick_exit
// fail the execution (Failure::Exit) and abort fails it as a crash: the
// thread never runs again, and explore reports it. On any other thread they
// go on to the real call, and while an exploration runs a status of 0
// becomes 1, since the exploration does not finish (crash.cpp).
namespace {

using zylo::check::calls::Call;
using zylo::check::calls::real;
using zylo::check::engine::abortInside;
using zylo::check::engine::exitInside;
using zylo::check::engine::exitOutside;
using zylo::check::engine::Inside;
using zylo::check::engine::modelled;

}  // namespace

extern "C" {

void exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("exit", status);
    }
    real(Call::Exit, exit)(exitOutside("exit", status));
    __builtin_unreachable();
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the platform's name
void _exit(int status) {
    if (modelled()) {
        const Inside inside;
        exitInside("_exit", status);
    }
    real(Call::ExitUnderscore, _exit)(exitOutside("_exit", status));
    __builtin_unreachable();
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the platform's name
void _Exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("_Exit", status);
    }
    real(Call::ExitCapital, _Exit)(exitOutside("_Exit", status));
    __builtin_unreachable();
}

void quick_exit(int status) noexcept {
    if (modelled()) {
        const Inside inside;
        exitInside("quick_exit", status);
    }
    real(Call::QuickExit, quick_exit)(exitOutside("quick_exit", status));
    __builtin_unreachable();
}

void abort() noexcept {
    if (modelled()) {
        const Inside inside;
        abortInside();
    }
    real(Call::Abort, abort)();
    __builtin_unreachable();
}
}  // extern "C"
