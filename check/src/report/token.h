// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The replay token: the text that names one execution of one check, made for
// a report and read back from ZYLO_CHECK_REPLAY. Its form is in token.cpp.

#ifndef ZYLO_CHECK_SRC_REPORT_TOKEN_H
#define ZYLO_CHECK_SRC_REPORT_TOKEN_H

#include <string>

#include "search/session.h"
#include "zylo_check.h"

namespace zylo::check::engine {

// The token of the execution `s` ran last: its check's name hash, the
// preemption bound it ran with where that is not the options', its number of
// decisions and its choices (a pattern of them that repeats written once,
// with its count), and a checksum over all of them.
std::string makeToken(const Session& s);
// The replay token of the execution so far.
std::string tokenOf(const Session& s);

// Where writeToken puts a token, a piece at a time.
class TokenSink {
  public:
    virtual void put(const char* text, size_t size) = 0;

  protected:
    TokenSink() = default;
    ~TokenSink() = default;
    TokenSink(const TokenSink&) = default;
    TokenSink& operator=(const TokenSink&) = default;
    TokenSink(TokenSink&&) = default;
    TokenSink& operator=(TokenSink&&) = default;
};

// Writes the token of the execution `s` ran so far to `sink`, with `hash`,
// the check's name hash (nameHashOf), made beforehand. It allocates nothing
// and takes no lock, so that a fault handler can write the token of the
// execution it ends; makeToken writes the same text.
void writeToken(const Session& s, const std::string& hash, TokenSink& sink);

// The check's name hash that a token begins with.
std::string nameHashOf(const std::string& name);

// What the text of ZYLO_CHECK_REPLAY says to one check.
struct Reading {
    enum class Kind {
        None,     // no token: the check explores as usual
        Replay,   // one of this check's: its choices and bound are in the session
        Another,  // a whole token of another check: explore as usual, and say so
        Refused,  // no token that fits this check: nothing is run
    };
    Kind kind = Kind::None;
    std::string text;     // the token as given
    std::string message;  // Refused: what did not fit; Another: the note for the summary
};

// Reads `text` for the check of `s`. A token of this check sets the
// session's choices, one per decision, and the bound it ran with.
Reading readToken(const std::string& text, Session& s);

// After a replay that finished: an execution that ended before it used all
// of the token's decisions was not the token's, and fails as the token not
// fitting, whether it passed or failed otherwise.
void holdToToken(Session& s);

// The result of a refused token: a failure, with nothing run.
void refuse(const Session& s, const Reading& reading, Result& result);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_TOKEN_H
